#pragma once
#include "text/decode.hpp"

namespace korvane::desktop {

// How the application's own JSON (settings.json, command arguments) is read: a key repeated in
// one object keeps its last value, and a null is named "null" in the reader's refusals.
inline constexpr text::JsonOptions kJsonForm{.duplicate_key_is_error = false, .null_found = "null"};

}  // namespace korvane::desktop
