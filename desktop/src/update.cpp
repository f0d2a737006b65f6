/*
 * Checks for, downloads, verifies and installs self-updates. `Updater::new_` validates an
 * `UpdaterConfig` once. `check` asks each endpoint for a JSON release manifest and returns the
 * first newer offer. `download` fetches the package into memory under a size bound and reports
 * progress. `install` verifies the package's minisign signature before atomically replacing the
 * executable. All HTTP goes through `fetch`, whose libcurl callbacks share one `Transfer` record
 * so a stop reason set inside a callback becomes the returned error.
 */
#include "update.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "files/atomic.hpp"
#include "http/url.hpp"
#include "shell/context.hpp"
#include "text/ascii.hpp"
#include "update_config.hpp"

namespace korvane::desktop::update {
namespace {

constexpr std::string_view kPlaceholder = "{{target}}";

std::string with_target(std::string_view endpoint, std::string_view target) {
  std::string out(endpoint);
  for (auto at = out.find(kPlaceholder); at != std::string::npos; at = out.find(kPlaceholder, at + target.size())) {
    out.replace(at, kPlaceholder.size(), target);
  }
  return out;
}

// Updates travel over https only, whatever a manifest or a redirect says.
std::expected<void, std::string> require_https(const std::string& url, std::string_view what) {
  // Both a parse failure and any scheme other than exactly "https" are rejected, with `what`
  // naming the URL's role in the message.
  auto parsed = http::url::parse(url);
  if (!parsed) return std::unexpected(std::string(what) + " is not a valid URL: " + url + " (" + parsed.error() + ")");
  if (parsed->scheme != "https") return std::unexpected(std::string(what) + " must be an https URL: " + url);
  return {};
}

// ---- HTTP, streamed so a download can report every chunk and stop at its size bound ----

struct Fetch {
  std::string url;
  std::string accept;
  std::chrono::milliseconds timeout;
  // When set, `fetch` also applies the configured low-speed abort; only package downloads set it.
  bool stall_limit = false;
  // Bound on body bytes, checked against both the announced length and the bytes actually
  // received.
  std::uint64_t max_bytes;
  // Called for each accepted chunk before it is appended; null for manifest checks.
  const ChunkCallback* on_chunk = nullptr;
  bool body_only_on_success = false;  // stop at the first body byte of a failed status
};

struct Fetched {
  long status = 0;
  std::string body;
};

// State shared by `on_header`, `on_body` and `fetch` through curl's user pointer; it lives on
// `fetch`'s stack for one transfer.
struct Transfer {
  const Fetch* fetch;
  CURL* curl;
  std::string body;
  // Content-Length of the latest response, or none when it is absent or not a plain decimal.
  std::optional<std::uint64_t> total;
  bool started = false;
  std::optional<std::string> stop;  // why the transfer was ended from our side
};

// Parses a header value as an unsigned decimal after trimming blanks and the line ending, e.g. "
// 1048576\r\n" gives 1048576. Empty text, signs, trailing characters and values above the 64-bit
// range all give none.
std::optional<std::uint64_t> decimal(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Curl calls this once per header line, including each response's status line.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // After a redirect a new status line starts a new header block, so the previous response's
  // length must not carry over.
  if (line.starts_with("HTTP/")) {
    t.total.reset();  // a new response (after a redirect) announces its own length
  } else if (line.size() > 15 && strncasecmp(line.data(), "content-length:", 15) == 0) {
    // The length check above is case-insensitive and needs at least one character after the colon;
    // an unparsable value leaves the total empty.
    t.total = decimal(line.substr(15));
  }
  // Returning the full size tells curl the line was consumed; anything else would abort the
  // transfer.
  return size * count;
}

// Returning 0 makes curl abort the transfer with a write error; `stop` records our own reason,
// which `fetch` reports in place of curl's.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  // The status and headers are complete once the first body byte arrives, so the first chunk is
  // where the status and announced length are judged.
  if (!t.started) {
    t.started = true;
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (t.fetch->body_only_on_success && (status < 200 || status > 299)) {
      t.stop = "Download request failed with status: " + std::to_string(status);
      return 0;
    }
    // Rejects an oversized body before any of it is kept, when the server announces its length.
    if (t.total && *t.total > t.fetch->max_bytes) {
      t.stop = "the response announces " + std::to_string(*t.total) + " bytes, more than the limit of " +
               std::to_string(t.fetch->max_bytes);
      return 0;
    }
  }
  // Covers missing or understated lengths, e.g. with a 1 MiB limit (1048576), 1048000 bytes kept
  // plus a 1000-byte chunk gives 1049000 and stops.
  if (t.body.size() + length > t.fetch->max_bytes) {
    t.stop = "the response is larger than the limit of " + std::to_string(t.fetch->max_bytes) + " bytes";
    return 0;
  }
  if (t.fetch->on_chunk) (*t.fetch->on_chunk)(length, t.total);
  t.body.append(data, length);
  return length;
}

// Global libcurl initialisation runs once even when several threads fetch at the same time.
void curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Performs one GET and returns its final status and body. Only transport failures and our own
// stops are errors; the caller judges the status.
std::expected<Fetched, std::string> fetch(const Fetch& f, const UpdaterConfig& config) {
  curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("cannot create an HTTP transfer"));
  // `t` and `error` are handed to curl by address, so they must outlive `curl_easy_perform` below.
  Transfer t{&f, curl.get(), {}, {}, false, {}};
  char error[CURL_ERROR_SIZE] = {};
  const std::string agent = "korvane-updater/" + config.current_version;
  const std::string accept = "Accept: " + f.accept;
  // The header list is only referenced by curl, so it is held here until the transfer is done.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(curl_slist_append(nullptr, accept.c_str()),
                                                                      curl_slist_free_all);
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, f.url.c_str());
  // Restricting both the first request and every redirect to https means a redirect cannot
  // downgrade the transport; at most 5 redirects are followed.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // Stops libcurl from using signals for timeouts, which matters because fetches may run off the
  // main thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.limits.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(f.timeout.count()));
  // Curl aborts when the speed stays below `stall_bytes_per_second` for `stall_time` seconds.
  if (f.stall_limit) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, config.limits.stall_bytes_per_second);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(config.limits.stall_time.count()));
  }
  if (config.extra_ca) curl_easy_setopt(c, CURLOPT_CAINFO, config.extra_ca->c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  const CURLcode code = curl_easy_perform(c);
  // Checked before the curl code, because our stops surface from curl only as a generic write
  // error.
  if (t.stop) return std::unexpected(*t.stop);
  if (code != CURLE_OK) {
    // Prefers curl's detailed error buffer over the generic text for the code, trimmed of trailing
    // newlines.
    std::string text = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return std::unexpected("error sending request for url (" + f.url + "): " + text);
  }
  Fetched out;
  // The response code reported here is that of the last response after any redirects.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  out.body = std::move(t.body);
  return out;
}

// ---- the release manifest ----

std::optional<std::string> optional_text(const nlohmann::json& object, const char* key, std::string& failure) {
  // An absent or null key gives none without failure; a non-string value sets `failure`, and a
  // later failing key overwrites it.
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    failure = std::string("`") + key + "` must be a string";
    return std::nullopt;
  }
  return it->get<std::string>();
}

// The manifest's offer, or none when its version is not newer than ours.
std::expected<std::optional<Release>, std::string> read_manifest(const std::string& body, const UpdaterConfig& config,
                                                                 const Version& current) {
  // Parsing without exceptions yields a discarded value on malformed JSON.
  const auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::unexpected(std::string("the release manifest is not a JSON object"));
  const auto version_it = doc.find("version");
  if (version_it == doc.end() || !version_it->is_string())
    return std::unexpected(std::string("the release manifest has no `version` string"));
  const auto version_text = version_it->get<std::string>();
  const auto version = parse_version(version_text);
  // The version is checked before anything else, so every reply needs a valid one, even when it
  // offers nothing new.
  if (!version) return std::unexpected("the release version is not a semantic version: " + version_text);

  Release release;
  release.version = version_text;
  release.current_version = config.current_version;
  std::string failure;
  // Both keys share `failure`, so the error names `pub_date` when both are bad.
  release.notes = optional_text(doc, "notes", failure);
  release.date = optional_text(doc, "pub_date", failure);
  if (!failure.empty()) return std::unexpected("the release manifest is invalid: " + failure);
  // The date is only validated here; `Release::date` keeps the text as written.
  if (release.date && !format_release_date(*release.date))
    return std::unexpected("the release manifest's `pub_date` is not an RFC 3339 time: " + *release.date);

  // A manifest whose version is not newer answers "no update" before its platforms are examined,
  // e.g. 1.2.0 against a running 1.2.0. 1.3.0-beta.1 against 1.2.0 goes on.
  if (compare_versions(*version, current) <= 0) return std::optional<Release>();

  const auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object())
    return std::unexpected(std::string("the release manifest has no `platforms` object"));
  // A newer release without an entry for our target is an error, not "no update".
  const auto entry = platforms->find(config.target);
  if (entry == platforms->end() || !entry->is_object())
    return std::unexpected("the release has no package for the platform " + config.target);
  const auto url = entry->find("url");
  const auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || signature == entry->end() || !signature->is_string())
    return std::unexpected("the package for " + config.target + " needs a `url` and a `signature` string");
  release.url = url->get<std::string>();
  release.signature = signature->get<std::string>();
  // The package URL must be https as well, so a manifest cannot point the download elsewhere.
  if (auto https = require_https(release.url, "the package URL"); !https) return std::unexpected(https.error());
  return std::optional<Release>(std::move(release));
}

// ---- minisign ----

std::expected<std::string, std::string> from_base64(std::string_view text, std::string_view what) {
  // Every 4 characters decode to at most 3 bytes; the extra 3 bytes cover unpadded input. For
  // example, 8 characters get a 9-byte buffer and decode to at most 6 bytes.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\r\n",
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::unexpected(std::string(what) + " is not valid base64");
  }
  // Line breaks are skipped while decoding, and the check above requires the whole text to be
  // consumed, so trailing garbage is rejected.
  out.resize(length);
  return out;
}

// Splits on '\n' and drops one '\r' per line, e.g. "a\r\nb\n" gives {"a", "b"}. A final newline
// adds no empty line. The views point into `text`, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto at = text.find('\n');
    auto line = text.substr(0, at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return lines;
}

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Taken from a minisign key blob of 42 bytes: 2 for the algorithm, then the id, then the key.
struct PublicKey {
  std::string key_id;  // 8 bytes
  std::string key;     // 32 bytes
};

std::string key_id_text(std::string_view id) {
  // Shown as minisign shows it: the little-endian number in upper-case hex.
  std::string out;
  // Bytes 01 02 … 08, read in reverse, print as "0807060504030201".
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    const auto byte = static_cast<unsigned char>(*it);
    out += text::kHexUpper[byte >> 4];
    out += text::kHexUpper[byte & 15];
  }
  return out;
}

// The configured key is base64 of an entire minisign key file, whose second line is itself the
// base64 key blob.
std::expected<PublicKey, std::string> parse_public_key(std::string_view base64) {
  auto file = from_base64(base64, "the update public key");
  if (!file) return std::unexpected(file.error());
  const auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted))
    return std::unexpected(std::string("the update public key is not a minisign public-key file"));
  auto blob = from_base64(lines[1], "the update public key line");
  if (!blob) return std::unexpected(blob.error());
  if (blob->size() != 42 || blob->substr(0, 2) != "Ed")
    return std::unexpected(std::string("the update public key is not an Ed25519 minisign key"));
  // Skips the 2-byte "Ed" tag.
  return PublicKey{blob->substr(2, 8), blob->substr(10, 32)};
}

// The callers always pass 64-byte signatures and the 32-byte key from `parse_public_key`.
bool ed25519_valid(std::string_view signature, std::string_view message, const std::string& key) {
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

bool sodium_ready() {
  // The function-local static runs `sodium_init` once; it returns 1 when already initialised, so
  // any non-negative result counts as ready.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// `month` must be 1 to 12; `format_release_date` checks the range before calling.
int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
  return month == 2 && leap ? 29 : days[month - 1];
}

// Zero-pads values 0 to 9 to two digits, e.g. 7 becomes "07".
std::string two(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

}  // namespace

UpdaterConfig compiled_config() {
  UpdaterConfig config;
  config.endpoints = {std::string(kReleaseEndpoint), std::string(kStoreEndpoint)};
  config.public_key = std::string(kPublicKey);
  config.current_version = std::string(shell::kVersion);
  std::error_code ec;
  // On failure the error code is set and the path stays empty, which `Updater::new_` rejects.
  config.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  return config;
}

// Constructing through here is the only way to get an `Updater`, since its constructor is private.
// That is what lets `check` assume the current version parses.
std::expected<Updater, std::string> Updater::new_(UpdaterConfig config) {
  if (!sodium_ready()) return std::unexpected(std::string("cannot initialise the signature library"));
  if (!parse_version(config.current_version))
    return std::unexpected("the running version is not a semantic version: " + config.current_version);
  if (config.endpoints.empty()) return std::unexpected(std::string("no update endpoints are configured"));
  for (const auto& endpoint : config.endpoints) {
    // The placeholder is substituted first, so the check sees the URL that will actually be
    // requested.
    if (auto https = require_https(with_target(endpoint, config.target), "the update endpoint"); !https)
      return std::unexpected(https.error());
  }
  // The key is parsed only to reject a bad configuration early; `install` parses it again from the
  // stored text.
  if (auto key = parse_public_key(config.public_key); !key) return std::unexpected(key.error());
  if (config.executable.empty()) return std::unexpected(std::string("the running executable cannot be found"));
  return Updater(std::move(config));
}

std::expected<std::optional<Release>, std::string> Updater::check() const {
  const auto current = parse_version(config_.current_version);
  std::string failures;
  for (const auto& endpoint : config_.endpoints) {
    const auto url = with_target(endpoint, config_.target);
    Fetch request{url, "application/json", config_.limits.check_timeout, false, config_.limits.max_manifest_bytes,
                  nullptr, false};
    auto got = fetch(request, config_);
    std::string failure;
    // A transport error, a non-2xx status or an invalid manifest records a failure and moves on to
    // the next endpoint.
    if (!got) {
      failure = got.error();
    } else if (got->status == 204) {
      // Returned at once, without consulting later endpoints.
      return std::optional<Release>();  // the endpoint says outright that nothing is offered
    } else if (got->status < 200 || got->status > 299) {
      failure = "status " + std::to_string(got->status);
    } else {
      auto offer = read_manifest(got->body, config_, *current);
      // A valid manifest decides, even when it offers nothing newer.
      if (offer) return offer;
      failure = offer.error();
    }
    // Failures are joined as "url: reason; url: reason" for the final error.
    failures += (failures.empty() ? "" : "; ") + url + ": " + failure;
  }
  return std::unexpected("could not fetch a valid release manifest from the update endpoints: " + failures);
}

std::expected<std::string, std::string> Updater::download(const Release& release, const ChunkCallback& on_chunk) const {
  if (auto https = require_https(release.url, "the package URL"); !https) return std::unexpected(https.error());
  // Unlike a manifest check, the download has the stall limit. It stops at the first body byte of
  // a failed status instead of buffering an error page.
  Fetch request{release.url, "application/octet-stream", config_.limits.download_timeout, true,
                config_.limits.max_package_bytes, &on_chunk, true};
  auto got = fetch(request, config_);
  if (!got) return std::unexpected(got.error());
  // Still needed for a failed status that sent no body, since `on_body` never ran.
  if (got->status < 200 || got->status > 299)
    return std::unexpected("Download request failed with status: " + std::to_string(got->status));
  return std::move(got->body);
}

std::expected<void, std::string> Updater::install(const Release& release, const std::string& package) const {
  // Verification must come first; the executable is replaced only with a package that passed.
  if (auto verified = verify_minisign(package, release.signature, config_.public_key); !verified)
    return std::unexpected(verified.error());
  return replace_file(config_.executable, package);
}

// Strips build metadata at the first '+', then splits off the pre-release at the first '-'. E.g.
// "1.2.3-beta.1+build.5" gives 1, 2, 3 and {"beta", "1"}.
std::optional<Version> parse_version(std::string_view text) {
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    const auto build = text.substr(plus + 1);
    if (build.empty()) return std::nullopt;
    for (char ch : build)
      if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '.')) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::string_view pre;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  Version v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = i < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const auto number = text.substr(0, dot);
    // Leading zeros are rejected ("01"), but a lone "0" is accepted.
    if (number.empty() || (number.size() > 1 && number[0] == '0')) return std::nullopt;
    // Numbers beyond 64 bits fail with an out-of-range error.
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), *parts[i]);
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  while (!pre.empty()) {
    const auto dot = pre.find('.');
    const auto id = pre.substr(0, dot);
    if (id.empty()) return std::nullopt;
    const bool numeric = std::all_of(id.begin(), id.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    if (numeric && id.size() > 1 && id[0] == '0') return std::nullopt;
    for (char ch : id)
      if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '-')) return std::nullopt;
    v.pre.emplace_back(id);
    if (dot == std::string_view::npos) break;
    pre = pre.substr(dot + 1);
    // A trailing dot ("1.0.0-rc.") leaves an empty identifier and is rejected.
    if (pre.empty()) return std::nullopt;
  }
  return v;
}

// Compares the core numbers first, then pre-release identifiers pairwise.
int compare_versions(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A release outranks its pre-releases.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const auto& x = a.pre[i];
    const auto& y = b.pre[i];
    const bool xn = std::all_of(x.begin(), x.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    const bool yn = std::all_of(y.begin(), y.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    if (xn && yn) {
      // Without leading zeros, the longer numeric string is the larger number, e.g. "9" < "10".
      // Equal lengths compare as text, so overflow is impossible.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (x != y) return x < y ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else if (x != y) {
      // Alphanumeric identifiers compare bytewise, e.g. "alpha" < "beta".
      return x < y ? -1 : 1;
    }
  }
  // With an equal common prefix, more identifiers rank higher: "alpha" < "alpha.1".
  if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
  return 0;
}

// Fixed positions for "YYYY-MM-DDThh:mm:ss", then an optional fraction and a required offset. The
// whole text must be consumed.
std::optional<std::string> format_release_date(std::string_view s) {
  // Reads `count` digits starting at `at`; it is none when the text is too short or holds a
  // non-digit.
  auto digits = [&](size_t at, size_t count) -> std::optional<int> {
    if (at + count > s.size()) return std::nullopt;
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      value = value * 10 + (s[i] - '0');
    }
    return value;
  };
  auto at = [&](size_t i, std::string_view chars) { return i < s.size() && chars.find(s[i]) != std::string_view::npos; };
  const auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  const auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
  if (!year || !month || !day || !hour || !minute || !second || !at(4, "-") || !at(7, "-") || !at(10, "Tt ") ||
      !at(13, ":") || !at(16, ":"))
    return std::nullopt;
  // The month range is tested before `days_in_month` is called, and `||` short-circuits, so the
  // table index stays in range. A second of 60 is rejected.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 || *minute > 59 ||
      *second > 59)
    return std::nullopt;
  size_t i = 19;
  // The fraction is written as nanoseconds without trailing zeros, and as "0" when absent.
  std::string nanos = "0";
  if (at(i, ".")) {
    const size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return std::nullopt;
    // Digits past nine are dropped, not rounded. ".5" pads to "500000000" and trims to "5"; ".000"
    // trims to "0".
    nanos = std::string(s.substr(start, std::min<size_t>(i - start, 9)));
    nanos.resize(9, '0');
    while (nanos.size() > 1 && nanos.back() == '0') nanos.pop_back();
  }
  std::string offset;
  // The separator accepts 'T', 't' or a space, and the offset accepts 'Z' or 'z'.
  if (at(i, "Zz")) {
    offset = "+00:00:00";
    ++i;
  } else if (at(i, "+-")) {
    const auto oh = digits(i + 1, 2), om = digits(i + 4, 2);
    if (!oh || !om || !at(i + 3, ":") || *oh > 23 || *om > 59) return std::nullopt;
    // A "-00:00" offset is written as "+00:00:00".
    const bool negative = s[i] == '-' && (*oh != 0 || *om != 0);
    offset = std::string(negative ? "-" : "+") + two(*oh) + ":" + two(*om) + ":00";
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // The hour is not zero-padded, e.g. "2025-01-31T09:05:00.250+02:00" gives "2025-01-31 9:05:00.25
  // +02:00:00".
  return std::to_string(*year) + "-" + two(*month) + "-" + two(*day) + " " + std::to_string(*hour) + ":" +
         two(*minute) + ":" + two(*second) + "." + nanos + " " + offset;
}

// Both arguments are base64 of whole minisign files. The signature file has four lines: the
// untrusted comment, the signature blob, the trusted comment and the global signature.
std::expected<void, std::string> verify_minisign(std::string_view message, std::string_view signature_base64,
                                                 std::string_view public_key_base64) {
  if (!sodium_ready()) return std::unexpected(std::string("cannot initialise the signature library"));
  auto key = parse_public_key(public_key_base64);
  if (!key) return std::unexpected(key.error());
  auto file = from_base64(signature_base64, "the update signature");
  if (!file) return std::unexpected(file.error());
  const auto lines = lines_of(*file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected(std::string("the update signature is not a minisign signature file"));
  auto blob = from_base64(lines[1], "the update signature line");
  if (!blob) return std::unexpected(blob.error());
  auto global = from_base64(lines[3], "the update signature's trusted comment signature");
  if (!global) return std::unexpected(global.error());
  // The blob is 2 bytes of algorithm, an 8-byte key id and a 64-byte signature (74 bytes); the
  // global signature is 64 bytes.
  if (blob->size() != 74 || global->size() != 64)
    return std::unexpected(std::string("the update signature has the wrong length"));
  const auto algorithm = blob->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED")
    return std::unexpected("the update signature uses an unknown algorithm: " + algorithm);
  const auto key_id = blob->substr(2, 8);
  // Comparing key ids first gives a clear error for a package signed with another key.
  if (key_id != key->key_id)
    return std::unexpected("the update was signed with another key (key id " + key_id_text(key_id) + ", expected " +
                           key_id_text(key->key_id) + ")");
  const auto signature = std::string_view(*blob).substr(10, 64);

  bool valid = false;
  if (algorithm == "ED") {
    // Prehashed: the signature covers the BLAKE2b-512 digest of the file.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       nullptr, 0);
    valid = ed25519_valid(signature, std::string_view(reinterpret_cast<const char*>(digest), sizeof digest), key->key);
  } else {
    valid = ed25519_valid(signature, message, key->key);
  }
  if (!valid) return std::unexpected(std::string("the update's signature does not match its contents"));

  // The trusted comment is signed together with the signature, so it cannot be swapped.
  std::string covered(signature);
  // `lines_of` already removed any '\r', so the comment text matches what was signed.
  covered += lines[2].substr(kTrusted.size());
  if (!ed25519_valid(*global, covered, key->key))
    return std::unexpected(std::string("the update signature's trusted comment does not match"));
  return {};
}

// The error text is built from the path the write actually used.
std::expected<void, std::string> replace_file(const std::filesystem::path& target_path, const std::string& bytes) {
  std::error_code ec;
  // A link is replaced at the file it names, not turned into a plain file.
  auto target = std::filesystem::exists(target_path, ec) ? std::filesystem::canonical(target_path, ec) : target_path;
  // If checking or resolving the path fails, the given path is used as it stands.
  if (ec) target = target_path;
  // A non-zero result is an errno value.
  if (const int error = files::write_atomically(target, bytes, {.new_mode = 0755, .sync_folder = true})) {
    return std::unexpected("cannot create a file beside " + target.string() + ": " + std::strerror(error));
  }
  return {};
}

}  // namespace korvane::desktop::update
