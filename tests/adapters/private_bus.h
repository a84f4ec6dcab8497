#pragma once

// A private D-Bus session bus for one test: its own dbus-daemon with a
// configuration in a temporary folder, and DBUS_SESSION_BUS_ADDRESS pointed
// at it. Every connection to it must be closed before it is destroyed.
// `extra_config` is put into the configuration as it is (limits, policies).

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "child_process.h"

namespace tolvin::testing {

class PrivateBus {
 public:
  explicit PrivateBus(const std::string& extra_config = "") {
    auto config = dir_.path() / "session.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>session</type>\n"
                             "  <listen>unix:dir=" << dir_.path().string() << "</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                          << extra_config << "</busconfig>\n";
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + config.string(), "--nofork",
                                 "--print-address=1"},
        true, std::vector<std::string>{}, /*discard_stderr=*/true);  // it only complains that it cannot raise its fd limit
    address_ = daemon_->read_line(std::chrono::seconds(10));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~PrivateBus() {
    daemon_.reset();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  // Stops the daemon early: every connection to it breaks.
  void stop() { daemon_.reset(); }

  const std::string& address() const { return address_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
};

}  // namespace tolvin::testing
