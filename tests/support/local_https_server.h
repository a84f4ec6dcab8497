#pragma once

// A small HTTPS server on 127.0.0.1 for tests: a certificate chain of a
// throw-away root made with the openssl command, a handler that answers each
// request, and a record of every request it saw.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tolvin::testing {

// A root and a server certificate for the given host names, in a temporary
// folder that is removed with the object.
class TestCertificates {
 public:
  explicit TestCertificates(const std::vector<std::string>& hosts);
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  const std::string& root_pem() const { return root_pem_; }
  std::filesystem::path server_cert() const { return dir_ / "server.pem"; }
  std::filesystem::path server_key() const { return dir_ / "server.key"; }

 private:
  std::filesystem::path dir_;
  std::string root_pem_;
};

struct TestRequest {
  std::string method;
  std::string target;
  std::string host;                            // the Host header
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  // Which accepted connection carried it: 1 for the first, counting up.
  std::size_t connection = 0;

  std::string header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct TestResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class LocalHttpsServer {
 public:
  using Handler = std::function<TestResponse(const TestRequest&)>;

  LocalHttpsServer(const TestCertificates& certificates, Handler handler);
  ~LocalHttpsServer();
  LocalHttpsServer(const LocalHttpsServer&) = delete;
  LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::vector<TestRequest> requests() const;
  std::size_t connections_accepted() const { return accepted_.load(); }
  void set_handler(Handler handler);

 private:
  struct Impl;
  void accept_loop();

  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  std::atomic<std::size_t> accepted_{0};
};

}  // namespace tolvin::testing
