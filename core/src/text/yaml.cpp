#include "text/yaml.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <unordered_set>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include "text/utf8.hpp"

namespace korvane::text {

// ---------------------------------------------------------------- typing of plain scalars

namespace {

bool is_null_word(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

bool all_digits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    if (d >= base) return false;
  }
  return true;
}

// Integer forms: [-+]?[0-9]+ without a leading zero (0 itself excepted), [-+]?0x.., 0o.., 0b...
// Returns false when the text is no integer; `overflow` when it is one outside 64 bits.
bool parse_int(std::string_view s, bool& negative, std::uint64_t& magnitude, bool& overflow) {
  negative = false;
  overflow = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
    base = s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2;
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '0') {
    return false;
  }
  if (!all_digits(s, base)) return false;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (ec == std::errc::result_out_of_range) {
    overflow = true;
    return true;
  }
  return ec == std::errc() && ptr == s.data() + s.size();
}

bool is_float_text(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::string_view rest = s.substr(i);
  if (rest == ".inf" || rest == ".Inf" || rest == ".INF") return true;
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return true;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

double float_of(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (body == ".nan" || body == ".NaN" || body == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  return std::strtod(std::string(s).c_str(), nullptr);
}

// Gives `node` the type its text has as a plain scalar.
void type_plain(Node& node) {
  const std::string& s = node.text;
  node.kind = plain_scalar_kind(s);
  switch (node.kind) {
    case Node::Kind::Bool: node.boolean = s[0] == 't' || s[0] == 'T'; break;
    case Node::Kind::Int:
    case Node::Kind::UInt: {
      bool negative, overflow;
      std::uint64_t magnitude = 0;
      parse_int(s, negative, magnitude, overflow);
      if (negative) node.int_value = magnitude == 0 ? 0 : static_cast<std::int64_t>(0 - magnitude);
      else if (node.kind == Node::Kind::UInt) node.uint_value = magnitude;
      else node.int_value = static_cast<std::int64_t>(magnitude);
      break;
    }
    case Node::Kind::Float: node.float_value = float_of(s); break;
    default: break;
  }
}

}  // namespace

Node::Kind plain_scalar_kind(std::string_view s) {
  if (is_null_word(s)) return Node::Kind::Null;
  if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE") {
    return Node::Kind::Bool;
  }
  bool negative, overflow;
  std::uint64_t magnitude = 0;
  if (parse_int(s, negative, magnitude, overflow)) {
    const bool decimal = s.find_first_of("xob") == std::string_view::npos;
    if (overflow) return decimal ? Node::Kind::Float : Node::Kind::String;
    if (negative) {
      return magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                 ? Node::Kind::Int
                 : (decimal ? Node::Kind::Float : Node::Kind::String);
    }
    return magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? Node::Kind::Int
                                                                                             : Node::Kind::UInt;
  }
  // A decimal with a leading zero (0200) is neither an integer nor a float: it stays text.
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.size() > 1 && digits[0] == '0' && all_digits(digits, 10)) return Node::Kind::String;
  if (is_float_text(s)) return Node::Kind::Float;
  return Node::Kind::String;
}

// ---------------------------------------------------------------- reader

namespace {

struct Abort {
  YamlError error;
};

constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// yaml-cpp writes the escapes \N and \_ as the single bytes 0x85 and 0xA0, and an escaped
// surrogate as its three bytes; scalars are made valid UTF-8 again here.
std::string repaired_utf8(const std::string& value) {
  if (is_valid_utf8(value)) return value;
  std::string out;
  std::size_t i = 0;
  while (i < value.size()) {
    std::size_t j = i + 1;
    while (j <= value.size() && j - i <= 4 && !is_valid_utf8(std::string_view(value).substr(i, j - i))) ++j;
    if (j <= value.size() && j - i <= 4) {
      out.append(value, i, j - i);
      i = j;
      continue;
    }
    const auto b = static_cast<unsigned char>(value[i]);
    if (b == 0x85 || b == 0xA0) {
      out += '\xC2';
      out += static_cast<char>(b);
    } else {
      out += "\xEF\xBF\xBD";
    }
    ++i;
  }
  return out;
}

class Builder : public YAML::EventHandler {
 public:
  explicit Builder(std::string_view source) : source_(source) {}

  NodePtr root;
  bool started = false;

  void OnDocumentStart(const YAML::Mark&) override { started = true; }
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto node = std::make_shared<Node>();
    node->kind = Node::Kind::Null;
    node->mark = to_mark(mark);
    // yaml-cpp reports an empty node and a plain null the same way; the text tells them apart.
    const std::string_view word = null_word_at(mark.pos, expecting_key());
    if (word.empty()) {
      node->style = Node::Style::Empty;
    } else {
      node->style = Node::Style::Plain;
      node->text = std::string(word);
    }
    finish(std::move(node), anchor);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (anchor >= anchors_.size() || !anchors_[anchor].node) {
      throw Abort{{"unknown anchor", to_mark(mark)}};
    }
    const Anchored& target = anchors_[anchor];
    expanded_ += target.size;
    if (expanded_ > kMaxAliasExpansion) throw Abort{{"repetition limit exceeded", to_mark(mark)}};
    add(target.node, target.size);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    auto node = std::make_shared<Node>();
    node->mark = to_mark(mark);
    node->text = repaired_utf8(value);
    if (tag == "?") {
      node->style = Node::Style::Plain;
      type_plain(*node);
    } else if (tag == "!") {
      node->style = Node::Style::Quoted;
      node->kind = Node::Kind::String;
    } else if (tag.starts_with(kCoreTag)) {
      const std::string_view name = std::string_view(tag).substr(kCoreTag.size());
      if (name == "str") {
        node->style = Node::Style::Quoted;
        node->kind = Node::Kind::String;
      } else {
        node->style = Node::Style::Plain;
        type_plain(*node);
        const bool ok = (name == "null" && node->kind == Node::Kind::Null) ||
                        (name == "bool" && node->kind == Node::Kind::Bool) ||
                        (name == "int" && (node->kind == Node::Kind::Int || node->kind == Node::Kind::UInt)) ||
                        (name == "float" && node->kind == Node::Kind::Float);
        if (name == "float" && (node->kind == Node::Kind::Int || node->kind == Node::Kind::UInt)) {
          node->kind = Node::Kind::Float;
          node->float_value = float_of(value);
        } else if (!ok) {
          throw Abort{{"invalid value for tag " + tag + ": " + value, node->mark}};
        }
      }
    } else {
      node->style = Node::Style::Plain;
      type_plain(*node);
      node->tag = tag;
    }
    finish(std::move(node), anchor);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(Node::Kind::Seq, mark, tag, anchor);
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(Node::Kind::Map, mark, tag, anchor);
  }
  void OnMapEnd() override { close(); }

 private:
  struct Frame {
    std::shared_ptr<Node> node;
    YAML::anchor_t anchor;
    std::size_t size = 1;
    NodePtr pending_key;
  };
  struct Anchored {
    NodePtr node;
    std::size_t size = 0;
  };

  static Mark to_mark(const YAML::Mark& m) { return Mark{m.line + 1, m.column + 1}; }

  bool expecting_key() const {
    return !stack_.empty() && stack_.back().node->kind == Node::Kind::Map && !stack_.back().pending_key;
  }

  // The null word written at `pos`, or empty when the node at `pos` is an empty value (yaml-cpp
  // then points at the next token, which may itself be a key spelled like a null).
  std::string_view null_word_at(int pos, bool key) const {
    if (pos < 0 || static_cast<std::size_t>(pos) >= source_.size()) return {};
    const std::string_view rest = source_.substr(static_cast<std::size_t>(pos));
    for (std::string_view word : {"~", "null", "Null", "NULL"}) {
      if (!rest.starts_with(word)) continue;
      const std::string_view after = rest.substr(word.size());
      const char next = after.empty() ? '\n' : after[0];
      if (next != ' ' && next != '\t' && next != '\r' && next != '\n' && next != ',' && next != ']' &&
          next != '}' && next != ':' && next != '#') {
        return {};
      }
      if (key) return word;
      std::size_t i = 0;
      while (i < after.size() && (after[i] == ' ' || after[i] == '\t')) ++i;
      if (i < after.size() && after[i] == ':' &&
          (i + 1 == after.size() || after[i + 1] == ' ' || after[i + 1] == '\n' || after[i + 1] == '\r' ||
           after[i + 1] == '\t')) {
        return {};
      }
      return word;
    }
    return {};
  }

  void open(Node::Kind kind, const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor) {
    auto node = std::make_shared<Node>();
    node->kind = kind;
    node->style = Node::Style::Plain;
    node->mark = to_mark(mark);
    if (tag != "?" && tag != "!" && !tag.starts_with(kCoreTag)) node->tag = tag;
    if (static_cast<int>(stack_.size()) >= kMaxYamlDepth) {
      throw Abort{{"recursion limit exceeded", node->mark}};
    }
    reserve_anchor(anchor);
    stack_.push_back(Frame{std::move(node), anchor, 1, nullptr});
  }

  void close() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    if (frame.anchor != 0) anchors_[frame.anchor] = Anchored{frame.node, frame.size};
    add(frame.node, frame.size);
  }

  void reserve_anchor(YAML::anchor_t anchor) {
    if (anchor == 0) return;
    if (anchors_.size() <= anchor) anchors_.resize(anchor + 1);
    anchors_[anchor] = Anchored{};
  }

  void finish(std::shared_ptr<Node> node, YAML::anchor_t anchor) {
    if (anchor != 0) {
      reserve_anchor(anchor);
      anchors_[anchor] = Anchored{node, 1};
    }
    add(std::move(node), 1);
  }

  void add(NodePtr node, std::size_t size) {
    if (stack_.empty()) {
      root = std::move(node);
      return;
    }
    Frame& top = stack_.back();
    top.size += size;
    if (top.node->kind == Node::Kind::Seq) {
      top.node->items.push_back(std::move(node));
    } else if (!top.pending_key) {
      top.pending_key = std::move(node);
    } else {
      top.node->entries.emplace_back(std::move(top.pending_key), std::move(node));
      top.pending_key = nullptr;
    }
  }

  std::string_view source_;
  std::vector<Frame> stack_;
  std::vector<Anchored> anchors_{1};
  std::size_t expanded_ = 0;
};

class SecondDocument : public Builder {
 public:
  using Builder::Builder;
  void OnDocumentStart(const YAML::Mark& mark) override {
    throw Abort{{"deserializing from YAML containing more than one document is not supported",
                 Mark{mark.line + 1, mark.column + 1}}};
  }
};

}  // namespace

YamlRead read_yaml(std::string_view text) {
  YamlRead out;
  try {
    // yaml-cpp guesses UTF-16/32 from NUL bytes at the start; a leading byte-order mark makes it
    // read the text as the UTF-8 it is.
    if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
    const std::string source = std::string(kUtf8Bom) + std::string(text);
    std::istringstream in{source};
    YAML::Parser parser(in);
    Builder builder(text);  // marks count from after the byte-order mark
    if (!parser.HandleNextDocument(builder)) return out;
    SecondDocument second(text);
    parser.HandleNextDocument(second);
    out.root = std::move(builder.root);
    if (out.root && out.root->style == Node::Style::Empty) {
      // A document without content has no position of its own (yaml-cpp points past it).
      out.root = nullptr;
    }
    if (!out.root) {
      auto empty = std::make_shared<Node>();
      empty->style = Node::Style::Empty;
      out.root = std::move(empty);
    }
  } catch (const Abort& abort) {
    out.error = abort.error;
  } catch (const YAML::Exception& e) {
    Mark mark;
    if (e.mark.line >= 0) mark = Mark{e.mark.line + 1, e.mark.column + 1};
    out.error = YamlError{e.msg, mark};
  } catch (const std::exception& e) {
    out.error = YamlError{e.what(), {}};
  }
  return out;
}

// ---------------------------------------------------------------- structured values

namespace {

std::optional<std::string> canonical_key(const Value& key) {
  switch (key.kind) {
    case Value::Kind::Null: return std::string("n");
    case Value::Kind::Bool: return std::string(key.boolean ? "t" : "f");
    case Value::Kind::Int: return "i" + std::to_string(key.int_value);
    case Value::Kind::UInt: return "u" + std::to_string(key.uint_value);
    case Value::Kind::String: return "s" + key.text;
    default: return std::nullopt;  // floats (NaN), collections and tagged keys: compared in full
  }
}

}  // namespace

std::string duplicate_entry_message(const Node& key) {
  if (key.kind == Node::Kind::String) {
    std::string quoted = "\"";
    for (char c : key.text) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    return "duplicate entry with key " + quoted + "\"";
  }
  return "duplicate entry with key " + (key.text.empty() ? std::string("null") : key.text);
}

const Node* node_to_value(const Node& node, Value& out) {
  Value v;
  switch (node.kind) {
    case Node::Kind::Null: break;
    case Node::Kind::Bool: v = Value::of_bool(node.boolean); break;
    case Node::Kind::Int: v = Value::of_int(node.int_value); break;
    case Node::Kind::UInt: v = Value::of_uint(node.uint_value); break;
    case Node::Kind::Float: v = Value::of_float(node.float_value); break;
    case Node::Kind::String: v = Value::of_string(node.text); break;
    case Node::Kind::Seq:
      v = Value::seq();
      v.items.reserve(node.items.size());
      for (const auto& item : node.items) {
        Value element;
        if (const Node* bad = node_to_value(*item, element)) return bad;
        v.items.push_back(std::move(element));
      }
      break;
    case Node::Kind::Map: {
      v = Value::map();
      v.entries.reserve(node.entries.size());
      // Scalar keys are compared through a canonical text, so a large mapping stays linear.
      std::unordered_set<std::string> scalar_keys;
      std::vector<std::size_t> other_keys;
      for (const auto& [k, val] : node.entries) {
        ValueEntry entry;
        if (const Node* bad = node_to_value(*k, entry.key)) return bad;
        if (auto canonical = canonical_key(entry.key)) {
          if (!scalar_keys.insert(std::move(*canonical)).second) return k.get();
        } else {
          for (std::size_t i : other_keys) {
            if (v.entries[i].key == entry.key) return k.get();
          }
          other_keys.push_back(v.entries.size());
        }
        if (const Node* bad = node_to_value(*val, entry.value)) return bad;
        v.entries.push_back(std::move(entry));
      }
      break;
    }
  }
  if (!node.tag.empty()) v = Value::tagged(node.tag, std::move(v));
  out = std::move(v);
  return nullptr;
}

// ---------------------------------------------------------------- writer

namespace {

// Decodes one UTF-8 sequence of valid text at `i`; returns the code point and advances `i`.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

// Characters that must be escaped wherever they stand (YAML's printable set, minus the
// characters that YAML 1.1 readers take for line breaks, and the byte-order mark).
bool needs_escape(char32_t cp) {
  if (cp == '\t' || cp == '\n') return false;
  if (cp < 0x20 || cp == 0x7F) return true;
  if (cp >= 0x80 && cp <= 0x9F) return true;
  if (cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return true;
  if (cp >= 0xD800 && cp <= 0xDFFF) return true;
  if (cp == 0xFFFE || cp == 0xFFFF) return true;
  return false;
}

bool has_escaped_chars(std::string_view s, bool tab_too) {
  for (std::size_t i = 0; i < s.size();) {
    const char32_t cp = next_code_point(s, i);
    if (needs_escape(cp) || (tab_too && cp == '\t')) return true;
  }
  return false;
}

bool is_yaml11_bool(std::string_view s) {
  for (std::string_view w : {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "on", "On", "ON", "off",
                             "Off", "OFF"}) {
    if (s == w) return true;
  }
  return false;
}

// Texts that some YAML reader would take for a number (octal 0200, 1_000, 1:30, 0x_1, …).
bool looks_numeric(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s.empty() || !((s[0] >= '0' && s[0] <= '9') || s[0] == '.')) return false;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '_' ||
                    c == '.' || c == ':' || c == '+' || c == '-' || c == 'x' || c == 'X' || c == 'o' || c == 'O';
    if (!ok) return false;
  }
  return true;
}

bool plain_ok(std::string_view s) {
  if (s.empty()) return false;
  if (plain_scalar_kind(s) != Node::Kind::String || is_yaml11_bool(s) || looks_numeric(s)) return false;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s[0]) != std::string_view::npos) return false;
  if (s.front() == ' ' || s.back() == ' ' || s.back() == ':') return false;
  if (s.starts_with("---") || s.starts_with("...")) return false;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
  if (s.find_first_of(",[]{}\n\r\t") != std::string_view::npos) return false;
  return !has_escaped_chars(s, true);
}

void append_hex(std::string& out, char prefix, unsigned value, int digits) {
  static const char* hex = "0123456789ABCDEF";
  out += '\\';
  out += prefix;
  for (int k = digits - 1; k >= 0; --k) out += hex[(value >> (4 * k)) & 0xF];
}

std::string double_quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    const char32_t cp = next_code_point(s, i);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (needs_escape(cp)) {
      if (cp < 0x100) append_hex(out, 'x', static_cast<unsigned>(cp), 2);
      else append_hex(out, 'u', static_cast<unsigned>(cp), 4);
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

std::string quoted_text(std::string_view s) {
  if (plain_ok(s)) return std::string(s);
  if (s.find('\n') == std::string_view::npos && !has_escaped_chars(s, true)) {
    std::string out = "'";
    for (char c : s) {
      if (c == '\'') out += '\'';
      out += c;
    }
    out += '\'';
    return out;
  }
  return double_quoted(s);
}

// A text with a line feed goes into a literal block unless a block cannot carry it exactly.
bool block_ok(std::string_view s) {
  if (s.find('\n') == std::string_view::npos) return false;
  if (s.find_first_not_of('\n') == std::string_view::npos) return false;
  if (s.find('\r') != std::string_view::npos) return false;
  return !has_escaped_chars(s, false);
}

std::string format_float(double f) {
  if (std::isnan(f)) return ".nan";
  if (std::isinf(f)) return f < 0 ? "-.inf" : ".inf";
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, f);
  std::string out(buf, ec == std::errc() ? ptr : buf);
  if (out.find_first_of(".eE") == std::string::npos) out += ".0";
  return out;
}

std::string tag_text(const std::string& tag) {
  if (tag.starts_with(kCoreTag)) return "!!" + tag.substr(kCoreTag.size());
  if (tag.starts_with("!")) return tag;
  return "!<" + tag + ">";
}

class Writer {
 public:
  std::string out;

  void root(const Value& v) {
    if (v.kind == Value::Kind::Map && !v.entries.empty()) {
      entries(v, 0, false);
    } else if (v.kind == Value::Kind::Seq && !v.items.empty()) {
      items(v, 0, false);
    } else if (v.kind == Value::Kind::Tagged) {
      out += tag_text(v.text);
      const Value& inner = v.items.empty() ? Value{} : v.items[0];
      if (is_block_collection(inner)) {
        out += '\n';
        if (inner.kind == Value::Kind::Map) entries(inner, 0, false);
        else items(inner, 0, false);
      } else {
        out += ' ';
        out += scalar(inner);
        out += '\n';
      }
    } else {
      out += scalar(v);
      out += '\n';
    }
  }

 private:
  static bool is_block_collection(const Value& v) {
    return (v.kind == Value::Kind::Map && !v.entries.empty()) || (v.kind == Value::Kind::Seq && !v.items.empty());
  }

  void indent(int n) { out.append(static_cast<std::size_t>(n), ' '); }

  static std::string text_of(const std::string& s) { return is_valid_utf8(s) ? s : lossy_utf8(s); }

  std::string scalar(const Value& v) {
    switch (v.kind) {
      case Value::Kind::Null: return "null";
      case Value::Kind::Bool: return v.boolean ? "true" : "false";
      case Value::Kind::Int: return std::to_string(v.int_value);
      case Value::Kind::UInt: return std::to_string(v.uint_value);
      case Value::Kind::Float: return format_float(v.float_value);
      case Value::Kind::String: return quoted_text(text_of(v.text));
      case Value::Kind::Map: return "{}";
      case Value::Kind::Seq: return "[]";
      case Value::Kind::Tagged: return tag_text(v.text) + " " + (v.items.empty() ? "null" : scalar(v.items[0]));
    }
    return "null";
  }

  // Writes `v` after "key:" (n: the key's column) or after "-" / "?" (n: the indicator's column).
  void after(const Value& v, int n, bool item) {
    const Value* x = &v;
    bool tagged = false;
    if (v.kind == Value::Kind::Tagged && !v.items.empty() && is_block_collection(v.items[0])) {
      out += ' ';
      out += tag_text(v.text);
      x = &v.items[0];
      tagged = true;
    }
    if (x->kind == Value::Kind::Map && !x->entries.empty()) {
      if (item && !tagged) {
        out += ' ';
        entries(*x, n + 2, true);
      } else {
        out += '\n';
        entries(*x, n + 2, false);
      }
    } else if (x->kind == Value::Kind::Seq && !x->items.empty()) {
      if (item && !tagged) {
        out += ' ';
        items(*x, n + 2, true);
      } else {
        out += '\n';
        items(*x, item || tagged ? n + 2 : n, false);
      }
    } else if (x->kind == Value::Kind::String && block_ok(text_of(x->text))) {
      block(text_of(x->text), n + 2);
    } else {
      out += ' ';
      out += scalar(*x);
      out += '\n';
    }
  }

  void block(const std::string& s, int content_indent) {
    std::size_t end = s.size();
    while (end > 0 && s[end - 1] == '\n') --end;
    const std::size_t trailing = s.size() - end;
    out += " |";
    if (s[0] == ' ' || s[0] == '\n') out += '2';
    out += trailing == 0 ? "-" : trailing == 1 ? "" : "+";
    out += '\n';
    // Strip and clip write the content lines; keep writes the trailing line feeds as empty lines.
    std::string_view body = std::string_view(s).substr(0, trailing > 1 ? s.size() - 1 : end);
    std::size_t pos = 0;
    while (true) {
      const std::size_t nl = body.find('\n', pos);
      const std::string_view line = body.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
      if (!line.empty()) {
        indent(content_indent);
        out.append(line);
      }
      out += '\n';
      if (nl == std::string_view::npos) break;
      pos = nl + 1;
    }
  }

  // Returns true when the key was written as an explicit "? " entry.
  bool key(const Value& k, int n) {
    const bool simple_key = k.kind != Value::Kind::Map && k.kind != Value::Kind::Seq &&
                            k.kind != Value::Kind::Tagged &&
                            !(k.kind == Value::Kind::String && text_of(k.text).size() > 1000);
    if (simple_key) {
      out += scalar(k);
      out += ':';
      return false;
    }
    // A key that an implicit key cannot hold is written as an explicit "? " entry.
    out += '?';
    after(k, n, true);
    indent(n);
    out += ':';
    return true;
  }

  void entries(const Value& map, int n, bool first_inline) {
    bool first = true;
    for (const auto& e : map.entries) {
      if (!(first && first_inline)) indent(n);
      first = false;
      const bool explicit_key = key(e.key, n);
      after(e.value, n, explicit_key);
    }
  }

  void items(const Value& seq, int n, bool first_inline) {
    bool first = true;
    for (const auto& item : seq.items) {
      if (!(first && first_inline)) indent(n);
      first = false;
      out += '-';
      after(item, n, true);
    }
  }
};

}  // namespace

std::string write_yaml(const Value& value) {
  Writer w;
  w.root(value);
  return std::move(w.out);
}

}  // namespace korvane::text
