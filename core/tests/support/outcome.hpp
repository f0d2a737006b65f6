#pragma once
#include <expected>
#include <optional>

#include "error.hpp"

namespace korvane::testing {

// The error of an outcome, so that outcomes of different types can share one table.
template <class T>
std::optional<AppError> failure(const std::expected<T, AppError>& outcome) {
  if (outcome) return std::nullopt;
  return outcome.error();
}

}  // namespace korvane::testing
