#include "platform/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/root_certificates.h"

namespace tolvin {

namespace {

constexpr long CONNECT_TIMEOUT_MS = 30000;
constexpr long MAX_REDIRECTS = 5;
constexpr long MAX_IDLE_CONNECTIONS = 100;

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct StoreDeleter {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using Store = std::unique_ptr<X509_STORE, StoreDeleter>;

// Adds every certificate of the PEM text to the store.
void add_pem_certificates(X509_STORE* store, std::string_view pem) {
  if (pem.empty()) return;
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return;
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr);
  if (!infos) return;
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509) X509_STORE_add_cert(store, info->x509);
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
}

// Every TLS context gets the one store, parsed once: reading the whole
// bundle again for each new connection would cost tens of milliseconds.
CURLcode use_store(CURL*, void* ssl_ctx, void* user) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(user));
  return CURLE_OK;
}

struct Sink {
  HttpResponse* response;
  std::size_t limit;
  bool cut = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t n = size * count;
  std::string& body = sink->response->body;
  std::size_t room = sink->limit - body.size();
  if (n <= room) {
    body.append(data, n);
    return n;
  }
  // Past the limit: keep what fits and end the transfer.
  body.append(data, room);
  sink->cut = true;
  return 0;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* response = static_cast<HttpResponse*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.substr(0, 5) == "HTTP/") {
    // A new answer begins (after a redirect or an interim answer).
    response->headers.clear();
    return n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    response->headers.push_back(
        {std::string(trim_ascii(line.substr(0, colon))), std::string(trim_ascii(line.substr(colon + 1)))});
  }
  return n;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers)
    if (ascii_iequal(h.name, name)) return h.value;
  return std::nullopt;
}

// DNS answers and TLS sessions are shared by every request, whichever thread
// sends it, through one share handle. Connections are not: libcurl does not
// support a connection cache used by concurrent threads. Each thread gets an
// easy handle of its own instead, kept between its requests; the connections
// it opens stay in that handle's cache for the thread's next request, and no
// other thread ever touches them. A thread's handle is freed when the thread
// ends or with the client, whichever comes first.
struct HttpClient::Shared : std::enable_shared_from_this<HttpClient::Shared> {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  // The trusted roots, built at the first request.
  std::once_flag store_once;
  Store store;
  std::mutex handles_lock;
  std::unordered_map<std::thread::id, std::unique_ptr<CURL, EasyDeleter>> handles;

  Shared() {
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Shared() {
    // The easy handles first: a share handle still in use is not freed.
    handles.clear();
    curl_share_cleanup(share);
  }

  // The calling thread's handle, made at its first request. Only this thread
  // uses it, so it is returned without a lock held.
  CURL* handle_of_this_thread() {
    // The clients in which this thread holds a handle; as the thread ends,
    // each of them that still lives frees it.
    struct ThreadEnd {
      std::thread::id id = std::this_thread::get_id();
      std::vector<std::weak_ptr<Shared>> clients;
      ~ThreadEnd() {
        for (auto& client : clients)
          if (auto alive = client.lock()) alive->forget(id);
      }
    };
    static thread_local ThreadEnd thread_end;

    std::lock_guard g(handles_lock);
    auto it = handles.find(thread_end.id);
    if (it != handles.end()) return it->second.get();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return nullptr;
    CURL* h = easy.get();
    handles.emplace(thread_end.id, std::move(easy));
    std::erase_if(thread_end.clients, [](const std::weak_ptr<Shared>& c) { return c.expired(); });
    thread_end.clients.push_back(weak_from_this());
    return h;
  }

  void forget(std::thread::id id) {
    std::unique_ptr<CURL, EasyDeleter> gone;
    {
      std::lock_guard g(handles_lock);
      auto it = handles.find(id);
      if (it == handles.end()) return;
      gone = std::move(it->second);
      handles.erase(it);
    }
    // Its connections are closed here, outside the lock.
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

HttpClient::HttpClient(Options options) : options_(std::move(options)) {
  global_init();
  shared_ = std::make_shared<Shared>();
}

HttpClient::~HttpClient() = default;

HttpResult HttpClient::get(const std::string& url, std::size_t max_body_bytes) {
  return perform(url, nullptr, std::nullopt, max_body_bytes);
}

HttpResult HttpClient::post(const std::string& url, const std::vector<HttpHeader>& headers,
                            std::string_view body) {
  return perform(url, &headers, body, NO_BODY_LIMIT);
}

HttpResult HttpClient::perform(const std::string& url, const std::vector<HttpHeader>* headers,
                               std::optional<std::string_view> post_body, std::size_t max_body_bytes) {
  CURL* h = shared_->handle_of_this_thread();
  if (!h) return HttpResult::err({"cannot create an HTTP request", true});
  // Every option goes back to its default after the request, so the handle
  // keeps only its connections and no pointer into this call; the next
  // request sets its options afresh.
  struct Reset {
    CURL* h;
    ~Reset() { curl_easy_reset(h); }
  } reset{h};

  std::call_once(shared_->store_once, [this] {
    shared_->store.reset(X509_STORE_new());
    add_pem_certificates(shared_->store.get(), embedded_root_certificates());
    add_pem_certificates(shared_->store.get(), options_.extra_root_certificates);
  });
  if (!shared_->store) return HttpResult::err({"cannot load the root certificates", false});

  HttpResponse response;
  Sink sink{&response, max_body_bytes};
  char error[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, options_.stall_limit_seconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.request_limit.count()));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, MAX_IDLE_CONNECTIONS);
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  // An empty proxy and "*" for no-proxy: the proxy variables of the
  // environment are never consulted.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  // Only the compiled-in roots: no default bundle file or folder.
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &use_store);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, shared_->store.get());
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);

  Slist connect_to;
  for (const auto& entry : options_.connect_to)
    connect_to.reset(curl_slist_append(connect_to.release(), entry.c_str()));
  if (connect_to) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get());

  Slist request_headers;
  if (post_body) {
    // No "Expect: 100-continue" round trip before large bodies.
    request_headers.reset(curl_slist_append(request_headers.release(), "Expect:"));
    if (headers) {
      for (const auto& hd : *headers) {
        std::string line = hd.name + ": " + hd.value;
        request_headers.reset(curl_slist_append(request_headers.release(), line.c_str()));
      }
    }
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, post_body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
  }
  if (request_headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, request_headers.get());

  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &response);

  CURLcode code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  if (code == CURLE_WRITE_ERROR && sink.cut) code = CURLE_OK;
  if (code == CURLE_HTTP_RETURNED_ERROR) {
    long s = response.status;
    return HttpResult::err({fmt::format("HTTP status {} from {}", s, url), s >= 500 || s == 408 || s == 429});
  }
  if (code != CURLE_OK) {
    const char* text = error[0] ? error : curl_easy_strerror(code);
    // The fault may lie anywhere on the way (no route, a reset, a captive
    // portal's certificate) and pass; only an address that can never work or
    // a redirect loop is final.
    bool lasting =
        code == CURLE_TOO_MANY_REDIRECTS || code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT;
    return HttpResult::err({fmt::format("request to {} failed: {}", url, text), !lasting});
  }
  return HttpResult::ok(std::move(response));
}

}  // namespace tolvin
