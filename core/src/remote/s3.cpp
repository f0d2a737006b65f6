/*
 * Talks to an S3-compatible bucket by presigning each request with Signature V4 query parameters
 * and sending it through the project's HTTP client. Client::from_config turns the configuration
 * and keychain secret into a bucket, credentials and an HTTP client that does not follow
 * redirects. get, put, exists, remove and manifest each go through send, which signs with the
 * current time and maps transport failures and statuses to AppError codes, so callers only see 2xx
 * or 404. The secret lives in one heap string owned by the client; it and the derived signing keys
 * are overwritten once they are no longer needed. status computes the local pending count offline,
 * and the decision helpers look up per-path choices.
 */
#include "remote/s3.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>

#include "text/ascii.hpp"

namespace korvane::remote::s3 {
namespace {

// Returns the raw HMAC-SHA256 bytes, not hex, sized by the length HMAC reports, so they can key
// the next step of the key chain.
std::string hmac(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

// RFC 3986 encoding as SigV4 wants it: unreserved characters stay, '/' stays in paths.
std::string uri_encode(std::string_view text, bool keep_slash) {
  return text::percent_encode_reserved(text, keep_slash ? '/' : '\0');
}

// Overwrites text that held key material; volatile so that the stores are not dropped as dead.
void wipe(std::string& text) {
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
}

// Accepts only lower-case letters, digits, '-' and '.', at most 253 characters, and no leading '.'
// or '-'. Example: "My_Docs.s3.example" fails on 'M'; an upper-case endpoint host fails as well.
bool valid_label_host(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
  }
  return host.front() != '.' && host.front() != '-';
}

}  // namespace

std::expected<Bucket, std::string> make_bucket(const http::url::Url& base, bool path_style, std::string name,
                                               std::string region) {
  // The scheme is checked here because presign builds the URL from base.scheme verbatim.
  if (base.scheme != "http" && base.scheme != "https") return std::unexpected("unsupported scheme " + base.scheme);
  if (!base.host || base.host->empty()) return std::unexpected(std::string("endpoint has no host"));
  // Only virtual-host style puts the bucket into the host name, so path style skips the check.
  if (!path_style && !valid_label_host(name + "." + *base.host)) {
    return std::unexpected("invalid virtual host name " + name + "." + *base.host);
  }
  return Bucket{base, path_style, std::move(name), std::move(region)};
}

Presigned presign(const Bucket& bucket, std::string_view method, std::string_view key, std::string_view access_key_id,
                  std::string_view secret, std::int64_t unix_time, std::uint32_t expires, Headers headers) {
  // Virtual host example: bucket "docs" at "s3.example.com:9000" signs host
  // "docs.s3.example.com:9000". The port must be included because the signed host must match what
  // the request sends.
  std::string host = bucket.path_style ? *bucket.base.host : bucket.name + "." + *bucket.base.host;
  if (bucket.base.port) host += ":" + std::to_string(*bucket.base.port);
  std::string path = bucket.base.path_text();
  // The path gets a trailing '/' before the bucket or key. Example: base path "" with path style,
  // bucket "docs" and key "notes/a.md" gives "/docs/notes/a.md".
  if (path.empty() || path.back() != '/') path += '/';
  if (bucket.path_style) path += uri_encode(bucket.name, false) + "/";
  path += uri_encode(key, true);

  std::time_t t = static_cast<std::time_t>(unix_time);
  std::tm tm{};
  // The timestamp and the scope date come from one UTC breakdown, so X-Amz-Date and the credential
  // scope always agree.
  gmtime_r(&t, &tm);
  char stamp[32], day[16];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  std::strftime(day, sizeof day, "%Y%m%d", &tm);
  const std::string scope = std::string(day) + "/" + bucket.region + "/s3/aws4_request";

  // host joins the signed headers. Sorting the pairs orders them by name first, giving the
  // canonical order that the signed names list and the header block both need.
  headers.emplace_back("host", host);
  std::sort(headers.begin(), headers.end());
  std::string signed_names, canonical_headers;
  for (const auto& [n, v] : headers) {
    if (!signed_names.empty()) signed_names += ';';
    signed_names += n;
    canonical_headers += n + ":" + v + "\n";
  }
  // The names are already in the byte order the canonical query needs. A new parameter must go in
  // its sorted place, or the signature will not match.
  std::vector<std::pair<std::string, std::string>> query{
      {"X-Amz-Algorithm", "AWS4-HMAC-SHA256"},
      {"X-Amz-Credential", std::string(access_key_id) + "/" + scope},
      {"X-Amz-Date", stamp},
      {"X-Amz-Expires", std::to_string(expires)},
      {"X-Amz-SignedHeaders", signed_names},
  };
  std::string canonical_query;
  for (const auto& [n, v] : query) {
    if (!canonical_query.empty()) canonical_query += '&';
    canonical_query += uri_encode(n, false) + "=" + uri_encode(v, false);
  }
  // The header block ends with "\n" and another "\n" follows, so the canonical request has an
  // empty line before the signed names. UNSIGNED-PAYLOAD means the body is never hashed.
  const std::string canonical = std::string(method) + "\n" + path + "\n" + canonical_query + "\n" + canonical_headers +
                                "\n" + signed_names + "\nUNSIGNED-PAYLOAD";
  const std::string to_sign =
      std::string("AWS4-HMAC-SHA256\n") + stamp + "\n" + scope + "\n" + manifest::sha256_hex(canonical);
  // The key chain runs date, region, "s3", then "aws4_request". The seed holding the secret is
  // wiped right after its only use, and the final key is wiped after signing.
  std::string seed = "AWS4" + std::string(secret);
  std::string k = hmac(seed, day);
  wipe(seed);
  k = hmac(k, bucket.region);
  k = hmac(k, "s3");
  k = hmac(k, "aws4_request");
  const std::string signature = text::hex_lower(hmac(k, to_sign));
  wipe(k);

  Presigned out;
  // The URL reuses exactly the host, path and query that were signed, with the signature appended
  // last; any change to them after signing invalidates it.
  out.url = bucket.base.scheme + "://" + host + path + "?" + canonical_query + "&X-Amz-Signature=" + signature;
  // host is left out here because it is carried by the URL itself.
  for (auto& [n, v] : headers) {
    if (n != "host") out.headers.emplace_back(n, v);
  }
  return out;
}

// Slashes are trimmed from both ends of the prefix. Example: "/team/docs/" with "a.md" gives
// "team/docs/a.md"; an empty or all-slash prefix returns the path unchanged.
std::string key(std::string_view prefix, std::string_view path) {
  const auto first = prefix.find_first_not_of('/');
  if (first == std::string_view::npos) return std::string(path);
  prefix = prefix.substr(first, prefix.find_last_not_of('/') - first + 1);
  return std::string(prefix) + "/" + std::string(path);
}

// Header names are compared ignoring ASCII case. The first etag header decides the result: if it
// holds a control byte other than tab, or a non-ASCII byte, the result is absent, with no search
// for a later one.
std::optional<std::string> etag(const Headers& headers) {
  for (const auto& [n, v] : headers) {
    std::string lower = n;
    for (auto& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower != "etag") continue;
    for (unsigned char c : v) {
      if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
    }
    return v;
  }
  return std::nullopt;
}

manifest::HashMap hashes_of(const manifest::FileMap& files) {
  manifest::HashMap out;
  for (const auto& [p, e] : files) out.emplace(p, e.sha256);
  return out;
}

// The state file is loaded before the workspace is hashed, and either failure is returned
// unchanged.
std::expected<SyncStatus, AppError> status(const std::filesystem::path& root) {
  auto state = manifest::LocalState::load(root);
  if (!state) return std::unexpected(std::move(state.error()));
  auto local_files = manifest::hash_workspace(root);
  if (!local_files) return std::unexpected(std::move(local_files.error()));
  const auto local = hashes_of(*local_files);
  const auto base = hashes_of(state->files);
  std::set<std::string> paths;
  for (const auto& [p, h] : local) paths.insert(p);
  for (const auto& [p, h] : base) paths.insert(p);
  SyncStatus out;
  for (const auto& p : paths) {
    auto l = local.find(p), b = base.find(p);
    // A path is pending when it is missing on one side or its hash differs. A file deleted since
    // the last sync counts once.
    if (l == local.end() || b == base.end() || l->second != b->second) ++out.pending_local;
  }
  // incoming and conflicts are the counts saved in the state file, not recomputed here.
  out.incoming = state->incoming;
  out.conflicts = state->conflicts;
  out.last_check = state->last_check;
  out.last_sync = state->synced_at;
  return out;
}

}  // namespace korvane::remote::s3


#include <chrono>

namespace korvane::remote::s3 {
namespace {

// The presigned URL carries the signature and the access key id; an error text never shows it.
std::string without(std::string text, std::string_view url) {
  // An empty needle would match at every position without progress, so it is returned early. After
  // an erase, the search restarts at the same index.
  if (url.empty()) return text;
  for (auto at = text.find(url); at != std::string::npos; at = text.find(url, at)) text.erase(at, url.size());
  return text;
}

}  // namespace

Client::~Client() {
  // secret_ is null in a moved-from client, so the check is needed.
  if (secret_) wipe(*secret_);
}

std::expected<Client, AppError> Client::from_config(const RemoteConfig& config,
                                                    const vars::secrets::SecretStore& secrets) {
  const auto* s3 = std::get_if<S3Remote>(&config);
  if (!s3) return std::unexpected(AppError::new_("sync_not_configured", "not an S3 workspace"));
  auto secret = secrets.get(s3->secret_ref);
  if (!secret) return std::unexpected(std::move(secret.error()));
  // A lookup error is passed through; a secret that is absent or empty becomes sync_auth.
  if (!*secret || (*secret)->empty()) {
    return std::unexpected(AppError::new_(
        "sync_auth", "the S3 secret access key is missing from the keychain; configure sync again"));
  }
  // Copied, then the store's answer wiped: a moved-from short text would keep its characters.
  auto held = std::make_unique<std::string>(**secret);
  wipe(**secret);
  // The endpoint text is given a trailing '/' before parsing, as Bucket expects.
  const std::string base_text = s3->endpoint.ends_with("/") ? s3->endpoint : s3->endpoint + "/";
  auto base = http::url::parse(base_text);
  if (!base) return std::unexpected(AppError::with_detail("sync_not_configured", "invalid S3 endpoint", base.error()));
  auto b = make_bucket(*base, s3->path_style, s3->bucket, s3->region);
  if (!b) {
    return std::unexpected(AppError::with_detail("sync_not_configured", "invalid S3 bucket configuration", b.error()));
  }
  // No cookie store; redirects are not followed, so a presigned request never goes to a host
  // it was not signed for.
  http::ClientBuilder builder;
  builder.timeout = std::chrono::seconds(60);
  builder.follow_redirects = false;
  auto http = builder.build();
  if (!http) {
    return std::unexpected(AppError::with_detail("sync_error", "cannot build HTTP client", http.error().message));
  }
  // The client is assembled only after every check passes, so no caller receives a half-built one.
  Client c;
  c.bucket_ = std::move(*b);
  c.access_key_id_ = s3->access_key_id;
  c.secret_ = std::move(held);
  c.http_ = std::move(*http);
  c.prefix_ = s3->prefix;
  return c;
}

std::expected<protocol::HttpResponse, AppError> Client::send(std::string_view method, std::string_view object_key,
                                                             Headers signed_headers,
                                                             std::optional<std::string> body) const {
  // A fresh signature, valid for 300 seconds, is made for every request right before it is sent.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  auto signed_url = presign(bucket_, method, object_key, access_key_id_, *secret_, now, 300, std::move(signed_headers));
  http::WireRequest req;
  req.method = std::string(method);
  auto url = http::url::parse(signed_url.url);
  if (!url) return std::unexpected(AppError::with_detail("sync_error", "cannot reach the S3 endpoint", url.error()));
  req.url = std::move(*url);
  for (auto& h : signed_url.headers) req.headers.push_back(h);
  if (body) req.body = http::WireBody{{std::move(*body)}};
  auto outcome = http_->fetch(std::move(req), protocol::CancelToken());
  if (outcome.failure || !outcome.response) {
    std::string detail = outcome.failure ? outcome.failure->message : std::string();
    // The full signed URL is removed first, then the URL without its query. Doing it the other way
    // would leave the query, with its credential and signature, in the text.
    detail = without(without(std::move(detail), signed_url.url), signed_url.url.substr(0, signed_url.url.find('?')));
    // The head came and the body broke off: only a GET reads a body that matters.
    if (outcome.body_failed && method == "GET") {
      return std::unexpected(AppError::with_detail("sync_error", "cannot read S3 object", std::move(detail)));
    }
    // Connection failures and timeouts become sync_offline, so the page can tell being offline
    // from other errors.
    if (outcome.failure && (outcome.failure->connect || outcome.failure->timeout)) {
      return std::unexpected(AppError::with_detail("sync_offline", "cannot reach the S3 endpoint", std::move(detail)));
    }
    return std::unexpected(AppError::with_detail("sync_error", "cannot reach the S3 endpoint", std::move(detail)));
  }
  auto& r = *outcome.response;
  if (r.status == 401 || r.status == 403) return std::unexpected(AppError::new_("sync_auth", "S3 rejected the credentials"));
  // 412 comes from the if-match or if-none-match precondition that put adds.
  if (r.status == 412) {
    return std::unexpected(AppError::new_("sync_stale", "the remote changed since the review; review again"));
  }
  // 404 passes through so get and exists can read it as absence. Other statuses outside 2xx,
  // including redirects (which are not followed), become sync_error with the body as detail.
  if ((r.status < 200 || r.status > 299) && r.status != 404) {
    return std::unexpected(AppError::with_detail(
        "sync_error", "S3 returned " + std::to_string(r.status) + " " + std::string(http::reason_phrase(r.status)),
        std::move(r.body)));
  }
  return std::move(r);
}

std::expected<protocol::HttpResponse, AppError> Client::reject_write_404(protocol::HttpResponse response) {
  // put and remove treat a 404 as an error, while get and exists read it as absence.
  if (response.status == 404) {
    return std::unexpected(
        AppError::with_detail("sync_error", "S3 returned 404 for a write; check the bucket name", response.body));
  }
  return response;
}

std::expected<std::optional<Client::Object>, AppError> Client::get(std::string_view path) const {
  auto r = send("GET", key(path), {}, std::nullopt);
  if (!r) return std::unexpected(std::move(r.error()));
  if (r->status == 404) {
    // A 404 whose body names NoSuchBucket means the bucket is missing rather than the object, so
    // it is an error instead of absence.
    if (r->body.find("NoSuchBucket") != std::string::npos) {
      return std::unexpected(AppError::with_detail(
          "sync_not_configured", "S3 bucket not found; check endpoint, bucket and region", std::move(r->body)));
    }
    return std::optional<Object>();
  }
  auto tag = etag(r->headers);
  return std::optional<Object>(Object{std::move(r->body), std::move(tag)});
}

std::expected<std::optional<std::string>, AppError> Client::put(std::string_view path, std::string_view bytes,
                                                                Precondition precondition,
                                                                const std::string& tag) const {
  Headers headers;
  // Absent sends if-none-match "*", so the write fails with 412 if the object already exists.
  // Matches sends if-match with the tag, so it fails if someone else rewrote the object. These
  // headers are signed and returned by presign to be sent.
  if (precondition == Precondition::Absent) headers.emplace_back("if-none-match", "*");
  if (precondition == Precondition::Matches) headers.emplace_back("if-match", tag);
  auto r = send("PUT", key(path), std::move(headers), std::string(bytes));
  if (!r) return std::unexpected(std::move(r.error()));
  auto written = reject_write_404(std::move(*r));
  if (!written) return std::unexpected(std::move(written.error()));
  // The result is the new object's tag when the response carries a usable one.
  return etag(written->headers);
}

std::expected<bool, AppError> Client::exists(std::string_view path) const {
  auto r = send("HEAD", key(path), {}, std::nullopt);
  if (!r) return std::unexpected(std::move(r.error()));
  // HEAD: any 2xx gives true, 404 gives false; every other status is already an error from send.
  return r->status != 404;
}

std::expected<void, AppError> Client::remove(std::string_view path) const {
  auto r = send("DELETE", key(path), {}, std::nullopt);
  if (!r) return std::unexpected(std::move(r.error()));
  auto written = reject_write_404(std::move(*r));
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

std::expected<std::pair<manifest::Manifest, std::optional<std::string>>, AppError> Client::manifest() const {
  auto got = get(manifest::kManifestName);
  if (!got) return std::unexpected(std::move(got.error()));
  // No manifest object yields an empty manifest and no tag.
  if (!*got) return std::pair{manifest::Manifest{}, std::optional<std::string>()};
  auto parsed = manifest::parse_manifest((*got)->bytes);
  if (!parsed) return std::unexpected(AppError::with_detail("sync_error", "invalid remote manifest", parsed.error()));
  return std::pair{std::move(*parsed), (*got)->etag};
}

// A path with no recorded decision is neither kept mine nor kept theirs.
bool keep_mine(const Conflict& conflict, const Decisions& decisions) {
  auto d = decisions.find(conflict.path);
  return d != decisions.end() && d->second == Resolution::KeepMine;
}

bool keep_theirs(const Conflict& conflict, const Decisions& decisions) {
  auto d = decisions.find(conflict.path);
  return d != decisions.end() && d->second == Resolution::KeepTheirs;
}

// Example: a conflict on "a.md" decided keepMine, with "a.md" in skip, gives false.
bool push_mine(const Conflict& conflict, const Decisions& decisions, const std::set<std::string>& skip) {
  return keep_mine(conflict, decisions) && !skip.contains(conflict.path);
}

}  // namespace korvane::remote::s3
