#pragma once
// Which HTTP engine carries an exchange: the engine of the TLS profile that matches an https
// host, else the default one. Engines and pass-through clients are built on first use and
// cached per profile until the profiles change. Lock order everywhere: settings, then the
// engine cache, then the pass-through cache, and the settings lock is never held while a cache
// lock is taken by a send.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "guarded.hpp"
#include "http/engine.hpp"
#include "settings.hpp"

namespace korvane::desktop {

using TlsClients = Guarded<std::map<std::string, http::HttpProtocol>>;
using ProxyClients = Guarded<std::map<std::string, http::HttpClient>>;

// The cache key of a profile: "domain|certificate|key|root", the root empty when absent.
std::string profile_key(const TlsProfile& profile);

// The client configuration of a profile: its certificate and key as a separate-file identity and
// its root bundle as extra roots; no proxy, no combined PEM, the default time-out.
http::HttpConfig http_config(const TlsProfile& profile);

// How well `domain` fits `host`: the largest value for an exact match, the suffix length for a
// "*.suffix" domain that covers the host (at least one label deeper), none otherwise.
std::optional<std::uint64_t> profile_score(std::string_view domain, std::string_view host);

// The best-scoring profile for `host`; among equal best scores the last in list order.
std::optional<TlsProfile> choose_profile(const std::vector<TlsProfile>& profiles, std::string_view host);

// The profile for an https URL's host, copied under the settings lock; none for other schemes
// and host-less URLs. Every URL must parse ("invalid_url" "request URL is invalid").
std::expected<std::optional<TlsProfile>, AppError> tls_profile_for(Guarded<AppSettings>& settings,
                                                                   std::string_view url);
// The same for a URL parsed already (what url::parse gave, its error included).
std::expected<std::optional<TlsProfile>, AppError> tls_profile_for(Guarded<AppSettings>& settings,
                                                                   const http::url::Parsed& url);

// The engine `request_send` uses for `url`: the default engine (a copy sharing its client and
// jar), or the matching profile's engine, built on first use with the default engine's jar.
// A failed build caches nothing.
std::expected<http::HttpProtocol, AppError> client_for_url(const http::HttpProtocol& default_engine,
                                                           Guarded<AppSettings>& settings, TlsClients& tls_clients,
                                                           std::string_view url);
std::expected<http::HttpProtocol, AppError> client_for_url(const http::HttpProtocol& default_engine,
                                                           Guarded<AppSettings>& settings, TlsClients& tls_clients,
                                                           const http::url::Parsed& url);

// The mock server's pass-through client for `url`, cached under the profile key (the empty key
// when no profile applies). Takes the shared parts so the running server can call it.
std::expected<http::HttpClient, AppError> proxy_for(Guarded<AppSettings>& settings, ProxyClients& clients,
                                                    std::string_view url);

// Empties the engine cache, then the pass-through cache, each lock released right after; the
// caller may hold the settings lock. A poisoned cache stops it, with what was emptied before kept.
std::expected<void, AppError> clear_client_caches(TlsClients& tls_clients, ProxyClients& proxy_clients);

}  // namespace korvane::desktop
