#pragma once
// `{{name}}` references in texts: the one scanner that sending, the mock server's templates, URL
// splitting, routes and importers share, so all of them see the same references.
#include <cstddef>
#include <optional>
#include <string_view>

namespace korvane::text {

struct Placeholder {
  std::size_t begin = 0;  // at "{{"
  std::size_t end = 0;    // just past "}}"; the text's size when unclosed
  std::string_view name;  // between the braces, Unicode white space trimmed; empty when unclosed
  bool closed = false;
};

// The first reference that opens at or after `from`, closed by the first "}}" after its "{{";
// nullopt when no "{{" is left.
std::optional<Placeholder> find_placeholder(std::string_view text, std::size_t from = 0);

// The name of `piece` when it opens with "{{" and ends with "}}" ("{{ id }}" gives "id"), as a
// route segment names its parameter.
std::optional<std::string_view> whole_placeholder(std::string_view piece);

}  // namespace korvane::text
