#pragma once

// A scriptable stand-in for the Discord desktop client's IPC socket, and a
// temporary folder that the program's endpoint search is pointed at.
//
//   DiscordTestDir dir;                    // sets XDG_RUNTIME_DIR, TMPDIR, TMP, TEMP
//   FakeDiscord discord(dir.path());       // listens on <dir>/discord-ipc-0
//   discord.set_handshake_reply(FakeReply::frame(2, "{}"));
//   ... use a DiscordClient ...
//   discord.wait_for_frames(2);            // handshake + one message
//   auto frames = discord.frames();        // every frame, in arrival order
//
// Each connection's first frame is the handshake and is answered with the
// handshake reply (READY by default); every later frame is answered with the
// frame reply (an echo by default: opcode 1 with the same payload, opcode 4 for
// a PING). A CLOSE frame (opcode 2) is recorded and the connection is closed.
// Like Discord, the echo checks a SET_ACTIVITY's activity (details, state and
// the image texts 2..128 characters, button labels 1..32, links up to 512,
// all counted in UTF-16 units as JavaScript counts a string's length) and
// answers a breach with an ERROR reply of code 4000 instead.
// One server thread; the destructor stops it and closes every socket.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvin::testing {

inline constexpr std::chrono::milliseconds FAKE_DISCORD_WAIT{5000};

// How the fake answers one frame.
struct FakeReply {
  enum class Kind { Frame, Echo, Oversized, Close, Silent };
  Kind kind = Kind::Echo;
  std::uint32_t opcode = 1;
  std::string payload;
  std::uint32_t announced_length = 0;
  // How long after the frame's arrival the answer goes out; later answers on
  // the same connection wait behind it. Ignored by close() and silent().
  std::chrono::milliseconds delay{0};

  // A frame with this opcode and payload text (not necessarily JSON).
  static FakeReply frame(std::uint32_t opcode, std::string payload);
  // Opcode 1, {"cmd":"DISPATCH","data":{"v":1},"evt":"READY","nonce":null}.
  static FakeReply ready();
  // Opcode 1 with the received payload (opcode 4 for a PING).
  static FakeReply echo();
  // Only a header announcing `length` payload bytes; nothing follows.
  static FakeReply oversized(std::uint32_t length);
  // Closes the connection without answering.
  static FakeReply close();
  // Answers nothing and keeps the connection open: a Discord that hangs.
  static FakeReply silent();
  // Opcode 1 with "evt" "ERROR", as Discord refuses a command.
  static FakeReply error(int code, const std::string& message);
  // The same answer, sent `d` after the frame arrived: a busy Discord.
  FakeReply after(std::chrono::milliseconds d) const;
};

struct ReceivedFrame {
  int connection = 0;  // 1 for the first accepted connection, and so on
  std::uint32_t opcode = 0;
  std::string payload;
  // The payload parsed; throws when it is not JSON.
  nlohmann::json json() const { return nlohmann::json::parse(payload); }
};

class FakeDiscord {
 public:
  // Listens on <folder>/discord-ipc-<index>.
  explicit FakeDiscord(const std::string& folder, int index = 0);
  ~FakeDiscord();
  FakeDiscord(const FakeDiscord&) = delete;
  FakeDiscord& operator=(const FakeDiscord&) = delete;

  void set_handshake_reply(FakeReply reply);
  void set_frame_reply(FakeReply reply);

  std::vector<ReceivedFrame> frames();
  // Waits (at most `timeout`) until `count` frames have arrived.
  bool wait_for_frames(std::size_t count, std::chrono::milliseconds timeout = FAKE_DISCORD_WAIT);
  int connections_accepted();
  // Connections the client has closed (end of stream seen).
  int connections_closed_by_peer();
  bool wait_for_peer_closes(int count, std::chrono::milliseconds timeout = FAKE_DISCORD_WAIT);
  // Closes every open connection, as a Discord that quits does.
  void drop_connections();

  const std::string& socket_path() const { return path_; }

 private:
  struct Connection;
  void run();
  void handle_readable(Connection& c);
  void answer(Connection& c, const ReceivedFrame& f, const FakeReply& reply);
  // Sends the connection's queued answers that are due.
  static void send_due_on(Connection& c);
  // Sends every queued answer that is due; returns how long until the next
  // one is, or nothing when none waits.
  std::optional<std::chrono::milliseconds> send_due(std::list<Connection>& conns);

  std::string path_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;  // eventfd: stop or drop requests
  std::thread thread_;

  std::mutex lock_;
  std::condition_variable changed_;
  FakeReply handshake_reply_ = FakeReply::ready();
  FakeReply frame_reply_ = FakeReply::echo();
  std::vector<ReceivedFrame> frames_;
  int accepted_ = 0;
  int closed_by_peer_ = 0;
  bool stop_ = false;
  bool drop_ = false;
};

// A fresh temporary folder given to the program as XDG_RUNTIME_DIR, TMPDIR, TMP
// and TEMP, so the endpoint search finds only what a test puts there (and,
// last, /tmp). The old values come back and the folder is removed at the end.
class DiscordTestDir {
 public:
  DiscordTestDir();
  ~DiscordTestDir();
  DiscordTestDir(const DiscordTestDir&) = delete;
  DiscordTestDir& operator=(const DiscordTestDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Why Discord would refuse this activity, in its own words; nothing when it
// would take it.
std::optional<std::string> activity_breach(const nlohmann::json& activity);

// Leaves a socket file at `path` that nobody listens on (connect is refused).
void make_stale_socket(const std::string& path);

// True when some real discord-ipc socket lies in /tmp, which the endpoint
// search always tries last.
bool real_discord_socket_in_tmp();

}  // namespace tolvin::testing
