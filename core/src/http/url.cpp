/*
 * Parses and serialises URLs as the URL Standard's basic parser does, with hosts turned into
 * lower-case ASCII domains, dotted IPv4 text or bracketed IPv6 text. parse first tries
 * parse_plain, which accepts only http(s) URLs made of characters that no component encodes or
 * rewrites. Anything else goes to parse_whole, which walks the input once through the State values
 * and percent-encodes each component byte by byte with the Set tables. Host text from either
 * parser reaches parse_host: percent-decoding, domain_to_ascii (the UTS 46 table, then ICU),
 * forbidden-character checks and IPv4 or IPv6 parsing. The Url methods serialise the parsed parts
 * back, and the form helpers build application/x-www-form-urlencoded queries from key-value pairs.
 */
#include "http/url.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include "http/uts46_table.hpp"
#include "text/ascii.hpp"

namespace korvane::http::url {
namespace {

// Returned by the reader lambdas for positions outside the input, so the state machines see the
// end of input as one more code point. It cannot clash with a byte, which reads as 0 to 255.
constexpr int kEof = -1;

using text::ascii_hex_value;
using text::ascii_is_alpha;
using text::ascii_is_digit;
using text::ascii_is_hex_digit;
using text::ascii_lower;
using text::ascii_lowercase;

// The percent-encode sets of the URL Standard, as predicates over one byte. Every byte at or
// above 0x7F belongs to every set, so working on UTF-8 bytes encodes non-ASCII text correctly.
enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo, Component, Form };

// The sets nest: Query lies within SpecialQuery and Path, Path within Userinfo, Userinfo within
// Component, Component within Form, so each case adds only its extra bytes. For example '?' is in
// Path but not in Query, and '$' is only in Component and Form.
constexpr bool in_set_rule(unsigned char c, Set set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case Set::C0: return false;
    case Set::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Set::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case Set::SpecialQuery: return in_set_rule(c, Set::Query) || c == '\'';
    case Set::Path: return in_set_rule(c, Set::Query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case Set::Userinfo:
      return in_set_rule(c, Set::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
    case Set::Component:
      return in_set_rule(c, Set::Userinfo) || c == '$' || c == '%' || c == '&' || c == '+' || c == ',';
    case Set::Form:
      return in_set_rule(c, Set::Component) || c == '!' || c == '\'' || c == '(' || c == ')' || c == '~';
  }
  return true;
}

// The rules above as one table, a bit per set, since every byte of a URL is tested.
constexpr auto kSets = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c)
    for (int set = 0; set <= static_cast<int>(Set::Form); ++set)
      if (in_set_rule(static_cast<unsigned char>(c), static_cast<Set>(set))) table[c] |= 1u << set;
  return table;
}();

// The bit number is the enum's value: kSets['?'] has bit 4 (Path) set but not bit 2 (Query), so
// in_set('?', Set::Path) is true and in_set('?', Set::Query) is false.
bool in_set(unsigned char c, Set set) { return (kSets[c] >> static_cast<int>(set)) & 1u; }

// A space in Set::Path becomes "%20"; a UTF-8 byte such as 0xC3 becomes "%C3" in every set.
void encode_into(std::string& out, unsigned char c, Set set) {
  if (in_set(c, set)) {
    out += '%';
    out += text::kHexUpper[c >> 4];
    out += text::kHexUpper[c & 15];
  } else {
    out += static_cast<char>(c);
  }
}

std::string encode(std::string_view s, Set set) {
  std::string out;
  for (unsigned char c : s) encode_into(out, c, set);
  return out;
}

// Ten chars hold any 32-bit unsigned value, since 4294967295 has ten digits.
void append_number(std::string& out, unsigned value) {
  char digits[10];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// A '%' without two hex digits after it is copied as is, so "%zz" and a trailing "%4" stay, while
// "%41" becomes "A". The result may hold any byte, invalid UTF-8 included, which uts46_map later
// refuses.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && ascii_is_hex_digit(s[i + 1]) && ascii_is_hex_digit(s[i + 2])) {
      out += static_cast<char>(ascii_hex_value(s[i + 1]) * 16 + ascii_hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// "file" and every non-special scheme have no default, which port_or_default turns into 0.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Special schemes get authority parsing, read '\' as '/' and have their hosts parsed as domains
// rather than as opaque hosts.
bool special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// ---- hosts ----

constexpr bool forbidden_host_rule(unsigned char c) {
  // Every forbidden host code point is also a forbidden domain code point. Domains additionally
  // refuse the remaining controls, '%' and DEL.
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
constexpr bool forbidden_domain_rule(unsigned char c) {
  return forbidden_host_rule(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// Bit 0: a forbidden host code point, bit 1: a forbidden domain code point.
constexpr auto kForbidden = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[c] = (forbidden_host_rule(static_cast<unsigned char>(c)) ? 1 : 0) |
               (forbidden_domain_rule(static_cast<unsigned char>(c)) ? 2 : 0);
  return table;
}();

// Opaque hosts are checked against bit 0 only, before any encoding; domains are checked against
// bit 1, on the ASCII result of IDNA.
bool forbidden_host(unsigned char c) { return kForbidden[c] & 1; }
bool forbidden_domain(unsigned char c) { return kForbidden[c] & 2; }

// An IPv4 number part: decimal, 0x-hex or 0-octal. Saturates so overflow stays "too big".
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  // "0x" alone leaves nothing and yields 0, "0" alone is decimal 0, "010" is octal 8, and "09"
  // fails on '9'.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && ascii_is_hex_digit(c)) d = ascii_hex_value(c);
    else if (radix == 10 && ascii_is_digit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    else return std::nullopt;
    // Once value passes 2^40 it stops growing. Every caller's limit is at most 2^32, so a
    // saturated value always fails, and a huge number can never wrap back into range.
    value = value > (1ull << 40) ? value : value * radix + d;
  }
  return value;
}

// The last label, a trailing dot aside, decides whether a host is meant as an IPv4 address.
bool ends_in_number(std::string_view s) {
  // rfind gives npos when there is no dot, and npos + 1 wraps to 0, so such a host is its own last
  // label. "example.com." has the last label "com", which is no number, so false; "foo.0x" reads
  // "0x" as 0, so true, and parse_ipv4 then refuses "foo".
  if (s.ends_with('.')) s.remove_suffix(1);
  const auto last = s.substr(s.rfind('.') + 1);
  // An all-digit label counts even where ipv4_number refuses it, as with "09", an invalid octal
  // number. Such a host is refused as IPv4 rather than taken as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return ascii_is_digit(c); })) return true;
  return ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view s) {
  auto fail = [] { return std::unexpected(std::string(kInvalidIpv4)); };
  // Only one trailing dot goes: "1.2.3.4." parses, while "1.2.3.4.." leaves an empty last part,
  // which fails.
  if (s.ends_with('.')) s.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    const auto dot = s.find('.', start);
    // Checked before the next part is read, so a fifth part fails. An empty part, as in "1..2",
    // fails in ipv4_number.
    if (count == numbers.size()) return fail();
    auto n = ipv4_number(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (!n) return fail();
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Every part but the last must be one byte; the last fills the remaining 5 - count bytes.
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return fail();
  const std::uint64_t limit = 1ull << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return fail();
  std::uint64_t address = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  char text[16];
  char* end = text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    end = std::to_chars(end, text + sizeof text, static_cast<unsigned>((address >> shift) & 255)).ptr;
    if (shift) *end++ = '.';
  }
  return std::string(text, end);
}

std::expected<std::string, std::string> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  // The index of the piece where "::" stands, or -1 if there is none.
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof; };
  auto fail = [] { return std::unexpected(std::string(kInvalidIpv6)); };
  // A leading "::" is consumed whole, and a single leading ':' fails. Both piece and compress
  // become 1, so "::1" stores 1 in piece 1, and the shift below moves it to piece 7.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail();
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return fail();
    // Reached only right after a piece and its ':' were read, so a second ':' here makes "::". A
    // second "::" fails.
    if (at(p) == ':') {
      if (compress != -1) return fail();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits make a piece. With "12345", the '5' is left over and fails as an
    // unexpected character.
    while (length < 4 && ascii_is_hex_digit(at(p))) {
      value = value * 16 + ascii_hex_value(at(p));
      ++p;
      ++length;
    }
    // An embedded IPv4 address: the digits just read are rewound and read again as decimal. It
    // fills two pieces, so it may begin no later than piece 6.
    if (at(p) == '.') {
      if (length == 0) return fail();
      p -= length;
      if (piece > 6) return fail();
      int seen = 0;
      while (at(p) != kEof) {
        int v4 = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) ++p;
          else return fail();
        }
        if (!ascii_is_digit(at(p))) return fail();
        // Leading zeros are refused: once v4 is 0, a further digit fails, so "01" fails while "0"
        // passes.
        while (ascii_is_digit(at(p))) {
          int n = at(p) - '0';
          if (v4 == -1) v4 = n;
          else if (v4 == 0) return fail();
          else v4 = v4 * 10 + n;
          if (v4 > 255) return fail();
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      // The IPv4 part must end the input, so the main loop is left here. Fewer than four parts
      // fail.
      if (seen != 4) return fail();
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single trailing ':' after a piece fails, as in "1:".
      if (at(p) == kEof) return fail();
    } else if (at(p) != kEof) {
      return fail();
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  // Moves the pieces written after "::" to the end, swapping from the back. For "1::2": address is
  // [1,2,0,...], piece is 2, compress is 1 and swaps is 1, so address[7] swaps with address[1],
  // giving [1,0,0,0,0,0,0,2].
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail();
  }
  // Serialise, compressing the first longest run of two or more zero pieces.
  int best = -1, best_len = 1;
  // Because best_len starts at 1, a lone zero piece is never compressed. The strict '>' keeps the
  // first of several equally long runs.
  for (int i = 0; i < 8;) {
    if (address[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) { best = i; best_len = j - i; }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    // The piece before the run has already written its ':', so only a run at index 0 needs "::".
    // For [1,0,0,0,0,0,0,1] this gives "1:", then ":", then "1", so "[1::1]". ignore0 then skips
    // the rest of the run.
    if (i == best) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string hex;
    // Lower-case hex without leading zeros; the empty() test makes a zero piece print as "0".
    for (unsigned v = address[i]; hex.empty() || v; v >>= 4) hex.insert(hex.begin(), text::kHexLower[v & 15]);
    out += hex;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// The UTS 46 mapping step with the current table: each code point is kept, mapped, dropped, or
// refuses the domain. ICU's own table (Unicode 15.0 in ICU 72) lags behind it: run on the mapped
// text, ICU maps nothing further and refuses only code points newer than its data, so its table
// never picks another host than the current one would.
std::optional<std::string> uts46_map(std::string_view domain) {
  std::string out;
  out.reserve(domain.size() + 8);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(domain.data());
  const auto length = static_cast<std::int32_t>(domain.size());
  const std::uint32_t* const starts = uts46::kRangeStarts;
  const std::uint32_t* const end = starts + uts46::kRangeCount;
  const std::uint32_t* range = starts;  // letters of one script tend to share a range
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // Ill-formed UTF-8 makes c negative and refuses the domain. ASCII is lower-cased directly and
    // never looked up.
    if (c < 0) return std::nullopt;
    if (c < 0x80) {
      out += ascii_lower(static_cast<char>(c));
      continue;
    }
    const auto cp = static_cast<std::uint32_t>(c);
    // kRangeStarts is sorted. range stays on the previous entry while cp lies in [*range,
    // range[1]); otherwise upper_bound minus one finds the last start not above cp.
    if (cp < *range || (range + 1 != end && cp >= range[1])) range = std::upper_bound(starts, end, cp) - 1;
    const std::uint32_t info = uts46::kRangeInfo[range - starts];
    // The top two bits of the range's info choose the action. 0 copies the original UTF-8 bytes, 1
    // appends (info >> 24) & 63 bytes of kMappings from offset info & 0xFFFFFF, 2 drops the code
    // point, and 3 refuses the domain.
    switch (info >> 30) {
      case 0: out.append(domain.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start))); break;
      case 1: out.append(uts46::kMappings + (info & 0xFFFFFF), (info >> 24) & 63); break;
      case 2: break;
      default: return std::nullopt;
    }
  }
  return out;
}

// UTS 46 ToASCII as browsers run it: non-transitional, joiners and bidi checked, no STD3 rules,
// and neither hyphen positions nor DNS lengths checked. ICU reports those two as error bits of
// their own, which are ignored here. ICU normalises, validates and encodes what uts46_map gave.
std::optional<std::string> uts46_to_ascii(const std::string& domain) {
  // Opened once, on first use, as a function-local static. If opening fails, every call returns
  // nullopt.
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    return uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
  }();
  if (!idna) return std::nullopt;
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // Four bytes per input byte plus 64 is the first guess. On overflow, ICU reports the needed
  // length n, and the second attempt gets n + 1; an overflow on that attempt too ends in nullopt.
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(n) + 1);
      continue;
    }
    // Any ICU failure, or any error bit outside kIgnored, refuses the domain.
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::nullopt;
}

// Domain to ASCII: an ASCII domain is only lower-cased (its "xn--" labels are taken as written,
// as browsers do), without touching the table; any other goes through UTS 46.
std::expected<std::string, std::string> domain_to_ascii(std::string_view domain) {
  // Only a non-ASCII byte sends the domain through both UTS 46 steps. A failure in either step
  // gives the same kInvalidIdna error.
  bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return ascii_lowercase(domain);
  auto mapped = uts46_map(domain);
  auto result = mapped ? uts46_to_ascii(*mapped) : std::nullopt;
  if (!result) return std::unexpected(std::string(kInvalidIdna));
  return *result;
}

std::expected<std::string, std::string> parse_host(std::string_view input, bool opaque) {
  // "[" alone fails because its last char is not ']'. "[]" passes empty text to parse_ipv6, which
  // fails for lack of pieces.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return std::unexpected(std::string(kInvalidIpv6));
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // Opaque hosts keep their case and their escapes: only controls and non-ASCII bytes get
  // percent-encoded.
  if (opaque) {
    for (unsigned char c : input)
      if (forbidden_host(c)) return std::unexpected(std::string(kInvalidDomainCharacter));
    return encode(input, Set::C0);
  }
  // Most hosts hold no escape: they are read in place, not copied first.
  std::string decoded;
  std::string_view domain = input;
  // decoded owns the bytes that domain then views, so it is declared first to outlive domain.
  if (input.find('%') != std::string_view::npos) domain = decoded = percent_decode(input);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  if (ascii->empty()) return std::unexpected(std::string(kEmptyHost));
  // Checked on the ASCII result, so a '/' from "%2F", or a forbidden character produced by the
  // mapping, is refused too.
  for (unsigned char c : *ascii)
    if (forbidden_domain(c)) return std::unexpected(std::string(kInvalidDomainCharacter));
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---- path helpers ----

// "." or "%2e" in either case.
bool single_dot(std::string_view s) {
  // The "| 0x20" folds 'E' to 'e', so "%2E" and "%2e" both match.
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e');
}
bool double_dot(std::string_view s) {
  switch (s.size()) {
    case 2: return s == "..";
    case 4:
      // The four-char forms are ".%2e" and "%2e."; the only six-char form is "%2e%2e", with 'e' in
      // either case.
      return (s[0] == '.' && single_dot(s.substr(1))) || (single_dot(s.substr(0, 3)) && s[3] == '.');
    case 6: return single_dot(s.substr(0, 3)) && single_dot(s.substr(3));
    default: return false;
  }
}
bool windows_drive(std::string_view s) {
  // Both "c:" and "c|" qualify, but only "c:" counts as normalised.
  return s.size() == 2 && ascii_is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool normalized_windows_drive(std::string_view s) { return windows_drive(s) && s[1] == ':'; }
bool starts_with_windows_drive(std::string_view s) {
  if (s.size() < 2 || !windows_drive(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  // A drive must be followed by nothing or by a path, query or fragment delimiter, so "c:x" does
  // not start with a drive.
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

void shorten(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && normalized_windows_drive(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

// A relative reference without an authority of its own keeps the base's.
void take_authority(Url& url, const Url& base) {
  url.username = base.username;
  url.password = base.password;
  url.host = base.host;
  url.port = base.port;
}

// parse_whole moves between these states. It reads a code point again in the next state by
// decrementing p before the loop's ++p.
enum class State {
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
  RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port,
  File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
};

}  // namespace

bool Url::is_special() const { return special_scheme(scheme); }

// The explicit port wins, then the scheme's default; schemes without a default give 0.
std::uint16_t Url::port_or_default() const {
  if (port) return *port;
  return default_port(scheme).value_or(0);
}

namespace {

// An empty path vector gives "", the path [""] gives "/", and ["a","b"] gives "/a/b". An opaque
// path is written as stored.
void append_path(std::string& out, const Url& url) {
  if (url.opaque_path) {
    out += *url.opaque_path;
    return;
  }
  for (const auto& segment : url.path) {
    out += '/';
    out += segment;
  }
}

}  // namespace

std::string Url::path_text() const {
  std::string out;
  append_path(out, *this);
  return out;
}

// A path that serialises empty still sends "/" as the request target.
std::string Url::request_target() const {
  std::string out = path_text();
  if (out.empty()) out = "/";
  if (query) {
    out += '?';
    out += *query;
  }
  return out;
}

std::string Url::authority() const {
  std::string out = host.value_or("");
  if (port) {
    out += ':';
    append_number(out, *port);
  }
  return out;
}

// Always ends with a port, the default when none was given; a scheme without a default gives ":0",
// and a URL without a host gives an empty host.
std::string Url::origin() const { return scheme + "://" + host.value_or("") + ":" + std::to_string(port_or_default()); }

std::string Url::serialize(bool exclude_fragment) const {
  std::string out;
  out.reserve(scheme.size() + (host ? host->size() : 0) + 32);
  out += scheme;
  out += ':';
  if (host) {
    out += "//";
    // Userinfo and '@' are written only if either part is non-empty; a password without a username
    // still writes ":pw@".
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += *host;
    if (port) {
      out += ':';
      append_number(out, *port);
    }
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    out += "/.";
  }
  append_path(out, *this);
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment && !exclude_fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

namespace {

// Characters that no component of a plain http(s) URL encodes, unescapes or treats specially:
// RFC 3986's unreserved and sub-delimiters, ":" and "@" ("'" only outside the query).
constexpr auto kPlain = [] {
  std::array<bool, 128> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  // t[c - 32] marks the matching upper-case letter as well.
  for (int c = 'a'; c <= 'z'; ++c) t[c] = t[c - 32] = true;
  for (char c : std::string_view("-._~!$&()*+,;=:@")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

// Bytes from 128 up are never plain, so any non-ASCII input goes to the full parser.
bool plain(char c) { return static_cast<unsigned char>(c) < 128 && kPlain[static_cast<unsigned char>(c)]; }

// A dotted-decimal IPv4 address as the host parser writes one: four numbers up to 255, no
// leading zeros.
bool canonical_ipv4(std::string_view host) {
  int parts = 0;
  for (std::size_t start = 0; start <= host.size(); ++parts) {
    const std::size_t end = std::min(host.find('.', start), host.size());
    const std::string_view part = host.substr(start, end - start);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    int value = 0;
    for (char c : part) {
      if (!ascii_is_digit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    start = end + 1;
  }
  return parts == 4;
}

// A host the host parser leaves as it is: lower-case letters, digits, "-" and inner dots, no
// label that IDNA would decode, and either a canonical IPv4 address or no number at its end.
bool plain_host(std::string_view host) {
  if (host.empty() || host.front() == '.' || host.back() == '.') return false;
  for (char c : host)
    if (!((c >= 'a' && c <= 'z') || ascii_is_digit(c) || c == '-' || c == '.')) return false;
  // An empty label inside the host is refused, as leading and trailing dots are above.
  if (host.find("..") != std::string_view::npos) return false;
  for (std::size_t start = 0; start < host.size();) {
    // Tested at the start of each label, so an "xn--" label anywhere sends the URL to the full
    // parser.
    if (host.substr(start, 4) == "xn--") return false;
    const std::size_t dot = host.find('.', start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  const std::string_view last = host.substr(host.rfind('.') == std::string_view::npos ? 0 : host.rfind('.') + 1);
  const bool numeric = std::all_of(last.begin(), last.end(), [](char c) { return ascii_is_digit(c); });
  // An all-digit last label must make the whole host a canonical IPv4 address. Otherwise only a
  // "0x" prefix could make the label a number, so "a.0x1" goes to the full parser and "a.b1" stays
  // here.
  if (numeric) return canonical_ipv4(host);
  return !last.starts_with("0x");
}

}  // namespace

// A nullopt here is no parse error, only a handover of the same text to parse_whole.
std::optional<Url> parse_plain(std::string_view input) {
  Url url;
  std::string_view rest;
  if (input.starts_with("http://")) {
    url.scheme = "http";
    rest = input.substr(7);
  } else if (input.starts_with("https://")) {
    url.scheme = "https";
    rest = input.substr(8);
  } else {
    return std::nullopt;
  }
  std::size_t i = 0;
  while (i < rest.size() && rest[i] != '/' && rest[i] != '?' && rest[i] != '#') ++i;
  std::string_view host = rest.substr(0, i);
  if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    const std::string_view digits = host.substr(colon + 1);
    host = host.substr(0, colon);
    // More than five digits is refused even when leading zeros keep the value small, as in
    // "h:000080", leaving such ports to parse_whole.
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    std::uint32_t port = 0;
    for (char c : digits) {
      if (!ascii_is_digit(c)) return std::nullopt;
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (port > 65535) return std::nullopt;
    if (port != (url.scheme == "https" ? 443u : 80u)) url.port = static_cast<std::uint16_t>(port);
  }
  if (!plain_host(host)) return std::nullopt;
  url.host = std::string(host);
  // Segments as they are: none is "." or "..", none holds a percent sign (no "%2e" either).
  if (i < rest.size() && rest[i] == '/') {
    std::size_t start = ++i;
    for (;; ++i) {
      if (i == rest.size() || rest[i] == '/' || rest[i] == '?' || rest[i] == '#') {
        const std::string_view segment = rest.substr(start, i - start);
        // The full parser would remove "." and ".." segments. '%' is not plain, so "%2e" forms
        // fail below.
        if (segment == "." || segment == "..") return std::nullopt;
        url.path.emplace_back(segment);
        if (i == rest.size() || rest[i] != '/') break;
        start = i + 1;
      } else if (!plain(rest[i]) && rest[i] != '\'') {
        return std::nullopt;
      }
    }
  } else {
    url.path.emplace_back();
  }
  if (i < rest.size() && rest[i] == '?') {
    const std::size_t start = ++i;
    while (i < rest.size() && rest[i] != '#') {
      // '%' passes unchanged, since no query byte is ever decoded. "'" fails, since special URLs
      // encode it in the query.
      if (!plain(rest[i]) && rest[i] != '/' && rest[i] != '?' && rest[i] != '%') return std::nullopt;
      ++i;
    }
    url.query = std::string(rest.substr(start, i - start));
  }
  if (i < rest.size() && rest[i] == '#') {
    const std::size_t start = ++i;
    // The Fragment set encodes none of '#', "'" and '%', so all three may stay.
    for (; i < rest.size(); ++i)
      if (!plain(rest[i]) && rest[i] != '/' && rest[i] != '?' && rest[i] != '%' && rest[i] != '\'' && rest[i] != '#')
        return std::nullopt;
    url.fragment = std::string(rest.substr(start));
  }
  return url;
}

// The fast path runs only without a base, since parse_plain knows nothing of relative references.
std::expected<Url, std::string> parse(std::string_view raw, const Url* base) {
  if (!base)
    if (auto quick = parse_plain(raw)) return std::move(*quick);
  return parse_whole(raw, base);
}

std::expected<Url, std::string> parse_whole(std::string_view raw, const Url* base) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere are ignored.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  // Such characters are rare: only then is the input copied without them.
  std::string cleaned;
  // cleaned owns the bytes that raw then views, so it lives to the end of the function.
  if (std::any_of(raw.begin(), raw.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; })) {
    for (char c : raw)
      if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
    raw = cleaned;
  }
  const std::string_view input = raw;

  Url url;
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  bool special = false;  // url.is_special(), kept as the scheme is set
  // The authority and the host are read in place: where each began (set on first entry).
  std::ptrdiff_t authority_start = -1, host_start = -1;
  // port_digits tells an empty port, as in "h:", from "h:0".
  std::uint32_t port = 0;
  bool port_digits = false;
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(input.size());
  // Any position outside [0, n) reads as kEof, including -1 after p = -1.
  auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : kEof;
  };
  // The input from i onwards, empty at the end; used to look ahead for a Windows drive.
  auto rest = [&](std::ptrdiff_t i) -> std::string_view {
    return i < n ? input.substr(static_cast<std::size_t>(i)) : std::string_view();
  };
  auto slice = [&](std::ptrdiff_t from, std::ptrdiff_t to) {
    return input.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  };
  auto fail = [](std::string_view text) { return std::unexpected(std::string(text)); };

  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (ascii_is_alpha(c)) {
          buffer += ascii_lower(static_cast<char>(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          // Without a leading letter there is no scheme, and --p lets NoScheme see the same code
          // point.
          --p;
        }
        break;
      case State::Scheme:
        if (ascii_is_alpha(c) || ascii_is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          special = special_scheme(url.scheme);
          if (url.scheme == "file") {
            state = State::File;
          } else if (special && base && base->scheme == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            // With no slash after a non-special scheme, as in "mailto:x", the path is opaque,
            // started empty so that bytes can be appended.
            url.opaque_path = "";
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // Not a scheme after all, as in "foo/bar:x". With p = -1, the loop's ++p restarts
          // NoScheme at the first code point.
          p = -1;
        }
        break;
      case State::NoScheme:
        if (!base) return fail(kRelativeWithoutBase);
        // Against a base with an opaque path, only a fragment-only reference such as "#x" is
        // allowed; it keeps everything of the base but its fragment.
        if (base->opaque_path && c != '#') return fail(kRelativeWithOpaqueBase);
        if (base->opaque_path) {
          url.scheme = base->scheme;
          special = base->is_special();
          url.opaque_path = base->opaque_path;
          url.query = base->query;
          url.fragment = "";
          state = State::Fragment;
        } else {
          state = base->scheme != "file" ? State::Relative : State::File;
          --p;
        }
        break;
      case State::SpecialRelativeOrAuthority:
        // Only "//" starts an authority; anything else is relative to the base.
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;
      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::Relative:
        url.scheme = base->scheme;
        special = base->is_special();
        if (c == '/' || (special && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          // "?q" replaces only the query, "#f" keeps the base's query, and the end of input copies
          // the base without its fragment. Other text drops the last base segment first: base path
          // ["a","b"] with "c" gives ["a","c"].
          take_authority(url, *base);
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            shorten(url);
            state = State::Path;
            --p;
          }
        }
        break;
      case State::RelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // A single slash makes an absolute path under the base's authority; url.path starts
          // empty.
          take_authority(url, *base);
          state = State::Path;
          --p;
        }
        break;
      case State::SpecialAuthoritySlashes:
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          // Missing slashes are tolerated: "http:example.com" still takes "example.com" as its
          // authority.
          state = State::SpecialAuthorityIgnoreSlashes;
          --p;
        }
        break;
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;
      case State::Authority:
        if (authority_start < 0) authority_start = p;
        // A later '@' shows that the earlier one belonged to the userinfo, so it is written as
        // "%40". "a@b@h" gives the username "a" at the first '@', then "a%40b" at the second, and
        // the host "h". Only the first ':' splits the username from the password.
        if (c == '@') {
          if (at_sign_seen) (password_token_seen ? url.password : url.username) += "%40";
          at_sign_seen = true;
          for (unsigned char b : slice(authority_start, p)) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            encode_into(password_token_seen ? url.password : url.username, b, Set::Userinfo);
          }
          authority_start = p + 1;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && p == authority_start) return fail(kEmptyHost);
          // The host starts over where the authority's last part began.
          p = authority_start - 1;
          state = State::Host;
        }
        break;
      case State::Host:
        // host_start is fixed on the first pass, right where Authority rewound to.
        if (host_start < 0) host_start = p;
        if (c == ':' && !inside_brackets) {
          // An empty host before ':' fails even for non-special schemes.
          if (p == host_start) return fail(kEmptyHost);
          auto host = parse_host(slice(host_start, p), !special);
          if (!host) return std::unexpected(std::move(host.error()));
          url.host = std::move(*host);
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          const std::string_view text = slice(host_start, p);
          --p;
          if (special && text.empty()) return fail(kEmptyHost);
          auto host = parse_host(text, !special);
          if (!host) return std::unexpected(std::move(host.error()));
          url.host = std::move(*host);
          state = State::PathStart;
        } else {
          // The bracket flag keeps IPv6 colons out: "[::1]:8080" splits only at the ':' after ']'.
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
        }
        break;
      case State::Port:
        if (ascii_is_digit(c)) {
          // Past 65535 no further digit can make the port valid again.
          port = port * 10 + static_cast<std::uint32_t>(c - '0');
          port_digits = true;
          if (port > 65535) return fail(kInvalidPort);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (port_digits) {
            if (default_port(url.scheme) == port) url.port.reset();
            else url.port = static_cast<std::uint16_t>(port);
          }
          state = State::PathStart;
          --p;
        } else {
          // Any other character, as in "h:8a", fails.
          return fail(kInvalidPort);
        }
        break;
      case State::File:
        url.scheme = "file";
        special = true;
        // With no slash and a file base, the base's host, path and query are reused as in
        // Relative. A Windows drive at the start, however, replaces the whole base path.
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            if (!starts_with_windows_drive(rest(p))) shorten(url);
            else url.path.clear();
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive(rest(p)) && !base->path.empty() &&
                normalized_windows_drive(base->path[0]))
              url.path.push_back(base->path[0]);
          }
          state = State::Path;
          --p;
        }
        break;
      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (windows_drive(buffer)) {
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::unexpected(std::move(host.error()));
            url.host = *host == "localhost" ? "" : *host;
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          // Bytes collect raw; parse_host does the decoding and the checks.
          buffer += static_cast<char>(c);
        }
        break;
      case State::PathStart:
        // Special URLs consume one leading '/' or '\' here; Path then closes a segment at each
        // later separator.
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;
      case State::Path: {
        const bool slash = c == '/' || (special && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          // ".." removes the last segment and "." adds nothing. When either ends the path rather
          // than a separator, an empty segment follows, so "/a/b/.." and "/a/." both give "/a/".
          if (double_dot(buffer)) {
            shorten(url);
            if (!slash) url.path.emplace_back();
          } else if (single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!single_dot(buffer)) {
            if (url.scheme == "file" && url.path.empty() && windows_drive(buffer)) buffer[1] = ':';
            url.path.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          // '%' and '.' are not in the Path set, so forms such as "%2e" reach the dot checks
          // unchanged.
          encode_into(buffer, static_cast<unsigned char>(c), Set::Path);
        }
        break;
      }
      case State::OpaquePath:
        if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c == ' ' && (at(p + 1) == '?' || at(p + 1) == '#')) {
          // Kept visible, so that the path does not lose a trailing space once the query or
          // fragment is removed.
          *url.opaque_path += "%20";
        } else if (c != kEof) {
          // Opaque paths encode only controls and non-ASCII bytes.
          encode_into(*url.opaque_path, static_cast<unsigned char>(c), Set::C0);
        }
        break;
      case State::Query:
        // Encoded byte by byte: with UTF-8 as the only encoding that is the same as encoding the
        // whole query at its end.
        if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          // Special URLs also encode "'" in the query.
          encode_into(*url.query, static_cast<unsigned char>(c), special ? Set::SpecialQuery : Set::Query);
        }
        break;
      case State::Fragment:
        if (c != kEof) encode_into(*url.fragment, static_cast<unsigned char>(c), Set::Fragment);
        break;
    }
    // The loop ends only once kEof was handled at or past n. A state that stepped back at kEof
    // sees it again on the next pass.
    if (c == kEof && p >= n) break;
  }
  return url;
}

// Spaces become '+', and every Form-set byte is percent-encoded: "a b&c=d" gives "a+b%26c%3Dd".
std::string form_urlencode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == ' ') out += '+';
    else encode_into(out, c, Set::Form);
  }
  return out;
}

// Pairs are joined with '&' in order, keeping duplicates and empty parts: {{"a","1"},{"b",""}}
// gives "a=1&b=".
std::string form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += '&';
    out += form_urlencode(pairs[i].first) + "=" + form_urlencode(pairs[i].second);
  }
  return out;
}

// New pairs follow any existing query, which is not re-encoded. A query that ends up empty is
// removed, including an existing empty one when no pairs are given, so no bare '?' is serialised.
void append_query_pairs(Url& url, const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string query = url.query.value_or("");
  for (const auto& [key, value] : pairs) {
    if (!query.empty()) query += '&';
    query += form_urlencode(key) + "=" + form_urlencode(value);
  }
  if (query.empty()) url.query.reset();
  else url.query = query;
}

}  // namespace korvane::http::url
