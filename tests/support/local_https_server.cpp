/*
 * Runs an HTTPS test server on an ephemeral loopback port, using certificates made with the
 * openssl command line. TestCertificates creates a throwaway root and a server certificate signed
 * by it for the given host names. LocalHttpsServer loads that certificate and key, accepts on a
 * thread of its own and serves each connection on a further thread. Each request is recorded, and
 * the handler current at that moment is asked for the response. Recorded requests, the handler and
 * the set of open descriptors share one mutex. Destruction stops accepting first, then shuts down
 * the open connections and joins their threads.
 */
#include "support/local_https_server.h"

#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace tolvin::testing {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

void run(const std::string& command) {
  // A nonzero status throws, naming the command.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string lower(std::string s) {
  // ASCII only, so header names are stored in one case: "Content-Type" becomes "content-type".
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

TestCertificates::TestCertificates(const std::vector<std::string>& hosts) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tolvin-certs-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  std::string d = dir_.string();
  std::string san = "subjectAltName=";
  // Hosts {"a", "b"} give subjectAltName=DNS:a,DNS:b.
  for (std::size_t i = 0; i < hosts.size(); ++i) san += (i ? ",DNS:" : "DNS:") + hosts[i];
  {
    std::ofstream ext(dir_ / "server.ext");
    // The inner scope closes the stream, flushing the file before openssl reads it.
    ext << san << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
  }
  std::string quiet = " >/dev/null 2>&1";
  // First a self-signed P-256 root marked as a CA, then a server key and request, then the server
  // certificate signed by the root with the SAN extensions. Output is discarded and any failure
  // throws through run.
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=Tolvin "
      "Test Root'"
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
      " -keyout " +
      d + "/root.key -out " + d + "/root.pem" + quiet);
  run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=tolvin-test-server'"
      " -keyout " +
      d + "/server.key -out " + d + "/server.csr" + quiet);
  run("openssl x509 -req -days 2 -in " + d + "/server.csr -CA " + d + "/root.pem -CAkey " + d +
      "/root.key -CAcreateserial -extfile " + d + "/server.ext -out " + d + "/server.pem" + quiet);
  // Only the root is held in memory; the server key and certificate stay as files that the server
  // loads.
  root_pem_ = read_file(dir_ / "root.pem");
}

TestCertificates::~TestCertificates() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

struct LocalHttpsServer::Impl {
  net::io_context io;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  Handler handler;
  mutable std::mutex lock;
  std::vector<TestRequest> requests;
  std::set<int> open_fds;
  std::vector<std::thread> connections;
  std::thread acceptor_thread;
  std::atomic<bool> stopping{false};
};

LocalHttpsServer::LocalHttpsServer(const TestCertificates& certificates, Handler handler)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->tls.use_certificate_chain_file(certificates.server_cert().string());
  impl_->tls.use_private_key_file(certificates.server_key().string(), ssl::context::pem);
  // Port 0 lets the system pick a free port, read back once listening.
  tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  // Started last, once port_ and the TLS context are ready.
  impl_->acceptor_thread = std::thread([this] { accept_loop(); });
}

LocalHttpsServer::~LocalHttpsServer() {
  // stopping is set before the shutdown, so a connection accepted in the race is dropped. Shutting
  // down the listener makes the blocked accept fail, which ends accept_loop.
  impl_->stopping = true;
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  impl_->acceptor_thread.join();
  {
    std::lock_guard g(impl_->lock);
    // Shutting down each open socket makes its blocked read fail and end that thread's loop; after
    // the join above, connections can no longer grow.
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : impl_->connections) t.join();
}

std::vector<TestRequest> LocalHttpsServer::requests() const {
  std::lock_guard g(impl_->lock);
  return impl_->requests;
}

void LocalHttpsServer::set_handler(Handler handler) {
  std::lock_guard g(impl_->lock);
  impl_->handler = std::move(handler);
}

void LocalHttpsServer::accept_loop() {
  while (!impl_->stopping) {
    tcp::socket socket(impl_->io);
    boost::system::error_code ec;
    impl_->acceptor.accept(socket, ec);
    if (ec || impl_->stopping) break;
    // Connections are numbered from 1 in accept order, and every request made over one connection
    // carries its number.
    const std::size_t number = ++accepted_;
    // Held while the fd is inserted and the thread starts, so that thread's erase at the end
    // cannot run before the insert.
    std::lock_guard g(impl_->lock);
    int fd = socket.native_handle();
    impl_->open_fds.insert(fd);
    impl_->connections.emplace_back([this, fd, number, s = std::move(socket)]() mutable {
      {
        // stream refers to s, so the inner scope ends the stream before s is closed.
        ssl::stream<tcp::socket&> stream(s, impl_->tls);
        boost::system::error_code ec;
        stream.handshake(ssl::stream_base::server, ec);
        boost::beast::flat_buffer buffer;
        while (!ec) {
          // A fresh parser for each request; buffer persists, so bytes already read for the next
          // keep-alive request are kept.
          http::request_parser<http::string_body> parser;
          parser.body_limit(64 * 1024 * 1024);
          http::read(stream, buffer, parser, ec);
          if (ec) break;
          auto& req = parser.get();
          TestRequest request;
          request.method = std::string(req.method_string());
          request.target = std::string(req.target());
          for (const auto& field : req)
            request.headers[lower(std::string(field.name_string()))] = std::string(field.value());
          request.host = request.header("host");
          request.body = req.body();
          request.connection = number;
          // The handler is copied under the lock and called outside it, so a slow handler holds up
          // neither requests() nor set_handler, and set_handler affects only later requests.
          Handler handler;
          {
            std::lock_guard g(impl_->lock);
            impl_->requests.push_back(request);
            handler = impl_->handler;
          }
          TestResponse answer = handler(request);
          // 11 is Beast's encoding of HTTP/1.1.
          http::response<http::string_body> res{static_cast<http::status>(answer.status), 11};
          for (const auto& [name, value] : answer.headers) res.set(name, value);
          // These statuses carry no body.
          if (answer.status != 204 && answer.status != 304) res.body() = std::move(answer.body);
          res.keep_alive(req.keep_alive());
          // Sets Content-Length, or its absence, from the body chosen above.
          res.prepare_payload();
          http::write(stream, res, ec);
          // A write error also ends the loop through ec.
          if (!req.keep_alive()) break;
        }
      }
      std::lock_guard g(impl_->lock);
      // The fd is removed before s closes it, so the destructor never shuts down a number that may
      // already have been reused.
      impl_->open_fds.erase(fd);
      boost::system::error_code ignored;
      s.close(ignored);
    });
  }
}

}  // namespace tolvin::testing
