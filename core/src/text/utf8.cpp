/*
 * Encodes code points as UTF-8 and checks or repairs byte strings. lossy_utf8 and is_valid_utf8
 * walk the same way: ascii_run skips ASCII eight bytes at a time, then scan measures one sequence
 * at the first non-ASCII byte. lossy_utf8 copies a well-formed sequence and writes one U+FFFD for
 * each ill-formed prefix that scan reports.
 */
#include "text/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace korvane::text {
namespace {

// The end of the run of ASCII bytes from `i` on, taken eight at a time: most bodies are ASCII.
size_t ascii_run(std::string_view s, size_t i) {
  while (s.size() - i >= 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, sizeof w);
    // Any byte with its high bit set stops the word step whatever the byte order; the byte loop
    // below then finds exactly where the run ends.
    if (w & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

// Length of the well-formed sequence starting at `i`, or the length of the maximal
// prefix of one (at least 1) when it is ill-formed; `ok` tells which.
size_t scan(std::string_view s, size_t i, bool& ok) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  ok = true;
  if (c < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // A continuation byte, C0, C1 or F5 and above never starts a sequence, so it is an ill-formed
    // subsequence of one byte.
    ok = false;
    return 1;
  }
  size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) break;
    const unsigned char t = b(i + k);
    // Only the second byte has the narrowed range, which shuts out overlong forms (E0, F0),
    // surrogates (ED) and values above U+10FFFF (F4).
    const unsigned char l = (k == 1) ? lo : 0x80;
    const unsigned char h = (k == 1) ? hi : 0xBF;
    if (t < l || t > h) break;
  }
  if (k == need + 1) return k;
  // A short or broken sequence reports the bytes valid so far, at least one: E2 82 followed by 41
  // gives 2, so the "A" is kept after one U+FFFD.
  ok = false;
  return k;
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    const char s[] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(s, 2);
  } else if (cp < 0x10000) {
    const char s[] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                      static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(s, 3);
  } else {
    const char s[] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                      static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(s, 4);
  }
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    if (const size_t run = ascii_run(bytes, i); run != i) {
      out.append(bytes.substr(i, run - i));
      i = run;
      continue;
    }
    bool ok;
    const size_t n = scan(bytes, i, ok);
    if (ok) {
      out.append(bytes.substr(i, n));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += n;
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    if (const size_t run = ascii_run(bytes, i); run != i) {
      i = run;
      continue;
    }
    bool ok;
    i += scan(bytes, i, ok);
    if (!ok) return false;
  }
  return true;
}

}  // namespace korvane::text
