/*
 * Checks three text helpers against tables of cases. find_placeholder reports a reference's span
 * from its "{{" to the first "}}" after it, the name with white space trimmed, and whether it
 * closed. whole_placeholder gives a name only when the whole piece is one closed reference. The
 * trimmers strip Unicode white space but keep zero width space and stray bytes.
 */
#include "text/placeholder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "text/white_space.hpp"

namespace korvane::text {
namespace {

TEST(Placeholder, FindsTheFirstReferenceAndItsTrimmedName) {
  struct Case {
    const char* name;
    std::string_view text;
    std::size_t from;
    bool found;
    // Byte offsets, with end just past the closing "}}", or at the text's end when unclosed:
    // "a{{b" gives 1 and 4.
    std::size_t begin, end;
    std::string_view ref;
    bool closed;
  };
  const Case cases[] = {
      {"none", "plain text", 0, false, 0, 0, "", false},
      {"single brace", "{a}", 0, false, 0, 0, "", false},
      {"plain reference", "x{{host}}/y", 0, true, 1, 9, "host", true},
      {"white space trimmed", "{{ \t id \u00a0}}", 0, true, 0, 12, "id", true},
      {"empty name", "{{}}", 0, true, 0, 4, "", true},
      {"unclosed", "a{{b", 0, true, 1, 4, "", false},
      {"closed by the first }}", "{{a}}b}}", 0, true, 0, 5, "a", true},
      {"}} inside the opener is not a close", "{{}", 0, true, 0, 3, "", false},
      {"three braces", "{{{a}}}", 0, true, 0, 6, "{a", true},
      {"from skips earlier ones", "{{a}}{{b}}", 5, true, 5, 10, "b", true},
      {"from past the last", "{{a}}", 1, false, 0, 0, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The search starts at from, so "{{a}}" searched from 1 has no opener left and finds nothing.
    const auto got = find_placeholder(c.text, c.from);
    ASSERT_EQ(got.has_value(), c.found);
    // The span fields are only checked when a reference was found.
    if (!got) continue;
    EXPECT_EQ(got->begin, c.begin);
    EXPECT_EQ(got->end, c.end);
    EXPECT_EQ(got->name, c.ref);
    EXPECT_EQ(got->closed, c.closed);
  }
}

TEST(Placeholder, AWholePieceNamesARouteParameter) {
  struct Case {
    std::string_view piece;
    std::optional<std::string_view> name;
  };
  const Case cases[] = {
      {"{{id}}", "id"}, {"{{ id }}", "id"}, {"{{}}", ""}, {"{{id}}x", std::nullopt},
      {"x{{id}}", std::nullopt}, {"{{id}", std::nullopt}, {"{}}", std::nullopt}, {"id", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.piece));
    // Any text around the reference, or a missing close as in "{{id}", gives nullopt.
    EXPECT_EQ(whole_placeholder(c.piece), c.name);
  }
}

TEST(WhiteSpace, UnicodeWhiteSpaceIsTrimmedAtTheEndsOnly) {
  struct Case {
    std::string_view text, both, end;
  };
  const Case cases[] = {
      {"", "", ""},
      {" a b ", "a b", " a b"},
      {"\t\n\v\f\r a", "a", "\t\n\v\f\r a"},
      {"\u00a0\u2003x\u3000", "x", "\u00a0\u2003x"},
      {"x\u2028\u2029\u202f\u205f\u1680\u0085", "x", "x"},
      {"\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b"},  // zero width space is not white space
      {"\xff ", "\xff", "\xff"},                              // a stray byte stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(text::trim_white_space(c.text), c.both);
    // Only the trailing side is stripped, so leading tabs and no-break spaces stay.
    EXPECT_EQ(text::trim_end_white_space(c.text), c.end);
  }
}

}  // namespace
}  // namespace korvane::text
