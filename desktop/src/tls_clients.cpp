/*
 * Picks the HTTP engine or pass-through client for a URL from the TLS profiles in the settings.
 * The URL is parsed, and only an https host is matched against the profiles, by exact domain or
 * "*." wildcard, with the best score winning. The chosen profile becomes a cache key and a client
 * configuration. client_for_url and proxy_for hold the settings lock only inside tls_profile_for
 * and take their own cache lock after it is released. clear_client_caches empties both caches.
 */
#include "tls_clients.hpp"

#include <limits>

#include "http/url.hpp"

namespace korvane::desktop {

std::string profile_key(const TlsProfile& profile) {
  // Profiles with identical fields share one cached engine. Changing any path gives a new key, so
  // the changed profile gets a freshly built engine.
  return profile.domain + "|" + profile.certificate_path + "|" + profile.private_key_path + "|" +
         profile.root_ca_path.value_or("");
}

http::HttpConfig http_config(const TlsProfile& profile) {
  http::HttpConfig config;
  config.identity = http::ClientIdentity{profile.certificate_path, profile.private_key_path};
  if (profile.root_ca_path) config.root_ca = std::filesystem::path(*profile.root_ca_path);
  return config;
}

std::optional<std::uint64_t> profile_score(std::string_view domain, std::string_view host) {
  // An exact match outranks every wildcard, since no suffix length reaches the maximum.
  if (domain == host) return std::numeric_limits<std::uint64_t>::max();
  if (domain.size() < 2 || !domain.starts_with("*.")) return std::nullopt;
  const std::string_view suffix = domain.substr(2);
  // "*.example.com" covers "a.example.com" and deeper, never "example.com" itself nor
  // "badexample.com": a dot must come right before the suffix and a label before that dot.
  if (host.size() < suffix.size() + 2 || !host.ends_with(suffix)) return std::nullopt;
  // Example: "*.example.com" against "a.example.com" gives suffix length 11 with '.' before it, so
  // the score is 11. "badexample.com" has 'd' there and gets none. "example.com" is too short and
  // also gets none.
  if (host[host.size() - suffix.size() - 1] != '.') return std::nullopt;
  return suffix.size();
}

std::optional<TlsProfile> choose_profile(const std::vector<TlsProfile>& profiles, std::string_view host) {
  const TlsProfile* best = nullptr;
  std::uint64_t best_score = 0;
  for (const auto& profile : profiles) {
    const auto score = profile_score(profile.domain, host);
    if (!score) continue;
    // ">=": of equal scores the later profile wins.
    if (!best || *score >= best_score) {
      best = &profile;
      best_score = *score;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

std::expected<std::optional<TlsProfile>, AppError> tls_profile_for(Guarded<AppSettings>& settings,
                                                                   std::string_view url) {
  return tls_profile_for(settings, http::url::parse(url));
}

std::expected<std::optional<TlsProfile>, AppError> tls_profile_for(Guarded<AppSettings>& settings,
                                                                   const http::url::Parsed& parsed) {
  if (!parsed) return std::unexpected(AppError::with_detail("invalid_url", "request URL is invalid", parsed.error()));
  if (parsed->scheme != "https") return std::optional<TlsProfile>();
  // An https URL with no host or an empty host gets no profile, and so the default engine.
  if (!parsed->host || parsed->host->empty()) return std::optional<TlsProfile>();
  auto locked = settings.lock();
  if (!locked) return std::unexpected(locked.error());
  // choose_profile returns a copy, so the profile outlives the settings lock released on return.
  return choose_profile((*locked)->tls_profiles, *parsed->host);
}

std::expected<http::HttpProtocol, AppError> client_for_url(const http::HttpProtocol& default_engine,
                                                           Guarded<AppSettings>& settings, TlsClients& tls_clients,
                                                           std::string_view url) {
  return client_for_url(default_engine, settings, tls_clients, http::url::parse(url));
}

std::expected<http::HttpProtocol, AppError> client_for_url(const http::HttpProtocol& default_engine,
                                                           Guarded<AppSettings>& settings, TlsClients& tls_clients,
                                                           const http::url::Parsed& url) {
  auto profile = tls_profile_for(settings, url);
  if (!profile) return std::unexpected(profile.error());
  if (!*profile) return default_engine;
  const std::string key = profile_key(**profile);
  auto cache = tls_clients.lock();
  if (!cache) return std::unexpected(cache.error());
  auto& engines = **cache;
  if (auto found = engines.find(key); found != engines.end()) return found->second;
  // Built while the cache is locked, so concurrent first sends wait for one build.
  auto built = http::HttpProtocol::with_shared_cookies(http_config(**profile), default_engine);
  if (!built) return std::unexpected(built.error());
  // Only a successful build is cached. Later sends with the same key get a copy of the cached
  // engine.
  engines.emplace(key, *built);
  return *built;
}

std::expected<http::HttpClient, AppError> proxy_for(Guarded<AppSettings>& settings, ProxyClients& clients,
                                                    std::string_view url) {
  auto profile = tls_profile_for(settings, url);
  if (!profile) return std::unexpected(profile.error());
  // Every URL without a profile shares the plain client cached under the empty key.
  const std::string key = *profile ? profile_key(**profile) : std::string();
  auto cache = clients.lock();
  if (!cache) return std::unexpected(cache.error());
  auto& built_clients = **cache;
  if (auto found = built_clients.find(key); found != built_clients.end()) return found->second;
  const http::HttpConfig config = *profile ? http_config(**profile) : http::HttpConfig{};
  auto built = config.proxy_client();
  if (!built) return std::unexpected(built.error());
  built_clients.emplace(key, *built);
  return *built;
}

std::expected<void, AppError> clear_client_caches(TlsClients& tls_clients, ProxyClients& proxy_clients) {
  {
    // The engine lock is released at the end of this block, before the pass-through lock is taken,
    // so the two are never held together.
    auto engines = tls_clients.lock();
    if (!engines) return std::unexpected(engines.error());
    (*engines)->clear();
  }
  auto clients = proxy_clients.lock();
  if (!clients) return std::unexpected(clients.error());
  (*clients)->clear();
  return {};
}

}  // namespace korvane::desktop
