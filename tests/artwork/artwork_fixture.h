/*
 * ArtworkNetTest's SetUp builds the local server first, with `route` as its handler. It then
 * builds a client from the server's port and finally an AppState that shares the client and the
 * fake clock. Tests register answers with on_host, run the code under test, then inspect what
 * reached the server through requests_to and the parsing helpers. The certificates and host list
 * are function-local statics, so every test shares one test root.
 */
#pragma once

// Shared ground of the artwork tests: a fake monotonic clock, a log recorder,
// and an AppState whose HTTP client trusts a test root and reaches every
// real host name on a local HTTPS server.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"
#include "discord/client/discord_client.h"
#include "platform/http_client.h"
#include "state/app_state.h"
#include "support/local_https_server.h"
#include "support/log_capture.h"

namespace tolvin::testing {

// sleep_for never blocks: it records the wait and moves time forward, so code that spaces its work
// finishes at once and the waits can be asserted from sleeps().
class FakeMonotonicClock final : public MonotonicClock {
 public:
  Instant now() override {
    std::lock_guard g(lock_);
    return now_;
  }
  void sleep_for(std::chrono::milliseconds d) override {
    std::lock_guard g(lock_);
    sleeps_.push_back(d);
    now_ += d;
  }
  void advance(std::chrono::milliseconds d) {
    std::lock_guard g(lock_);
    now_ += d;
  }
  std::vector<std::chrono::milliseconds> sleeps() {
    std::lock_guard g(lock_);
    return sleeps_;
  }

 private:
  std::mutex lock_;
  Instant now_ = Instant{} + std::chrono::hours(1000);
  std::vector<std::chrono::milliseconds> sleeps_;
};

// Every host the code under test may contact must appear here. Without it, the host has neither a
// test certificate nor a connect_to mapping to the local server.
inline const std::vector<std::string>& served_hosts() {
  static const std::vector<std::string> hosts = {
      "itunes.apple.com", "api.deezer.com",       "api-v2.soundcloud.com", "catbox.moe",
      "uguu.se",          "litterbox.catbox.moe", "is1-ssl.mzstatic.com",  "cdn-images.dzcdn.net",
      "i1.sndcdn.com",    "example.org"};
  return hosts;
}

inline TestCertificates& test_certificates() {
  static TestCertificates certificates(served_hosts());
  return certificates;
}

// A client that maps every served host's port 443 to the local server.
inline HttpClient::Options local_client_options(std::uint16_t port, bool trust_test_root = true) {
  HttpClient::Options options;
  // With trust_test_root false the client lacks the test root, so it cannot verify the local
  // server's certificates.
  if (trust_test_root) options.extra_root_certificates = test_certificates().root_pem();
  for (const auto& host : served_hosts())
    options.connect_to.push_back(host + ":443:127.0.0.1:" + std::to_string(port));
  return options;
}

// Returns the raw, still percent-encoded value of the first pair named `name`. An absent query, a
// missing name, or a name without "=" all give an empty string. For example,
// "/search?term=a%20b&limit=5" with "limit" gives "5".
inline std::string param_of(const std::string& target, const std::string& name) {
  auto q = target.find('?');
  if (q == std::string::npos) return {};
  std::string query = target.substr(q + 1);
  std::size_t pos = 0;
  // Using "<=" lets a trailing empty pair after a final "&" be examined before the loop ends.
  while (pos <= query.size()) {
    auto end = query.find('&', pos);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(pos, end - pos);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) return eq == std::string::npos ? std::string() : pair.substr(eq + 1);
    pos = end + 1;
  }
  return {};
}

// When there is no "?", find gives npos and the whole target is returned.
inline std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

class ArtworkNetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<LocalHttpsServer>(test_certificates(),
                                                [this](const TestRequest& r) { return route(r); });
    // The client can only be built once the server exists, since the server's port is what every
    // host is mapped to.
    client = std::make_shared<HttpClient>(local_client_options(server->port()));
    state = std::make_unique<AppState>(Settings{}, std::make_shared<DiscordClient>(""), client, clock);
  }

  // Answers by host; a host without an answer gets 404.
  virtual TestResponse route(const TestRequest& request) {
    std::lock_guard g(routes_lock);
    // Handlers are scanned in the order they were registered, so the first one for a host wins.
    // The lock keeps on_host from changing the list while it is read.
    for (const auto& [host, handler] : routes)
      if (request.host == host) return handler(request);
    return TestResponse{404, {}, "not found"};
  }

  void on_host(const std::string& host, LocalHttpsServer::Handler handler) {
    std::lock_guard g(routes_lock);
    routes.emplace_back(host, std::move(handler));
  }

  std::vector<TestRequest> requests_to(const std::string& host) {
    std::vector<TestRequest> out;
    for (auto& r : server->requests())
      if (r.host == host) out.push_back(r);
    return out;
  }

  static TestResponse json_answer(const std::string& body) {
    return TestResponse{200, {{"Content-Type", "application/json"}}, body};
  }

  // Capturing at Debug keeps the debug-level lookup lines that the tests compare.
  LogCapture log{LevelFilter::Debug};
  FakeMonotonicClock clock;
  std::mutex routes_lock;
  std::vector<std::pair<std::string, LocalHttpsServer::Handler>> routes;
  std::unique_ptr<LocalHttpsServer> server;
  std::shared_ptr<HttpClient> client;
  std::unique_ptr<AppState> state;
};

}  // namespace tolvin::testing
