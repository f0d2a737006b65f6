#include "text/json_nodes.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "text/ascii.hpp"
#include "text/json.hpp"
#include "text/utf8.hpp"

// Command arguments arrive as small JSON texts, and the library's lexer and SAX machinery cost far
// more per byte than the nodes they end in. This reader makes one pass over the bytes, copies the
// plain runs of a string whole and gives each node list exactly its room. It never has to be
// right about a text it refuses: the reference reader then reads it, messages and all.
namespace korvane::text {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHigh = 0x8080808080808080ull;
constexpr bool kWords = std::endian::native == std::endian::little;

std::uint64_t load_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Marks (the high bit) a byte of `w` that ends a plain run of a string: a quote, a backslash, a
// control byte or one of a multibyte sequence. Only the lowest mark is sure, as a borrow may mark
// bytes above a real one; the lowest is all that is used.
std::uint64_t run_stops(std::uint64_t w) {
  auto zero_bytes = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  return ((w - kOnes * 0x20) | zero_bytes(w ^ (kOnes * '"')) | zero_bytes(w ^ (kOnes * '\\')) | w) & kHigh;
}

constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

unsigned char byte_at(const char* p) { return static_cast<unsigned char>(*p); }

// The length of the well-formed UTF-8 sequence at `p` (a byte of 0x80 or above), 0 when it is not
// one: no overlong forms, no encoded surrogates, nothing above U+10FFFF.
std::size_t sequence_length(const char* p, const char* end) {
  const auto left = static_cast<std::size_t>(end - p);
  const unsigned char c = byte_at(p);
  auto tail = [&](std::size_t i) { return i < left && (byte_at(p + i) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return tail(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 2) return 0;
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return byte_at(p + 1) >= lo && byte_at(p + 1) <= hi && tail(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 2) return 0;
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return byte_at(p + 1) >= lo && byte_at(p + 1) <= hi && tail(2) && tail(3) ? 4 : 0;
  }
  return 0;
}

// The library puts the current locale's decimal point in place of a fraction's point before
// converting it, so under a locale with another point the text it keeps is not the one written.
bool locale_point_is_dot() {
  const std::lconv* conv = std::localeconv();
  return conv->decimal_point == nullptr || conv->decimal_point[0] == '.';
}

std::shared_ptr<Node> make_node(Node::Kind kind) {
  auto node = std::make_shared<Node>();
  node->kind = kind;
  node->style = Node::Style::Json;
  return node;
}

// Whether the members are already in strictly ascending key order, as settling would leave them.
bool settled(const std::vector<std::pair<NodePtr, NodePtr>>& entries) {
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (!(entries[i - 1].first->text < entries[i].first->text)) return false;
  }
  return true;
}

// Each reading function returns false to stop: with `error_` set for the refusal of a repeated key
// (which the reference reader would give at the same point), else because the text is left to it.
class NodeReader {
 public:
  NodeReader(std::string_view text, JsonOptions options)
      : p_(text.data()), end_(text.data() + text.size()), options_(options) {}
  NodeReader(const NodeReader&) = delete;
  NodeReader& operator=(const NodeReader&) = delete;
  ~NodeReader() {
    // What a refused text left behind goes now; the room stays for the next text, unless a huge
    // document made it huge.
    items_.clear();
    entries_.clear();
    if (items_.capacity() > kKeptRoom) std::vector<NodePtr>().swap(items_);
    if (entries_.capacity() > kKeptRoom) std::vector<std::pair<NodePtr, NodePtr>>().swap(entries_);
  }

  std::optional<std::expected<NodePtr, std::string>> read() {
    NodePtr root;
    skip_space();
    if (!value(root, 0)) {
      if (!error_.empty()) return std::unexpected(std::move(error_));
      return std::nullopt;
    }
    skip_space();
    if (p_ != end_) return std::nullopt;
    return root;
  }

 private:
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // `open`: how many arrays and objects enclose the value.
  bool value(NodePtr& out, std::size_t open) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': ++p_; return object(out, open);
      case '[': ++p_; return array(out, open);
      case '"': {
        ++p_;
        auto node = make_node(Node::Kind::String);
        if (!string(node->text)) return false;
        out = std::move(node);
        return true;
      }
      case 't': return literal(out, "true", Node::Kind::Bool, true);
      case 'f': return literal(out, "false", Node::Kind::Bool, false);
      case 'n': return literal(out, "null", Node::Kind::Null, false);
      case '-':
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        return number(out);
      default: return false;
    }
  }

  bool literal(NodePtr& out, std::string_view word, Node::Kind kind, bool boolean) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    auto node = make_node(kind);
    if (kind == Node::Kind::Bool) {
      node->boolean = boolean;
      node->text = word;
    }
    out = std::move(node);
    return true;
  }

  bool array(NodePtr& out, std::size_t open) {
    // The reference reader refuses the array past the limit; left to it, so is its message.
    if (open >= kMaxJsonDepth) return false;
    auto node = make_node(Node::Kind::Seq);
    skip_space();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      out = std::move(node);
      return true;
    }
    const std::size_t base = items_.size();
    for (;;) {
      NodePtr item;
      if (!value(item, open + 1)) return false;
      items_.push_back(std::move(item));
      skip_space();
      if (p_ == end_) return false;
      const char c = *p_++;
      if (c == ']') break;
      if (c != ',') return false;
      skip_space();
    }
    node->items.assign(std::make_move_iterator(items_.begin() + static_cast<std::ptrdiff_t>(base)),
                       std::make_move_iterator(items_.end()));
    items_.resize(base);
    out = std::move(node);
    return true;
  }

  bool object(NodePtr& out, std::size_t open) {
    if (open >= kMaxJsonDepth) return false;
    auto node = make_node(Node::Kind::Map);
    skip_space();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      out = std::move(node);
      return true;
    }
    const std::size_t base = entries_.size();
    for (;;) {
      if (p_ == end_ || *p_ != '"') return false;
      ++p_;
      auto key = make_node(Node::Kind::String);
      if (!string(key->text)) return false;
      skip_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skip_space();
      NodePtr member;
      if (!value(member, open + 1)) return false;
      entries_.emplace_back(std::move(key), std::move(member));
      skip_space();
      if (p_ == end_) return false;
      const char c = *p_++;
      if (c == '}') break;
      if (c != ',') return false;
      skip_space();
    }
    node->entries.assign(std::make_move_iterator(entries_.begin() + static_cast<std::ptrdiff_t>(base)),
                         std::make_move_iterator(entries_.end()));
    entries_.resize(base);
    // Most objects come from writers that sort their keys: those are settled as they stand.
    if (!settled(node->entries)) {
      if (auto repeated = settle_object(*node); repeated && options_.duplicate_key_is_error) {
        error_ = "duplicate key `" + *repeated + "`";
        return false;
      }
    }
    out = std::move(node);
    return true;
  }

  bool number(NodePtr& out) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_) return false;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    if (*p_ == '0') {
      ++p_;
    } else if (ascii_is_digit(*p_)) {
      do {
        overflow |= __builtin_mul_overflow(magnitude, 10u, &magnitude);
        overflow |= __builtin_add_overflow(magnitude, static_cast<unsigned>(*p_ - '0'), &magnitude);
        ++p_;
      } while (p_ != end_ && ascii_is_digit(*p_));
    } else {
      return false;
    }
    bool fraction = false, exponent = false;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !ascii_is_digit(*p_)) return false;
      while (p_ != end_ && ascii_is_digit(*p_)) ++p_;
      fraction = true;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !ascii_is_digit(*p_)) return false;
      while (p_ != end_ && ascii_is_digit(*p_)) ++p_;
      exponent = true;
    }
    const std::string_view written(start, static_cast<std::size_t>(p_ - start));
    constexpr auto kIntMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!fraction && !exponent && !overflow) {
      // Without leading zeros or a plus the written digits are the value's own decimal text,
      // which is the node's text, except for "-0".
      if (!negative) {
        auto node = make_node(magnitude <= kIntMax ? Node::Kind::Int : Node::Kind::UInt);
        if (magnitude <= kIntMax) node->int_value = static_cast<std::int64_t>(magnitude);
        else node->uint_value = magnitude;
        node->text = written;
        out = std::move(node);
        return true;
      }
      if (magnitude <= kIntMax + 1) {
        auto node = make_node(Node::Kind::Int);
        node->int_value = static_cast<std::int64_t>(0 - magnitude);
        if (magnitude == 0) node->text = "0";
        else node->text = written;
        out = std::move(node);
        return true;
      }
    }
    // A fraction, an exponent, or an integer beyond 64 bits: a double, as the reference reads it.
    if (fraction && !locale_point_is_dot()) return false;
    double value = 0;
    const auto [end, ec] = std::from_chars(start, p_, value);
    // Out of range (an infinity, which the reference refuses, or an underflow): left to it.
    if (ec != std::errc() || end != p_ || !std::isfinite(value)) return false;
    auto node = make_node(Node::Kind::Float);
    node->float_value = value;
    node->text = written;
    out = std::move(node);
    return true;
  }

  // Reads the rest of a string after its opening quote into `out`.
  bool string(std::string& out) {
    const char* run = p_;
    for (;;) {
      if constexpr (kWords) {
        while (end_ - p_ >= 8) {
          if (const std::uint64_t stops = run_stops(load_word(p_))) {
            p_ += std::countr_zero(stops) / 8;
            break;
          }
          p_ += 8;
        }
      }
      while (p_ != end_ && kPlain[byte_at(p_)]) ++p_;
      if (p_ == end_) return false;
      const unsigned char c = byte_at(p_);
      if (c == '"') {
        out.append(run, static_cast<std::size_t>(p_ - run));
        ++p_;
        return true;
      }
      if (c == '\\') {
        out.append(run, static_cast<std::size_t>(p_ - run));
        if (!escape(out)) return false;
        run = p_;
        continue;
      }
      if (c < 0x80) return false;  // a control byte
      const std::size_t length = sequence_length(p_, end_);
      if (length == 0) return false;
      p_ += length;
    }
  }

  // Four hex digits, or -1.
  int hex4() {
    if (end_ - p_ < 4) return -1;
    int cp = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = ascii_hex_value(*p_++);
      if (digit < 0) return -1;
      cp = cp * 16 + digit;
    }
    return cp;
  }

  // Reads the escape at the backslash at `p_`.
  bool escape(std::string& out) {
    if (end_ - p_ < 2) return false;
    const char e = p_[1];
    p_ += 2;
    switch (e) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    int cp = hex4();
    if (cp < 0) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // Only a whole pair stands for a character.
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      const int low = hex4();
      if (low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    text::append_utf8(out, static_cast<char32_t>(cp));
    return true;
  }

  const char* p_;
  const char* end_;
  JsonOptions options_;
  std::string error_;
  // The members read so far of every open array and object, innermost last: each list is moved
  // out whole when its container closes, so it is allocated once at its final size. The room is
  // the thread's own and outlives the reader, so that a small text allocates nothing but its tree.
  static constexpr std::size_t kKeptRoom = 4096;
  static thread_local std::vector<NodePtr> items_;
  static thread_local std::vector<std::pair<NodePtr, NodePtr>> entries_;
};

thread_local std::vector<NodePtr> NodeReader::items_;
thread_local std::vector<std::pair<NodePtr, NodePtr>> NodeReader::entries_;

}  // namespace

std::optional<std::expected<NodePtr, std::string>> read_json_nodes(std::string_view json, JsonOptions options) {
  return NodeReader(json, options).read();
}

}  // namespace korvane::text
