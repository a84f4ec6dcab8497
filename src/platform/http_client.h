#pragma once

// The program's one HTTP client: HTTPS checked against the compiled-in root
// certificates, redirects followed, gzip answers, connections reused, never a
// proxy. One instance may be shared by every thread: each thread keeps its own
// connections and reuses them for its next requests; name answers and TLS
// sessions are shared between all of them.

#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace tolvin {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpResponse {
  long status = 0;
  // Headers of the final answer (after redirects), in arrival order.
  std::vector<HttpHeader> headers;
  std::string body;

  // The first header of that name, compared case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
};

// Why a request gave no answer.
struct HttpError {
  std::string text;
  // True when asking again later may well succeed: no answer at all (no
  // connection, a time-out, a broken transfer), a 5xx status, 408 or 429.
  // Any other status is the server's considered answer.
  bool transient = false;
};

using HttpResult = Result<HttpResponse, HttpError>;

class HttpClient {
 public:
  static constexpr std::size_t NO_BODY_LIMIT = std::numeric_limits<std::size_t>::max();

  struct Options {
    std::string user_agent = "TolvinPlayer/0.2";
    // A transfer that moves no byte for this long is abandoned, so a dead
    // connection cannot hold the state pump for ever.
    long stall_limit_seconds = 60;
    // The most one request may take from start to end, redirects included,
    // so that a server trickling a byte at a time cannot hold it either.
    std::chrono::milliseconds request_limit{std::chrono::seconds(60)};
    // Test hooks; the program leaves both empty. PEM roots trusted besides the
    // compiled-in set, and "host:port:address:port" connection overrides.
    std::string extra_root_certificates;
    std::vector<std::string> connect_to;
  };

  HttpClient() : HttpClient(Options{}) {}
  explicit HttpClient(Options options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // A transport failure, a status of 400 or above or a request that outlasts
  // the request limit is an error. A body longer than max_body_bytes is cut
  // there without error.
  HttpResult get(const std::string& url, std::size_t max_body_bytes = NO_BODY_LIMIT);
  HttpResult post(const std::string& url, const std::vector<HttpHeader>& headers, std::string_view body);

 private:
  struct Shared;
  HttpResult perform(const std::string& url, const std::vector<HttpHeader>* headers,
                     std::optional<std::string_view> post_body, std::size_t max_body_bytes);

  Options options_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tolvin
