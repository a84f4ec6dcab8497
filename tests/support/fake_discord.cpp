/*
 * Serves an imitation of Discord's IPC protocol on a Unix socket from one background thread, and
 * provides helpers that confine the endpoint search to a temporary folder. The thread in run polls
 * the wake eventfd, the listening socket and every connection. handle_readable cuts the received
 * bytes into frames, each an 8-byte little-endian header (opcode, then length) followed by its
 * payload, and records every frame under lock_. answer turns the configured FakeReply into bytes,
 * queued with the time they are due. The test thread and the server thread share lock_ and
 * changed_; stop and drop requests are set as stop_ or drop_ and then announced by a write to the
 * eventfd, which wakes the poll.
 */
#include "support/fake_discord.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace tolvin::testing {

namespace {

// Largest payload length accepted in a received header; handle_readable closes the connection on a
// larger one without waiting for its payload.
constexpr std::uint32_t LIMIT = 524288;

// Appends the least significant byte first: 0x01020304 becomes the bytes 04 03 02 01.
void put_u32_le(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The caller must make sure that at + 4 <= s.size(). Casting through unsigned char keeps a byte of
// 0x80 or more from sign-extending into the higher bits.
std::uint32_t get_u32_le(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
  return v;
}

// send may write only part of the bytes, so this loops on the remainder. MSG_NOSIGNAL turns a
// vanished peer into an error return instead of a SIGPIPE. Any zero return, or any error other
// than EINTR, drops the rest of the bytes.
void send_all(int fd, const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client went away; its read reports that
    off += static_cast<std::size_t>(n);
  }
}

// For key "state" and what "must be a string" this gives: child "state" fails because ["state"
// must be a string].
std::string fmt_breach(const std::string& key, const std::string& what) {
  return "child \"" + key + "\" fails because [\"" + key + "\" " + what + "]";
}

// The length of UTF-8 text as JavaScript measures a string, in UTF-16 units:
// one for every byte that starts a sequence, and one more for the lead byte of
// a four-byte sequence, whose character needs a surrogate pair. Counted here
// by hand rather than with the program's helpers, so a fault in those cannot
// hide behind the same fault in the fake.
std::size_t utf16_length(const std::string& text) {
  std::size_t n = 0;
  // "é" is C3 A9: C3 adds 1 and the continuation byte A9 adds 0, so 1. F0 9F 98 80 adds 1+1 for F0
  // and 0 for each other byte, so 2.
  for (unsigned char c : text) n += ((c & 0xc0) != 0x80) + (c >= 0xf0);
  return n;
}

// Discord's wording for a text member outside min..max characters (UTF-16
// units, as Discord counts them); nothing when it is absent or fits.
std::optional<std::string> text_breach(const nlohmann::json& parent, const char* key, std::size_t min,
                                       std::size_t max) {
  // A missing member is no breach, and neither is any member of a parent that is not an object,
  // such as a button given as a string.
  if (!parent.is_object() || !parent.contains(key)) return std::nullopt;
  const auto& v = parent[key];
  // The type is checked first, then the minimum, then the maximum, so at most one reason comes
  // back per member.
  if (!v.is_string()) return fmt_breach(key, "must be a string");
  std::size_t n = utf16_length(v.get<std::string>());
  // With min 2, the text "a" gives n = 1 and the message "length must be at least 2 characters
  // long".
  if (n < min) return fmt_breach(key, "length must be at least " + std::to_string(min) + " characters long");
  if (n > max)
    return fmt_breach(key, "length must be less than or equal to " + std::to_string(max) + " characters long");
  return std::nullopt;
}

sockaddr_un unix_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must hold the path plus its terminating NUL, hence >=; the memcpy below copies that
  // NUL too.
  if (path.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

}  // namespace

FakeReply FakeReply::frame(std::uint32_t opcode, std::string payload) {
  FakeReply r;
  r.kind = Kind::Frame;
  r.opcode = opcode;
  r.payload = std::move(payload);
  return r;
}
FakeReply FakeReply::ready() {
  return frame(1, R"({"cmd":"DISPATCH","data":{"v":1},"evt":"READY","nonce":null})");
}
// A default-constructed FakeReply is already an Echo with no delay.
FakeReply FakeReply::echo() { return FakeReply{}; }
FakeReply FakeReply::oversized(std::uint32_t length) {
  FakeReply r;
  r.kind = Kind::Oversized;
  r.announced_length = length;
  return r;
}
FakeReply FakeReply::close() {
  FakeReply r;
  r.kind = Kind::Close;
  return r;
}
FakeReply FakeReply::silent() {
  FakeReply r;
  r.kind = Kind::Silent;
  return r;
}
// The nonce stays null here; answer's echo path replaces it with the nonce of the refused request.
FakeReply FakeReply::error(int code, const std::string& message) {
  nlohmann::json reply = {{"cmd", "SET_ACTIVITY"},
                          {"data", {{"code", code}, {"message", message}}},
                          {"evt", "ERROR"},
                          {"nonce", nullptr}};
  return frame(1, reply.dump());
}
// Works on a copy, so the reply it is called on stays usable unchanged.
FakeReply FakeReply::after(std::chrono::milliseconds d) const {
  FakeReply r = *this;
  r.delay = d;
  return r;
}

// Checks in a fixed order (details, state, the two asset texts, then each button's label and url)
// and stops at the first breach, so only one reason is reported. An activity that is not an object
// passes.
std::optional<std::string> activity_breach(const nlohmann::json& activity) {
  if (!activity.is_object()) return std::nullopt;
  std::optional<std::string> breach;
  for (const char* key : {"details", "state"})
    if (!breach) breach = text_breach(activity, key, 2, 128);
  if (!breach && activity.contains("assets"))
    for (const char* key : {"large_text", "small_text"})
      if (!breach) breach = text_breach(activity["assets"], key, 2, 128);
  // A "buttons" member that is not an array is not checked at all.
  if (!breach && activity.contains("buttons") && activity["buttons"].is_array())
    for (const auto& button : activity["buttons"]) {
      if (!breach) breach = text_breach(button, "label", 1, 32);
      if (!breach) breach = text_breach(button, "url", 0, 512);
    }
  if (!breach) return std::nullopt;
  // The inner reason is nested, e.g. child "activity" fails because [child "state" fails because
  // [...]].
  return "child \"activity\" fails because [" + *breach + "]";
}

// buffer holds received bytes that do not yet form a whole frame. open == false marks the
// connection for closing in run's sweep, and id counts from 1 in the order connections are
// accepted.
struct FakeDiscord::Connection {
  int fd = -1;
  int id = 0;
  bool handshaken = false;
  bool open = true;
  std::string buffer;
  // Answers not yet sent, in order, each with the time it is due.
  std::list<std::pair<std::chrono::steady_clock::time_point, std::string>> pending;
};

// Any failure throws, closing the listening fd first; bind also fails when a file already exists
// at the path. The thread starts last because run uses listen_fd_ and wake_fd_ at once.
FakeDiscord::FakeDiscord(const std::string& folder, int index)
    : path_(folder + "/discord-ipc-" + std::to_string(index)) {
  sockaddr_un addr = unix_address(path_);
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("cannot listen on " + path_ + ": " + std::strerror(errno));
  }
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] { run(); });
}

FakeDiscord::~FakeDiscord() {
  {
    std::lock_guard g(lock_);
    // stop_ is set under the lock before the eventfd write, so run sees it when the wake arrives;
    // the file is unlinked only after the thread has ended.
    stop_ = true;
  }
  std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  thread_.join();
  ::close(wake_fd_);
  ::close(listen_fd_);
  ::unlink(path_.c_str());
}

void FakeDiscord::set_handshake_reply(FakeReply reply) {
  std::lock_guard g(lock_);
  handshake_reply_ = std::move(reply);
}

void FakeDiscord::set_frame_reply(FakeReply reply) {
  std::lock_guard g(lock_);
  frame_reply_ = std::move(reply);
}

std::vector<ReceivedFrame> FakeDiscord::frames() {
  std::lock_guard g(lock_);
  // A copy, so the caller can read it while the server thread keeps appending.
  return frames_;
}

bool FakeDiscord::wait_for_frames(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock g(lock_);
  // handle_readable appends and notifies while holding lock_, so no arrival slips between the
  // check and the wait; false means the timeout passed.
  return changed_.wait_for(g, timeout, [&] { return frames_.size() >= count; });
}

int FakeDiscord::connections_accepted() {
  std::lock_guard g(lock_);
  return accepted_;
}

int FakeDiscord::connections_closed_by_peer() {
  std::lock_guard g(lock_);
  return closed_by_peer_;
}

bool FakeDiscord::wait_for_peer_closes(int count, std::chrono::milliseconds timeout) {
  std::unique_lock g(lock_);
  return changed_.wait_for(g, timeout, [&] { return closed_by_peer_ >= count; });
}

void FakeDiscord::drop_connections() {
  std::unique_lock g(lock_);
  drop_ = true;
  std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  // Waits until run has swept the connections and cleared drop_, or until FAKE_DISCORD_WAIT
  // passes; the wait releases lock_, which run needs in order to read drop_.
  changed_.wait_for(g, FAKE_DISCORD_WAIT, [&] { return !drop_; });
}

void FakeDiscord::answer(Connection& c, const ReceivedFrame& f, const FakeReply& reply) {
  std::string out;
  switch (reply.kind) {
    case FakeReply::Kind::Frame:
      put_u32_le(out, reply.opcode);
      put_u32_le(out, static_cast<std::uint32_t>(reply.payload.size()));
      out += reply.payload;
      break;
    case FakeReply::Kind::Echo:
      if (f.opcode == 1) {
        // Without exceptions, invalid JSON yields a discarded value that is not an object, so such
        // a frame falls through to a plain echo.
        auto message = nlohmann::json::parse(f.payload, nullptr, /*allow_exceptions=*/false);
        if (message.is_object() && message.value("cmd", "") == "SET_ACTIVITY" && message.contains("args") &&
            message["args"].is_object() && message["args"].contains("activity"))
          if (auto breach = activity_breach(message["args"]["activity"])) {
            // Uses error()'s shape with code 4000 and puts in the request's nonce (null if it had
            // none); the recursive call keeps the echo's delay.
            nlohmann::json refusal = nlohmann::json::parse(FakeReply::error(4000, *breach).payload);
            refusal["nonce"] = message.value("nonce", nlohmann::json());
            answer(c, f, FakeReply::frame(1, refusal.dump()).after(reply.delay));
            return;
          }
      }
      // A PING (opcode 3) is answered with opcode 4; every other opcode is answered with 1.
      put_u32_le(out, f.opcode == 3 ? 4 : 1);
      put_u32_le(out, static_cast<std::uint32_t>(f.payload.size()));
      out += f.payload;
      break;
    case FakeReply::Kind::Oversized:
      put_u32_le(out, 1);
      put_u32_le(out, reply.announced_length);
      break;
    case FakeReply::Kind::Close:
      // Nothing is sent; run's sweep closes the socket at the end of this pass.
      c.open = false;
      return;
    case FakeReply::Kind::Silent:
      return;
  }
  // Answers wait in arrival order: send_due_on sends only from the front, so an answer with no
  // delay still waits behind an earlier delayed one. The send attempt right after lets an answer
  // that is already due go out at once.
  c.pending.emplace_back(std::chrono::steady_clock::now() + reply.delay, std::move(out));
  send_due_on(c);
}

void FakeDiscord::send_due_on(Connection& c) {
  auto now = std::chrono::steady_clock::now();
  // Stops at the first answer not yet due, so later ones never overtake it.
  while (!c.pending.empty() && c.pending.front().first <= now) {
    send_all(c.fd, c.pending.front().second);
    c.pending.pop_front();
  }
}

std::optional<std::chrono::milliseconds> FakeDiscord::send_due(std::list<Connection>& conns) {
  std::optional<std::chrono::milliseconds> next;
  for (auto& c : conns) {
    if (!c.open) continue;
    send_due_on(c);
    if (c.pending.empty()) continue;
    using std::chrono::milliseconds;
    // Rounded up, so the poll never wakes early and spins: 1.2 ms left becomes 2 ms, not 1.
    auto wait = std::chrono::ceil<milliseconds>(c.pending.front().first - std::chrono::steady_clock::now());
    // Clamped because the front answer may come due between send_due_on and now(); a timeout of 0
    // makes poll return at once.
    wait = std::max(wait, milliseconds(0));
    if (!next || wait < *next) next = wait;
  }
  return next;
}

void FakeDiscord::handle_readable(Connection& c) {
  std::array<char, 65536> chunk;
  // One read per wake; a frame may span several reads and one read may hold several frames, hence
  // the buffer.
  ssize_t n = ::recv(c.fd, chunk.data(), chunk.size(), 0);
  if (n < 0 && errno == EINTR) return;
  // Zero (end of stream) and errors both count as closes by the peer; closes made by the fake
  // itself are not counted.
  if (n <= 0) {
    std::lock_guard g(lock_);
    c.open = false;
    ++closed_by_peer_;
    changed_.notify_all();
    return;
  }
  c.buffer.append(chunk.data(), static_cast<std::size_t>(n));
  // Once the connection is marked closed, no further frames in the buffer are parsed or answered.
  while (c.open && c.buffer.size() >= 8) {
    std::uint32_t length = get_u32_le(c.buffer, 4);
    if (length > LIMIT) {  // as Discord does: refuse and hang up
      c.open = false;
      return;
    }
    // Incomplete payload: for example, a header announcing 100 bytes with only 58 bytes buffered
    // needs 108, so the code waits for more data.
    if (c.buffer.size() < 8 + length) return;
    ReceivedFrame f{c.id, get_u32_le(c.buffer, 0), c.buffer.substr(8, length)};
    c.buffer.erase(0, 8 + length);
    FakeReply reply;
    {
      std::lock_guard g(lock_);
      frames_.push_back(f);
      changed_.notify_all();
      // The reply is copied under the lock, so a set_*_reply call takes effect from the next frame
      // on.
      reply = c.handshaken ? frame_reply_ : handshake_reply_;
    }
    // A CLOSE frame is recorded first, so tests see it, but it gets no answer.
    if (f.opcode == 2) {
      c.open = false;
      return;
    }
    // The first frame of any other opcode counts as the handshake, whatever it holds.
    c.handshaken = true;
    answer(c, f, reply);
  }
}

void FakeDiscord::run() {
  std::list<Connection> conns;
  int next_id = 0;
  for (;;) {
    // Rebuilt each pass: slot 0 is the eventfd, slot 1 the listener, and from slot 2 on the
    // connections in list order, the order the loop below relies on.
    std::vector<pollfd> fds{{wake_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    for (auto& c : conns) fds.push_back({c.fd, POLLIN, 0});
    auto next_due = send_due(conns);
    // No queued answers means -1, an unbounded wait.
    int timeout = next_due ? static_cast<int>(next_due->count()) : -1;
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;

    bool dropping = false;
    if (fds[0].revents & POLLIN) {
      std::uint64_t v;
      (void)!::read(wake_fd_, &v, sizeof v);
      std::lock_guard g(lock_);
      // stop_ is read only when the eventfd fires; the sockets left open are closed after the
      // loop.
      if (stop_) break;
      dropping = drop_;
      if (dropping) {
        // These are only marked here; the sweep below closes them, and only after that is drop_
        // cleared.
        for (auto& c : conns) c.open = false;
      }
    }
    if (fds[1].revents & POLLIN) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        std::lock_guard g(lock_);
        // A connection accepted now has no pollfd this pass; the i < fds.size() check below skips
        // it.
        conns.push_back(Connection{fd, ++next_id, false, true, {}, {}});
        ++accepted_;
        changed_.notify_all();
      }
    }
    std::size_t i = 2;
    for (auto& c : conns) {
      // POLLHUP and POLLERR also go to handle_readable, so its recv sees the close. Connections
      // already marked closed, for example by a drop, are not read.
      if (i < fds.size() && fds[i].fd == c.fd && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && c.open)
        handle_readable(c);
      ++i;
    }
    // Closes and removes every marked connection; any answers still queued on them are discarded.
    for (auto it = conns.begin(); it != conns.end();) {
      if (!it->open) {
        ::close(it->fd);
        it = conns.erase(it);
      } else {
        ++it;
      }
    }
    if (dropping) {  // only now are the connections really closed
      std::lock_guard g(lock_);
      drop_ = false;
      changed_.notify_all();
    }
  }
  for (auto& c : conns) ::close(c.fd);
}

DiscordTestDir::DiscordTestDir() {
  std::string templ = "/tmp/tolvin-discord-XXXXXX";
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
  // Saves each variable's old value, or the fact that it was unset, before overwriting it, so the
  // destructor can restore or unset it exactly.
  for (const char* var : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
    const char* old = std::getenv(var);
    saved_.emplace_back(var, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(var, path_.c_str(), 1);
  }
}

DiscordTestDir::~DiscordTestDir() {
  for (const auto& [var, old] : saved_) {
    if (old)
      ::setenv(var.c_str(), old->c_str(), 1);
    else
      ::unsetenv(var.c_str());
  }
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

// bind creates the socket file; closing without listen or unlink leaves a file that refuses
// connections. An existing path makes bind fail and the function throw.
void make_stale_socket(const std::string& path) {
  sockaddr_un addr = unix_address(path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("cannot bind " + path);
  ::close(fd);  // the file stays; nobody listens behind it
}

bool real_discord_socket_in_tmp() {
  // Checks discord-ipc-0 through discord-ipc-9 in /tmp and in three folders under it; an error
  // from exists counts as not found.
  for (const char* sub : {"", "/app/com.discordapp.Discord", "/app/dev.vencord.Vesktop", "/snap.discord"})
    for (int i = 0; i < 10; ++i) {
      std::error_code ec;
      if (std::filesystem::exists(std::string("/tmp") + sub + "/discord-ipc-" + std::to_string(i), ec))
        return true;
    }
  return false;
}

}  // namespace tolvin::testing
