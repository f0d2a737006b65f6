#pragma once
// Unicode white space (the White_Space property) at the ends of a text: names, keys and
// variable references are compared without it.
#include <string_view>

namespace korvane::text {

// `text` without Unicode white space at both ends.
std::string_view trim_white_space(std::string_view text);
// `text` without Unicode white space at its end.
std::string_view trim_end_white_space(std::string_view text);

}  // namespace korvane::text
