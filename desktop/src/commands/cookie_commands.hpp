#pragma once
// The commands over the default engine's cookie jar: list, set, delete and clear.
#include <expected>
#include <string>
#include <vector>

#include "app_fwd.hpp"
#include "error.hpp"
#include "records/cookie_dto.hpp"

namespace korvane::desktop::commands {

// Each runs one operation on the default engine's jar and answers its error unchanged.
std::expected<std::vector<CookieDto>, AppError> cookies_get(AppState& state, const std::string& url);
std::expected<void, AppError> cookie_set(AppState& state, const std::string& url, const CookieInput& cookie);
std::expected<void, AppError> cookie_delete(AppState& state, const std::string& domain, const std::string& path,
                                            const std::string& name);
std::expected<void, AppError> cookies_clear(AppState& state, const std::string& url);

}  // namespace korvane::desktop::commands
