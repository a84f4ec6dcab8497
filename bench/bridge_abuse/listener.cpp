// The extension bridge alone, for bench/bridge_abuse/run.py: serves
// 127.0.0.1:<port> with the given token and the program's own limits,
// draining the sessions it receives.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "ext_server/listener.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <port> <token>\n", argv[0]);
    return 2;
  }
  auto port = static_cast<std::uint16_t>(std::strtoul(argv[1], nullptr, 10));
  auto token = std::make_shared<tolvin::Locked<std::string>>(argv[2]);
  auto [tx, rx] = tolvin::channel<tolvin::MediaUpdate>();
  std::thread([rx = std::move(rx)]() mutable {
    while (rx.recv()) {
    }
  }).detach();
  tolvin::run_extension_bridge(std::move(tx), std::move(token), port);
  return 1;  // the port could not be bound
}
