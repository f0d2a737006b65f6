#include "http/engine.hpp"

#include "text/ascii.hpp"

#include <algorithm>
#include <atomic>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace korvane::http {
namespace {

using Clock = std::chrono::steady_clock;
using protocol::HttpResponse;

constexpr int kMaxRedirects = 10;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using text::ascii_iequals;

void remove_headers(HeaderList& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const auto& h) {
    return std::any_of(names.begin(), names.end(), [&](auto n) { return ascii_iequals(h.first, n); });
  });
}

std::string openssl_error_text() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

std::expected<std::string, AppError> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(AppError::io(path, std::error_code(errno, std::system_category())));
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::unexpected(AppError::io(path, std::error_code(EIO, std::system_category())));
  return out.str();
}

AppError config_error(std::string message, std::optional<std::string> detail = std::nullopt) {
  return detail ? AppError::with_detail("http_config_error", std::move(message), std::move(*detail))
                : AppError::new_("http_config_error", std::move(message));
}

}  // namespace

// Parsed TLS material, installed into every TLS context the client's connections create.
struct ClientBuilder::Tls {
  std::vector<X509*> roots;
  X509* certificate = nullptr;
  std::vector<X509*> chain;
  EVP_PKEY* key = nullptr;

  Tls() = default;
  Tls(const Tls&) = delete;
  Tls& operator=(const Tls&) = delete;
  ~Tls() {
    for (auto* c : roots) X509_free(c);
    for (auto* c : chain) X509_free(c);
    if (certificate) X509_free(certificate);
    if (key) EVP_PKEY_free(key);
  }
  bool empty() const { return roots.empty() && !certificate; }
};

namespace {

using Tls = ClientBuilder::Tls;

// Every PEM block of the text, in order: (type name, DER bytes). An error text on a malformed block.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> pem_blocks(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> blocks;
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  ERR_clear_error();
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio, &name, &header, &data, &len) != 1) {
      unsigned long e = ERR_peek_last_error();
      if (ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
        break;
      }
      BIO_free(bio);
      return std::unexpected(openssl_error_text());
    }
    blocks.emplace_back(name, std::string(reinterpret_cast<char*>(data), static_cast<std::size_t>(len)));
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  BIO_free(bio);
  return blocks;
}

X509* der_certificate(const std::string& der) {
  auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

std::expected<void, std::string> load_roots(const std::string& text, Tls& tls) {
  auto blocks = pem_blocks(text);
  if (!blocks) return std::unexpected(blocks.error());
  for (const auto& [name, der] : *blocks) {
    if (name != "CERTIFICATE" && name != "TRUSTED CERTIFICATE" && name != "X509 CERTIFICATE") continue;
    X509* cert = der_certificate(der);
    if (!cert) return std::unexpected(openssl_error_text());
    tls.roots.push_back(cert);
  }
  return {};
}

std::expected<void, std::string> load_identity(const std::string& text, Tls& tls) {
  auto blocks = pem_blocks(text);
  if (!blocks) return std::unexpected(blocks.error());
  for (const auto& [name, der] : *blocks) {
    if (name == "CERTIFICATE") {
      X509* cert = der_certificate(der);
      if (!cert) return std::unexpected(openssl_error_text());
      if (tls.certificate) tls.chain.push_back(cert);
      else tls.certificate = cert;
    } else if (name == "PRIVATE KEY" || name == "RSA PRIVATE KEY" || name == "EC PRIVATE KEY") {
      if (tls.key) continue;
      auto* p = reinterpret_cast<const unsigned char*>(der.data());
      tls.key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
      if (!tls.key) return std::unexpected(openssl_error_text());
    }
  }
  if (!tls.certificate) return std::unexpected("no certificate found in the PEM text");
  if (!tls.key) return std::unexpected("no private key found in the PEM text");
  if (X509_check_private_key(tls.certificate, tls.key) != 1) {
    ERR_clear_error();
    return std::unexpected("the private key does not match the certificate");
  }
  return {};
}

// Whether the TLS peer of one connection ended it with close_notify. libcurl takes a bare TCP close
// as the end of the stream, so a body that runs until the connection ends could be cut off (by the
// peer or by anyone on the path) and still pass for whole; the engine checks this for such bodies.
struct TlsEnd {
  std::atomic<bool> close_notify{false};
};

int tls_end_index() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr,
                                                [](void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
                                                  delete static_cast<std::shared_ptr<TlsEnd>*>(ptr);
                                                });
  return index;
}

void watch_tls_end(const SSL* ssl, int where, int ret) {
  auto* mutable_ssl = const_cast<SSL*>(ssl);
  auto* end = static_cast<std::shared_ptr<TlsEnd>*>(SSL_get_ex_data(ssl, tls_end_index()));
  if (!end) {
    end = new std::shared_ptr<TlsEnd>(std::make_shared<TlsEnd>());
    SSL_set_ex_data(mutable_ssl, tls_end_index(), end);
  }
  const bool received_alert = (where & SSL_CB_ALERT) && (where & SSL_CB_READ);
  if (received_alert && (ret & 0xff) == SSL_AD_CLOSE_NOTIFY) (*end)->close_notify = true;
}

// The end-of-connection record of the TLS connection that carries the transfer; none over plain TCP.
std::shared_ptr<TlsEnd> tls_end_of(CURL* easy) {
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
      info->backend != CURLSSLBACKEND_OPENSSL || !info->internals)
    return nullptr;
  auto* end = static_cast<std::shared_ptr<TlsEnd>*>(SSL_get_ex_data(static_cast<SSL*>(info->internals), tls_end_index()));
  return end ? *end : nullptr;
}

CURLcode install_tls(CURL*, void* ssl_ctx, void* user) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  SSL_CTX_set_info_callback(ctx, &watch_tls_end);
  auto* tls = static_cast<const Tls*>(user);
  if (!tls) return CURLE_OK;
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (X509* root : tls->roots) X509_STORE_add_cert(store, root);
  if (tls->certificate) {
    SSL_CTX_use_certificate(ctx, tls->certificate);
    for (X509* c : tls->chain) SSL_CTX_add1_chain_cert(ctx, c);
    SSL_CTX_use_PrivateKey(ctx, tls->key);
  }
  ERR_clear_error();
  return CURLE_OK;
}

}  // namespace

// ---- configuration ----

std::expected<ClientBuilder, AppError> HttpConfig::client_builder() const {
  ClientBuilder builder;
  builder.timeout = timeout.value_or(std::chrono::seconds(30));

  if (proxy) {
    std::string text = proxy->find("://") == std::string::npos ? "http://" + *proxy : *proxy;
    auto parsed = url::parse(text);
    if (!parsed) return std::unexpected(config_error("invalid proxy url", parsed.error()));
    static constexpr std::string_view kSchemes[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    if (std::find(std::begin(kSchemes), std::end(kSchemes), parsed->scheme) == std::end(kSchemes))
      return std::unexpected(config_error("invalid proxy url", "unsupported proxy scheme: " + parsed->scheme));
    if (!parsed->host || parsed->host->empty())
      return std::unexpected(config_error("invalid proxy url", std::string(url::kEmptyHost)));
    parsed->fragment.reset();
    builder.proxy = parsed->serialize();
  }

  if (identity_pem && identity)
    return std::unexpected(config_error("configure either a combined client PEM or separate certificate and key"));

  auto tls = std::make_shared<Tls>();
  if (root_ca) {
    auto text = read_file(*root_ca);
    if (!text) return std::unexpected(text.error());
    if (auto ok = load_roots(*text, *tls); !ok)
      return std::unexpected(config_error("invalid root certificate bundle", ok.error()));
    if (tls->roots.empty()) return std::unexpected(config_error("root certificate bundle contains no certificates"));
  }

  std::optional<std::string> identity_text;
  if (identity_pem) {
    auto text = read_file(*identity_pem);
    if (!text) return std::unexpected(text.error());
    identity_text = std::move(*text);
  } else if (identity) {
    auto cert = read_file(identity->certificate);
    if (!cert) return std::unexpected(cert.error());
    auto key = read_file(identity->private_key);
    if (!key) return std::unexpected(key.error());
    identity_text = *cert + "\n" + *key;
  }
  if (identity_text) {
    if (auto ok = load_identity(*identity_text, *tls); !ok)
      return std::unexpected(config_error("invalid client certificate or private key", ok.error()));
  }
  if (!tls->empty()) builder.tls = std::move(tls);
  return builder;
}

std::expected<HttpClient, AppError> HttpConfig::proxy_client() const {
  auto builder = client_builder();
  if (!builder) return std::unexpected(builder.error());
  builder->follow_redirects = false;
  builder->default_accept = false;
  return builder->build();
}

namespace {
struct Hop;
}  // namespace

// The connection pool and settings that copies of one client share.
struct HttpClient::State {
  ClientBuilder settings;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  // A transfer handle kept between sends (making one costs more than a loopback exchange), with
  // everything its options point at. The options that are the same for every hop are set once;
  // the callbacks' data and the error buffer point into the handle itself, so a handle at rest
  // points at no memory that is gone.
  struct Handle {
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    Hop* hop = nullptr;  // the hop under way; the callbacks reach it through here
    char error[CURL_ERROR_SIZE] = {};
    // The hop's header lines and curl's list over them, kept for their capacity.
    std::string header_text;
    std::vector<std::size_t> header_starts;
    std::vector<curl_slist> header_nodes;

    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
      if (multi) curl_multi_cleanup(multi);
      if (easy) curl_easy_cleanup(easy);
    }
  };
  static constexpr std::size_t kKeptHandles = 8;
  mutable std::mutex pool_lock;
  mutable std::vector<std::unique_ptr<Handle>> pool;

  ~State() {
    pool.clear();
    if (share) curl_share_cleanup(share);
  }
  // A kept handle, or a new one (none when it cannot be made).
  std::unique_ptr<Handle> take() const {
    {
      std::lock_guard guard(pool_lock);
      if (!pool.empty()) {
        auto h = std::move(pool.back());
        pool.pop_back();
        return h;
      }
    }
    auto h = std::make_unique<Handle>();
    if (!h->easy || !h->multi) return nullptr;
    configure(*h);
    return h;
  }
  // Back to the pool; the connections stay in the shared cache. `clean` is false after a hop that
  // connected, failed or was cancelled. libcurl keeps some state of its own in a handle beyond
  // its options, such as how often it has repeated a request on a new connection after a kept
  // one died: from the sixth time on, over however many transfers, it gives up instead. Only a
  // reset clears that; a hop that succeeds over a kept connection never adds to it.
  // `os_errno` is the socket error the hop left in the handle. Neither a reset nor a later
  // transfer that fails before reaching a socket (an unknown host, a reply that is not HTTP)
  // clears it, and the next failure's explanation would read it as its own: such a handle is
  // replaced by a new one.
  void give_back(std::unique_ptr<Handle> h, bool clean, long os_errno) const {
    h->hop = nullptr;
    if (os_errno != 0) {
      curl_easy_cleanup(h->easy);
      if (!(h->easy = curl_easy_init())) return;
      configure(*h);
    } else if (!clean) {
      curl_easy_reset(h->easy);
      configure(*h);
    }
    std::lock_guard guard(pool_lock);
    if (pool.size() < kKeptHandles) pool.push_back(std::move(h));
  }
  // The options no hop changes.
  void configure(Handle& h) const;
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<State*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<State*>(user)->locks[data].unlock(); }
};

std::expected<HttpClient, AppError> ClientBuilder::build() const {
  global_init();
  auto state = std::make_shared<HttpClient::State>();
  state->settings = *this;
  state->share = curl_share_init();
  const bool ok =
      state->share && curl_share_setopt(state->share, CURLSHOPT_LOCKFUNC, &HttpClient::State::lock) == CURLSHE_OK &&
      curl_share_setopt(state->share, CURLSHOPT_UNLOCKFUNC, &HttpClient::State::unlock) == CURLSHE_OK &&
      curl_share_setopt(state->share, CURLSHOPT_USERDATA, state.get()) == CURLSHE_OK &&
      curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
      curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
      curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  if (!ok) return std::unexpected(config_error("cannot build HTTP client; check the network and TLS settings"));
  HttpClient client;
  client.state_ = std::move(state);
  return client;
}

// ---- one hop on the wire ----

namespace {

using Handle = HttpClient::State::Handle;

struct Hop {
  // response
  HeaderList headers;
  bool head_done = false;
  std::string body;
  // request body being streamed
  const WireBody* upload = nullptr;
  std::size_t piece = 0;
  std::uint64_t offset = 0;
  std::FILE* file = nullptr;
  CURL* easy = nullptr;
  std::shared_ptr<TlsEnd> tls_end;  // set once the head has arrived over TLS

  ~Hop() { close_file(); }
  // A body that only the end of the connection delimits: no length, not chunked.
  bool body_ends_with_connection(std::string_view method, long status) const {
    if (method == "HEAD" || status < 200 || status == 204 || status == 304) return false;
    return std::none_of(headers.begin(), headers.end(), [](const auto& h) {
      return ascii_iequals(h.first, "content-length") || ascii_iequals(h.first, "transfer-encoding");
    });
  }
  void close_file() {
    if (file) std::fclose(file);
    file = nullptr;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* hop = static_cast<Handle*>(user)->hop;
    std::string_view line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      hop->headers.clear();
      hop->head_done = false;
      auto sp = line.find(' ');
      hop->informational = sp != std::string_view::npos && line.substr(sp + 1).starts_with("1");
    } else if (line.empty()) {
      if (!hop->informational) {
        hop->head_done = true;
        hop->tls_end = tls_end_of(hop->easy);
      }
    } else if (line.front() == ' ' || line.front() == '\t') {
      if (!hop->headers.empty()) hop->headers.back().second += " " + std::string(trim(line));
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      hop->headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    }
    return size * n;
  }
  static std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  }
  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* hop = static_cast<Handle*>(user)->hop;
    if (!hop->sized) {
      // The announced length, up to a bound a peer cannot push memory past, saves the regrowth.
      hop->sized = true;
      curl_off_t length = -1;
      if (curl_easy_getinfo(hop->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
        hop->body.reserve(static_cast<std::size_t>(std::min<curl_off_t>(length, kMaxReservedBody)));
    }
    hop->body.append(data, size * n);
    return size * n;
  }
  static constexpr curl_off_t kMaxReservedBody = curl_off_t{1} << 30;
  bool sized = false;
  static std::size_t on_read(char* out, std::size_t size, std::size_t n, void* user) {
    auto* hop = static_cast<Handle*>(user)->hop;
    const std::size_t room = size * n;
    std::size_t done = 0;
    if (!hop->upload) return 0;  // a hop without a body is never read
    while (done < room && hop->piece < hop->upload->pieces.size()) {
      const auto& piece = hop->upload->pieces[hop->piece];
      if (auto* bytes = std::get_if<std::string>(&piece)) {
        std::size_t take = std::min<std::size_t>(room - done, bytes->size() - hop->offset);
        std::memcpy(out + done, bytes->data() + hop->offset, take);
        done += take;
        hop->offset += take;
        if (hop->offset == bytes->size()) hop->next();
        continue;
      }
      const auto& file = std::get<WireBody::File>(piece);
      if (!hop->file && !(hop->file = std::fopen(file.path.c_str(), "rb"))) return CURL_READFUNC_ABORT;
      std::size_t want = room - done;
      if (file.size) want = std::min<std::uint64_t>(want, *file.size - hop->offset);
      std::size_t got = want ? std::fread(out + done, 1, want, hop->file) : 0;
      done += got;
      hop->offset += got;
      bool finished = file.size ? hop->offset == *file.size : (got == 0 && std::feof(hop->file));
      if (finished) hop->next();
      else if (got == 0 && want > 0) return CURL_READFUNC_ABORT;  // the file shrank or failed
    }
    return done;
  }
  // A retried request on a fresh connection starts the body again.
  static int on_seek(void* user, curl_off_t offset, int origin) {
    auto* hop = static_cast<Handle*>(user)->hop;
    if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    hop->close_file();
    hop->piece = 0;
    hop->offset = 0;
    return CURL_SEEKFUNC_OK;
  }
  void next() {
    close_file();
    ++piece;
    offset = 0;
  }
  bool informational = false;
};

struct HopResult {
  CURLcode code = CURLE_OK;
  long status = 0;
  long os_errno = 0;
  std::string error_text;
  bool cancelled = false;
};

// Header lines in curl's list form, built in the handle's own storage.
class HeaderLines {
 public:
  explicit HeaderLines(Handle& h) : h_(h) {
    h_.header_text.clear();
    h_.header_starts.clear();
  }
  // "name: value", or "name;" for an empty value (curl's way to send one); the name in lower case.
  void add(std::string_view name, std::string_view value) {
    h_.header_starts.push_back(h_.header_text.size());
    for (char c : name) h_.header_text += text::ascii_lower(c);
    if (value.empty()) {
      h_.header_text += ';';
    } else {
      h_.header_text += ": ";
      h_.header_text += value;
    }
    h_.header_text += '\0';
  }
  // A line as written.
  void raw(std::string_view line) {
    h_.header_starts.push_back(h_.header_text.size());
    h_.header_text += line;
    h_.header_text += '\0';
  }
  // The list, valid until the handle builds the next one.
  curl_slist* list() {
    auto& nodes = h_.header_nodes;
    nodes.resize(h_.header_starts.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      nodes[i].data = h_.header_text.data() + h_.header_starts[i];
      nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
    }
    return nodes.empty() ? nullptr : nodes.data();
  }

 private:
  Handle& h_;
};

}  // namespace

void HttpClient::State::configure(Handle& h) const {
  CURL* easy = h.easy;
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_SHARE, share);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, h.error);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Hop::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &h);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Hop::on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &h);
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Hop::on_read);
  curl_easy_setopt(easy, CURLOPT_READDATA, &h);
  curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &Hop::on_seek);
  curl_easy_setopt(easy, CURLOPT_SEEKDATA, &h);
  if (settings.proxy) {
    curl_easy_setopt(easy, CURLOPT_PROXY, settings.proxy->c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");  // a configured proxy serves every host
  }
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &install_tls);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, settings.tls.get());
}

namespace {

HopResult perform(const HttpClient::State& state, const WireRequest& request, Hop& hop,
                  std::chrono::milliseconds remaining, const std::shared_ptr<CookieJar>& jar,
                  const protocol::CancelToken& cancel) {
  HopResult result;
  std::unique_ptr<Handle> handle = state.take();
  if (!handle) {
    result.code = CURLE_OUT_OF_MEMORY;
    result.error_text = "cannot start the transfer";
    return result;
  }
  CURL* easy = handle->easy;
  hop.easy = easy;
  handle->hop = &hop;
  handle->error[0] = '\0';

  // What a hop may change is set on every hop, so nothing of the last request carries over.
  const std::string url_text = request.url.serialize(/*exclude_fragment=*/true);
  curl_easy_setopt(easy, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, remaining.count())));

  // Headers in lower case, as every name goes on the wire; ours are added only where the request
  // has none. The engine alone frames the body: a request's own Content-Length or
  // Transfer-Encoding beside the engine's would let a peer read the body as another request.
  HeaderLines lines(*handle);
  // An empty "Host:" first stops libcurl writing its own capitalised Host line; ours follows.
  lines.raw("Host:");
  bool has_host = false, has_accept = false, has_cookie = false, has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    if (ascii_iequals(name, "content-length") || ascii_iequals(name, "transfer-encoding")) continue;
    has_host = has_host || ascii_iequals(name, "host");
    has_accept = has_accept || ascii_iequals(name, "accept");
    has_cookie = has_cookie || ascii_iequals(name, "cookie");
    has_content_type = has_content_type || ascii_iequals(name, "content-type");
    lines.add(name, value);
  }
  if (!has_host) lines.add("host", request.url.authority());
  if (state.settings.default_accept && !has_accept) {
    lines.add("accept", "*/*");
    has_accept = true;
  }
  if (jar && !has_cookie)
    if (auto cookie = jar->cookies(request.url)) lines.add("cookie", *cookie);

  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  const bool head = request.method == "HEAD";
  const bool body_method = request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
  const bool uploads = !head && (request.body || body_method);
  curl_off_t body_size = -1;
  if (head) {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (uploads) {
    static const WireBody kEmpty;
    hop.upload = request.body ? &*request.body : &kEmpty;
    auto length = hop.upload->length();
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    if (length) {
      body_size = static_cast<curl_off_t>(*length);
      char digits[24];
      lines.add("content-length", std::string_view(digits, std::to_chars(digits, digits + sizeof digits, *length).ptr));
    } else {
      lines.add("transfer-encoding", "chunked");
    }
  } else {
    // Back to curl's GET with a response body, whatever the handle's last hop was; the method
    // on the wire is the custom one above.
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
  // curl's own defaults that must not reach the peer; the body's two come only with a body.
  if (uploads && !has_content_type) lines.raw("Content-Type:");
  if (!has_accept) lines.raw("Accept:");
  if (uploads) lines.raw("Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, lines.list());

  CURLM* multi = handle->multi;
  curl_multi_add_handle(multi, easy);
  cancel.set_waker([multi] { curl_multi_wakeup(multi); });
  for (;;) {
    int running = 0;
    curl_multi_perform(multi, &running);
    if (!running) break;
    if (cancel.cancelled()) {
      result.cancelled = true;
      break;
    }
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    if (cancel.cancelled()) {
      result.cancelled = true;
      break;
    }
  }
  cancel.clear_waker();
  long connects = 1;
  if (!result.cancelled) {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left))
      if (msg->msg == CURLMSG_DONE) result.code = msg->data.result;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
    result.error_text = handle->error;
  }
  // Read after a cancelled hop too: the handle must not carry it into another exchange.
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &result.os_errno);
  // Removing an unfinished transfer closes its connection.
  curl_multi_remove_handle(multi, easy);
  hop.close_file();
  state.give_back(std::move(handle), connects == 0 && result.code == CURLE_OK && !result.cancelled,
                  result.os_errno);
  return result;
}

HeaderList response_headers(const HeaderList& raw) {
  HeaderList out;
  out.reserve(raw.size());
  for (const auto& [name, value] : raw) {
    bool printable = std::all_of(value.begin(), value.end(), [](char ch) {
      auto c = static_cast<unsigned char>(ch);
      return c == '\t' || (c >= 0x20 && c <= 0x7E);
    });
    out.emplace_back(text::ascii_lowercase(name), printable ? value : std::string());
  }
  // Grouped by name in order of first appearance. A repeated name mostly comes in one run
  // already; only a name that comes back after others needs the headers moved.
  bool grouped = true;
  for (std::size_t i = 1; i < out.size() && grouped; ++i)
    if (out[i].first != out[i - 1].first)
      for (std::size_t j = 0; j + 1 < i && grouped; ++j) grouped = out[j].first != out[i].first;
  if (grouped) return out;
  HeaderList regrouped;
  regrouped.reserve(out.size());
  std::vector<bool> moved(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (moved[i]) continue;
    const std::size_t group = regrouped.size();
    for (std::size_t k = i; k < out.size(); ++k) {
      if (moved[k] || (k != i && out[k].first != regrouped[group].first)) continue;
      regrouped.push_back(std::move(out[k]));
      moved[k] = true;
    }
  }
  return regrouped;
}

NetworkFailure simple_failure(NetworkFailure::Category category, std::string text) {
  NetworkFailure f;
  f.category = category;
  f.causes.push_back(text);
  f.message = std::move(text);
  return f;
}

}  // namespace

HttpClient::Outcome HttpClient::fetch(WireRequest request, const protocol::CancelToken& cancel) const {
  return fetch_from(std::move(request), cancel, Clock::now());
}

HttpClient::Outcome HttpClient::fetch_from(WireRequest request, const protocol::CancelToken& cancel,
                                           Started start) const {
  const auto deadline = start + state_->settings.timeout;
  const auto& jar = state_->settings.jar;
  Outcome outcome;
  // The last step: the outcome is moved out, not copied with its body.
  auto finish = [&](HttpResponse response) {
    response.duration = Clock::now() - start;
    outcome.response = std::move(response);
    return std::move(outcome);
  };
  if (cancel.cancelled()) {
    outcome.cancelled = true;
    return outcome;
  }
  if (request.unbuildable) {
    outcome.failure = simple_failure(NetworkFailure::Category::Builder, *request.unbuildable);
    return outcome;
  }
  for (int redirects = 0;; ++redirects) {
    auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - (redirects == 0 ? start : Clock::now()));
    if (remaining.count() <= 0) {
      outcome.failure = failure_from_curl(CURLE_OPERATION_TIMEDOUT, "", 0, false);
      return outcome;
    }
    Hop hop;
    HopResult r = perform(*state_, request, hop, remaining, jar, cancel);
    if (r.cancelled) {
      outcome.cancelled = true;
      return outcome;
    }
    if (jar && hop.head_done) {
      std::vector<std::string> set_cookies;
      for (const auto& [name, value] : hop.headers)
        if (ascii_iequals(name, "set-cookie")) set_cookies.push_back(value);
      if (!set_cookies.empty()) jar->set_cookies(set_cookies, request.url);
    }
    // curl takes a connection closed inside the response head as its end; that head is incomplete.
    if (r.code == CURLE_OK && !hop.head_done) {
      r.code = CURLE_GOT_NOTHING;
      if (r.error_text.empty()) r.error_text = "connection closed before the response head was complete";
    }
    if (r.code == CURLE_OK && hop.tls_end && !hop.tls_end->close_notify &&
        hop.body_ends_with_connection(request.method, r.status)) {
      r.code = CURLE_RECV_ERROR;
      r.error_text = "TLS connection ended without close_notify before the body was known to be complete";
    }
    if (r.code != CURLE_OK) {
      outcome.failure = failure_from_curl(r.code, r.error_text, r.os_errno, hop.head_done);
      outcome.body_failed = hop.head_done;
      return outcome;
    }
    HttpResponse response;
    response.status = static_cast<std::uint16_t>(r.status);
    response.headers = response_headers(hop.headers);
    response.body = std::move(hop.body);

    const bool redirect = r.status == 301 || r.status == 302 || r.status == 303 || r.status == 307 || r.status == 308;
    auto location = std::find_if(hop.headers.begin(), hop.headers.end(),
                                 [](const auto& h) { return ascii_iequals(h.first, "location"); });
    if (!state_->settings.follow_redirects || !redirect || location == hop.headers.end()) {
      outcome.received_headers = std::move(hop.headers);
      return finish(std::move(response));
    }
    if (redirects == kMaxRedirects) {
      outcome.failure = simple_failure(NetworkFailure::Category::Redirect, "too many redirects");
      return outcome;
    }
    auto next = url::parse(location->second, &request.url);
    if (!next || (next->scheme != "http" && next->scheme != "https")) {
      outcome.failure = simple_failure(NetworkFailure::Category::Redirect,
                                       "invalid redirect location: " + (next ? next->scheme + " URL" : next.error()));
      return outcome;
    }
    if (!next->fragment) next->fragment = request.url.fragment;
    // 301/302/303 turn into a GET without body (HEAD stays HEAD); 307/308 repeat the request.
    if (r.status == 301 || r.status == 302 || r.status == 303) {
      if (request.method != "GET" && request.method != "HEAD") request.method = "GET";
      request.body.reset();
      remove_headers(request.headers, {"content-type", "content-length", "content-encoding", "transfer-encoding"});
    }
    // Credentials meant for one origin never travel to another.
    if (next->origin() != request.url.origin()) {
      remove_headers(request.headers, {"authorization", "cookie", "proxy-authorization", "www-authenticate"});
      std::erase_if(request.headers, [&](const auto& h) {
        return std::any_of(request.credential_headers.begin(), request.credential_headers.end(),
                           [&](const auto& name) { return ascii_iequals(h.first, name); });
      });
    }
    // The host of the new URL, not a header the request set for the old one.
    remove_headers(request.headers, {"host"});
    request.url = std::move(*next);
  }
}

std::expected<HttpResponse, AppError> HttpClient::execute(WireRequest request, std::string_view name,
                                                          const protocol::CancelToken& cancel) const {
  return execute_from(std::move(request), name, cancel, Clock::now());
}

std::expected<HttpResponse, AppError> HttpClient::execute_from(WireRequest request, std::string_view name,
                                                               const protocol::CancelToken& cancel,
                                                               Started start) const {
  Outcome outcome = fetch_from(std::move(request), cancel, start);
  if (outcome.cancelled) return std::unexpected(protocol::cancelled_error());
  if (outcome.response) return std::move(*outcome.response);
  std::string explanation = classify_network_error(std::move(*outcome.failure));
  if (outcome.body_failed)
    return std::unexpected(AppError::with_detail(
        "http_error", "cannot read response body of '" + std::string(name) + "'", std::move(explanation)));
  HttpResponse failed;
  failed.error = std::move(explanation);
  failed.duration = Clock::now() - start;
  return failed;
}

// ---- the engine ----

std::expected<HttpProtocol, AppError> HttpProtocol::build(const HttpConfig& config, std::shared_ptr<CookieJar> jar) {
  auto builder = config.client_builder();
  if (!builder) return std::unexpected(builder.error());
  builder->jar = jar;
  auto client = builder->build();
  if (!client) return std::unexpected(client.error());
  return HttpProtocol(std::move(*client), std::move(jar));
}

std::expected<HttpProtocol, AppError> HttpProtocol::new_(const HttpConfig& config) {
  return build(config, std::make_shared<CookieJar>());
}

std::expected<HttpProtocol, AppError> HttpProtocol::with_shared_cookies(const HttpConfig& config,
                                                                        const HttpProtocol& other) {
  return build(config, other.cookies_);
}

std::expected<HttpResponse, AppError> HttpProtocol::send(const model::ResolvedRequest& request,
                                                         const protocol::CancelToken& cancel) const {
  // The duration counts the URL's parse too, as it did when building the wire request parsed it.
  const auto start = Clock::now();
  return send_from(request, url::parse(request.url), cancel, start);
}

std::expected<HttpResponse, AppError> HttpProtocol::send(const model::ResolvedRequest& request, url::Parsed url,
                                                         const protocol::CancelToken& cancel) const {
  return send_from(request, std::move(url), cancel, Clock::now());
}

std::expected<HttpResponse, AppError> HttpProtocol::send_from(const model::ResolvedRequest& request, url::Parsed url,
                                                              const protocol::CancelToken& cancel,
                                                              HttpClient::Started start) const {
  auto wire = wire_request(request, std::move(url));
  if (!wire) return std::unexpected(wire.error());
  // Durations (and the time limit) run from `start`, the wire request's making included.
  return client_.execute_from(std::move(*wire), request.name, cancel, start);
}

std::expected<std::vector<CookieRecord>, AppError> HttpProtocol::cookies_for(std::string_view url) const {
  auto u = cookie_url(url);
  if (!u) return std::unexpected(u.error());
  return cookies_->cookies_for(*u);
}

std::expected<void, AppError> HttpProtocol::set_cookie(std::string_view url, std::string_view name,
                                                       std::string_view value, std::string_view path, bool secure,
                                                       bool http_only) const {
  auto u = cookie_url(url);
  if (!u) return std::unexpected(u.error());
  return cookies_->set_cookie(*u, name, value, path, secure, http_only);
}

std::expected<void, AppError> HttpProtocol::delete_cookie(std::string_view domain, std::string_view path,
                                                          std::string_view name) const {
  return cookies_->delete_cookie(domain, path, name);
}

std::expected<void, AppError> HttpProtocol::clear_cookies_for(std::string_view url) const {
  auto u = cookie_url(url);
  if (!u) return std::unexpected(u.error());
  return cookies_->clear_cookies_for(*u);
}

}  // namespace korvane::http
