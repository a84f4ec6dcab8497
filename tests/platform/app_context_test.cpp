/*
 * Builds the desktop AppContext once for the suite and checks its product identity, its single
 * main window, its content security policy and the capability check for operations. The header
 * form of the policy is the plain policy with the embedded page's script hashes appended to its
 * script-src list. check_operation returns a value for a granted operation. Otherwise it returns
 * an error text that names the needed permission or says the operation is unknown.
 */
#include "platform/desktop/app_context.h"

#include <gtest/gtest.h>

#include "platform/desktop/assets.h"

namespace tolvin::platform {
namespace {

class AppContextTest : public ::testing::Test {
 protected:
  // Built once and shared by every test in the suite; a failed build stops the setup with the
  // builder's error text.
  static void SetUpTestSuite() {
    auto built = build_app_context();
    ASSERT_TRUE(built.has_value()) << built.error();
    // Moved out of the expected value into a heap object that TearDownTestSuite deletes.
    context = new AppContext(std::move(built.value()));
  }
  static void TearDownTestSuite() { delete context; }
  static AppContext* context;
};
AppContext* AppContextTest::context = nullptr;

TEST_F(AppContextTest, IdentityAndTheOneWindow) {
  EXPECT_EQ(context->product_name, "Tolvin Player");
  EXPECT_EQ(context->version, "0.4.1");
  EXPECT_EQ(context->identifier, "dev.tolvin.player");
  EXPECT_EQ(context->package_name, "tolvin-player");
  EXPECT_EQ(context->package_authors, "Tolvin Player contributors");
  EXPECT_EQ(context->package_description, "Tolvin Player - cross-platform music Rich Presence for Discord");
  ASSERT_EQ(context->windows.size(), 1u);
  const auto& w = context->windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Tolvin Player");
  EXPECT_EQ(w.width, 420);
  EXPECT_EQ(w.height, 720);
  EXPECT_EQ(w.min_width, 360);
  EXPECT_EQ(w.min_height, 560);
  EXPECT_TRUE(w.center);
  EXPECT_EQ(context->dev_url, "http://localhost:1420/");
  EXPECT_EQ(context->installer_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/icon.ico"}));
  EXPECT_EQ(context->asset_scope, std::vector<std::string>{"$TEMP/tolvin-player/**"});
  EXPECT_TRUE(context->default_window_icon.has_value());
}

TEST_F(AppContextTest, PolicyAndItsHeaderWithTheScriptHashes) {
  EXPECT_EQ(context->content_security_policy,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob: asset: asset://localhost; connect-src 'self' ipc: ipc://localhost; "
            "font-src 'self'");
  // The header keeps every directive, but its script-src also lists each hash, separated by
  // spaces.
  std::string script_src = "script-src 'self'";
  for (auto h : script_hashes()) script_src += " " + std::string(h);
  std::string expected = context->content_security_policy;
  // 17 is the length of "script-src 'self'", so exactly that source list is replaced.
  expected.replace(expected.find("script-src 'self'"), 17, script_src);
  EXPECT_EQ(context->content_security_policy_header, expected);
}

TEST_F(AppContextTest, CapabilityGrantsEventsStateAndShowHideFocusOnly) {
  // Event listening, show, hide, focus, read-only window queries and the app version are granted.
  for (const char* op : {"event:listen", "event:unlisten", "window:show", "window:hide", "window:set_focus",
                         "window:is_visible", "window:inner_size", "app:version"})
    EXPECT_TRUE(check_operation(*context, "main", op).has_value()) << op;
  // A known but ungranted operation is refused with the permission it would need.
  auto size = check_operation(*context, "main", "window:set_size");
  ASSERT_FALSE(size.has_value());
  EXPECT_EQ(size.error(),
            "window:set_size not allowed. Permissions associated with this command: core:window:allow-set-size");
  for (const char* op : {"window:set_position", "window:close", "window:minimize", "window:set_title"})
    EXPECT_FALSE(check_operation(*context, "main", op).has_value()) << op;
  // An unknown operation gets a different error from an ungranted one.
  auto unknown = check_operation(*context, "main", "window:explode");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "operation window:explode not found");
  // Another window label has no capability at all.
  EXPECT_FALSE(check_operation(*context, "other", "event:listen").has_value());
}

}  // namespace
}  // namespace tolvin::platform
