#pragma once
#include <expected>
#include <string>

#include "error.hpp"

namespace korvane::desktop::commands {

// Stores `value` exactly as given in the OS keychain under the trimmed `key`. Accounts holding sync
// credentials are refused ("secret_forbidden"): only the sync commands write those.
std::expected<void, AppError> secret_set(const std::string& key, const std::string& value);

}  // namespace korvane::desktop::commands
