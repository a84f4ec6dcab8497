// One PING exchange with a local Discord stand-in: what every exchange costs
// in system calls and wake-ups, the time limit's polling included.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "discord/client/discord_client.h"

namespace {

using namespace tolvin;

// Loops because recv may return fewer bytes than asked; an error or a closed peer (recv returning
// 0) gives false.
bool read_exact(int fd, char* p, std::size_t n) {
  while (n > 0) {
    ssize_t got = ::recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Appends the value least significant byte first: 0x01020304 becomes the bytes 04 03 02 01.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// Answers the handshake with READY and every later frame with its payload,
// on one connection at a time, until the listening socket is shut down.
void serve(int listen_fd) {
  for (;;) {
    int fd = ::accept(listen_fd, nullptr, nullptr);
    // accept fails once the listening socket is shut down, which ends the server thread.
    if (fd < 0) return;
    bool first = true;
    char header[8];
    while (read_exact(fd, header, 8)) {
      std::uint32_t length;
      // The 8-byte header holds the opcode and then the payload length; the length is in bytes 4
      // to 7.
      std::memcpy(&length, header + 4, 4);
      std::string payload(length, '\0');
      if (!read_exact(fd, payload.data(), length)) break;
      std::string reply;
      // The first reply is the READY dispatch with opcode 1; each later reply has opcode 4 and
      // echoes the payload it received.
      std::string body = first ? R"({"cmd":"DISPATCH","data":{"v":1},"evt":"READY","nonce":null})" : payload;
      put_u32(reply, first ? 1 : 4);
      put_u32(reply, static_cast<std::uint32_t>(body.size()));
      reply += body;
      first = false;
      if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
    }
    ::close(fd);
  }
}

void BM_PingExchange(benchmark::State& state) {
  std::string dir = "/tmp/tolvin-bench-XXXXXX";
  if (!::mkdtemp(dir.data())) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  // All four variables point to the new directory, where the socket discord-ipc-0 is then bound.
  for (const char* var : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) ::setenv(var, dir.c_str(), 1);
  std::string path = dir + "/discord-ipc-0";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd, 4) != 0) {
    state.SkipWithError("cannot listen");
    return;
  }
  std::thread server(serve, listen_fd);
  {
    DiscordClient client("1234567890123456789");
    // The first ping does the handshake outside the timed loop.
    if (!client.ping()) state.SkipWithError("no handshake");
    for (auto _ : state) benchmark::DoNotOptimize(client.ping());
  }
  ::shutdown(listen_fd, SHUT_RDWR);
  server.join();
  ::close(listen_fd);
  std::filesystem::remove_all(dir);
}
// Real time is used because most of each exchange is spent waiting on the server thread.
BENCHMARK(BM_PingExchange)->UseRealTime();

}  // namespace
