/*
 * Tests HttpClient against the fixture's local HTTPS server and against plain loopback sockets:
 * the headers it sends and gzip decoding, which statuses become errors and which errors are
 * transient, the redirect limit and dropping of Authorization across hosts, certificate trust,
 * proxy variables, connection reuse per thread, and the overall and stall time limits. Most tests
 * register a handler with on_host, then read the server's request log, in which each request
 * records its target, headers, body and connection. The last two tests build their own HttpClient
 * with short limits instead of using the fixture's client.
 */
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <barrier>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "artwork_fixture.h"

namespace tolvin::testing {
namespace {

class HttpClientTest : public ArtworkNetTest {};

// Compresses text with the system gzip command inside a temporary directory made by mkdtemp, and
// returns an empty string if the directory cannot be made or the command fails; once the directory
// exists, it is removed on both paths.
std::string gzip_of(const std::string& text) {
  std::string dir = (std::filesystem::temp_directory_path() / "tolvin-gz-XXXXXX").string();
  if (!mkdtemp(dir.data())) return {};
  { std::ofstream(dir + "/plain", std::ios::binary) << text; }
  std::string gz;
  if (std::system(("gzip -c " + dir + "/plain > " + dir + "/plain.gz").c_str()) == 0) {
    std::ifstream in(dir + "/plain.gz", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    gz = s.str();
  }
  std::filesystem::remove_all(dir);
  return gz;
}

TEST_F(HttpClientTest, SendsItsUserAgentAndDecodesGzipAnswers) {
  const std::string text(5000, 'x');
  const std::string packed = gzip_of(text);
  // An empty result means compression failed, and the test could not check decoding.
  ASSERT_FALSE(packed.empty());
  on_host("example.org", [&](const TestRequest&) {
    // The handler sends the compressed bytes as they are; the client, which advertises gzip as the
    // checks below confirm, has to decode them.
    return TestResponse{200, {{"Content-Encoding", "gzip"}, {"Content-Type", "text/plain"}}, packed};
  });
  auto response = client->get("https://example.org/packed");
  ASSERT_TRUE(response) << response.error().text;
  EXPECT_EQ(response.value().body, text);
  // The server sent Content-Type but the lookup uses lower case, so header lookups ignore case.
  EXPECT_EQ(response.value().header("content-type"), "text/plain");
  auto seen = requests_to("example.org");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("user-agent"), "TolvinPlayer/0.2");
  EXPECT_EQ(seen[0].header("accept-encoding"), "gzip");
}

TEST_F(HttpClientTest, StatusesOfFourHundredAndAboveAreErrors) {
  // Only a server's own trouble (5xx), a request time-out and "too many
  // requests" may pass by asking again.
  struct Case {
    int status;
    bool transient;
  };
  // 399 is still a success and 400 is the first error; among the errors, only 408, 429 and the 5xx
  // codes are transient.
  const Case cases[] = {{200, false}, {204, false}, {399, false}, {400, false}, {404, false},
                        {408, true},  {429, true},  {500, true},  {503, true}};
  for (const Case& c : cases) {
    on_host("example.org", [&c](const TestRequest&) { return TestResponse{c.status, {}, "body"}; });
    auto response = client->get("https://example.org/status");
    // A status under 400 comes back as a response with the status unchanged; any other status
    // becomes an error whose transient flag follows the table.
    EXPECT_EQ(response.has_value(), c.status < 400) << c.status;
    if (response) {
      EXPECT_EQ(response.value().status, c.status);
    } else {
      EXPECT_EQ(response.error().transient, c.transient) << c.status;
    }
    std::lock_guard g(routes_lock);
    routes.clear();
  }
}

TEST_F(HttpClientTest, FollowsAtMostFiveRedirects) {
  // /hop/N redirects to /hop/N-1; /hop/0 answers.
  on_host("example.org", [](const TestRequest& r) {
    // Targets have the form /hop/N, so the number begins after the five-character prefix.
    int n = std::stoi(r.target.substr(5));
    if (n == 0) return TestResponse{200, {}, "arrived"};
    return TestResponse{302, {{"Location", "/hop/" + std::to_string(n - 1)}}, ""};
  });
  auto five = client->get("https://example.org/hop/5");
  ASSERT_TRUE(five) << five.error().text;
  EXPECT_EQ(five.value().body, "arrived");
  // /hop/6 takes six redirects, one more than the limit, so the request fails instead of arriving.
  EXPECT_FALSE(client->get("https://example.org/hop/6"));
}

TEST_F(HttpClientTest, CarriesNoAuthorizationToAnotherHost) {
  on_host("example.org", [](const TestRequest&) {
    // A 307 to a different host: the client must follow it but drop the credentials.
    return TestResponse{307, {{"Location", "https://api.deezer.com/landing"}}, ""};
  });
  on_host("api.deezer.com", [](const TestRequest&) { return TestResponse{200, {}, "landed"}; });
  auto response = client->post("https://example.org/start", {{"Authorization", "Bearer secret"}}, "payload");
  ASSERT_TRUE(response) << response.error().text;
  EXPECT_EQ(response.value().body, "landed");
  auto first = requests_to("example.org");
  auto second = requests_to("api.deezer.com");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0].header("authorization"), "Bearer secret");
  EXPECT_EQ(second[0].header("authorization"), "");
  EXPECT_EQ(second[0].body, "payload");  // 307 keeps the method and body
}

TEST_F(HttpClientTest, TrustsOnlyTheCompiledInRootsAndTheTestHook) {
  on_host("example.org", [](const TestRequest&) { return TestResponse{200, {}, "ok"}; });
  // The run-time stores that OpenSSL would otherwise read point at the test root.
  const std::string root_file = (std::filesystem::temp_directory_path() / "tolvin-test-root.pem").string();
  std::ofstream(root_file) << test_certificates().root_pem();
  setenv("SSL_CERT_FILE", root_file.c_str(), 1);
  setenv("SSL_CERT_DIR", std::filesystem::path(root_file).parent_path().c_str(), 1);
  // With trust_test_root false, this client has only its built-in roots and must refuse the
  // server's certificate, even though the environment points at the test root.
  HttpClient plain(local_client_options(server->port(), /*trust_test_root=*/false));
  auto refused = plain.get("https://example.org/");
  // The variables and the file are cleared right after the one request that needs them, so the
  // rest of the process sees its usual environment.
  unsetenv("SSL_CERT_FILE");
  unsetenv("SSL_CERT_DIR");
  std::filesystem::remove(root_file);
  EXPECT_FALSE(refused);
  // The refusal comes before any request reaches the server's log.
  EXPECT_TRUE(server->requests().empty());
  // The fixture's client trusts the test root, so it still succeeds against the same server.
  EXPECT_TRUE(client->get("https://example.org/"));
}

TEST_F(HttpClientTest, IgnoresProxyVariables) {
  on_host("example.org", [](const TestRequest&) { return TestResponse{200, {}, "direct"}; });
  const char* names[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};
  // Each variable names a loopback address where nothing serves the test, so a client that used
  // any of them would not get the direct answer.
  for (const char* name : names) setenv(name, "http://127.0.0.1:9", 1);
  auto response = client->get("https://example.org/");
  for (const char* name : names) unsetenv(name);
  ASSERT_TRUE(response) << response.error().text;
  EXPECT_EQ(response.value().body, "direct");
}

TEST_F(HttpClientTest, ReusesConnectionsAndServesSeveralThreads) {
  on_host("example.org", [](const TestRequest& r) { return TestResponse{200, {}, r.target}; });
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->get("https://example.org/seq" + std::to_string(i)));
  // Three requests in a row from one thread travel over a single accepted connection.
  EXPECT_EQ(server->connections_accepted(), 1u);

  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        std::string target = "/t" + std::to_string(t) + "/" + std::to_string(i);
        auto response = client->get("https://example.org" + target);
        // Each answer echoes its target, so a reply matched to the wrong request is not counted.
        if (response && response.value().body == target) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 20);
}

TEST_F(HttpClientTest, EachThreadKeepsOneConnectionOfItsOwn) {
  // A connection never passes from one thread to another: the requests a
  // thread sends one after another all travel over one connection, and no two
  // threads share one. The answers come slowly enough for the threads'
  // requests to overlap.
  on_host("example.org", [](const TestRequest& r) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return TestResponse{200, {}, r.target};
  });
  constexpr int THREADS = 4;
  constexpr int REQUESTS = 10;
  // The barrier releases all four threads together, so their first requests compete for
  // connections at the same time.
  std::barrier start(THREADS);
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < REQUESTS; ++i) {
        std::string target = "/t" + std::to_string(t) + "/" + std::to_string(i);
        auto response = client->get("https://example.org" + target);
        if (response && response.value().body == target) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), THREADS * REQUESTS);

  std::map<int, std::set<std::size_t>> connections_of;  // by thread
  std::map<std::size_t, std::set<int>> threads_on;      // by connection
  for (const auto& r : requests_to("example.org")) {
    // substr(2) skips "/t", and stoi stops at the next slash, leaving the thread number.
    int t = std::stoi(r.target.substr(2));  // "/t<thread>/<request>"
    connections_of[t].insert(r.connection);
    threads_on[r.connection].insert(t);
  }
  EXPECT_EQ(connections_of.size(), std::size_t{THREADS});
  for (const auto& [t, connections] : connections_of)
    EXPECT_EQ(connections.size(), 1u) << "thread " << t << " used " << connections.size() << " connections";
  for (const auto& [c, users] : threads_on)
    EXPECT_EQ(users.size(), 1u) << "connection " << c << " served " << users.size() << " threads";
  // Four connections in all: one per thread, none of them reopened.
  EXPECT_EQ(server->connections_accepted(), std::size_t{THREADS});
}

// A plain-HTTP peer on 127.0.0.1 that answers each connection with `serve`.
class RawPeer {
 public:
  // Binding port 0 lets the kernel choose a free port, which getsockname then reads back; the
  // thread accepts a single connection, passes it to serve and closes it.
  explicit RawPeer(std::function<void(int fd)> serve) : serve_(std::move(serve)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // A failing step only records a test failure and does not stop the constructor.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 4) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      ADD_FAILURE() << "cannot listen on the loopback";
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      int conn = ::accept(fd_, nullptr, nullptr);
      if (conn < 0) return;
      serve_(conn);
      ::close(conn);
    });
  }
  // Shutting down the listening socket wakes an accept that never got a connection, so join
  // returns; the socket is closed only after the thread has finished with it.
  ~RawPeer() {
    ::shutdown(fd_, SHUT_RDWR);  // wakes a pending accept
    thread_.join();
    ::close(fd_);
  }
  // A plain http address, which the client under test also accepts.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  std::function<void(int)> serve_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST(HttpClientLimit, EndsATrickleAtTheRequestLimit) {
  // A byte every 100 ms for 4 s: never stalled, yet far past the limit.
  RawPeer peer([](int fd) {
    char buffer[4096];
    std::string request;
    // Reads until the blank line that ends the request head; a GET sends no body to wait for.
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n";
    // MSG_NOSIGNAL stops a send to a closed connection from raising SIGPIPE, so the peer simply
    // returns once the client gives up.
    if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) < 0) return;
    for (int i = 0; i < 40; ++i) {
      if (::send(fd, "x", 1, MSG_NOSIGNAL) < 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  HttpClient::Options options;
  options.stall_limit_seconds = 1;
  // The whole-request limit of one second ends this transfer; the stall limit alone would let the
  // trickle finish.
  options.request_limit = std::chrono::milliseconds(1000);
  HttpClient limited(options);
  auto response = limited.get(peer.url());
  ASSERT_FALSE(response) << "the whole trickle arrived: " << response.value().body.size() << " bytes";
  // Running out of time counts as transient, and the error text names the address that was
  // requested.
  EXPECT_TRUE(response.error().transient);
  EXPECT_NE(response.error().text.find(peer.url()), std::string::npos) << response.error().text;
}

// listen without accept leaves the connection in the backlog, so the client connects but never
// receives a byte, and the one-second stall limit makes the request end soon.
TEST(HttpClientStall, AbandonsATransferThatMovesNothing) {
  // A peer that takes the connection (in the kernel's backlog) and never answers.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  HttpClient::Options options;
  options.stall_limit_seconds = 1;
  HttpClient stalled(options);
  auto response = stalled.get("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/");
  ::close(fd);
  EXPECT_FALSE(response);
}

}  // namespace
}  // namespace tolvin::testing
