/*
 * Commands that add, replace and remove TLS client profiles keyed by domain. normalize_domain
 * gives each domain one stored form, so a save replaces an earlier profile of the same domain and
 * a delete finds it whatever case or blanks the page sent. Both commands edit the settings while
 * holding the settings lock. Both end in store, which writes the settings, empties the TLS and
 * proxy client caches and answers a copy of the settings.
 */
#include "commands/tls_commands.hpp"
#include "command_table.hpp"
#include "text/white_space.hpp"

#include <algorithm>

#include "http/url.hpp"
#include "paths.hpp"
#include "state.hpp"
#include "text/ascii.hpp"
#include "tls_clients.hpp"

namespace korvane::desktop::commands {
namespace {

AppError hint() {
  return AppError::new_("invalid_tls_domain", "enter a domain such as api.example.com or *.example.com");
}

// The canonical path of an existing file, in the text form stored in the profile.
std::expected<std::string, AppError> file_text(std::string_view path) {
  auto canonical = existing_file(path);
  if (!canonical) return std::unexpected(canonical.error());
  return path_text(*canonical);
}

// The end of both commands, still under the settings lock: write, empty the caches, copy.
std::expected<AppSettings, AppError> store(AppState& state, const AppSettings& settings) {
  // A failed write keeps the change in memory and the caches as they were.
  if (auto saved = state.save_settings(settings); !saved) return std::unexpected(saved.error());
  // Caches are cleared only after a successful write; a failed clear is returned even though the
  // new settings are already written.
  if (auto cleared = clear_client_caches(state.tls_clients, *state.proxy_clients); !cleared) {
    return std::unexpected(cleared.error());
  }
  return settings;
}

}  // namespace

std::expected<std::string, AppError> normalize_domain(std::string_view domain) {
  // Trimmed, then lowercased: "  API.Example.COM " becomes "api.example.com" before any check.
  const std::string text = text::ascii_lowercase(text::trim_white_space(domain));
  if (text.empty()) return std::unexpected(hint());
  std::string_view rest = text;
  // Only a leading "*." marks a wildcard: "*.example.com" leaves rest "example.com", while "*."
  // alone leaves rest empty and is refused.
  const bool wildcard = rest.size() >= 2 && rest.starts_with("*.");
  if (wildcard) {
    rest.remove_prefix(2);
    if (rest.empty()) return std::unexpected(hint());
  }
  // These characters would make the URL parse below read part of the text as a user, port, path,
  // query or fragment, so they are refused first.
  if (rest.find_first_of("#/:?@") != std::string_view::npos) return std::unexpected(hint());
  if (rest.starts_with('.') || rest.ends_with('.')) return std::unexpected(hint());
  // Parsing the domain as the host of an https URL applies the URL parser's host rules and gives
  // its normal form.
  auto parsed = http::url::parse("https://" + std::string(rest));
  if (!parsed) return std::unexpected(AppError::with_detail("invalid_tls_domain", "invalid TLS domain", parsed.error()));
  if (!parsed->host || parsed->host->empty()) return std::unexpected(hint());
  // The prefix is added back after normalising, so "*.Example.com" is stored as "*.example.com".
  return (wildcard ? "*." : "") + *parsed->host;
}

std::expected<AppSettings, AppError> tls_profile_save(AppState& state, const TlsProfile& given) {
  // Field by field in this order, so the first bad field decides the error.
  TlsProfile profile;
  // Each path becomes its canonical form, so a bad domain or a missing file fails the save before
  // the settings are locked.
  auto domain = normalize_domain(given.domain);
  if (!domain) return std::unexpected(domain.error());
  profile.domain = std::move(*domain);
  auto certificate = file_text(given.certificate_path);
  if (!certificate) return std::unexpected(certificate.error());
  profile.certificate_path = std::move(*certificate);
  auto key = file_text(given.private_key_path);
  if (!key) return std::unexpected(key.error());
  profile.private_key_path = std::move(*key);
  // A root CA path of only blanks counts as none and is not stored.
  if (given.root_ca_path && !text::trim_white_space(*given.root_ca_path).empty()) {
    // The untrimmed text: a path with leading blanks is not absolute.
    auto root = file_text(*given.root_ca_path);
    if (!root) return std::unexpected(root.error());
    profile.root_ca_path = std::move(*root);
  }

  auto settings = state.settings->lock();
  if (!settings) return std::unexpected(settings.error());
  auto& profiles = (*settings)->tls_profiles;
  // Any profile of the same domain is removed before the new one is added, so each domain appears
  // once.
  std::erase_if(profiles, [&](const TlsProfile& p) { return p.domain == profile.domain; });
  profiles.push_back(std::move(profile));
  // The list is kept sorted by domain; after the erase no two entries share a domain.
  std::stable_sort(profiles.begin(), profiles.end(),
                   [](const TlsProfile& a, const TlsProfile& b) { return a.domain < b.domain; });
  return store(state, **settings);
}

std::expected<AppSettings, AppError> tls_profile_delete(AppState& state, const std::string& given) {
  auto domain = normalize_domain(given);
  if (!domain) return std::unexpected(domain.error());
  auto settings = state.settings->lock();
  if (!settings) return std::unexpected(settings.error());
  // Matches the normalised domain, so "API.example.com " removes the profile stored as
  // "api.example.com".
  std::erase_if((*settings)->tls_profiles, [&](const TlsProfile& p) { return p.domain == *domain; });
  // Written even when nothing was removed.
  return store(state, **settings);
}

Commands tls_command_entries() {
  return {
      {"tls_profile_save",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(profile, args.required<TlsProfile>("profile", decode_unrepeated<TlsProfile, decode_tls_profile>));
         return json_answer(tls_profile_save(state, *profile));
       }},
      {"tls_profile_delete",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(domain, args.text("domain"));
         return json_answer(tls_profile_delete(state, *domain));
       }},
  };
}

}  // namespace korvane::desktop::commands
