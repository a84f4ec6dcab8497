// Against arrpc, a Discord IPC server written by others: the handshake, a
// SET_ACTIVITY, a PING, a clear and the CLOSE, as the real desktop client
// would see them. arrpc's bridge WebSocket tells what it understood.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "discord/activity/activity.h"
#include "discord/client/discord_client.h"
#include "support/fake_discord.h"

// The parent's environment, copied by Child into its child's environment.
extern char** environ;

namespace tolvin {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// The node helper scripts and the installed arrpc live under the source tree given by
// TOLVIN_SOURCE_DIR.
const fs::path NODE_DIR = fs::path(TOLVIN_SOURCE_DIR) / "tests" / "node";
constexpr auto START_LIMIT = 15s;
constexpr auto ANSWER_LIMIT = 10s;

// A file that does not exist yet reads as empty, so the polling below can start before the child
// has written anything.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Polls `ready` until it holds or `limit` has passed.
bool wait_until(const std::function<bool()>& ready, std::chrono::steady_clock::duration limit) {
  // Polls every 20 ms; a ready() that only becomes true after the deadline has passed is reported
  // as false.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A child process with its output in a file; it dies with this process and is
// stopped by its pid at the end.
class Child {
 public:
  // Entries of the parent's environment whose names match an extra entry are dropped, and the
  // extras are appended, so the extras win. The argv and env pointers point into local strings,
  // and the forked child has its own copy of them until execvpe. If exec fails the child exits
  // with 127; if fork fails, pid_ stays negative and running() is false.
  Child(std::vector<std::string> argv, std::vector<std::string> extra_env, const fs::path& log) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      bool replaced = false;
      // Compares the names before the first "=" only.
      for (const auto& x : extra_env) replaced = replaced || entry.substr(0, entry.find('=')) == x.substr(0, x.find('='));
      if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    std::string log_path = log.string();

    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      ::execvpe(cargv[0], cargv.data(), cenv.data());
      ::_exit(127);
    }
  }
  ~Child() { stop(); }

  // Reaps the child without blocking; once it has been reaped, pid_ becomes -1, so later calls
  // return false and stop() sends no signal to a pid that is no longer ours.
  bool running() {
    if (pid_ <= 0) return false;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
  }

  // SIGTERM first, up to 5 seconds to end, then SIGKILL and a blocking wait.
  void stop() {
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    if (!wait_until([&] { return !running(); }, 5s)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
};

int bind_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Port 0 lets the kernel choose a port, which is read back and released for arrpc's bridge. If it
// is taken again before arrpc binds it, arrpc reports EADDRINUSE and the test skips.
int free_loopback_port() {
  int fd = bind_loopback(0);
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The messages arrpc's bridge announced, parsed.
std::vector<json> bridge_messages(const fs::path& file) {
  std::vector<json> out;
  std::istringstream lines(read_file(file));
  for (std::string line; std::getline(lines, line);) {
    // Parses without throwing; lines that are not JSON, such as the observer's "open", are left
    // out.
    auto j = json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(j);
  }
  return out;
}

TEST(ArrpcEndToEnd, HandshakeActivityPingClearAndClose) {
  if (!fs::exists(NODE_DIR / "node_modules" / "arrpc" / "src" / "index.js"))
    GTEST_SKIP() << "arrpc is not installed: run scripts/bootstrap (npm ci in tests/node)";
  testing::DiscordTestDir dir;
  const fs::path arrpc_log = fs::path(dir.path()) / "arrpc.log";
  const fs::path bridge_log = fs::path(dir.path()) / "bridge.log";
  const int bridge_port = free_loopback_port();

  // XDG_RUNTIME_DIR and TMPDIR point into the test's directory, so arrpc's discord-ipc-0 socket
  // appears there and DiscordClient finds it there too. The bridge port is the one chosen above.
  Child arrpc({"node", "--require", (NODE_DIR / "loopback_only.cjs").string(),
               (NODE_DIR / "node_modules/arrpc/src/index.js").string()},
              {"XDG_RUNTIME_DIR=" + dir.path(), "TMPDIR=" + dir.path(), "ARRPC_NO_PROCESS_SCANNING=1",
               "ARRPC_BRIDGE_PORT=" + std::to_string(bridge_port), "NO_COLOR=1"},
              arrpc_log);
  const std::string bridge_line = "listening on " + std::to_string(bridge_port);
  // Ready when the log shows both the IPC and the bridge listening, or as soon as arrpc has
  // exited, so a crash is reported without waiting out START_LIMIT.
  bool up = wait_until(
      [&] {
        std::string log = read_file(arrpc_log);
        return !arrpc.running() ||
               (log.find("listening at") != std::string::npos && log.find(bridge_line) != std::string::npos);
      },
      START_LIMIT);
  if (!arrpc.running()) {
    std::string log = read_file(arrpc_log);
    if (log.find("EADDRINUSE") != std::string::npos)
      GTEST_SKIP() << "arrpc could not get its ports (busy on 127.0.0.1?):\n" << log;
    FAIL() << "arrpc ended early:\n" << log;
  }
  ASSERT_TRUE(up) << "arrpc did not start listening:\n" << read_file(arrpc_log);
  ASSERT_TRUE(fs::exists(dir.path() + "/discord-ipc-0"));

  // The observer writes the bridge's messages to bridge_log, and its first line "open" means it
  // has connected.
  Child observer({"node", (NODE_DIR / "arrpc_bridge_observer.mjs").string(), std::to_string(bridge_port),
                  bridge_log.string()},
                 {}, fs::path(dir.path()) / "observer.log");
  ASSERT_TRUE(wait_until([&] { return read_file(bridge_log).rfind("open\n", 0) == 0; }, START_LIMIT))
      << read_file(bridge_log) << read_file(fs::path(dir.path()) / "observer.log");

  const std::string app_id = "1234567890123456789";
  DiscordClient client(app_id);
  auto st = client.ping();  // handshake, then PING answered with PONG
  ASSERT_TRUE(st) << st.error() << "\n" << read_file(arrpc_log);
  EXPECT_TRUE(client.is_connected());

  MediaSession s;
  s.session_id = "e2e";
  s.source_name = "Spotify";
  s.title = "Песня, which is long enough";
  s.artist = "Исполнитель";
  s.track_url = "https://open.spotify.com/track/x";
  s.playback_state = PlaybackState::Playing;
  s.duration_ms = 200'000;
  s.position_ms = 50'000;
  // The update time and the building time both come from the wall clock, so arrpc sees real
  // timestamps.
  s.position_updated_at = wall_clock_ms();
  auto activity = build_activity(s, wall_clock_ms());
  ASSERT_TRUE(activity);
  st = client.set_activity(activity);
  ASSERT_TRUE(st) << st.error() << "\n" << read_file(arrpc_log);

  auto announced = [&](const std::function<bool(const json&)>& match) {
    return wait_until(
        [&] {
          for (const auto& m : bridge_messages(bridge_log))
            if (match(m)) return true;
          return false;
        },
        ANSWER_LIMIT);
  };
  // The bridge reports the activity with the application id and this process's pid, and its
  // buttons as labels alone; timestamps must match exactly what was built.
  EXPECT_TRUE(announced([&](const json& m) {
    const json& a = m.value("activity", json());
    return a.is_object() && a.value("details", "") == *s.title && a.value("state", "") == "Исполнитель · Spotify" &&
           a.value("application_id", "") == app_id && a["buttons"] == json::array({"Открыть трек"}) &&
           a["timestamps"] == (*activity)["timestamps"] && m["pid"] == static_cast<unsigned>(::getpid());
  })) << read_file(bridge_log);

  st = client.ping();
  ASSERT_TRUE(st) << st.error();
  // An empty activity clears it, and the bridge must announce a null activity.
  st = client.set_activity(std::nullopt);
  ASSERT_TRUE(st) << st.error();
  EXPECT_TRUE(announced([](const json& m) { return m.contains("activity") && m["activity"].is_null(); }))
      << read_file(bridge_log);
  EXPECT_TRUE(client.is_connected());

  client.close();
  EXPECT_FALSE(client.is_connected());
  EXPECT_TRUE(wait_until([&] { return read_file(arrpc_log).find("socket closed") != std::string::npos; },
                         ANSWER_LIMIT))
      << read_file(arrpc_log);
  // arrpc still serves a new connection afterwards.
  st = client.ping();
  EXPECT_TRUE(st) << st.error();
  EXPECT_TRUE(arrpc.running());
}

}  // namespace
}  // namespace tolvin
