// The configuration snapshot of a running mock server.
#include <arpa/inet.h>

#include <algorithm>
#include <array>

#include "http/url.hpp"
#include "mock/config.hpp"
#include "model/load.hpp"
#include "model/names.hpp"
#include "model/template_url.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"
#include "vars/resolve.hpp"

namespace korvane::mock {

// Matching is exact and case-sensitive; any other text gives none.
std::optional<MockMode> parse_mode(std::string_view text) {
  if (text == "mock") return MockMode::Mock;
  if (text == "hybrid") return MockMode::Hybrid;
  if (text == "passthrough") return MockMode::Passthrough;
  return std::nullopt;
}

std::string_view mode_name(MockMode mode) {
  switch (mode) {
    case MockMode::Mock: return "mock";
    case MockMode::Hybrid: return "hybrid";
    case MockMode::Passthrough: return "passthrough";
  }
  return "mock";
}

// Compares the paths' component lists lexicographically, not their raw text.
bool PathLess::operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
  return model::disk::path_components(a) < model::disk::path_components(b);
}

}  // namespace korvane::mock

namespace korvane::mock::server {
namespace {

AppError config_error(std::string message) { return AppError::new_("mock_config_error", std::move(message)); }

std::string trimmed(std::string_view text) { return std::string(text::trim_white_space(text)); }

std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

bool loopback_v4(const unsigned char* octets) {
  // Accepts 127.x.x.x and 0.0.0.0.
  return octets[0] == 127 || (octets[0] == 0 && octets[1] == 0 && octets[2] == 0 && octets[3] == 0);
}

// Whether a parsed URL host names this machine.
bool is_this_machine(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner(host.substr(1, host.size() - 2));
    std::array<unsigned char, 16> b{};
    if (inet_pton(AF_INET6, inner.c_str(), b.data()) != 1) return false;
    const bool zero_head = std::all_of(b.begin(), b.begin() + 10, [](unsigned char c) { return c == 0; });
    if (zero_head && b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0 && (b[15] == 0 || b[15] == 1)) {
      return true;  // :: and ::1
    }
    // An IPv4-mapped address ::ffff:a.b.c.d is judged by its last four bytes.
    if (zero_head && b[10] == 0xFF && b[11] == 0xFF) return loopback_v4(b.data() + 12);
    return false;
  }
  std::array<unsigned char, 4> v4{};
  const std::string h(host);
  if (inet_pton(AF_INET, h.c_str(), v4.data()) == 1) return loopback_v4(v4.data());
  std::string_view name = host;
  while (name.ends_with('.')) name.remove_suffix(1);
  return name == "localhost" || name.ends_with(".localhost");
}

// The path of a base URL given as a variable reference or upstream text, when it resolves and
// parses; trailing "/" removed.
std::optional<std::string> base_path_of(std::string_view text, const vars::scope::VarScopes& scopes,
                                        const vars::secrets::SecretStore& secrets) {
  // Failure gives none rather than an error, so an unresolvable base only adds no base path.
  auto resolved = vars::resolve::resolve_depth(text, scopes, secrets, 0);
  if (!resolved) return std::nullopt;
  auto url = http::url::parse(*resolved);
  if (!url) return std::nullopt;
  return std::string(without_trailing_slashes(url->path_text()));
}

}  // namespace

vars::scope::VarScopes Config::scopes() const {
  vars::scope::VarScopes out;
  // The scopes point into this Config's members, so they must not be used after the Config is
  // moved or destroyed.
  out.environment = environment_variables ? &*environment_variables : nullptr;
  out.collection = &collection_variables;
  return out;
}

std::optional<std::string> Config::upstream_for(const std::filesystem::path* file) const {
  // A per-request upstream beats the default. A null or unknown file gets the default, which may
  // itself be none.
  if (file) {
    if (auto found = request_upstreams.find(*file); found != request_upstreams.end()) return found->second;
  }
  return default_upstream;
}

std::expected<std::string, AppError> resolve_upstream(std::string_view text, const vars::scope::VarScopes& scopes,
                                                      std::uint16_t port, const vars::secrets::SecretStore& secrets) {
  auto resolved = vars::resolve::resolve_depth(text::trim_white_space(text), scopes, secrets, 0);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  auto url = http::url::parse(*resolved);
  if (!url) return std::unexpected(AppError::with_detail("mock_config_error", "upstream is not a valid URL", url.error()));
  if ((url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty()) {
    return std::unexpected(config_error("upstream must be an http(s) URL with a host"));
  }
  if (is_this_machine(*url->host) && url->port_or_default() == port) {
    return std::unexpected(config_error("upstream points to this mock server; set it to the real API"));
  }
  // The query and fragment are dropped, and trailing slashes are removed from the serialized URL.
  url->query.reset();
  url->fragment.reset();
  return std::string(without_trailing_slashes(url->serialize()));
}

std::string file_string(const std::filesystem::path& path) {
  std::string out = text::lossy_utf8(path.native());
  // The native path is decoded lossily, and backslashes become "/" so stored paths look the same
  // on every platform.
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

void apply_recordings(model::Collection& collection, const Drafts& drafts) {
  // A draft for an existing request replaces only its examples. A draft with no match is added as
  // a new request only when saved_examples is false.
  for (const auto& [path, draft] : drafts) {
    auto found = std::find_if(collection.requests.begin(), collection.requests.end(),
                              [&](const model::RequestEntry& e) { return model::disk::same_request_path(e.path, path); });
    if (found != collection.requests.end()) {
      found->request.examples = draft.request.examples;
    } else if (!draft.saved_examples) {
      collection.requests.push_back(model::RequestEntry{path, draft.request});
    }
  }
}

std::expected<Config, AppError> collection_config(model::Collection collection,
                                                  const std::optional<std::string>& environment, MockMode mode,
                                                  std::uint16_t port, const vars::secrets::SecretStore& secrets) {
  const model::MockRules& rules = collection.meta.mock;
  // The rules are checked before any variables are resolved.
  if (rules.chaos && *rules.chaos > 100) return std::unexpected(config_error("chaos must be between 0 and 100"));
  if (rules.latency_ms) {
    if (const auto* range = std::get_if<model::Latency::Range>(&rules.latency_ms->form); range && range->min > range->max) {
      return std::unexpected(config_error("latency_ms range min must be <= max"));
    }
  }

  Config config;
  if (environment) {
    auto found = std::find_if(collection.environments.begin(), collection.environments.end(),
                              [&](const model::Environment& e) { return e.name == *environment; });
    if (found == collection.environments.end()) {
      return std::unexpected(AppError::new_("environment_not_found", "environment '" + *environment + "' does not exist"));
    }
    config.environment_variables = std::move(found->variables);
  }
  config.collection_variables = std::move(collection.meta.variables);
  config.rules = rules;
  const vars::scope::VarScopes scopes = config.scopes();

  // Mock mode needs no upstream, so default_upstream and request_upstreams stay empty.
  if (mode != MockMode::Mock) {
    // An upstream made only of white space counts as unset.
    const bool explicit_upstream = rules.upstream && !text::trim_white_space(*rules.upstream).empty();
    if (explicit_upstream) {
      auto upstream = resolve_upstream(*rules.upstream, scopes, port, secrets);
      if (!upstream) return std::unexpected(std::move(upstream.error()));
      config.default_upstream = std::move(*upstream);
    } else {
      std::vector<std::string> distinct;
      const auto add = [&](const std::string& value) {
        if (std::find(distinct.begin(), distinct.end(), value) == distinct.end()) distinct.push_back(value);
      };
      // Each request's base comes from its URL with the fragment dropped: a leading variable
      // becomes "{{name}}", and otherwise the literal base is used. Requests with neither are
      // skipped. Any base that fails to resolve fails the whole configuration.
      for (const auto& entry : collection.requests) {
        std::string url = trimmed(entry.request.url);
        if (const auto hash = url.find('#'); hash != std::string::npos) url.resize(hash);
        const auto split = model::template_url::split_template_url(url);
        std::string base;
        if (split.variable) {
          base = "{{" + *split.variable + "}}";
        } else if (!split.base.empty()) {
          base = split.base;
        } else {
          continue;
        }
        auto upstream = resolve_upstream(base, scopes, port, secrets);
        if (!upstream) return std::unexpected(std::move(upstream.error()));
        config.request_upstreams[entry.path] = *upstream;
        add(*upstream);
      }
      const bool from_requests = !config.request_upstreams.empty();
      if (distinct.empty()) {
        // These names are tried only when no request gave a base, and only if defined. distinct
        // removes duplicates, so two names with the same URL count once.
        for (const char* name : {"base_url", "baseUrl", "BASE_URL"}) {
          if (scopes.lookup(name) == nullptr) continue;
          auto upstream = resolve_upstream(std::string("{{") + name + "}}", scopes, port, secrets);
          if (!upstream) return std::unexpected(std::move(upstream.error()));
          add(*upstream);
        }
        if (distinct.empty()) {
          return std::unexpected(config_error(
              "No real API base URL found. Set Upstream in Collection settings (e.g. {{base_url}}), or define a base "
              "URL in your requests or selected environment."));
        }
      }
      // One distinct upstream becomes the default. Several from requests leave no default, because
      // each request keeps its own. Several coming only from the fallback names are an error.
      if (distinct.size() == 1) {
        config.default_upstream = distinct.front();
      } else if (!from_requests) {
        return std::unexpected(config_error(
            "Several base URL variables are defined, but no request identifies its API. Add a request URL or set "
            "Upstream in Collection settings."));
      }
    }
  }

  std::optional<std::string> upstream_base;
  // This is worked out in every mode, even Mock. An upstream that does not resolve gives no base
  // path.
  if (rules.upstream) upstream_base = base_path_of(*rules.upstream, scopes, secrets);

  config.routes.reserve(collection.requests.size());
  for (auto& entry : collection.requests) {
    route::Route route = route::Route::from_request(entry.request);
    const std::string url = trimmed(entry.request.url);
    // "{{base}}/pets", with base resolving to a URL whose path is "/v1/", gains the base path
    // "/v1".
    if (url.starts_with("{{")) {
      const auto split = model::template_url::split_template_url(url);
      if (split.variable) {
        if (auto base = base_path_of("{{" + *split.variable + "}}", scopes, secrets)) route.base_paths.push_back(*base);
      }
    }
    // A URL with no "://" is relative to the upstream, so it also gets the upstream's base path
    // unless that path is already listed.
    if (entry.request.url.find("://") == std::string::npos && upstream_base &&
        std::find(route.base_paths.begin(), route.base_paths.end(), *upstream_base) == route.base_paths.end()) {
      route.base_paths.push_back(*upstream_base);
    }
    // The path is moved out of the collection, which this function owns by value.
    config.routes.emplace_back(std::move(entry.path), std::move(route));
  }
  return config;
}

std::expected<Config, AppError> collection_config(model::Collection collection,
                                                  const std::optional<std::string>& environment, MockMode mode,
                                                  std::uint16_t port) {
  // Without a store argument, secrets come from the keychain store.
  return collection_config(std::move(collection), environment, mode, port, vars::secrets::KeychainStore());
}

std::expected<Config, AppError> load_config(const std::filesystem::path& root,
                                            const std::optional<std::string>& environment, MockMode mode,
                                            std::uint16_t port, const vars::secrets::SecretStore& secrets) {
  auto collection = model::disk::load_collection(root);
  // Load errors are returned unchanged.
  if (!collection) return std::unexpected(std::move(collection.error()));
  return collection_config(std::move(*collection), environment, mode, port, secrets);
}

std::expected<Config, AppError> load_config(const std::filesystem::path& root,
                                            const std::optional<std::string>& environment, MockMode mode,
                                            std::uint16_t port) {
  return load_config(root, environment, mode, port, vars::secrets::KeychainStore());
}

}  // namespace korvane::mock::server
