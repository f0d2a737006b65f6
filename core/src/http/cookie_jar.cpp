/*
 * Keeps HTTP cookies in memory. Set-Cookie texts are parsed into ParsedCookie and checked against
 * the request host and the public suffix list. They are then stored, or replace a cookie with the
 * same name, domain and path, in cookies_. matching picks the live cookies for a URL and sorts
 * them for the Cookie header. A shared mutex guards cookies_: changes take it exclusively, and
 * set_cookies and set_cookie evict expired cookies first; cookies and cookies_for take it shared.
 * An exception inside a guarded section sets poisoned_. After that the public calls give up early,
 * returning nothing or the lock-poisoned error.
 */
#include "http/cookie_jar.hpp"

#include "text/ascii.hpp"

#include <algorithm>
#include <mutex>

#include <libpsl.h>

namespace korvane::http {
namespace {

using std::chrono::sys_seconds;
using TimePoint = std::chrono::system_clock::time_point;

constexpr std::string_view kLockPoisoned = "cookie store lock poisoned";

// The error each guarded call reports once poisoned_ is set.
AppError lock_poisoned() { return AppError::new_("internal_error", std::string(kLockPoisoned)); }

// The latest and earliest expiry times the jar keeps; later or earlier dates are clamped so
// arithmetic on huge Max-Age values cannot overflow.
constexpr sys_seconds kLatestExpiry =
    std::chrono::sys_days{std::chrono::year{9999} / 12 / 31} + std::chrono::hours{23} +
    std::chrono::minutes{59} + std::chrono::seconds{59};
// An expiry clamped to this lies in the past, so the cookie counts as expired at once.
constexpr sys_seconds kEarliestExpiry{std::chrono::seconds{0}};

bool is_wsp(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_wsp(std::string_view s) {
  while (!s.empty() && is_wsp(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_wsp(s.back())) s.remove_suffix(1);
  return s;
}

using text::ascii_lower;
using text::ascii_lowercase;

using text::ascii_iequals;
using text::ascii_is_digit;

// ---- Dates of the Expires attribute (the cookie-date algorithm of RFC 6265). ----

bool is_date_delimiter(unsigned char c) {
  // Delimiters are tab, space through '/', ';' through '@', '[' through '`' and '{' through '~'.
  // Letters, digits and ':' therefore stay inside tokens.
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
         (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// Reads 1..max_digits digits at `pos`, at least `min_digits`; the number, with `pos` moved on.
std::optional<int> read_digits(std::string_view token, std::size_t& pos, std::size_t min_digits,
                               std::size_t max_digits) {
  std::size_t start = pos;
  int value = 0;
  // Stops after max_digits. "2024" read with a maximum of 2 stops after "20", then fails the
  // digit-run check below.
  while (pos < token.size() && pos - start < max_digits && ascii_is_digit(token[pos])) {
    value = value * 10 + (token[pos] - '0');
    ++pos;
  }
  if (pos - start < min_digits) return std::nullopt;
  // A longer run of digits is not this production.
  if (pos < token.size() && ascii_is_digit(token[pos])) return std::nullopt;
  return value;
}

struct TimeOfDay {
  int hour, minute, second;
};

// Matches h:m:s with one or two digits each, such as "9:05:7". Text after the seconds is ignored,
// because the last read_digits only refuses a longer digit run.
std::optional<TimeOfDay> match_time(std::string_view token) {
  std::size_t pos = 0;
  auto h = read_digits(token, pos, 1, 2);
  if (!h || pos >= token.size() || token[pos] != ':') return std::nullopt;
  ++pos;
  auto m = read_digits(token, pos, 1, 2);
  if (!m || pos >= token.size() || token[pos] != ':') return std::nullopt;
  ++pos;
  auto s = read_digits(token, pos, 1, 2);
  if (!s) return std::nullopt;
  return TimeOfDay{*h, *m, *s};
}

std::optional<int> match_number(std::string_view token, std::size_t min_digits, std::size_t max_digits) {
  std::size_t pos = 0;
  return read_digits(token, pos, min_digits, max_digits);
}

std::optional<unsigned> match_month(std::string_view token) {
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  // Only the first three letters count, so "September" and "sept" both give 9.
  if (token.size() < 3) return std::nullopt;
  for (unsigned i = 0; i < 12; ++i) {
    if (ascii_iequals(token.substr(0, 3), kMonths[i])) return i + 1;
  }
  return std::nullopt;
}

std::optional<sys_seconds> parse_cookie_date(std::string_view text) {
  std::optional<TimeOfDay> time;
  std::optional<int> day, year;
  std::optional<unsigned> month;
  std::size_t i = 0;
  // Each token fills the first still-empty slot it fits, tried in the order time, day, month,
  // year. "Wed, 09 Jun 2021 10:18:14" gives day 9, month 6, year 2021 and time 10:18:14. "Wed"
  // fits none of them and is skipped.
  while (i < text.size()) {
    while (i < text.size() && is_date_delimiter(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_date_delimiter(static_cast<unsigned char>(text[i]))) ++i;
    std::string_view token = text.substr(start, i - start);
    // A token is empty only after trailing delimiters; the outer loop then ends.
    if (token.empty()) continue;
    if (!time) {
      if (auto t = match_time(token)) {
        time = t;
        continue;
      }
    }
    if (!day) {
      if (auto d = match_number(token, 1, 2)) {
        day = d;
        continue;
      }
    }
    if (!month) {
      if (auto m = match_month(token)) {
        month = m;
        continue;
      }
    }
    if (!year) {
      if (auto y = match_number(token, 2, 4)) {
        year = y;
        continue;
      }
    }
  }
  if (!time || !day || !month || !year) return std::nullopt;
  int y = *year;
  // Two-digit years map into 1970..2069: 70..99 add 1900 and 0..69 add 2000. A year already moved
  // into the 1900s cannot match the second test.
  if (y >= 70 && y <= 99) y += 1900;
  if (y >= 0 && y <= 69) y += 2000;
  if (*day < 1 || *day > 31 || y < 1601 || time->hour > 23 || time->minute > 59 || time->second > 59) {
    return std::nullopt;
  }
  std::chrono::year_month_day date{std::chrono::year{y}, std::chrono::month{*month},
                                   std::chrono::day{static_cast<unsigned>(*day)}};
  // ok() refuses days the month lacks, such as 31 April or 29 February 2023.
  if (!date.ok()) return std::nullopt;
  return sys_seconds{std::chrono::sys_days{date}} + std::chrono::hours{time->hour} +
         std::chrono::minutes{time->minute} + std::chrono::seconds{time->second};
}

// ---- Hosts, domains and paths. ----

bool is_ipv4_address(std::string_view host) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    while (i < host.size() && ascii_is_digit(host[i])) ++i;
    if (i == start || i - start > 3) return false;
    ++parts;
    if (i == host.size()) break;
    if (host[i] != '.') return false;
    ++i;
  }
  return parts == 4;
}

bool is_ip_address(std::string_view host) {
  // Any host starting with '[' is taken as an IPv6 literal, with no further check.
  return (!host.empty() && host.front() == '[') || is_ipv4_address(host);
}

// Loopback hosts are treated like https for Secure cookies: traffic to them never leaves the
// machine.
bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // Any four-part dotted address starting with "127." counts as loopback.
  return is_ipv4_address(host) && host.starts_with("127.");
}

bool is_secure_channel(std::string_view scheme, std::string_view host) {
  return scheme == "https" || is_loopback_host(host);
}

bool domain_matches(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return !domain.empty() && host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.' && !is_ip_address(host);
}

bool path_matches(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
  // A cookie path /api matches /api and /api/users but not /apiv2. The index is in range because,
  // once equality failed, request_path is the longer one.
  return cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/';
}

std::string default_path(std::string_view request_path) {
  // /a/b/c gives /a/b, while /a, / or an empty path give /.
  if (request_path.empty() || request_path.front() != '/') return "/";
  std::size_t last = request_path.rfind('/');
  if (last == 0) return "/";
  return std::string(request_path.substr(0, last));
}

// A domain that a registry hands out names under ("com", "co.uk", "github.io"). A cookie set
// for such a domain would reach every site below it. Only listed suffixes count, so intranet and
// development names (".test", ".internal", "localhost") keep working.
bool is_public_suffix(const std::string& domain) {
  // The context is loaded once per process: the newest list libpsl finds, else its built-in one.
  // With neither, no domain counts as a suffix.
  static const psl_ctx_t* const psl = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest != nullptr ? latest : psl_builtin();
  }();
  if (psl == nullptr) return false;
  // PSL_TYPE_NO_STAR_RULE keeps the implicit "*" rule from making every unlisted top-level name a
  // suffix.
  return psl_is_public_suffix2(psl, domain.c_str(), PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE) != 0;
}

// ---- Set-Cookie texts. ----

struct ParsedCookie {
  std::string name;
  std::string value;
  std::optional<sys_seconds> expires;
  std::optional<sys_seconds> max_age_expiry;
  std::optional<std::string> domain;
  std::optional<std::string> path;
  bool secure = false;
  bool http_only = false;
};

// The time `delta` (digits, or "-" and digits) seconds after `now`, kept within what the jar keeps.
sys_seconds expiry_after(std::string_view delta, TimePoint now) {
  // Expects delta to be non-empty and all digits after an optional '-'; parse_set_cookie checks
  // this before calling. Any negative value gives the earliest expiry.
  bool negative = delta.front() == '-';
  if (negative) return kEarliestExpiry;
  auto now_s = std::chrono::floor<std::chrono::seconds>(now);
  long long limit = (kLatestExpiry - now_s).count();
  long long seconds = 0;
  for (char c : delta) {
    seconds = seconds * 10 + (c - '0');
    // Stops once the total reaches the seconds left until kLatestExpiry. A huge Max-Age such as
    // 99999999999999999999 therefore never overflows and clamps to the latest expiry.
    if (seconds >= limit) return kLatestExpiry;
  }
  // Max-Age=0 lands here and expires the cookie at once.
  if (seconds <= 0) return kEarliestExpiry;
  return now_s + std::chrono::seconds{seconds};
}

std::expected<ParsedCookie, std::string> parse_set_cookie(std::string_view text, TimePoint now) {
  std::size_t semi = text.find(';');
  std::string_view pair = text.substr(0, semi);
  // attributes keeps its leading ';', which the loop strips first for each attribute.
  std::string_view attributes = semi == std::string_view::npos ? std::string_view{} : text.substr(semi);
  std::size_t eq = pair.find('=');
  // A text without '=' is refused whole. A name of only spaces is refused below, once trimmed.
  if (eq == std::string_view::npos) return std::unexpected("cookie has no name=value pair");
  ParsedCookie cookie;
  cookie.name = std::string(trim_wsp(pair.substr(0, eq)));
  cookie.value = std::string(trim_wsp(pair.substr(eq + 1)));
  if (cookie.name.empty()) return std::unexpected("cookie name is empty");

  while (!attributes.empty()) {
    attributes.remove_prefix(1);  // the ';'
    std::size_t next = attributes.find(';');
    std::string_view av = attributes.substr(0, next);
    attributes = next == std::string_view::npos ? std::string_view{} : attributes.substr(next);
    std::size_t av_eq = av.find('=');
    std::string_view key = trim_wsp(av.substr(0, av_eq));
    // An attribute without '=' gets an empty value. A bare Secure or HttpOnly therefore works, and
    // a bare Expires parses to nothing.
    std::string_view val = av_eq == std::string_view::npos ? std::string_view{} : trim_wsp(av.substr(av_eq + 1));
    if (ascii_iequals(key, "expires")) {
      // An Expires that does not parse is ignored and leaves any earlier one in place. A later
      // valid one overwrites it.
      if (auto date = parse_cookie_date(val)) cookie.expires = std::clamp(*date, kEarliestExpiry, kLatestExpiry);
    } else if (ascii_iequals(key, "max-age")) {
      // Max-Age must be digits with an optional leading '-'. Anything else, including a lone '-',
      // is ignored without refusing the cookie.
      if (val.empty() || !(ascii_is_digit(val.front()) || val.front() == '-')) continue;
      std::string_view rest = val.substr(1);
      if (!std::all_of(rest.begin(), rest.end(), ascii_is_digit)) continue;
      if (val == "-") continue;
      cookie.max_age_expiry = expiry_after(val, now);
    } else if (ascii_iequals(key, "domain")) {
      if (val.empty()) continue;
      // The leading dot is dropped, so Domain=.example.com and Domain=example.com are stored
      // alike.
      if (val.front() == '.') val.remove_prefix(1);
      cookie.domain = ascii_lowercase(val);
    } else if (ascii_iequals(key, "path")) {
      // A Path not starting with '/' clears any earlier Path, so the default path from the request
      // URL applies.
      if (val.empty() || val.front() != '/') {
        cookie.path.reset();
      } else {
        cookie.path = std::string(val);
      }
    } else if (ascii_iequals(key, "secure")) {
      cookie.secure = true;
    } else if (ascii_iequals(key, "httponly")) {
      cookie.http_only = true;
    }
  }
  return cookie;
}

bool header_safe(std::string_view text) {
  // Refuses control bytes other than tab before text goes into the Cookie header. Bytes above 0x7F
  // pass.
  return std::none_of(text.begin(), text.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

bool set_cookie_text_acceptable(std::string_view text) {
  // Only tab and printable ASCII pass. set_cookies skips any Set-Cookie text with other bytes
  // instead of storing it.
  return std::all_of(text.begin(), text.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
}

// True when the UTF-8 text holds ";" or a control character (U+0000..U+001F, U+007F..U+009F).
bool has_semicolon_or_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b == ';' || b < 0x20 || b == 0x7F) return true;
    // 0xC2 followed by 0x80..0x9F is the UTF-8 form of the controls U+0080..U+009F.
    if (b == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// Expiry times are kept in seconds, past what the clock's own unit can hold (year 2262).
bool has_expired(const std::optional<sys_seconds>& expiry, TimePoint now) {
  // An expiry equal to the current second already counts as expired. No expiry means a session
  // cookie, which never expires here.
  return expiry && *expiry <= std::chrono::floor<std::chrono::seconds>(now);
}

CookieRecord to_record(const auto& cookie) {
  // The last field is true when the cookie has no expiry.
  return CookieRecord{cookie.name,   cookie.value,     cookie.domain, cookie.path,
                      cookie.secure, cookie.http_only, !cookie.expiry.has_value()};
}

}  // namespace

// Uses system time; the other constructor takes any clock.
CookieJar::CookieJar() : CookieJar([] { return std::chrono::system_clock::now(); }) {}

CookieJar::CookieJar(Clock clock) : clock_(std::move(clock)) {}

// Called only with mutex_ held exclusively, as it changes cookies_ and next_sequence_.
std::expected<void, std::string> CookieJar::store(std::string_view set_cookie, const Target& url,
                                                  TimePoint now) {
  auto parsed = parse_set_cookie(set_cookie, now);
  if (!parsed) return std::unexpected(parsed.error());
  if (url.host.empty()) return std::unexpected("the request URL has no host");

  Cookie cookie;
  cookie.name = std::move(parsed->name);
  cookie.value = std::move(parsed->value);
  // Max-Age wins over Expires, whatever their order in the text.
  cookie.expiry = parsed->max_age_expiry ? parsed->max_age_expiry : parsed->expires;
  cookie.creation = now;
  // The sequence number orders cookies whose creation times are equal.
  cookie.sequence = next_sequence_++;
  cookie.secure = parsed->secure;
  cookie.http_only = parsed->http_only;

  std::string domain = parsed->domain.value_or("");
  // A Domain naming a public suffix would share the cookie with every site under it; a site
  // may only set it for itself, which makes the cookie its own host-only cookie.
  if (!domain.empty() && is_public_suffix(domain)) {
    if (domain != url.host) return std::unexpected("cookie domain " + domain + " is a public suffix");
    domain.clear();
  }
  if (!domain.empty()) {
    // Accepts the host itself or a host ending in "." plus the domain, never an IP host.
    // a.example.com may therefore set example.com but not other.com.
    if (!domain_matches(url.host, domain)) {
      return std::unexpected("cookie domain " + domain + " does not match the host " + url.host);
    }
    cookie.host_only = false;
    cookie.domain = std::move(domain);
  } else {
    cookie.host_only = true;
    cookie.domain = url.host;
  }
  cookie.path = parsed->path ? std::move(*parsed->path) : default_path(url.path);

  // Name, domain and path together identify a cookie. A host-only cookie and a domain cookie with
  // the same three values count as the same.
  auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) {
    return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
  });
  // An already expired cookie deletes the one it matches and is otherwise dropped; this is how
  // Max-Age=0 removes a cookie.
  bool expired = has_expired(cookie.expiry, now);
  if (same != cookies_.end()) {
    // A replaced cookie keeps its place in the sending order.
    cookie.creation = same->creation;
    cookie.sequence = same->sequence;
    if (expired) {
      cookies_.erase(same);
    } else {
      *same = std::move(cookie);
    }
  } else if (!expired) {
    cookies_.push_back(std::move(cookie));
  }
  return {};
}

void CookieJar::evict_expired(TimePoint now) {
  std::erase_if(cookies_, [&](const Cookie& c) { return has_expired(c.expiry, now); });
}

std::vector<const CookieJar::Cookie*> CookieJar::matching(const Target& url, TimePoint now) const {
  // Secure cookies go only to https or to loopback hosts.
  bool secure_channel = is_secure_channel(url.scheme, url.host);
  std::vector<const Cookie*> found;
  for (const Cookie& c : cookies_) {
    if (has_expired(c.expiry, now)) continue;
    // A host-only cookie needs the exact host; a domain cookie also reaches subdomains.
    if (c.host_only ? c.domain != url.host : !domain_matches(url.host, c.domain)) continue;
    if (!path_matches(url.path, c.path)) continue;
    if (c.secure && !secure_channel) continue;
    found.push_back(&c);
  }
  // Longer paths first, then the older cookie, as user agents send them.
  std::sort(found.begin(), found.end(), [](const Cookie* a, const Cookie* b) {
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    if (a->creation != b->creation) return a->creation < b->creation;
    return a->sequence < b->sequence;
  });
  return found;
}

// A URL without a host gives an empty host, which store refuses.
CookieJar::Target CookieJar::target_of(const url::Url& url) {
  return Target{url.scheme, url.host.value_or(""), url.path_text()};
}

void CookieJar::set_cookies(std::span<const std::string> set_cookie_values, const url::Url& request_url) {
  Target url = target_of(request_url);
  std::unique_lock lock(mutex_);
  if (poisoned_) return;
  try {
    TimePoint now = clock_();
    evict_expired(now);
    // Errors are dropped per text, so a refused cookie does not stop the remaining ones.
    for (const std::string& text : set_cookie_values) {
      if (!set_cookie_text_acceptable(text)) continue;
      (void)store(text, url, now);
    }
  } catch (...) {
    poisoned_ = true;
  }
}

std::optional<std::string> CookieJar::cookies(const url::Url& request_url) const {
  {
    // Most sends meet an empty jar: no need to work out the target.
    std::shared_lock lock(mutex_);
    if (poisoned_ || cookies_.empty()) return std::nullopt;
  }
  // target_of runs with the lock released. The lock is then taken again, so poisoned_ is checked
  // anew, and the jar may have changed in between.
  Target url = target_of(request_url);
  std::shared_lock lock(mutex_);
  if (poisoned_) return std::nullopt;
  try {
    std::string header;
    for (const Cookie* c : matching(url, clock_())) {
      if (!header.empty()) header += "; ";
      header += c->name;
      header += '=';
      header += c->value;
    }
    // A header that would carry a control byte is not sent at all, rather than sent in part.
    if (header.empty() || !header_safe(header)) return std::nullopt;
    return header;
  } catch (...) {
    poisoned_ = true;
    return std::nullopt;
  }
}

std::expected<std::vector<CookieRecord>, AppError> CookieJar::cookies_for(const url::Url& request_url) const {
  Target url = target_of(request_url);
  std::shared_lock lock(mutex_);
  if (poisoned_) return std::unexpected(lock_poisoned());
  try {
    std::vector<CookieRecord> records;
    for (const Cookie* c : matching(url, clock_())) records.push_back(to_record(*c));
    return records;
  } catch (...) {
    poisoned_ = true;
    return std::unexpected(lock_poisoned());
  }
}

std::expected<void, AppError> CookieJar::set_cookie(const url::Url& request_url, std::string_view name,
                                                    std::string_view value, std::string_view path,
                                                    bool secure, bool http_only) {
  Target url = target_of(request_url);
  if (!text::ascii_is_token(name)) {
    return std::unexpected(AppError::new_("invalid_cookie", "cookie name contains invalid characters"));
  }
  if (has_semicolon_or_control(value)) {
    return std::unexpected(AppError::new_("invalid_cookie", "cookie value contains invalid characters"));
  }
  // Checked here because store would quietly fall back to the default path, and a ';' would add
  // attributes to the built line.
  if (path.empty() || path.front() != '/' || has_semicolon_or_control(path)) {
    return std::unexpected(AppError::new_("invalid_cookie", "cookie path must start with '/'"));
  }
  std::string line;
  // The cookie goes through the same parsing and store checks as one from a server. With no Domain
  // attribute it becomes host-only for the request host.
  line.append(name).append("=").append(value).append("; Path=").append(path);
  if (secure) line += "; Secure";
  if (http_only) line += "; HttpOnly";

  std::unique_lock lock(mutex_);
  if (poisoned_) return std::unexpected(lock_poisoned());
  try {
    TimePoint now = clock_();
    evict_expired(now);
    auto stored = store(line, url, now);
    if (!stored) {
      return std::unexpected(AppError::with_detail("invalid_cookie", "cookie could not be stored", stored.error()));
    }
    return {};
  } catch (...) {
    poisoned_ = true;
    return std::unexpected(lock_poisoned());
  }
}

std::expected<void, AppError> CookieJar::delete_cookie(std::string_view domain, std::string_view path,
                                                       std::string_view name) {
  std::unique_lock lock(mutex_);
  if (poisoned_) return std::unexpected(lock_poisoned());
  // The domain must equal the stored one exactly, as store kept it. Removing nothing is not an
  // error.
  std::erase_if(cookies_, [&](const Cookie& c) { return c.domain == domain && c.path == path && c.name == name; });
  return {};
}

std::expected<void, AppError> CookieJar::clear_cookies_for(const url::Url& request_url) {
  Target url = target_of(request_url);
  std::unique_lock lock(mutex_);
  if (poisoned_) return std::unexpected(lock_poisoned());
  try {
    struct Key {
      std::string domain, path, name;
    };
    // Keys are copied first because matching returns pointers into cookies_, which erase_if would
    // invalidate.
    std::vector<Key> doomed;
    for (const Cookie* c : matching(url, clock_())) doomed.push_back({c->domain, c->path, c->name});
    for (const Key& key : doomed) {
      std::erase_if(cookies_, [&](const Cookie& c) {
        return c.domain == key.domain && c.path == key.path && c.name == key.name;
      });
    }
    return {};
  } catch (...) {
    poisoned_ = true;
    return std::unexpected(lock_poisoned());
  }
}

}  // namespace korvane::http
