/*
 * Checks the logic that picks a client certificate for a request. It covers how a TLS profile's
 * domain scores against a host, which profile wins from a list, how a URL is mapped to a profile,
 * how poisoned locks on the settings and the two client caches surface as errors, how a profile
 * becomes a cache key and an HTTP client configuration, and how a domain typed by the user is
 * normalised. Most tests are tables of cases run under SCOPED_TRACE, so a failure names its input.
 * Profiles come from a helper that varies only the domain and the certificate path.
 */
#include "tls_clients.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "commands/tls_commands.hpp"

namespace korvane::desktop {
namespace {

// Score of an exact match: the largest uint64, which outranks any wildcard score, since a wildcard
// scores a string length.
constexpr std::uint64_t kExact = std::numeric_limits<std::uint64_t>::max();

TEST(TlsProfileScore, ExactWildcardAndNoMatch) {
  struct Case {
    const char* domain;
    const char* host;
    std::optional<std::uint64_t> score;
  };
  // A wildcard scores the length of what follows "*.": "example.com" gives 11, "com" gives 3, and
  // an empty rest gives 0. Matching is case-sensitive and a lone "*" matches only itself, so hosts
  // must be normalised before scoring.
  const Case cases[] = {
      {"api.example.com", "api.example.com", kExact},
      {"*.example.com", "api.example.com", 11},
      {"*.example.com", "a.b.c.example.com", 11},
      // Not the bare domain, not glued onto a longer label, not with an empty label in front.
      {"*.example.com", "example.com", std::nullopt},
      {"*.example.com", "badexample.com", std::nullopt},
      {"*.example.com", ".example.com", std::nullopt},
      {"*.com", "example.com", 3},
      {"api.example.com", "API.example.com", std::nullopt},
      {"example.com", "api.example.com", std::nullopt},
      {"*", "api.example.com", std::nullopt},
      {"*", "*", kExact},
      {"*.", "a.", 0},
      {"*.127.0.0.1", "127.0.0.1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.domain) + " / " + c.host);
    // nullopt means the profile does not apply to the host.
    EXPECT_EQ(profile_score(c.domain, c.host), c.score);
  }
}

// The key is fixed at "/k.pem" and there is no root CA, so two profiles can differ only in domain
// and certificate.
TlsProfile named(std::string domain, std::string certificate = "/c.pem") {
  return TlsProfile{std::move(domain), std::move(certificate), "/k.pem", std::nullopt};
}

TEST(TlsProfileChoice, HighestScoreWinsAndTheLastOfATie) {
  struct Case {
    const char* name;
    std::vector<TlsProfile> profiles;
    const char* host;
    std::optional<TlsProfile> chosen;
  };
  // The highest score wins, so a longer wildcard suffix beats a shorter one and an exact match
  // beats all. On equal scores the later profile in the list is chosen, as the "/second.pem" cases
  // show.
  const Case cases[] = {
      {"exact beats wildcard, whatever the order",
       {named("api.example.com"), named("*.example.com")}, "api.example.com", named("api.example.com")},
      {"exact beats wildcard, listed first",
       {named("*.example.com"), named("api.example.com")}, "api.example.com", named("api.example.com")},
      {"the longer suffix wins",
       {named("*.example.com"), named("*.eu.example.com"), named("*.com")}, "x.eu.example.com",
       named("*.eu.example.com")},
      {"equal scores: the later one",
       {named("api.example.com", "/first.pem"), named("api.example.com", "/second.pem")}, "api.example.com",
       named("api.example.com", "/second.pem")},
      {"equal wildcard scores: the later one",
       {named("*.example.com", "/first.pem"), named("*.example.com", "/second.pem")}, "a.example.com",
       named("*.example.com", "/second.pem")},
      {"no match", {named("*.example.com"), named("other.org")}, "example.com", std::nullopt},
      {"no profiles", {}, "example.com", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_profile(c.profiles, c.host), c.chosen);
  }
}

TEST(TlsProfileChoice, OnlyHttpsUrlsTakePartAndHostsAreNormalised) {
  Guarded<AppSettings> settings("settings lock poisoned");
  (*settings.lock())->tls_profiles = {named("*.example.com"), named("127.0.0.1"), named("xn--bcher-kva.example")};
  struct Case {
    const char* url;
    std::optional<std::string> domain;
  };
  const Case cases[] = {
      {"https://API.Example.COM/x", "*.example.com"},
      {"http://api.example.com/x", std::nullopt},
      {"ws://api.example.com/x", std::nullopt},
      {"https://127.0.0.1:8443/", "127.0.0.1"},
      {"https://0x7f.0.0.1/", "127.0.0.1"},
      {"https://bücher.example/", "xn--bcher-kva.example"},
      {"https://example.com/", std::nullopt},
      {"mailto:someone@example.com", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto got = tls_profile_for(settings, c.url);
    ASSERT_TRUE(got) << got.error().debug();
    // The result holds a possible profile; only its domain is compared.
    EXPECT_EQ(*got ? std::optional<std::string>((*got)->domain) : std::nullopt, c.domain);
    // The overload that takes an already parsed URL must give the same result as the string form.
    EXPECT_EQ(tls_profile_for(settings, http::url::parse(c.url)), got);
  }
  // Every URL is parsed, whatever its scheme; the parser's reason is the detail.
  for (const char* bad : {"not a url", "http://[::1/", ""}) {
    auto got = tls_profile_for(settings, bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().code, "invalid_url");
    EXPECT_EQ(got.error().message, "request URL is invalid");
    // The detail carries the parser's own error text unchanged.
    EXPECT_EQ(got.error().detail, http::url::parse(bad).error());
    EXPECT_EQ(tls_profile_for(settings, http::url::parse(bad)), got);
  }
}

// Throws while the lock is held, leaving the guard poisoned; the tests below expect later locks to
// fail with the message given to its constructor.
template <class T>
void poison(Guarded<T>& guarded) {
  try {
    auto held = guarded.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

TEST(TlsClientCaches, PoisonedLocksAreReported) {
  Guarded<AppSettings> settings("settings lock poisoned");
  (*settings.lock())->tls_profiles = {named("api.example.com")};
  // Both caches share one message, so the steps below poison them one at a time to tell them
  // apart.
  TlsClients engines("TLS client lock poisoned");
  ProxyClients clients("TLS client lock poisoned");
  auto engine = http::HttpProtocol::new_({});
  ASSERT_TRUE(engine);

  poison(engines);
  // A URL without a profile never touches the engine cache.
  EXPECT_TRUE(client_for_url(*engine, settings, engines, "https://other.example.com/"));
  auto got = client_for_url(*engine, settings, engines, "https://api.example.com/");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), AppError::new_("internal_error", "TLS client lock poisoned"));
  // Clearing the caches fails while the engine cache is poisoned.
  EXPECT_EQ(clear_client_caches(engines, clients).error(), AppError::new_("internal_error", "TLS client lock poisoned"));

  poison(clients);
  // Even a plain http URL goes through the pass-through cache, so poisoning that cache shows up
  // here.
  EXPECT_EQ(proxy_for(settings, clients, "http://x.example/").error(),
            AppError::new_("internal_error", "TLS client lock poisoned"));

  poison(settings);
  // All three locks are poisoned now, yet the settings message comes back: an https URL reads the
  // profiles before it touches the engine cache.
  EXPECT_EQ(client_for_url(*engine, settings, engines, "https://api.example.com/").error(),
            AppError::new_("internal_error", "settings lock poisoned"));
  // Plain http never needs the settings.
  EXPECT_TRUE(client_for_url(*engine, settings, engines, "http://api.example.com/"));
}

TEST(TlsProfileConfig, KeyAndClientConfiguration) {
  TlsProfile p{"*.example.com", "/pki/c.pem", "/pki/k.pem", std::nullopt};
  // Domain, certificate, key and root CA are joined by "|", and an absent root leaves the last
  // field empty.
  EXPECT_EQ(profile_key(p), "*.example.com|/pki/c.pem|/pki/k.pem|");
  // The client identity comes from the certificate and the key; root_ca stays unset until the
  // profile names one.
  EXPECT_EQ(http_config(p), (http::HttpConfig{.identity = http::ClientIdentity{"/pki/c.pem", "/pki/k.pem"}}));
  p.root_ca_path = "/pki/ca.pem";
  EXPECT_EQ(profile_key(p), "*.example.com|/pki/c.pem|/pki/k.pem|/pki/ca.pem");
  EXPECT_EQ(http_config(p), (http::HttpConfig{.identity = http::ClientIdentity{"/pki/c.pem", "/pki/k.pem"},
                                              .root_ca = std::filesystem::path("/pki/ca.pem")}));
}

// Normalisation trims blanks, lowercases, converts Unicode labels and expands numeric IPv4
// shorthand such as 0x7f.1. Anything that is not a bare host (a port, scheme, path, user, query,
// fragment, or a stray or empty label) is refused with the hint and no detail. Characters the host
// parser rejects give "invalid TLS domain" with a detail.
TEST(TlsDomain, Normalisation) {
  const std::string hint = "enter a domain such as api.example.com or *.example.com";
  struct Case {
    const char* input;
    const char* normalised;  // nullptr: refused
    bool with_hint = true;   // the refusal is the hint, else "invalid TLS domain"
  };
  const Case cases[] = {
      {"  API.Example.com\t", "api.example.com"},
      {"*.Example.COM", "*.example.com"},
      {"BÜCHER.example", "xn--bcher-kva.example"},
      {"0x7f.1", "127.0.0.1"},
      {"localhost", "localhost"},
      {"", nullptr},
      {"   ", nullptr},
      {"*.", nullptr},
      // A lone "*" is no wildcard: the parser takes it as a host of its own.
      {"*", "*"},
      {"api.example.com:8443", nullptr},
      {"https://api.example.com", nullptr},
      {"api.example.com/v1", nullptr},
      {"user@api.example.com", nullptr},
      {"api.example.com?x", nullptr},
      {"api.example.com#x", nullptr},
      {".example.com", nullptr},
      {"example.com.", nullptr},
      {"*..example.com", nullptr},
      {"exa mple.com", nullptr, false},
      {"a<b.com", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto got = commands::normalize_domain(c.input);
    if (c.normalised) {
      ASSERT_TRUE(got) << got.error().debug();
      EXPECT_EQ(*got, c.normalised);
      continue;
    }
    // The message dereferences got only when the assertion fails, that is, only when got holds a
    // value.
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error().code, "invalid_tls_domain");
    if (c.with_hint) {
      EXPECT_EQ(got.error().message, hint);
      EXPECT_FALSE(got.error().detail);
    } else {
      EXPECT_EQ(got.error().message, "invalid TLS domain");
      EXPECT_TRUE(got.error().detail);
    }
  }
}

}  // namespace
}  // namespace korvane::desktop
