/*
 * Pins the exact text of AppError's three forms (display, compact JSON, debug), the messages its
 * I/O and YAML constructors build, and the lossy UTF-8 conversion together with the validity check
 * that must agree with it. Every check compares whole strings, so any change to the wording, the
 * field order or the replacement rules shows up here.
 */
#include "error.hpp"

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "text/json.hpp"
#include "text/utf8.hpp"

namespace korvane {
namespace {

TEST(AppError, DisplayAndJsonForms) {
  const auto plain = AppError::new_("invalid_path", "x");
  EXPECT_EQ(plain.display(), "invalid_path: x");
  EXPECT_EQ(text::json_compact(plain.to_json()), R"({"code":"invalid_path","message":"x","detail":null})");
  EXPECT_EQ(plain.debug(), R"(AppError { code: "invalid_path", message: "x", detail: None })");

  // An empty detail stays a present empty string rather than becoming null: the JSON writes "" for
  // it, and the error compares unequal to one built without a detail.
  const auto empty_detail = AppError::with_detail("io_error", "m", "");
  EXPECT_EQ(text::json_compact(empty_detail.to_json()), R"({"code":"io_error","message":"m","detail":""})");
  EXPECT_NE(empty_detail, AppError::new_("io_error", "m"));

  const auto detailed = AppError::with_detail("io_error", "cannot access /a", "boom");
  // The display form is only code and message; the detail "boom" never shows in it.
  EXPECT_EQ(detailed.display(), "io_error: cannot access /a");
}

TEST(AppError, IoErrorNamesPathAndOsError) {
  // The message names the path, and the detail carries the OS text followed by the errno value in
  // parentheses, which is 2 for ENOENT here.
  const auto err = AppError::io("/nonexistent/korvane/file", std::error_code(ENOENT, std::system_category()));
  EXPECT_EQ(err.code, "io_error");
  EXPECT_EQ(err.message, "cannot access /nonexistent/korvane/file");
  EXPECT_EQ(err.detail, "No such file or directory (os error 2)");

  // A path whose bytes are not UTF-8 is converted lossily for the message: the lone 0xFF byte
  // comes out as the three-byte replacement sequence, and the rest of the path is unchanged.
  const auto bad = AppError::io(std::filesystem::path("/tmp/a\xff" "b"), std::string(kInvalidUtf8Stream));
  EXPECT_EQ(bad.message, "cannot access /tmp/a\xEF\xBF\xBD" "b");
  EXPECT_EQ(bad.detail, "stream did not contain valid UTF-8");

  const auto yaml = AppError::yaml("/c/a.yaml", "missing field `name`");
  EXPECT_EQ(yaml.code, "yaml_invalid");
  EXPECT_EQ(yaml.message, "invalid YAML in /c/a.yaml");
}

TEST(LossyUtf8, ReplacesEachMaximalBadSubsequence) {
  struct Case { std::string in, out; };
  const std::string R = "\xEF\xBF\xBD";
  // A truncated sequence is one maximal bad part, so it yields a single R, and a valid byte after
  // it survives. Overlong and surrogate forms have no valid prefix, so each byte is replaced on
  // its own. The last rows put a bad byte right after plain runs of 7, 8, 15 and 16 bytes.
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a" + R + "b"},
      {"\xE2\x82", R},                   // truncated 3-byte form is one replacement
      {"\xE2\x82" "A", R + "A"},
      {"\xC0\xAF", R + R},               // overlong: each byte on its own
      {"\xED\xA0\x80", R + R + R},       // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      // Long plain runs are read a word at a time: what follows them, at every offset, still counts.
      {"abcdefgh\xFF", "abcdefgh" + R},
      {"abcdefg\xFF" "ijklmnopq", "abcdefg" + R + "ijklmnopq"},
      {"0123456789abcdef\xC3\xA9" "0123456789abcdef", "0123456789abcdef\xC3\xA9" "0123456789abcdef"},
      {"0123456789abcde\xE2\x82", "0123456789abcde" + R},
      {"\xC3\xA9" "0123456789abcdef\x80", "\xC3\xA9" "0123456789abcdef" + R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::lossy_utf8(c.in), c.out) << c.in;
    // Validity must match exactly whether the conversion changed anything. For example, "plain"
    // comes back equal, so it must be valid; "a\xFF" "b" comes back different, so it must be
    // invalid.
    EXPECT_EQ(text::is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

}  // namespace
}  // namespace korvane
