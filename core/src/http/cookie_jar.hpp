#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "http/url.hpp"

namespace korvane::http {

// One cookie as the cookie commands list it.
struct CookieRecord {
  std::string name;
  std::string value;
  // The host of a host-only cookie, else the domain its Domain attribute named.
  std::string domain;
  std::string path;
  bool secure = false;
  bool http_only = false;
  // No expiry time: the cookie lasts until the application ends.
  bool session = false;

  bool operator==(const CookieRecord&) const = default;
};

// The application's one cookie store (RFC 6265 storage and matching), kept in memory only and
// shared by every engine that sends with it. Any thread may call any operation; reads share the
// lock, changes take it exclusively, and no call holds it across a wait.
class CookieJar {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  CookieJar();
  // `clock` gives the current time for expiry; it is read while the lock is held.
  explicit CookieJar(Clock clock);
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  // --- The HTTP engine's seam, called for every hop of a send, redirects included. ---

  // Stores the cookies of one response's Set-Cookie header values, received for `url`.
  // Values with bytes other than tab and 0x20..0x7E, and values the store rejects, are dropped.
  void set_cookies(std::span<const std::string> set_cookie_values, const url::Url& url);
  // The Cookie header value for a request to `url`; nothing when no cookie matches or the
  // header could not carry the result. Only asked for a request without a Cookie header of
  // its own.
  std::optional<std::string> cookies(const url::Url& url) const;

  // --- What the cookie commands use, on URLs that passed `cookie_url` (wire.hpp). ---

  // The cookies that would be sent to `url`.
  std::expected<std::vector<CookieRecord>, AppError> cookies_for(const url::Url& url) const;
  // Validates the inputs and stores one host-only session cookie for `url`.
  std::expected<void, AppError> set_cookie(const url::Url& url, std::string_view name,
                                           std::string_view value, std::string_view path,
                                           bool secure, bool http_only);
  // Removes the cookie stored under exactly this domain, path and name, if there is one.
  std::expected<void, AppError> delete_cookie(std::string_view domain, std::string_view path,
                                              std::string_view name);
  // Removes every cookie that would be sent to `url`, in one exclusive hold of the lock.
  std::expected<void, AppError> clear_cookies_for(const url::Url& url);

 private:
  // The parts of a request URL that storage and matching look at.
  struct Target {
    std::string scheme;
    std::string host;
    std::string path;
  };
  static Target target_of(const url::Url& url);

  struct Cookie {
    std::string name;
    std::string value;
    std::string domain;
    std::string path;
    std::optional<std::chrono::sys_seconds> expiry;  // none: a session cookie
    std::chrono::system_clock::time_point creation;
    std::uint64_t sequence = 0;  // orders cookies created within one clock tick
    bool host_only = true;
    bool secure = false;
    bool http_only = false;
  };

  // Parses one Set-Cookie text and inserts or replaces the cookie; the text of the reason
  // when the store refuses it. The caller holds the lock exclusively.
  std::expected<void, std::string> store(std::string_view set_cookie, const Target& url,
                                         std::chrono::system_clock::time_point now);
  // The stored cookies that a request to `url` carries, in sending order. The caller holds
  // the lock.
  std::vector<const Cookie*> matching(const Target& url,
                                      std::chrono::system_clock::time_point now) const;
  void evict_expired(std::chrono::system_clock::time_point now);

  Clock clock_;
  mutable std::shared_mutex mutex_;
  // Set when an operation failed half-way while holding the lock; the store may then be
  // inconsistent, so the commands refuse and the engine's calls see an empty jar.
  mutable std::atomic<bool> poisoned_{false};
  std::vector<Cookie> cookies_;
  std::uint64_t next_sequence_ = 0;
};

}  // namespace korvane::http
