#include "text/json.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "text/ascii.hpp"

namespace korvane::text {
namespace {

// The library's own DOM builder, with a count of open arrays and objects: reading stops at the
// first one past the limit, so a deep document never exists in memory.
class BoundedDom {
 public:
  using json = nlohmann::json;
  BoundedDom(json& root, std::size_t max_depth) : dom_(root, false), max_depth_(max_depth) {}

  std::string error;

  bool null() { return dom_.null(); }
  bool boolean(bool b) { return dom_.boolean(b); }
  bool number_integer(json::number_integer_t i) { return dom_.number_integer(i); }
  bool number_unsigned(json::number_unsigned_t u) { return dom_.number_unsigned(u); }
  bool number_float(json::number_float_t f, const json::string_t& raw) { return dom_.number_float(f, raw); }
  bool string(json::string_t& s) { return dom_.string(s); }
  bool binary(json::binary_t& b) { return dom_.binary(b); }
  bool start_object(std::size_t n) { return open() && dom_.start_object(n); }
  bool key(json::string_t& k) { return dom_.key(k); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return open() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& ex) {
    // Drop the library's "[json.exception.parse_error.101] " tag: users see this text.
    std::string_view text = ex.what();
    if (text.starts_with('[')) {
      if (const auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    error = std::string(text);
    return dom_.parse_error(position, last_token, ex);
  }

 private:
  bool open() {
    if (depth_ >= max_depth_) {
      error = std::string(kJsonTooDeep);
      return false;
    }
    ++depth_;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
};

// Strings are written here rather than by the library's serializer, which goes byte by byte
// through a small buffer: a response body of tens of megabytes is most of a reply's text. Words of
// eight plain bytes are copied whole; only quotes, backslashes, control bytes and multibyte
// sequences are looked at one by one. A string that is not well-formed UTF-8 is left to the
// library, so replacement characters come out exactly as its own.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHigh = 0x8080808080808080ull;
constexpr bool kWords = std::endian::native == std::endian::little;

std::uint64_t load_word(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The high bit of each byte of `w` that equals `byte` (exact: no carry crosses bytes).
std::uint64_t bytes_equal(std::uint64_t w, unsigned char byte) {
  const std::uint64_t x = w ^ (kOnes * byte);
  return ~(((x & ~kHigh) + ~kHigh) | x) & kHigh;
}
// How many bytes `equal` marks (the high bit of each): a multiply, where a bit count would be a
// library call on a baseline build.
std::size_t marked_count(std::uint64_t marks) { return static_cast<std::size_t>(((marks >> 7) * kOnes) >> 56); }
// Nonzero when a byte of `w` is a control byte or starts or continues a multibyte sequence.
std::uint64_t unusual_bytes(std::uint64_t w) { return (~((w & ~kHigh) + kOnes * 0x60) | w) & kHigh; }

// The length of the well-formed sequence at `p` (whose first byte is 0x80 or above), 0 when ill-formed.
std::size_t sequence_length(const unsigned char* p, const unsigned char* end) {
  const auto left = static_cast<std::size_t>(end - p);
  const unsigned char c = p[0];
  auto tail = [&](std::size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return tail(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 2) return 0;
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return p[1] >= lo && p[1] <= hi && tail(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 2) return 0;
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= lo && p[1] <= hi && tail(2) && tail(3) ? 4 : 0;
  }
  return 0;
}

// The short escape of a control byte (b, t, n, f, r), or 0 for the \u00XX form.
char short_escape(unsigned char c) {
  switch (c) {
    case 0x08: return 'b';
    case 0x09: return 't';
    case 0x0A: return 'n';
    case 0x0C: return 'f';
    case 0x0D: return 'r';
    default: return 0;
  }
}

// The escaped length of `s` without its quotes, or nothing when it is not well-formed UTF-8.
std::optional<std::size_t> escaped_length(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  std::size_t length = s.size();
  while (p < end) {
    if (kWords && end - p >= 8) {
      const std::uint64_t w = load_word(p);
      if (!unusual_bytes(w)) {
        length += marked_count(bytes_equal(w, '"') | bytes_equal(w, '\\'));
        p += 8;
        continue;
      }
    }
    const unsigned char c = *p;
    if (c >= 0x80) {
      const std::size_t n = sequence_length(p, end);
      if (n == 0) return std::nullopt;
      p += n;
      continue;
    }
    if (c == '"' || c == '\\') length += 1;
    else if (c < 0x20) length += short_escape(c) ? 1 : 5;
    ++p;
  }
  return length;
}

// Writes `s` escaped from `dst` on, the words of eight bytes at most up to `limit` (each may store
// up to 24 bytes); gives the end, or nothing when the room runs out or `s` is not well-formed UTF-8.
std::optional<char*> write_escaped(char* dst, const char* limit, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    if (limit - dst < 24) return std::nullopt;
    if (kWords && end - p >= 8) {
      const std::uint64_t w = load_word(p);
      if (!unusual_bytes(w)) {
        const std::uint64_t marks = bytes_equal(w, '"') | bytes_equal(w, '\\');
        if (!marks) {
          std::memcpy(dst, &w, 8);
          dst += 8;
        } else {
          // Without branches: a backslash is always stored and kept only before a marked byte.
          for (unsigned i = 0; i < 8; ++i) {
            *dst = '\\';
            dst += (marks >> (8 * i + 7)) & 1;
            *dst++ = static_cast<char>(p[i]);
          }
        }
        p += 8;
        continue;
      }
    }
    const unsigned char c = *p;
    if (c >= 0x80) {
      const std::size_t n = sequence_length(p, end);
      if (n == 0) return std::nullopt;
      std::memcpy(dst, p, n);
      dst += n;
      p += n;
      continue;
    }
    if (c == '"' || c == '\\') {
      *dst++ = '\\';
      *dst++ = static_cast<char>(c);
    } else if (c < 0x20) {
      *dst++ = '\\';
      if (const char e = short_escape(c)) {
        *dst++ = e;
      } else {
        std::memcpy(dst, "u00", 3);
        dst[3] = kHexLower[c >> 4];
        dst[4] = kHexLower[c & 0xF];
        dst += 5;
      }
    } else {
      *dst++ = static_cast<char>(c);
    }
    ++p;
  }
  return dst;
}

// Appends `s` as a quoted JSON string; false (and nothing written) when it is not well-formed UTF-8.
// Written into the room `out` already has when that is enough (the writers reserve the whole
// text's length first), else into exactly as much more as the escaped text takes.
bool append_string(std::string& out, std::string_view s) {
  const std::size_t at = out.size();
  bool written = false;
  auto attempt = [&](std::size_t room) {
    out.resize_and_overwrite(at + room, [&](char* data, std::size_t size) {
      char* dst = data + at;
      *dst++ = '"';
      const auto last = write_escaped(dst, data + size, s);
      if (!last) return at;
      written = true;
      **last = '"';
      return static_cast<std::size_t>(*last + 1 - data);
    });
  };
  // Room for the quotes and for what the last word may store past the end.
  constexpr std::size_t kSlack = 2 + kJsonStringSlack;
  if (out.capacity() - at >= s.size() + kSlack) attempt(out.capacity() - at);
  if (written) return true;
  const auto length = escaped_length(s);
  if (!length) return false;
  attempt(*length + kSlack);
  return written;
}

// At least the length of the text `write` gives for `root`, so that the text is built in one
// allocation. Exact for strings, generous for numbers.
template <class J>
std::size_t length_bound(const J& root, std::size_t step) {
  auto string_bound = [](const typename J::string_t& s) { return json_string_length(s); };
  std::size_t total = 32;
  struct Pending {
    const J* value;
    std::size_t level;
  };
  std::vector<Pending> pending{{&root, 0}};
  while (!pending.empty()) {
    const auto [value, level] = pending.back();
    pending.pop_back();
    switch (value->type()) {
      case J::value_t::object:
      case J::value_t::array: {
        // Brackets, a separator and a line start per member, the closing line start.
        const std::size_t line = step ? 1 + (level + 1) * step : 0;
        total += 2 + (value->size() + 1) * (1 + line);
        const bool object = value->is_object();
        for (auto it = value->cbegin(); it != value->cend(); ++it) {
          if (object) total += string_bound(it.key()) + 2;
          pending.push_back(Pending{&*it, level + 1});
        }
        break;
      }
      case J::value_t::string:
        total += string_bound(value->template get_ref<const typename J::string_t&>());
        break;
      case J::value_t::binary:
        total += 64 + value->get_binary().size() * 4;
        break;
      default:
        total += 32;
        break;
    }
  }
  return total;
}

// The library's writer recurses once per level; this walk keeps its own stack of open arrays and
// objects and hands only scalars to the library's serializer, so the text is byte for byte the
// library's (`dump`) at any depth.
template <class J>
void write(const J& root, int indent, std::string& out) {
  const bool pretty = indent >= 0;
  const auto step = static_cast<std::size_t>(pretty ? indent : 0);
  out.reserve(out.size() + length_bound(root, step));
  nlohmann::detail::serializer<J> scalars(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                          J::error_handler_t::replace);
  auto new_line = [&](std::size_t level) {
    if (!pretty) return;
    out += '\n';
    out.append(level * step, ' ');
  };
  // One string value reused for every key, so that writing a key allocates nothing.
  J key_text = typename J::string_t();
  auto write_key = [&](const typename J::string_t& key) {
    if (!append_string(out, key)) {
      key_text.template get_ref<typename J::string_t&>() = key;
      scalars.dump(key_text, false, false, 0);
    }
    out += pretty ? ": " : ":";
  };

  struct Open {
    const J* container;
    typename J::const_iterator next;
  };
  std::vector<Open> open;
  const J* value = &root;
  while (true) {
    // Write `value`: a scalar whole, a container only its opening.
    if (value->is_structured() && !value->empty()) {
      const bool object = value->is_object();
      out += object ? '{' : '[';
      open.push_back(Open{value, value->cbegin()});
      new_line(open.size());
      if (object) write_key(open.back().next.key());
      value = &*open.back().next;
      ++open.back().next;
      continue;
    }
    if (value->is_structured()) {
      out += value->is_object() ? "{}" : "[]";
    } else if (!value->is_string() ||
               !append_string(out, value->template get_ref<const typename J::string_t&>())) {
      scalars.dump(*value, pretty, false, static_cast<unsigned int>(step), 0);
    }
    // Close what is complete, then move to the next element of the innermost open container.
    while (!open.empty() && open.back().next == open.back().container->cend()) {
      const bool object = open.back().container->is_object();
      open.pop_back();
      new_line(open.size());
      out += object ? '}' : ']';
    }
    if (open.empty()) break;
    out += ',';
    new_line(open.size());
    Open& top = open.back();
    if (top.container->is_object()) write_key(top.next.key());
    value = &*top.next;
    ++top.next;
  }
}

template <class J>
std::string write(const J& root, int indent) {
  std::string out;
  write(root, indent, out);
  return out;
}

}  // namespace

std::expected<nlohmann::json, std::string> read_json(std::string_view text, std::size_t max_depth) {
  nlohmann::json root;
  BoundedDom dom(root, max_depth);
  if (!nlohmann::json::sax_parse(text, &dom) || root.is_discarded()) {
    return std::unexpected(dom.error.empty() ? std::string("invalid JSON") : dom.error);
  }
  return root;
}

std::string json_compact(const nlohmann::ordered_json& value) { return write(value, -1); }
template <class J>
  requires std::same_as<J, nlohmann::json>
std::string json_compact(const J& value) {
  return write(value, -1);
}
template std::string json_compact<nlohmann::json>(const nlohmann::json&);
std::string json_pretty(const nlohmann::ordered_json& value) { return write(value, 2); }
void append_json_compact(std::string& out, const nlohmann::ordered_json& value) { write(value, -1, out); }

void append_json_string(std::string& out, std::string_view s) {
  if (append_string(out, s)) return;
  // Not well-formed: the library writes it, so its replacement characters are the writers' own.
  const nlohmann::ordered_json value = std::string(s);
  nlohmann::detail::serializer<nlohmann::ordered_json> library(
      nlohmann::detail::output_adapter<char, std::string>(out), ' ', nlohmann::ordered_json::error_handler_t::replace);
  library.dump(value, false, false, 0);
}

std::size_t json_string_room(std::string_view s) {
  constexpr std::size_t kMeasured = 64 * 1024;
  return s.size() <= kMeasured ? json_string_length(s) : 2 * s.size() + 2;
}

std::size_t json_string_length(std::string_view s) {
  // A string that is not well-formed: each byte may become a replacement character.
  return escaped_length(s).value_or(s.size() * 6) + 2;
}

}  // namespace korvane::text
