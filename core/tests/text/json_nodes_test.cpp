// parse_json reads most texts with its own quick reader and leaves the rest to the reference
// reader; whichever way, the result must be the reference reader's, tree or message.
#include "text/json_nodes.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "support/corpus.hpp"
#include "support/deep_values.hpp"
#include "text/decode.hpp"
#include "text/json.hpp"
#include "text/node_difference.hpp"

namespace korvane::text {
namespace {

using korvane::testing::node_difference;

// Every comparison runs under both duplicate-key settings: last value wins, and a repeated key is
// an error.
constexpr JsonOptions kBothOptions[] = {{.duplicate_key_is_error = false}, {.duplicate_key_is_error = true}};

// A text as a failure message can show it: bytes outside printable ASCII as \xNN, long ones cut.
std::string shown(std::string_view text) {
  std::string out;
  // Only the first 400 bytes are shown. Any byte outside 0x20 to 0x7E becomes \xNN, so a multibyte
  // UTF-8 character shows as several escapes.
  for (const char c : text.substr(0, 400)) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  // The ellipsis marks that the text was cut at 400 bytes.
  if (text.size() > 400) out += "…";
  return out;
}

// parse_json gives the reference reader's tree or message, under both options.
::testing::AssertionResult reads_alike(std::string_view text) {
  // For each option, a reference refusal must be matched by a refusal with the identical message,
  // and a reference acceptance by a tree with no node_difference. The first mismatch ends the
  // check with a failure naming the mode and the text.
  for (const auto& options : kBothOptions) {
    const auto got = parse_json(text, options);
    const auto want = parse_json_reference(text, options);
    const char* mode = options.duplicate_key_is_error ? "[strict] " : "[last wins] ";
    if (!want) {
      if (got) return ::testing::AssertionFailure() << mode << "accepted, the reference says " << want.error()
                                                    << ": " << shown(text);
      if (got.error() != want.error()) {
        return ::testing::AssertionFailure() << mode << "message " << got.error() << ", the reference's "
                                             << want.error() << ": " << shown(text);
      }
    } else if (!got) {
      return ::testing::AssertionFailure() << mode << "refused (" << got.error() << "), the reference accepts: "
                                           << shown(text);
    } else if (const auto difference = node_difference(**got, **want); !difference.empty()) {
      return ::testing::AssertionFailure() << mode << "differs at " << difference << ": " << shown(text);
    }
  }
  return ::testing::AssertionSuccess();
}

// Whether the quick reader settles the text itself under both options (a tree, or its refusal of
// a repeated key), rather than leaving it to the reference reader.
bool read_quickly(std::string_view text) {
  for (const auto& options : kBothOptions) {
    // An empty outer result means the quick reader left the text to the reference. A present one
    // holds either a tree or a refusal, and either way the text was settled.
    if (!read_json_nodes(text, options)) return false;
  }
  return true;
}

bool left_to_reference(std::string_view text) {
  for (const auto& options : kBothOptions) {
    // This is not the negation of read_quickly. It requires both options to leave the text, while
    // read_quickly requires both to settle it, so a text settled under only one option passes
    // neither.
    if (read_json_nodes(text, options)) return false;
  }
  return true;
}

// Random well-formed documents of every form the quick reader must read itself: nesting, keys
// repeated (some only once their escapes are decoded) and out of order, every escape, non-ASCII
// text, numbers of every form, whitespace between all tokens.
class DocumentMaker {
 public:
  // A fixed seed makes each run produce the same documents, so a failing document number can be
  // reproduced.
  explicit DocumentMaker(std::uint64_t seed) : rng_(seed) {}

  // Whitespace may surround the top-level value as well as the tokens inside it.
  std::string document() {
    std::string out;
    space(out);
    value(out, 0);
    space(out);
    return out;
  }

 private:
  // Uniform over 0 to n - 1. Every call site passes n of at least 1.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  template <class T, std::size_t N>
  const T& any_of(const T (&table)[N]) {
    return table[below(N)];
  }

  void space(std::string& out) {
    // Two times in three nothing is added. Otherwise one to three bytes are drawn from space, tab,
    // line feed and carriage return, the only four whitespace bytes JSON allows.
    if (below(3) != 0) return;
    for (std::size_t n = 1 + below(3); n > 0; --n) out += " \t\n\r"[below(4)];
  }
  void digits(std::string& out, std::size_t n) {
    for (; n > 0; --n) out += static_cast<char>('0' + below(10));
  }

  void value(std::string& out, std::size_t depth) {
    // Below depth 5, all ten choices are open and four of them open a container. From depth 5 on,
    // only choices 0 to 5 (literals, numbers and strings) remain, so containers open only at
    // depths 0 to 4.
    switch (below(depth < 5 ? 10 : 6)) {
      case 0: out += any_of({"null", "true", "false"}); break;
      case 1:
      case 2: number(out); break;
      case 3:
      case 4:
      case 5: string(out); break;
      case 6:
      case 7: array(out, depth); break;
      default: object(out, depth); break;
    }
  }

  void number(std::string& out) {
    static const char* const kEdges[] = {
        "0", "-0", "0.0", "-0.0", "0e0", "-0E-0", "1E+2", "1e-2", "0.1", "0.30000000000000004", "1e22", "1e23",
        "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
        "18446744073709551615", "18446744073709551616", "-18446744073709551616", "123456789012345678901234567890",
        "9007199254740993", "9007199254740993.0", "1.7976931348623157e308", "2.2250738585072014e-308",
        "-1.5e-7", "100000000000000000000000"};
    // One number in four is a fixed edge case, such as a 64-bit bound, a value one past it, a
    // double near a rounding or range limit, or a negative zero. The rest are assembled from
    // random parts below.
    if (below(4) == 0) {
      out += any_of(kEdges);
      return;
    }
    if (below(3) == 0) out += '-';
    // The integer part is either a lone 0 or a digit 1 to 9 followed by up to 21 more digits. This
    // never produces a leading zero, and lengths reach 22 digits, beyond the 64-bit range.
    if (below(5) == 0) {
      out += '0';
    } else {
      out += static_cast<char>('1' + below(9));
      digits(out, below(22));
    }
    // One time in three, a fraction of 1 to 18 digits follows.
    if (below(3) == 0) {
      out += '.';
      digits(out, 1 + below(18));
    }
    // One time in three, an exponent follows: e or E, a sign half of the time, then one or two
    // digits.
    if (below(3) == 0) {
      out += "eE"[below(2)];
      if (below(2)) out += "+-"[below(2)];
      digits(out, 1 + below(2));
    }
  }

  void hex4(std::string& out, unsigned cp) {
    const char* digits = below(2) ? "0123456789abcdef" : "0123456789ABCDEF";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(cp >> shift) & 0xF];
  }

  // Encodes a scalar value as UTF-8. For 0xE9: 0xC0 | (0xE9 >> 6) is 0xC3, and 0x80 | (0xE9 &
  // 0x3F) is 0xA9.
  void utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // A character to write as itself or as one escape: up to `limit`, no surrogate, none that must be escaped.
  unsigned scalar_value(unsigned limit) {
    for (;;) {
      // Half of the draws are below 0x800, so one- and two-byte characters stay common even when
      // the limit is 0x110000. Control characters, surrogates, the quote and the backslash are
      // redrawn.
      const unsigned cp = static_cast<unsigned>(below(below(2) ? 0x800 : limit));
      if (cp >= 0x20 && (cp < 0xD800 || cp > 0xDFFF) && cp != '"' && cp != '\\') return cp;
    }
  }

  void piece(std::string& out) {
    static const char* const kEscapes[] = {
        "\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t", "\\u0000", "\\u001F", "\\u0041", "\\u007f",
        "\\u0080", "\\u07FF", "\\u0800", "\\u00e9", "\\u20AC", "\\uFFFF", "\\uD7FF", "\\uE000", "\\uD83D\\uDE00",
        "\\uD800\\uDC00", "\\udbff\\udfff"};
    static const char* const kRaw[] = {
        "\x7F", "\xC2\x80", "\xDF\xBF", "\xC3\xA9", "\xE0\xA0\x80", "\xE2\x82\xAC", "\xED\x9F\xBF", "\xEE\x80\x80",
        "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"};
    switch (below(7)) {
      case 0:
      case 1: {
        // Printable ASCII runs, long enough at times to span whole words of eight bytes.
        for (std::size_t n = below(below(4) ? 12 : 40); n > 0; --n) {
          // The draw spans 0x20 to 0x7E. The quote and the backslash would end the string or start
          // an escape, so they become 'q'.
          char c = static_cast<char>(0x20 + below(0x5F));
          if (c == '"' || c == '\\') c = 'q';
          out += c;
        }
        break;
      }
      case 2: out += any_of(kEscapes); break;
      case 3: out += any_of(kRaw); break;
      case 4: hex4(out, scalar_value(0x10000)); break;
      case 5: {
        // For cp 0x1F600, cp - 0x10000 is 0xF600. Its high ten bits, 0x3D, give 0xD83D, and its
        // low ten bits, 0x200, give 0xDE00.
        const unsigned cp = 0x10000 + static_cast<unsigned>(below(0x100000));
        hex4(out, 0xD800 + ((cp - 0x10000) >> 10));
        hex4(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
        break;
      }
      default: utf8(out, scalar_value(0x110000)); break;
    }
  }

  void string(std::string& out) {
    out += '"';
    // Zero to five pieces, so empty strings occur too.
    for (std::size_t n = below(6); n > 0; --n) piece(out);
    out += '"';
  }

  void key(std::string& out) {
    // A small pool, so keys repeat; some are the same key once their escapes are decoded.
    static const char* const kKeys[] = {"\"a\"", "\"b\"", "\"B\"", "\"ab\"", "\"\"", "\"id\"", "\"name\"",
                                        "\"\\u0061\"", "\"a\\u0000\"", "\"a\\u0000b\"", "\"\xC3\xA9\"",
                                        "\"\\u00e9\"", "\"/\"", "\"\\/\"", "\"zz\"", "\"z\""};
    // One key in five is a random string; the rest come from the pool, so objects often repeat
    // keys and exercise both duplicate-key settings.
    if (below(5) == 0) string(out);
    else out += any_of(kKeys);
  }

  void array(std::string& out, std::size_t depth) {
    out += '[';
    space(out);
    // Up to six items, with commas only between them, so no trailing comma is ever produced.
    for (std::size_t i = 0, n = below(7); i < n; ++i) {
      if (i) {
        out += ',';
        space(out);
      }
      value(out, depth + 1);
      space(out);
    }
    out += ']';
  }

  void object(std::string& out, std::size_t depth) {
    out += '{';
    space(out);
    // Up to six members, each written as key, colon, value, with optional whitespace around every
    // token and commas only between members.
    for (std::size_t i = 0, n = below(7); i < n; ++i) {
      if (i) {
        out += ',';
        space(out);
      }
      key(out);
      space(out);
      out += ':';
      space(out);
      value(out, depth + 1);
      space(out);
    }
    out += '}';
  }

  std::mt19937_64 rng_;
};

TEST(QuickJsonReader, ReadsGeneratedDocumentsItselfAndAsTheReferenceDoes) {
  // Each document must read as the reference reads it and must also be settled by the quick
  // reader, since generated documents contain only forms it is meant to read itself.
  DocumentMaker maker(20240611);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = maker.document();
    // ASSERT stops at the first failure, so the report names a single document.
    ASSERT_TRUE(reads_alike(text)) << "document " << i;
    ASSERT_TRUE(read_quickly(text)) << "left to the reference: " << shown(text);
  }
}

// Damaged documents: most are errors of some kind, some are still documents.
TEST(QuickJsonReader, DamagedDocumentsReadAsTheReferenceReadsThem) {
  // The bytes spliced into documents to damage them. sizeof counts the terminating NUL, which can
  // therefore be drawn too.
  static constexpr char kBytes[] =
      "{}[]\",:\\-+.eE0159 \t\n\r\f\x01\x1F\x7F\x80\xBF\xC0\xC2\xE0\xED\xEF\xF0\xF4\xF5\xFF" "trufalsenx/u";
  DocumentMaker maker(7);
  std::mt19937_64 rng(11);
  auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  int accepted = 0;
  for (int i = 0; i < 40000; ++i) {
    std::string text = maker.document();
    // Each document receives one to three edits: delete a byte, insert a byte, overwrite a byte,
    // or cut the text at a position. The emptiness check stops the edits once a cut leaves
    // nothing, since below(0) would be out of range.
    for (std::size_t n = 1 + below(3); n > 0 && !text.empty(); --n) {
      const std::size_t at = below(text.size());
      switch (below(4)) {
        case 0: text.erase(at, 1); break;
        case 1: text.insert(at, 1, kBytes[below(sizeof kBytes)]); break;  // the array's NUL included
        case 2: text[at] = kBytes[below(sizeof kBytes)]; break;
        default: text.resize(at); break;
      }
    }
    ASSERT_TRUE(reads_alike(text)) << "damaged document " << i;
    // Counts the damaged texts the reference still accepts, for the bounds checked below.
    accepted += parse_json_reference(text).has_value();
  }
  // Both sides of the line were met.
  EXPECT_GT(accepted, 1000);
  EXPECT_LT(accepted, 39000);
}

TEST(QuickJsonReader, LeavesEveryInvalidOrUnusualTextToTheReference) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Each of these texts is either invalid or uses a form the quick reader leaves alone. Under both
  // options, each must be left to the reference and must still read exactly as the reference reads
  // it.
  const Case cases[] = {
      {"empty", ""},
      {"only whitespace", " \t\n\r"},
      {"form feed is no whitespace", "\f1"},
      {"vertical tab is no whitespace", "1\v"},
      {"no-break space is no whitespace", "\xC2\xA0" "1"},
      {"a second value", "1 2"},
      {"text after the value", "[1] x"},
      {"one closing too many", "{}}"},
      {"unclosed array", "[1,"},
      {"unclosed object", "{\"a\":"},
      {"unclosed string", "\"abc"},
      {"trailing comma in an array", "[1,]"},
      {"trailing comma in an object", "{\"a\":1,}"},
      {"missing colon", "{\"a\" 1}"},
      {"missing comma", "[1 2]"},
      {"number as key", "{1:2}"},
      {"single quotes", "'a'"},
      {"bare word", "abc"},
      {"short literal", "tru"},
      {"literal in capitals", "True"},
      {"literal run on", "nullx"},
      {"NaN", "NaN"},
      {"infinity", "[-Infinity]"},
      {"leading zero", "01"},
      {"negative leading zero", "-01"},
      {"lone minus", "-"},
      {"plus sign", "+1"},
      {"point without digits after", "1."},
      {"point without digits before", ".5"},
      {"exponent without digits", "1e"},
      {"exponent sign without digits", "1e+"},
      {"hexadecimal", "0x10"},
      {"two points", "1.5.3"},
      {"too large for a double", "1e400"},
      {"too large negative", "[-1.8e308]"},
      {"raw control byte", "\"a\x01" "b\""},
      {"raw tab", "\"\t\""},
      {"raw line feed", "\"\n\""},
      {"raw NUL in a string", std::string("\"a\0b\"", 5)},
      {"unknown escape", "\"\\x41\""},
      {"capital U escape", "\"\\U0041\""},
      {"short unicode escape", "\"\\u12\""},
      {"bad hex digit", "\"\\u12G4\""},
      {"backslash at the end", "\"\\"},
      {"lone high surrogate", "\"\\uD800\""},
      {"lone low surrogate", "\"\\uDC00\""},
      {"high surrogate before a character", "\"\\uD800\\u0041\""},
      {"high surrogate before text", "\"\\uD800x\""},
      {"two high surrogates", "\"\\uD800\\uD800\""},
      {"overlong two bytes", "\"\xC0\x80\""},
      {"overlong C1", "\"\xC1\xBF\""},
      {"overlong three bytes", "\"\xE0\x80\x80\""},
      {"overlong four bytes", "\"\xF0\x80\x80\x80\""},
      {"encoded surrogate", "\"\xED\xA0\x80\""},
      {"above U+10FFFF", "\"\xF4\x90\x80\x80\""},
      {"F5 lead byte", "\"\xF5\x80\x80\x80\""},
      {"lone continuation byte", "\"\x80\""},
      {"truncated sequence", "\"\xE2\x82\""},
      {"FF byte", "\"\xFF\""},
      {"invalid UTF-8 in a key", "{\"\xC3\":1}"},
      {"byte order mark", "\xEF\xBB\xBF{\"a\":1}"},
      {"broken byte order mark", "\xEF\xBB{}"},
      {"NUL after the value", std::string("[1]\0x", 5)},
      {"NUL alone", std::string("\0", 1)},
      {"comment", "[1 /* c */]"},
      {"repeated key, then a syntax error", "{\"a\":1,\"a\":2"},
      {"nested too deeply", korvane::testing::deep_text(korvane::testing::Shape::Arrays, kMaxJsonDepth + 1)},
  };
  // Each case checks both the outcome and the routing, with the case name in the failure message.
  for (const auto& c : cases) {
    EXPECT_TRUE(reads_alike(c.text)) << c.name;
    EXPECT_TRUE(left_to_reference(c.text)) << c.name;
  }
  // The library reads past a byte order mark and stops at a NUL: still the reference's trees.
  EXPECT_TRUE(parse_json("\xEF\xBB\xBF{\"a\":1}"));
  EXPECT_TRUE(parse_json(std::string("[1]\0x", 5)));
}

TEST(QuickJsonReader, ScalarsOfEveryForm) {
  struct Case {
    std::string text;
    Node::Kind kind;
    std::string node_text;
  };
  // "-0" is an Int with text "0", while "-0.0" is a Float that keeps its text. Integers past the
  // signed 64-bit range become UInt, and those past the unsigned range become Float, with the text
  // kept as written.
  const Case cases[] = {
      {"0", Node::Kind::Int, "0"},
      {"-0", Node::Kind::Int, "0"},
      {" \t\n\r7 \t\n\r", Node::Kind::Int, "7"},
      {"-9223372036854775808", Node::Kind::Int, "-9223372036854775808"},
      {"9223372036854775807", Node::Kind::Int, "9223372036854775807"},
      {"9223372036854775808", Node::Kind::UInt, "9223372036854775808"},
      {"18446744073709551615", Node::Kind::UInt, "18446744073709551615"},
      {"18446744073709551616", Node::Kind::Float, "18446744073709551616"},
      {"-9223372036854775809", Node::Kind::Float, "-9223372036854775809"},
      {"1.50", Node::Kind::Float, "1.50"},
      {"-0.0", Node::Kind::Float, "-0.0"},
      {"1E+2", Node::Kind::Float, "1E+2"},
      {"2.5e-3", Node::Kind::Float, "2.5e-3"},
      {"true", Node::Kind::Bool, "true"},
      {"false", Node::Kind::Bool, "false"},
      {"null", Node::Kind::Null, ""},
      {"\"\"", Node::Kind::String, ""},
      {"\"\\u0000\"", Node::Kind::String, std::string(1, '\0')},
      {"\"a\\\"b\\\\c\\/d\\be\\ff\\ng\\rh\\ti\"", Node::Kind::String, "a\"b\\c/d\be\ff\ng\rh\ti"},
      {"\"\\u00e9\\u20AC\\uD83D\\uDE00\\uDBFF\\uDFFF\"", Node::Kind::String,
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      {"\"\x7F\xC3\xA9 plain text longer than a word \xF0\x9F\x98\x80\"", Node::Kind::String,
       "\x7F\xC3\xA9 plain text longer than a word \xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(reads_alike(c.text)) << c.text;
    EXPECT_TRUE(read_quickly(c.text)) << c.text;
    const auto node = parse_json(c.text);
    ASSERT_TRUE(node) << c.text;
    EXPECT_EQ((*node)->kind, c.kind) << c.text;
    EXPECT_EQ((*node)->text, c.node_text) << c.text;
    // Every scalar node must carry the Json style.
    EXPECT_EQ((*node)->style, Node::Style::Json) << c.text;
  }
  // Near the ends of the double's range, where the quick reader may read or leave the text.
  for (const char* text : {"5e-324", "2.4703282292062328e-324", "2.4703282292062329e-324", "1e-400", "-1e-400",
                           "1.7976931348623158e308", "1.7976931348623159e308", "0e999999", "1e-999999",
                           "0.000000000000000000000000000000000000000000000001e-300"}) {
    // Only agreement with the reference is checked here, because either reader may settle these
    // texts.
    EXPECT_TRUE(reads_alike(text)) << text;
  }
}

TEST(QuickJsonReader, RepeatedKeys) {
  const auto last = parse_json(R"({"b":0,"a":1,"\u0061":2,"":3,"":4})");
  ASSERT_TRUE(last);
  const Node& root = **last;
  ASSERT_EQ(root.entries.size(), 3u);
  EXPECT_EQ(root.entries[0].first->text, "");
  EXPECT_EQ(root.entries[0].second->text, "4");
  EXPECT_EQ(root.entries[1].first->text, "a");
  EXPECT_EQ(root.entries[1].second->text, "2");
  EXPECT_EQ(root.entries[2].first->text, "b");
  // The first key repeated in key order, which may be the empty one.
  EXPECT_TRUE(root.key_repeated);
  EXPECT_EQ(root.repeated_key, "");

  // Sorting happens even without repeats, and key_repeated stays false.
  const auto unsorted = parse_json(R"({"b":0,"a":1})");
  ASSERT_TRUE(unsorted);
  EXPECT_EQ((*unsorted)->entries[0].first->text, "a");
  EXPECT_FALSE((*unsorted)->key_repeated);

  struct Case {
    const char* text;
    const char* strict_error;
  };
  const Case cases[] = {
      {R"({"a":1,"a":2})", "duplicate key `a`"},
      {R"([{"k":{"x":1,"x":2},"k":3}])", "duplicate key `x`"},
      // The repeat is found when its object closes, before the syntax error after it.
      {R"([{"b":1,"b":2},x])", "duplicate key `b`"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(reads_alike(c.text)) << c.text;
    // Under the strict option, the quick reader must settle these texts itself by returning the
    // refusal.
    const auto strict = read_json_nodes(c.text, JsonOptions{.duplicate_key_is_error = true});
    ASSERT_TRUE(strict) << c.text;
    ASSERT_FALSE(*strict) << c.text;
    EXPECT_EQ(strict->error(), c.strict_error) << c.text;
  }
}

TEST(QuickJsonReader, NestsUpToTheLimitAndLeavesDeeperTextsToTheReference) {
  using korvane::testing::deep_text;
  using korvane::testing::Shape;
  for (const Shape shape : {Shape::Arrays, Shape::Objects}) {
    // Depths up to kMaxJsonDepth are read by the quick reader. One level past the limit, and a
    // depth of 100000, go to the reference, and both readers must give kJsonTooDeep.
    for (const std::size_t depth : {kMaxJsonDepth - 1, kMaxJsonDepth}) {
      const std::string text = deep_text(shape, depth);
      EXPECT_TRUE(reads_alike(text)) << depth;
      EXPECT_TRUE(read_quickly(text)) << depth;
    }
    for (const std::size_t depth : {kMaxJsonDepth + 1, std::size_t{100'000}}) {
      const std::string text = deep_text(shape, depth);
      EXPECT_TRUE(reads_alike(text)) << depth;
      EXPECT_TRUE(left_to_reference(text)) << depth;
      const auto read = parse_json(text);
      ASSERT_FALSE(read) << depth;
      EXPECT_EQ(read.error(), kJsonTooDeep);
    }
  }
}

TEST(QuickJsonReader, ReadsTheCorpusAsTheReferenceDoes) {
  // Without the corpus, the test passes without checking anything.
  if (korvane::testing::corpus_missing()) return;
  const auto corpus = korvane::testing::corpus_dir();
  int files = 0, quick = 0;
  // Walks every subfolder and reads each .json file whole, as bytes.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    ++files;
    EXPECT_TRUE(reads_alike(text.str())) << entry.path();
    quick += read_quickly(text.str());
  }
  // Guards against a corpus folder that holds no .json file, which would make the equality below
  // hold trivially.
  EXPECT_GT(files, 0);
  // Every one of them is plain JSON the quick reader takes itself.
  EXPECT_EQ(quick, files);
}

// Under a locale whose decimal point is not ".", the library keeps a fraction's text with that
// point; only those texts are left to it.
TEST(QuickJsonReader, LeavesFractionsToTheReferenceUnderAnotherDecimalPoint) {
  // The current numeric locale is saved so it can be restored at the end.
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
    GTEST_SKIP() << "no locale with a decimal comma is installed";
  }
  // The final check confirms that the locale actually set uses a comma; otherwise the fraction
  // cases would prove nothing.
  const bool comma = std::localeconv()->decimal_point[0] == ',';
  // Texts whose numbers have a fraction point must be left to the reference under this locale.
  for (const char* text : {"[1.5]", "{\"a\":-0.25e3}"}) {
    EXPECT_TRUE(reads_alike(text)) << text;
    EXPECT_TRUE(left_to_reference(text)) << text;
  }
  // Numbers without a point, an exponent-only one and an integer beyond 64 bits among them, are
  // still read quickly.
  for (const char* text : {"[1e5]", "[12, 18446744073709551616]"}) {
    EXPECT_TRUE(reads_alike(text)) << text;
    EXPECT_TRUE(read_quickly(text)) << text;
  }
  // Restores the saved numeric locale so that later tests in the process read numbers under it.
  std::setlocale(LC_NUMERIC, before.c_str());
  EXPECT_TRUE(comma);
}

}  // namespace
}  // namespace korvane::text
