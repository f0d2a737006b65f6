#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "app_fwd.hpp"
#include "error.hpp"
#include "settings.hpp"

namespace korvane::desktop::commands {

// A profile domain in its stored form: trimmed, lower case, the host's normal form, "*." kept in
// front of a wildcard. Ports, paths, schemes and stray dots are refused (invalid_tls_domain).
std::expected<std::string, AppError> normalize_domain(std::string_view domain);

// Adds or replaces the profile of the normalised domain (files must exist; stored canonical),
// writes settings.json, empties the client caches and answers the settings.
std::expected<AppSettings, AppError> tls_profile_save(AppState& state, const TlsProfile& profile);
// Removes the profile of the normalised domain (none is no error), then as a save.
std::expected<AppSettings, AppError> tls_profile_delete(AppState& state, const std::string& domain);

}  // namespace korvane::desktop::commands
