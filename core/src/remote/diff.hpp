#pragma once
#include <optional>
#include <string>
#include <string_view>

// Unified diff (GNU format) of the local and the remote copy of one synced file.
namespace korvane::remote::diff {

// Empty when both texts are equal (an absent text counts as empty); otherwise the headers
// "--- local/{path}" and "+++ remote/{path}" and hunks with three lines of context.
std::string unified_diff(std::string_view path, const std::optional<std::string>& local,
                         const std::optional<std::string>& remote);

}  // namespace korvane::remote::diff
