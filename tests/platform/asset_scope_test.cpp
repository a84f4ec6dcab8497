#include "platform/desktop/asset_scope.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tolvin::platform {
namespace {

namespace fs = std::filesystem;

class AssetScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters and creates the folder, so each test gets its own
    // tree.
    char tmpl[] = "/tmp/tolvin-scope-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    temp = tmpl;
    fs::create_directories(temp / "tolvin-player" / "covers");
    fs::create_directories(temp / "elsewhere");
    write(temp / "tolvin-player" / "covers" / "a.png");
    write(temp / "elsewhere" / "secret.txt");
    // This file sits beside the folder and its name starts the same way; it checks that matching
    // is by folder and not by name prefix.
    write(temp / "tolvin-player-other.txt");
  }
  void TearDown() override { fs::remove_all(temp); }
  static void write(const fs::path& p) { std::ofstream(p) << "x"; }
  bool allowed(const fs::path& p) { return asset_in_scope({"$TEMP/tolvin-player/**"}, p, temp); }
  fs::path temp;
};

TEST_F(AssetScopeTest, OnlyFilesThatResolveInsideTheFolder) {
  EXPECT_TRUE(allowed(temp / "tolvin-player/covers/a.png"));
  // Dot-dot parts are resolved first, so a path that starts inside but climbs out into elsewhere
  // is refused.
  EXPECT_TRUE(allowed(temp / "tolvin-player/covers/../covers/a.png"));
  EXPECT_FALSE(allowed(temp / "tolvin-player/../elsewhere/secret.txt"));
  EXPECT_FALSE(allowed(temp / "tolvin-player-other.txt"));  // a name prefix is not the folder
  EXPECT_FALSE(allowed(temp / "tolvin-player/covers"));     // folders are not served
  EXPECT_FALSE(allowed(temp / "tolvin-player/covers/missing.png"));
  // A relative path is refused.
  EXPECT_FALSE(allowed("relative/path.png"));
}

TEST_F(AssetScopeTest, SymbolicLinksAreFollowedBeforeTheCheck) {
  // A link inside the folder that points out is refused, and a link outside that points in is
  // allowed, since the check applies to the target.
  fs::create_symlink(temp / "elsewhere/secret.txt", temp / "tolvin-player/link.txt");
  EXPECT_FALSE(allowed(temp / "tolvin-player/link.txt"));
  fs::create_symlink(temp / "tolvin-player/covers/a.png", temp / "elsewhere/in.png");
  EXPECT_TRUE(allowed(temp / "elsewhere/in.png"));
}

TEST_F(AssetScopeTest, MissingScopeFolderServesNothing) {
  fs::remove_all(temp / "tolvin-player");
  EXPECT_FALSE(allowed(temp / "tolvin-player/covers/a.png"));
  // An empty scope list allows nothing.
  EXPECT_FALSE(asset_in_scope({}, temp / "elsewhere/secret.txt", temp));
}

}  // namespace
}  // namespace tolvin::platform
