/*
 * Finds `{{name}}` references by substring search: find_placeholder gives the first reference from
 * a position on, so a caller can walk a text by calling again from the returned `end`.
 */
#include "text/placeholder.hpp"

#include "text/white_space.hpp"

namespace korvane::text {

std::optional<Placeholder> find_placeholder(std::string_view text, std::size_t from) {
  const std::size_t open = text.find("{{", from);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = text.find("}}", open + 2);
  // An unclosed "{{" runs to the text's end: "a{{b" gives begin 1, end 4.
  if (close == std::string_view::npos) return Placeholder{open, text.size(), {}, false};
  return Placeholder{open, close + 2, text::trim_white_space(text.substr(open + 2, close - open - 2)), true};
}

std::optional<std::string_view> whole_placeholder(std::string_view piece) {
  if (piece.size() < 4 || !piece.starts_with("{{") || !piece.ends_with("}}")) return std::nullopt;
  return text::trim_white_space(piece.substr(2, piece.size() - 4));
}

}  // namespace korvane::text
