#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace korvane::vars::dynamic {

// Answers a reserved "$" name with a freshly generated text: nullopt when `name` is no
// dynamic name (names are matched exactly, case included), else the text or the error
// of the clock.
std::expected<std::optional<std::string>, AppError> dynamic(std::string_view name);

// A random version-4 UUID in the lower-case 8-4-4-4-12 form.
std::string random_uuid();

// The current UTC time as RFC 3339 text ("2024-05-01T12:00:07.25Z").
std::expected<std::string, AppError> now_rfc3339();

// The UTC instant `seconds` (since the Unix epoch) plus `nanos` (below 1e9) as RFC 3339
// text: the fraction only when `nanos` is not zero, trailing zeros removed. Fails for an
// instant whose year does not fit four digits.
std::expected<std::string, AppError> rfc3339_at(std::int64_t seconds, std::uint32_t nanos);

}  // namespace korvane::vars::dynamic
