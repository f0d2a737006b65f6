#include "text/yaml.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include <yaml.h>

#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace korvane::text {

// ---------------------------------------------------------------- typing of plain scalars

namespace {

bool is_null_word(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

bool all_digits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s) {
    const int d = ascii_hex_value(c);
    if (d < 0 || d >= base) return false;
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
  while (i < s.size() && ascii_is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && ascii_is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && ascii_is_digit(s[i])) ++i, ++exp;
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

// A plain scalar's type and, for booleans and numbers, its value.
struct PlainScalar {
  Node::Kind kind = Node::Kind::Null;
  bool boolean = false;
  std::int64_t int_value = 0;
  std::uint64_t uint_value = 0;
  double float_value = 0;
};

PlainScalar typed_plain(std::string_view s) {
  PlainScalar out;
  out.kind = plain_scalar_kind(s);
  switch (out.kind) {
    case Node::Kind::Bool: out.boolean = s[0] == 't' || s[0] == 'T'; break;
    case Node::Kind::Int:
    case Node::Kind::UInt: {
      bool negative, overflow;
      std::uint64_t magnitude = 0;
      parse_int(s, negative, magnitude, overflow);
      if (negative) out.int_value = magnitude == 0 ? 0 : static_cast<std::int64_t>(0 - magnitude);
      else if (out.kind == Node::Kind::UInt) out.uint_value = magnitude;
      else out.int_value = static_cast<std::int64_t>(magnitude);
      break;
    }
    case Node::Kind::Float: out.float_value = float_of(s); break;
    default: break;
  }
  return out;
}

// Gives `node` the type its text has as a plain scalar.
void type_plain(Node& node) {
  const PlainScalar typed = typed_plain(node.text);
  node.kind = typed.kind;
  node.boolean = typed.boolean;
  node.int_value = typed.int_value;
  node.uint_value = typed.uint_value;
  node.float_value = typed.float_value;
}

}  // namespace

Value plain_scalar_value(std::string_view text) {
  const PlainScalar typed = typed_plain(text);
  switch (typed.kind) {
    case Node::Kind::Null: return Value::null();
    case Node::Kind::Bool: return Value::of_bool(typed.boolean);
    case Node::Kind::Int: return Value::of_int(typed.int_value);
    case Node::Kind::UInt: return Value::of_uint(typed.uint_value);
    case Node::Kind::Float: return Value::of_float(typed.float_value);
    default: return Value::of_string(std::string(text));
  }
}

Node::Kind plain_scalar_kind(std::string_view s) {
  if (is_null_word(s)) return Node::Kind::Null;
  // Most plain scalars are words: only these first characters can begin a boolean or a number.
  if (std::string_view("0123456789+-.tTfF").find(s[0]) == std::string_view::npos) return Node::Kind::String;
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

Mark mark_of(const yaml_mark_t& m) { return Mark{static_cast<int>(m.line) + 1, static_cast<int>(m.column) + 1}; }

// libyaml gives the byte offset of a character its reader refuses, not a line and column: count
// them the way its scanner does (line breaks \n, \r, \r\n, NEL, LS and PS; columns in characters).
Mark mark_at_offset(std::string_view text, std::size_t offset) {
  Mark mark{1, 1};
  std::size_t i = text.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
  offset = std::min(offset, text.size());
  while (i < offset) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t width = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    bool line_break = b == '\n' || b == '\r';
    if (b == '\r' && i + 1 < offset && text[i + 1] == '\n') width = 2;
    if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) line_break = true;
    if (b == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      line_break = true;
    }
    if (line_break) {
      ++mark.line;
      mark.column = 1;
    } else {
      ++mark.column;
    }
    i += width;
  }
  return mark;
}

// The parser's own words for a failure, with the position it gives (rule of every reader message:
// the position comes last).
YamlError parser_error(const yaml_parser_t& parser, std::string_view text) {
  const std::string problem = parser.problem ? parser.problem : "unknown YAML error";
  if (parser.error == YAML_READER_ERROR) return YamlError{problem, mark_at_offset(text, parser.problem_offset)};
  if (parser.error == YAML_MEMORY_ERROR) return YamlError{"out of memory", {}};
  std::string message;
  if (parser.context) {
    message = parser.context;
    const Mark context = mark_of(parser.context_mark);
    const Mark problem_at = mark_of(parser.problem_mark);
    const bool same = context.line == problem_at.line && context.column == problem_at.column;
    if (!same && (context.line != 1 || context.column != 1)) {
      message += " at line " + std::to_string(context.line) + " column " + std::to_string(context.column);
    }
    message += ", ";
  }
  message += problem;
  return YamlError{std::move(message), mark_of(parser.problem_mark)};
}

// Builds the node tree from libyaml's events. Aliases share the anchored node; their expanded size
// is counted so that a crafted file cannot make a reader of the tree walk billions of nodes.
class Builder {
 public:
  NodePtr root;

  // Every event before the one that ends the document.
  void on_event(const yaml_event_t& e) {
    if (pending_empty_) {
      // An empty value is placed where the next token starts: after "key:" that is the next key, or
      // the first token after the mapping, so that messages point at a line a user can find.
      pending_empty_->mark = mark_of(e.start_mark);
      pending_empty_ = nullptr;
    }
    switch (e.type) {
      case YAML_SCALAR_EVENT: scalar(e); break;
      case YAML_ALIAS_EVENT: alias(e); break;
      case YAML_SEQUENCE_START_EVENT:
        open(Node::Kind::Seq, e, e.data.sequence_start.tag, e.data.sequence_start.anchor);
        break;
      case YAML_MAPPING_START_EVENT:
        open(Node::Kind::Map, e, e.data.mapping_start.tag, e.data.mapping_start.anchor);
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: close(); break;
      default: break;
    }
  }

 private:
  struct Frame {
    Node* node;
    NodePtr shared;  // owns `node`
    std::string anchor;
    std::size_t size = 1;
    std::size_t first_child = 0;  // where the children of this collection start in `children_`
  };
  struct Anchored {
    NodePtr node;  // null while the anchored collection is still open
    std::size_t size = 0;
  };

  static std::string_view text_of(const yaml_char_t* s) {
    return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
  }

  // A new node to fill in, and the pointer that owns it.
  static std::pair<Node*, NodePtr> make_node() {
    auto node = std::make_shared<Node>();
    Node* raw = node.get();
    return {raw, std::move(node)};
  }

  void scalar(const yaml_event_t& e) {
    const auto& s = e.data.scalar;
    auto [node, shared] = make_node();
    node->mark = mark_of(e.start_mark);
    node->text.assign(reinterpret_cast<const char*>(s.value), s.length);
    const std::string_view tag = text_of(s.tag);
    const bool plain = s.style == YAML_PLAIN_SCALAR_STYLE;
    if (tag.empty()) {
      if (plain && s.length == 0) {
        node->kind = Node::Kind::Null;
        node->style = Node::Style::Empty;
        pending_empty_ = node;
      } else if (plain) {
        node->style = Node::Style::Plain;
        type_plain(*node);
      } else {
        node->style = Node::Style::Quoted;
        node->kind = Node::Kind::String;
      }
    } else if (tag == "!") {
      node->style = Node::Style::Quoted;
      node->kind = Node::Kind::String;
    } else if (tag.starts_with(kCoreTag)) {
      const std::string_view name = tag.substr(kCoreTag.size());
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
          node->float_value = float_of(node->text);
        } else if (!ok) {
          throw Abort{{"invalid value for tag " + std::string(tag) + ": " + node->text, node->mark}};
        }
      }
    } else {
      node->style = Node::Style::Plain;
      type_plain(*node);
      node->tag = std::string(tag);
    }
    finish(std::move(shared), text_of(s.anchor));
  }

  void alias(const yaml_event_t& e) {
    const auto found = anchors_.find(std::string(text_of(e.data.alias.anchor)));
    if (found == anchors_.end() || !found->second.node) throw Abort{{"unknown anchor", mark_of(e.start_mark)}};
    const Anchored& target = found->second;
    expanded_ += target.size;
    if (expanded_ > kMaxAliasExpansion) throw Abort{{"repetition limit exceeded", mark_of(e.start_mark)}};
    add(target.node, target.size);
  }

  void open(Node::Kind kind, const yaml_event_t& e, const yaml_char_t* tag_chars, const yaml_char_t* anchor) {
    auto [node, shared] = make_node();
    node->kind = kind;
    node->style = Node::Style::Plain;
    node->mark = mark_of(e.start_mark);
    const std::string_view tag = text_of(tag_chars);
    if (!tag.empty() && tag != "!" && !tag.starts_with(kCoreTag)) node->tag = std::string(tag);
    if (static_cast<int>(stack_.size()) >= kMaxYamlDepth) throw Abort{{"recursion limit exceeded", node->mark}};
    std::string name(text_of(anchor));
    if (!name.empty()) anchors_[name] = Anchored{};
    stack_.push_back(Frame{node, std::move(shared), std::move(name), 1, children_.size()});
  }

  void close() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    // The children were gathered on one stack for all open collections, so each collection's own
    // list is allocated once, at its final size.
    const auto first = children_.begin() + static_cast<std::ptrdiff_t>(frame.first_child);
    if (frame.node->kind == Node::Kind::Seq) {
      frame.node->items.assign(std::make_move_iterator(first), std::make_move_iterator(children_.end()));
    } else {
      auto& entries = frame.node->entries;
      entries.reserve((children_.size() - frame.first_child) / 2);
      for (auto it = first; it != children_.end(); it += 2) entries.emplace_back(std::move(it[0]), std::move(it[1]));
    }
    children_.erase(first, children_.end());
    if (!frame.anchor.empty()) anchors_[frame.anchor] = Anchored{frame.shared, frame.size};
    add(std::move(frame.shared), frame.size);
  }

  void finish(NodePtr node, std::string_view anchor) {
    if (!anchor.empty()) anchors_[std::string(anchor)] = Anchored{node, 1};
    add(std::move(node), 1);
  }

  void add(NodePtr node, std::size_t size) {
    if (stack_.empty()) {
      root = std::move(node);
      return;
    }
    stack_.back().size += size;
    children_.push_back(std::move(node));
  }

  std::vector<Frame> stack_;
  std::vector<NodePtr> children_;  // of the open collections, innermost last
  std::unordered_map<std::string, Anchored> anchors_;
  std::size_t expanded_ = 0;
  Node* pending_empty_ = nullptr;
};

// One libyaml parser over `text`, released on every path out.
class EventReader {
 public:
  explicit EventReader(std::string_view text) : text_(text) {
    ok_ = yaml_parser_initialize(&parser_) != 0;
    if (ok_) yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~EventReader() {
    release();
    if (ok_) yaml_parser_delete(&parser_);
  }
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  // The next event, or null when the parser fails. The event is released on the next call.
  const yaml_event_t* try_next() {
    release();
    if (!ok_ || !yaml_parser_parse(&parser_, &event_)) return nullptr;
    held_ = true;
    return &event_;
  }

  // The same; a parser failure ends the read through Abort.
  const yaml_event_t& next() {
    const yaml_event_t* e = try_next();
    if (!e) throw Abort{ok_ ? parser_error(parser_, text_) : YamlError{"out of memory", {}}};
    return *e;
  }

 private:
  void release() {
    if (held_) yaml_event_delete(&event_);
    held_ = false;
  }

  std::string_view text_;
  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool ok_ = false;
  bool held_ = false;
};

}  // namespace

YamlRead read_yaml(std::string_view text) {
  YamlRead out;
  try {
    EventReader events(text);
    Builder builder;
    bool in_document = false;
    bool had_document = false;
    for (;;) {
      const yaml_event_t& e = events.next();
      if (e.type == YAML_STREAM_END_EVENT) break;
      if (e.type == YAML_DOCUMENT_START_EVENT) {
        if (had_document) {
          throw Abort{{"deserializing from YAML containing more than one document is not supported",
                       mark_of(e.start_mark)}};
        }
        in_document = had_document = true;
        continue;
      }
      if (e.type == YAML_DOCUMENT_END_EVENT) {
        in_document = false;
        continue;
      }
      if (in_document) builder.on_event(e);
    }
    if (!had_document) return out;
    out.root = std::move(builder.root);
    if (!out.root || out.root->style == Node::Style::Empty) {
      // A document without content has no position of its own.
      auto empty = std::make_shared<Node>();
      empty->style = Node::Style::Empty;
      out.root = std::move(empty);
    }
  } catch (const Abort& abort) {
    out.root = nullptr;
    out.error = abort.error;
  } catch (const std::exception& e) {
    out.root = nullptr;
    out.error = YamlError{e.what(), {}};
  }
  return out;
}

// ---------------------------------------------------------------- structured values

namespace {

// Up to this many entries, comparing keys pairwise costs less than hashing them.
constexpr std::size_t kSmallMap = 16;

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

// Tells whether a key of a mapping being built repeats one before it. The first keys are compared
// with each other; past a few, scalar keys are compared through a canonical text, so that a large
// mapping stays linear.
class RepeatCheck {
 public:
  // Whether `key` equals the key of an entry of `before`, the mapping's entries so far, which the
  // caller extends by `key` when it does not.
  bool repeated(const Value& key, std::span<const ValueEntry> before) {
    if (before.size() < kSmallMap) {
      for (const auto& entry : before) {
        if (entry.key == key) return true;
      }
      return false;
    }
    if (!indexed_) {
      for (std::size_t i = 0; i < before.size(); ++i) note(before[i].key, i);
      indexed_ = true;
    }
    if (auto canonical = canonical_key(key)) return !scalar_keys_.insert(std::move(*canonical)).second;
    for (std::size_t i : other_keys_) {
      if (before[i].key == key) return true;
    }
    other_keys_.push_back(before.size());
    return false;
  }

 private:
  void note(const Value& key, std::size_t at) {
    if (auto canonical = canonical_key(key)) scalar_keys_.insert(std::move(*canonical));
    else other_keys_.push_back(at);
  }

  bool indexed_ = false;
  std::unordered_set<std::string> scalar_keys_;
  std::vector<std::size_t> other_keys_;
};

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

namespace {

// The structured value of `node` into `out`, or (`out` null) only the check for repeated keys,
// which then builds nothing but the keys it compares.
const Node* convert(const Node& node, Value* out) {
  Value v;
  const bool build = out != nullptr;
  switch (node.kind) {
    case Node::Kind::Null: break;
    case Node::Kind::Bool: v = Value::of_bool(node.boolean); break;
    case Node::Kind::Int: v = Value::of_int(node.int_value); break;
    case Node::Kind::UInt: v = Value::of_uint(node.uint_value); break;
    case Node::Kind::Float: v = Value::of_float(node.float_value); break;
    case Node::Kind::String:
      if (build) v = Value::of_string(node.text);
      break;
    case Node::Kind::Seq:
      v = Value::seq();
      if (build) v.items.reserve(node.items.size());
      for (const auto& item : node.items) {
        Value element;
        if (const Node* bad = convert(*item, build ? &element : nullptr)) return bad;
        if (build) v.items.push_back(std::move(element));
      }
      break;
    case Node::Kind::Map: {
      v = Value::map();
      v.entries.reserve(node.entries.size());
      RepeatCheck repeats;
      for (const auto& [k, val] : node.entries) {
        ValueEntry entry;
        if (const Node* bad = convert(*k, &entry.key)) return bad;
        if (repeats.repeated(entry.key, v.entries)) return k.get();
        if (const Node* bad = convert(*val, build ? &entry.value : nullptr)) return bad;
        v.entries.push_back(std::move(entry));
      }
      break;
    }
  }
  if (!build) return nullptr;
  if (!node.tag.empty()) v = Value::tagged(node.tag, std::move(v));
  *out = std::move(v);
  return nullptr;
}

}  // namespace

const Node* node_to_value(const Node& node, Value& out) { return convert(node, &out); }

const Node* repeated_key(const Node& node) { return convert(node, nullptr); }

// ---------------------------------------------------------------- events for quick readers

namespace {

// Deep enough for every record's own nesting, well inside the reader's and the values' limits.
constexpr int kMaxQuickDepth = 64;

}  // namespace

struct YamlEvents::State {
  explicit State(std::string_view text) : reader(text) {}
  EventReader reader;
};

YamlEvents::YamlEvents(std::string_view text) : state_(std::make_unique<State>(text)) {
  const yaml_event_t* e = state_->reader.try_next();
  if (!e || e->type != YAML_STREAM_START_EVENT) return;
  e = state_->reader.try_next();
  if (!e || e->type != YAML_DOCUMENT_START_EVENT) return;
  type_ = Type::End;  // nothing read of the document yet
}

YamlEvents::~YamlEvents() = default;

YamlEvents::Type YamlEvents::next() {
  if (type_ == Type::Declined || done_) return decline();
  const yaml_event_t* e = state_->reader.try_next();
  if (!e) return decline();
  switch (e->type) {
    case YAML_SCALAR_EVENT: {
      const auto& s = e->data.scalar;
      if (s.tag || s.anchor) return decline();
      text_ = std::string_view(reinterpret_cast<const char*>(s.value), s.length);
      plain_ = s.style == YAML_PLAIN_SCALAR_STYLE;
      type_ = Type::Scalar;
      break;
    }
    case YAML_SEQUENCE_START_EVENT:
    case YAML_MAPPING_START_EVENT: {
      const bool seq = e->type == YAML_SEQUENCE_START_EVENT;
      const yaml_char_t* tag = seq ? e->data.sequence_start.tag : e->data.mapping_start.tag;
      const yaml_char_t* anchor = seq ? e->data.sequence_start.anchor : e->data.mapping_start.anchor;
      if (tag || anchor || depth_ >= kMaxQuickDepth) return decline();
      ++depth_;
      type_ = seq ? Type::SeqStart : Type::MapStart;
      break;
    }
    case YAML_SEQUENCE_END_EVENT:
    case YAML_MAPPING_END_EVENT:
      --depth_;
      type_ = Type::End;
      break;
    default: return decline();
  }
  done_ = depth_ == 0;
  return type_;
}

bool YamlEvents::skip() {
  if (type_ == Type::Scalar) return true;
  if (type_ != Type::SeqStart && type_ != Type::MapStart) return false;
  const int outside = depth_ - 1;
  while (depth_ > outside) {
    if (next() == Type::Declined) return false;
  }
  return true;
}

namespace {

// The elements of the values being read, gathered so that each list is made once at its final
// size; kept per thread, so that a load of many files makes room for them once.
struct Gathered {
  std::vector<Value> items;
  std::vector<ValueEntry> entries;
};
thread_local Gathered gathered;

// Room kept for later values; what a larger value needed is given back.
constexpr std::size_t kKeptRoom = 1024;

template <class T>
std::vector<T> take_from(std::vector<T>& gathered_list, std::size_t first) {
  const auto begin = gathered_list.begin() + static_cast<std::ptrdiff_t>(first);
  std::vector<T> out(std::make_move_iterator(begin), std::make_move_iterator(gathered_list.end()));
  gathered_list.erase(begin, gathered_list.end());
  return out;
}

template <class T>
void give_back(std::vector<T>& gathered_list, std::size_t size) {
  gathered_list.erase(gathered_list.begin() + static_cast<std::ptrdiff_t>(size), gathered_list.end());
  if (size == 0 && gathered_list.capacity() > kKeptRoom) std::vector<T>().swap(gathered_list);
}

}  // namespace

bool YamlEvents::value(Value& out) {
  const std::size_t items = gathered.items.size();
  const std::size_t entries = gathered.entries.size();
  const bool read = gather(out);
  give_back(gathered.items, items);
  give_back(gathered.entries, entries);
  return read;
}

bool YamlEvents::gather(Value& out) {
  switch (type_) {
    case Type::Scalar:
      out = plain_ ? plain_scalar_value(text_) : Value::of_string(std::string(text_));
      return true;
    case Type::SeqStart: {
      const std::size_t first = gathered.items.size();
      while (next() != Type::End) {
        Value item;
        if (!gather(item)) return false;
        gathered.items.push_back(std::move(item));
      }
      out = Value::seq(take_from(gathered.items, first));
      return true;
    }
    case Type::MapStart: {
      const std::size_t first = gathered.entries.size();
      RepeatCheck repeats;
      while (next() != Type::End) {
        ValueEntry entry;
        if (!gather(entry.key)) return false;
        if (repeats.repeated(entry.key, std::span<const ValueEntry>(gathered.entries).subspan(first))) return false;
        next();
        if (!gather(entry.value)) return false;
        gathered.entries.push_back(std::move(entry));
      }
      out = Value::map(take_from(gathered.entries, first));
      return true;
    }
    default: return false;
  }
}

bool YamlEvents::finish() {
  if (type_ == Type::Declined || !done_) return false;
  const yaml_event_t* e = state_->reader.try_next();
  if (!e || e->type != YAML_DOCUMENT_END_EVENT) return false;
  e = state_->reader.try_next();
  return e && e->type == YAML_STREAM_END_EVENT;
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
  if (s.empty() || !(ascii_is_digit(s[0]) || s[0] == '.')) return false;
  for (char c : s) {
    const bool ok = ascii_is_hex_digit(c) || c == '_' ||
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
  out += '\\';
  out += prefix;
  for (int k = digits - 1; k >= 0; --k) out += kHexUpper[(value >> (4 * k)) & 0xF];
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

constexpr std::size_t kMaxImplicitKey = 1024;

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// A text with a line feed goes into a literal block unless a block cannot carry it exactly.
bool block_ok(std::string_view s) {
  if (s.find('\n') == std::string_view::npos) return false;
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

// A tag's characters as a tag may hold them: anything else (blanks, quotes, '%', and in a
// shorthand '!' and the flow indicators) is written %XX, which readers turn back into the byte.
std::string tag_chars(std::string_view text, bool verbatim) {
  // libyaml's tag scanner takes no '#', though URIs may hold one.
  static constexpr std::string_view kMarks = "-;/?:@&=+$_.~*'()";
  static constexpr std::string_view kVerbatimMarks = ",[]!";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = ascii_is_alnum(c) ||
                       kMarks.find(ch) != std::string_view::npos ||
                       (verbatim && kVerbatimMarks.find(ch) != std::string_view::npos);
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHexUpper[c >> 4];
      out += kHexUpper[c & 0xF];
    }
  }
  return out;
}

std::string tag_text(const std::string& tag) {
  if (tag.starts_with(kCoreTag)) return "!!" + tag_chars(std::string_view(tag).substr(kCoreTag.size()), false);
  if (tag.starts_with("!") && tag.size() > 1) return "!" + tag_chars(std::string_view(tag).substr(1), false);
  return "!<" + tag_chars(tag, true) + ">";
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
    // Clip keeps one final line feed only after content, so a text of line feeds alone needs keep.
    const bool keep = trailing > 1 || end == 0;
    out += " |";
    // The indentation is given when the first line would hide it: leading blanks, or a tab, which
    // libyaml refuses where it is still guessing the indentation.
    if (end > 0 && (s[0] == ' ' || s[0] == '\t' || s[0] == '\n')) out += '2';
    out += keep ? "+" : trailing == 0 ? "-" : "";
    out += '\n';
    // Strip and clip write the content lines; keep writes the trailing line feeds as empty lines.
    std::string_view body = std::string_view(s).substr(0, keep ? s.size() - 1 : end);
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
    if (k.kind != Value::Kind::Map && k.kind != Value::Kind::Seq && k.kind != Value::Kind::Tagged) {
      std::string written = scalar(k);
      // An implicit key may hold at most 1024 characters as written (quotes and escapes included);
      // readers refuse a longer one, so it goes into the explicit form.
      if (code_points(written) <= kMaxImplicitKey) {
        out += written;
        out += ':';
        return false;
      }
    }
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
