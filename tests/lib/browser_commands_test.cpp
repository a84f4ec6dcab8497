/*
 * Tests the browser commands against a PATH that holds only a temporary bin folder, so which
 * browsers count as installed depends solely on the files each test puts there. The fixture writes
 * shell scripts that record the arguments they were started with, one per line. Tests then read
 * that record back after the command returns. Between them, the tests cover the fixed browser
 * table, the listing of installed browsers, the error texts of opening an extensions page, and
 * opening the bundled extension folder through xdg-open.
 */
#include "lib/browser_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "support/temp_env.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

// A PATH of fake programs that write their arguments into `<name>.args`.
class BrowserCommandsTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so dir and bin exist before path_env points PATH at
  // bin. With PATH holding only this folder, no real browser on the machine can be found.
  BrowserCommandsTest() : path_env("PATH", bin.string()) { fs::create_directories(bin); }

  void fake_program(const std::string& name) {
    auto file = bin / name;
    // The script writes `<name>.args.tmp` and then moves it onto `<name>.args`. Because args_of
    // waits only for the file to exist, this keeps it from reading a half-written record.
    write_text(file, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (dir.path() / (name + ".args")).string() + ".tmp\"\n"
                     "/bin/mv \"" + (dir.path() / (name + ".args")).string() + ".tmp\" \"" +
                     (dir.path() / (name + ".args")).string() + "\"\n");
    ::chmod(file.c_str(), 0755);
  }
  // The arguments the fake got, once it has run (empty after 10 s).
  std::string args_of(const std::string& name) {
    auto file = dir.path() / (name + ".args");
    // A command may return before the program it started has run, so this polls 1000 times at 10
    // ms, giving the 10 s bound.
    for (int i = 0; i < 1000 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return read_text(file);
  }

  TempDir dir;
  fs::path bin = dir.path() / "bin";
  ScopedEnv path_env;
};

// The whole vector is compared, so the row order counts as much as the texts. Opera and Opera GX
// share one extensions address.
TEST(BrowserTable, SevenRowsInTheirOrder) {
  std::vector<std::string> rows;
  for (const auto& b : browser_table())
    rows.push_back(std::string(b.id) + "|" + std::string(b.name) + "|" + std::string(b.extensions_url));
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "chrome|Google Chrome|chrome://extensions", "edge|Microsoft Edge|edge://extensions",
                      "brave|Brave|brave://extensions", "opera|Opera|opera://extensions",
                      "operagx|Opera GX|opera://extensions", "vivaldi|Vivaldi|vivaldi://extensions",
                      "yandex|Yandex Browser|browser://extensions"}));
}

TEST_F(BrowserCommandsTest, ListsOnlyBrowsersWhoseExecutableExists) {
  // With nothing in bin, the list is an empty JSON array, not null.
  EXPECT_EQ(list_browsers(), nlohmann::ordered_json::array());
  fake_program("vivaldi");          // second candidate of its row
  fake_program("google-chrome-stable");
  fs::create_directories(bin / "brave-browser");  // a folder is no browser
  // A plain file without the execute bit does not count, just as the folder above does not.
  write_text(bin / "opera", "not executable");
  // Vivaldi was faked before Chrome, yet Chrome comes first, so the output follows the table
  // order. The google-chrome-stable program counts for the chrome row, and each record carries
  // only id and name.
  EXPECT_EQ(list_browsers().dump(),
            R"([{"id":"chrome","name":"Google Chrome"},{"id":"vivaldi","name":"Vivaldi"}])");
}

TEST_F(BrowserCommandsTest, OpenExtensionsPageRejections) {
  // Ids are matched exactly, so a capital letter makes the id unknown.
  EXPECT_EQ(open_browser_extensions("Chrome").error(), "unknown browser");
  EXPECT_EQ(open_browser_extensions("").error(), "unknown browser");
  EXPECT_EQ(open_browser_extensions("opera").error(), "Opera is not installed");
  EXPECT_EQ(open_browser_extensions("operagx").error(), "Opera GX is not installed");
  // The file is marked executable but cannot be run, so the error carries the operating system's
  // message and error number after the browser's name.
  write_text(bin / "microsoft-edge-stable", "\x7f" "ELF garbage");
  ::chmod((bin / "microsoft-edge-stable").c_str(), 0755);
  EXPECT_EQ(open_browser_extensions("edge").error(), "cannot start Microsoft Edge: Exec format error (os error 8)");
}

TEST_F(BrowserCommandsTest, OpenExtensionsPageStartsTheBrowserWithItsAddress) {
  fake_program("opera");
  // A value only says the program was started; args_of then waits for its record.
  ASSERT_TRUE(open_browser_extensions("opera").has_value());
  EXPECT_EQ(args_of("opera"), "opera://extensions\n");
}

TEST_F(BrowserCommandsTest, ExtensionFolderNeedsItsManifest) {
  using PathResult = Result<fs::path>;
  // An error from the resource lookup is passed on with its text unchanged.
  EXPECT_EQ(open_extension_folder(PathResult::err("unknown path")).error(), "unknown path");
  auto resources = dir.path() / "share";
  EXPECT_EQ(open_extension_folder(PathResult::ok(resources)).error(), "extension files are not part of this build");
  fs::create_directories(resources / "extension");
  // The folder alone is not enough; only manifest.json inside it makes the extension count as
  // present.
  EXPECT_EQ(open_extension_folder(PathResult::ok(resources)).error(), "extension files are not part of this build");
  write_text(resources / "extension" / "manifest.json", "{}");
  EXPECT_EQ(open_extension_folder(PathResult::ok(resources)).error(),
            "cannot open folder: No such file or directory (os error 2)");  // no xdg-open on PATH
  fake_program("xdg-open");
  auto opened = open_extension_folder(PathResult::ok(resources));
  ASSERT_TRUE(opened.has_value()) << opened.error();
  // On success the command returns the folder path as text, the same path it handed to xdg-open.
  EXPECT_EQ(opened.value(), (resources / "extension").string());
  EXPECT_EQ(args_of("xdg-open"), (resources / "extension").string() + "\n");
}

}  // namespace
}  // namespace tolvin
