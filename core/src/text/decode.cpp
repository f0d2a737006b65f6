/*
 * Decodes YAML and JSON texts into a shared Node tree and reads typed data out of it through a
 * Reader that keeps a path of keys and indexes for its messages. Each failed check in the Reader
 * throws a private DecodeAbort carrying the message, the path text and the node's mark.
 * decode_void catches it and formats it by source: JSON gets the bare message, YAML also gets the
 * path prefix and the position. JSON text is tried with the quick reader first and then with
 * nlohmann's SAX parser feeding JsonBuilder; objects are settled the same way on both paths
 * (sorted by key, last repeat wins). to_json turns a decoded Value back into ordered JSON.
 */
#include "text/decode.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "text/ascii.hpp"
#include "text/json.hpp"
#include "text/json_nodes.hpp"
#include "text/yaml.hpp"

namespace korvane::text {

namespace {

// Unwinds a decoding to its entry point; never leaves this module's entry points.
struct DecodeAbort {
  DecodeFailure failure;
};

std::string position_suffix(Mark mark) {
  if (mark.line == 0 || (mark.line == 1 && mark.column == 1)) return {};
  return " at line " + std::to_string(mark.line) + " column " + std::to_string(mark.column);
}

// A text quoted the way the reader's messages quote found strings.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (static_cast<unsigned char>(c) >= 0x10) out += kHexLower[(c >> 4) & 0xF];
          out += kHexLower[c & 0xF];
          out += '}';
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// NaN and the infinities are spelled out; finite values use the shortest round-trip form, with
// ".0" added when that form has neither a point nor an exponent, so 3.0 shows as "3.0" and 1e300
// stays "1e+300".
std::string float_text(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, f);
  std::string out(buf, ec == std::errc() ? ptr : buf);
  if (out.find_first_of(".eE") == std::string::npos) out += ".0";
  return out;
}

}  // namespace

std::string DecodeFailure::text(Source source) const {
  if (source == Source::Json) return message;
  return (path.empty() ? std::string() : path + ": ") + message + position_suffix(mark);
}

// ---------------------------------------------------------------- Reader

std::string Reader::path_text() const {
  // Index steps append "[i]" with no separator and key steps are joined by dots, so the steps key
  // a, index 2, key b give "a[2].b" and index 0 then key name give "[0].name".
  std::string out;
  for (const auto& step : path_) {
    if (step.is_index) {
      out += "[" + std::to_string(step.index) + "]";
    } else {
      if (!out.empty()) out += '.';
      out += step.key;
    }
  }
  return out;
}

// Throws, so it never returns: every check below that calls fail, or invalid_type and the others
// built on it, ends the decoding at that point, and the code after such a check runs only when the
// check passed.
void Reader::fail(const Node& at, std::string message) {
  throw DecodeAbort{DecodeFailure{std::move(message), path_text(), at.mark}};
}

// Describes the offending node for the "invalid type" and "invalid value" messages; a JSON null
// uses the wording set in the JSON options, any other null reads "unit value".
std::string Reader::found(const Node& node) const {
  switch (node.kind) {
    case Node::Kind::Null:
      return node.style == Node::Style::Json ? std::string(json_.null_found) : std::string("unit value");
    case Node::Kind::Bool: return node.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Kind::Int: return "integer `" + std::to_string(node.int_value) + "`";
    case Node::Kind::UInt: return "integer `" + std::to_string(node.uint_value) + "`";
    case Node::Kind::Float: return "floating point `" + float_text(node.float_value) + "`";
    case Node::Kind::String: return "string " + debug_quoted(node.text);
    case Node::Kind::Seq: return "sequence";
    case Node::Kind::Map: return "map";
  }
  return "value";
}

void Reader::invalid_type(const Node& found_node, std::string_view expected) {
  fail(found_node, "invalid type: " + found(found_node) + ", expected " + std::string(expected));
}

void Reader::invalid_value(const Node& found_node, std::string_view expected) {
  fail(found_node, "invalid value: " + found(found_node) + ", expected " + std::string(expected));
}

void Reader::invalid_length(const Node& at, std::size_t length, std::string_view expected) {
  fail(at, "invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

bool Reader::is_null(const Node& node) const { return node.kind == Node::Kind::Null; }

// YAML accepts any scalar and takes its text, while JSON insists on a string; strict_text insists
// on a string for both sources.
std::string Reader::text(const Node& node) {
  if (yaml()) {
    if (!node.is_scalar()) invalid_type(node, "a string");
    return node.text;
  }
  if (!node.is_string()) invalid_type(node, "a string");
  return node.text;
}

std::string Reader::strict_text(const Node& node) {
  if (!node.is_string()) invalid_type(node, "a string");
  return node.text;
}

// Each value is read with its key on the path, so a bad value is reported as "key: ..."; a key
// repeated in the node keeps the last value.
TextMap Reader::text_map(const Node& node) {
  TextMap out;
  if (is_empty_yaml(node)) return out;
  if (node.kind != Node::Kind::Map) invalid_type(node, "a map");
  for (const auto& [k, v] : node.entries) {
    std::string key = text(*k);
    push_key(key);
    std::string value = text(*v);
    pop();
    out.insert_or_assign(std::move(key), std::move(value));
  }
  return out;
}

// Calls `each` once per item in order, with the item's index on the path while it runs.
void Reader::list(const Node& node, const std::function<void(const Node&)>& each) {
  if (is_empty_yaml(node)) return;
  if (node.kind != Node::Kind::Seq) invalid_type(node, "a sequence");
  for (std::size_t i = 0; i < node.items.size(); ++i) {
    push_index(i);
    each(*node.items[i]);
    pop();
  }
}

// One form gives "`a`", two give "`a` or `b`", more give "one of `a`, `b`, `c`".
std::string Reader::expected_forms(std::span<const std::string_view> forms) {
  std::string out;
  if (forms.size() == 1) return "`" + std::string(forms[0]) + "`";
  if (forms.size() == 2) return "`" + std::string(forms[0]) + "` or `" + std::string(forms[1]) + "`";
  out = "one of ";
  for (std::size_t i = 0; i < forms.size(); ++i) {
    if (i) out += ", ";
    out += "`" + std::string(forms[i]) + "`";
  }
  return out;
}

// Returns the index of the matching form. With forms {"GET", "POST"}, the JSON text "POST" or
// {"POST": null} gives 1, while {"POST": 1} fails with "expected unit variant". In the map form,
// an unknown name is reported at the key node rather than at the map.
std::size_t Reader::enumeration(const Node& node, std::span<const std::string_view> forms) {
  const Node* name_node = &node;
  std::string name;
  if (yaml()) {
    if (!node.is_scalar()) invalid_type(node, "a string");
    name = node.text;
  } else if (node.is_string()) {
    name = node.text;
  } else if (node.kind == Node::Kind::Map && node.entries.size() == 1) {
    // The one-key object form of a unit variant: {"GET": null}.
    name_node = node.entries[0].first.get();
    name = name_node->text;
    const Node& payload = *node.entries[0].second;
    if (!is_null(payload)) invalid_type(payload, "unit variant");
  } else {
    invalid_type(node, "string or map");
  }
  for (std::size_t i = 0; i < forms.size(); ++i) {
    if (forms[i] == name) return i;
  }
  fail(*name_node, "unknown variant `" + name + "`, expected " + expected_forms(forms));
}

// Accepts only integer nodes and then checks the bound; with max 65535, the value 70000 fails as
// an invalid value, and so does 1.5 as an invalid type. Values above INT64_MAX arrive as UInt.
std::uint64_t Reader::unsigned_int(const Node& node, std::uint64_t max, std::string_view type) {
  std::uint64_t value = 0;
  if (node.kind == Node::Kind::Int) {
    if (node.int_value < 0) {
      // The two sources disagree here on purpose: a negative YAML number is of the wrong type,
      // a negative JSON number of the wrong value.
      if (yaml()) invalid_type(node, type);
      invalid_value(node, type);
    }
    value = static_cast<std::uint64_t>(node.int_value);
  } else if (node.kind == Node::Kind::UInt) {
    value = node.uint_value;
  } else {
    invalid_type(node, type);
  }
  if (value > max) invalid_value(node, type);
  return value;
}

bool Reader::boolean(const Node& node) {
  if (node.kind != Node::Kind::Bool) invalid_type(node, "a boolean");
  return node.boolean;
}

namespace {

// Whether arrays and maps nest deeper than `limit` under `node`. A YAML alias may place a whole
// anchored tree inside another, so a tree read within the reader's own limits can still be deep;
// the walk is iterative and visits each placed node once (the aliases' expansion is bounded).
bool nests_deeper_than(const Node& node, std::size_t limit) {
  // An explicit stack holds each node with the depth of its container, so a scalar adds nothing
  // and the outermost container counts 1; with limit 2, [[[]]] reaches depth 3 and returns true.
  // Map keys are walked as well, since a YAML key can itself be a container.
  std::vector<std::pair<const Node*, std::size_t>> pending{{&node, 0}};
  while (!pending.empty()) {
    auto [at, above] = pending.back();
    pending.pop_back();
    if (at->is_scalar()) continue;
    const std::size_t depth = above + 1;
    if (depth > limit) return true;
    for (const auto& item : at->items) pending.emplace_back(item.get(), depth);
    for (const auto& [k, v] : at->entries) {
      pending.emplace_back(k.get(), depth);
      pending.emplace_back(v.get(), depth);
    }
  }
  return false;
}

}  // namespace

Value Reader::value(const Node& node) {
  // Every structured value stays within the JSON limit, so the recursive walks over values
  // (conversion to JSON, the YAML writer, comparison) never run deep.
  if (nests_deeper_than(node, kMaxJsonDepth)) fail(node, std::string(kJsonTooDeep));
  Value out;
  if (const Node* bad = node_to_value(node, out)) fail(*bad, duplicate_entry_message(*bad));
  return out;
}

void Reader::check_value(const Node& node) {
  // Runs the same two checks as value without building a Value.
  if (nests_deeper_than(node, kMaxJsonDepth)) fail(node, std::string(kJsonTooDeep));
  if (const Node* bad = repeated_key(node)) fail(*bad, duplicate_entry_message(*bad));
}

std::string Reader::with_elements(std::string_view expected, std::size_t count) {
  // For example, "struct X with 1 element" or "struct X with 3 elements".
  return std::string(expected) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

void Reader::record(const Node& node, std::string_view expected, std::span<const Field> fields,
                    const std::function<void(std::size_t, const Node&)>& on_field) {
  // `seen` tracks fields by index so that a repeated field and a missing required field can both
  // be detected after the entries have been walked.
  std::vector<bool> seen(fields.size(), false);
  if (is_empty_yaml(node)) {
    // nothing after the key or the dash: a mapping without keys
  } else if (node.kind == Node::Kind::Map) {
    for (const auto& [k, v] : node.entries) {
      // Keys must be scalars; JSON also requires them to be strings, while YAML matches a number
      // or boolean key by its text.
      if (!k->is_scalar()) invalid_type(*k, "field identifier");
      if (!yaml() && !k->is_string()) invalid_type(*k, "field identifier");
      const std::string& key = k->text;
      std::size_t index = fields.size();
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key == key) {
          index = i;
          break;
        }
      }
      // Keys that match no field are skipped without error.
      if (index == fields.size()) continue;
      if (seen[index]) fail(*k, "duplicate field `" + key + "`");
      seen[index] = true;
      push_key(key);
      on_field(index, *v);
      pop();
    }
  } else if (!yaml() && node.kind == Node::Kind::Seq) {
    // JSON also accepts an array, whose items fill the fields by position. With three fields, the
    // third required, [1, 2] fails as "invalid length 2" against "<expected> with 3 elements", and
    // a four-item array fails as "invalid length 4, expected fewer elements in array".
    const std::size_t present = std::min(node.items.size(), fields.size());
    for (std::size_t i = 0; i < present; ++i) {
      seen[i] = true;
      push_index(i);
      on_field(i, *node.items[i]);
      pop();
    }
    for (std::size_t i = present; i < fields.size(); ++i) {
      if (fields[i].required) invalid_length(node, i, with_elements(expected, fields.size()));
    }
    if (node.items.size() > fields.size()) invalid_length(node, node.items.size(), "fewer elements in array");
    return;
  } else {
    invalid_type(node, expected);
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) fail(node, "missing field `" + std::string(fields[i].key) + "`");
  }
}

// ---------------------------------------------------------------- entry points

std::expected<void, std::string> decode_void(Source source, const Node& root,
                                             const std::function<void(Reader&, const Node&)>& fn,
                                             JsonOptions json) {
  // A fresh Reader per call, so the path starts empty; only DecodeAbort is caught, and anything
  // else thrown by `fn` propagates to the caller.
  try {
    Reader reader(source, json);
    fn(reader, root);
  } catch (const DecodeAbort& abort) {
    return std::unexpected(abort.failure.text(source));
  }
  return {};
}

std::expected<NodePtr, std::string> parse_yaml(std::string_view yaml, bool empty_is_empty_map) {
  YamlRead read = read_yaml(yaml);
  if (read.error) return std::unexpected(read.error->message + position_suffix(read.error->mark));
  // A text with no document fails with "EOF while parsing a value", unless the caller asks for an
  // empty map, in which case it gets a node of the Empty style.
  if (!read.root) {
    if (!empty_is_empty_map) return std::unexpected(std::string("EOF while parsing a value"));
    auto empty = std::make_shared<Node>();
    empty->style = Node::Style::Empty;
    return empty;
  }
  return read.root;
}

// ---------------------------------------------------------------- JSON

namespace {

// Used for containers and keys too; every node built here carries the Json style.
std::shared_ptr<Node> json_scalar(Node::Kind kind) {
  auto n = std::make_shared<Node>();
  n->kind = kind;
  n->style = Node::Style::Json;
  return n;
}

}  // namespace

// Shared with the quick reader, so that both settle objects alike.
std::optional<std::string> settle_object(Node& object) {
  // The stable sort keeps repeats of a key in source order, and the loop then keeps only the last
  // of each run. For {"b":1,"a":2,"b":3} this leaves a:2 and b:3, marks the object and returns
  // "b", the first repeated key; the caller decides whether that is an error.
  std::stable_sort(object.entries.begin(), object.entries.end(),
                   [](const auto& a, const auto& b) { return a.first->text < b.first->text; });
  std::optional<std::string> repeated;
  std::vector<std::pair<NodePtr, NodePtr>> unique;
  unique.reserve(object.entries.size());
  for (auto& e : object.entries) {
    if (!unique.empty() && unique.back().first->text == e.first->text) {
      if (!repeated) repeated = e.first->text;
      unique.back() = std::move(e);
    } else {
      unique.push_back(std::move(e));
    }
  }
  object.entries = std::move(unique);
  if (repeated) {
    object.repeated_key = *repeated;
    object.key_repeated = true;
  }
  return repeated;
}

namespace {

// SAX handler for nlohmann's parser: stack_ holds the open containers, keys_ holds in step with it
// the pending key of each, and add attaches a finished node to the top container or makes it the
// root. Returning false from any event stops the parse with `error` set.
class JsonBuilder {
 public:
  using json = nlohmann::json;
  explicit JsonBuilder(JsonOptions options) : options_(options) {}

  NodePtr root;
  std::string error;

  bool null() { return add(json_scalar(Node::Kind::Null)); }
  bool boolean(bool b) {
    auto n = json_scalar(Node::Kind::Bool);
    n->boolean = b;
    n->text = b ? "true" : "false";
    return add(std::move(n));
  }
  bool number_integer(json::number_integer_t i) {
    auto n = json_scalar(Node::Kind::Int);
    n->int_value = i;
    n->text = std::to_string(i);
    return add(std::move(n));
  }
  bool number_unsigned(json::number_unsigned_t u) {
    // Non-negative integers that fit int64 become Int, so 5 and -5 read alike; only values from
    // 2^63 up stay UInt.
    auto n = json_scalar(u <= static_cast<std::uint64_t>(INT64_MAX) ? Node::Kind::Int : Node::Kind::UInt);
    if (n->kind == Node::Kind::Int) n->int_value = static_cast<std::int64_t>(u);
    else n->uint_value = u;
    n->text = std::to_string(u);
    return add(std::move(n));
  }
  bool number_float(json::number_float_t f, const std::string& raw) {
    auto n = json_scalar(Node::Kind::Float);
    n->float_value = f;
    // The source text is kept as written, so "1.50" stays "1.50" rather than being reformatted.
    n->text = raw;
    return add(std::move(n));
  }
  bool string(std::string& s) {
    auto n = json_scalar(Node::Kind::String);
    n->text = std::move(s);
    return add(std::move(n));
  }
  bool binary(json::binary_t&) { return add(json_scalar(Node::Kind::Null)); }
  bool start_object(std::size_t) { return open(Node::Kind::Map); }
  // The key waits in keys_ until its value arrives; add then moves it into the entry.
  bool key(std::string& k) {
    auto n = json_scalar(Node::Kind::String);
    n->text = std::move(k);
    keys_.back() = std::move(n);
    return true;
  }
  bool end_object() {
    auto object = stack_.back();
    // Objects are sorted and de-duplicated before being attached; a repeat is an error only when
    // the options ask for it, and otherwise the last value wins and the object stays marked.
    if (auto repeated = settle_object(*object); repeated && options_.duplicate_key_is_error) {
      error = "duplicate key `" + *repeated + "`";
      return false;
    }
    return close();
  }
  bool start_array(std::size_t) { return open(Node::Kind::Seq); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // Drop the library's "[json.exception.parse_error.101] " tag: users see this text.
    std::string_view text = ex.what();
    if (!text.empty() && text.front() == '[') {
      if (const auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    error = std::string(text);
    return false;
  }

 private:
  bool open(Node::Kind kind) {
    // At most kMaxJsonDepth containers may be open at once; opening one more fails the parse with
    // the too-deep message, so the tree this builds never exceeds the limit that Reader::value
    // checks.
    if (stack_.size() >= kMaxJsonDepth) {
      error = std::string(kJsonTooDeep);
      return false;
    }
    stack_.push_back(json_scalar(kind));
    keys_.push_back(nullptr);
    return true;
  }
  bool close() {
    auto node = std::move(stack_.back());
    stack_.pop_back();
    keys_.pop_back();
    return add(std::move(node));
  }
  bool add(std::shared_ptr<Node> node) {
    // No open container means this node is the whole document.
    if (stack_.empty()) {
      root = std::move(node);
    } else if (stack_.back()->kind == Node::Kind::Seq) {
      stack_.back()->items.push_back(std::move(node));
    } else {
      stack_.back()->entries.emplace_back(std::move(keys_.back()), std::move(node));
    }
    return true;
  }

  JsonOptions options_;
  std::vector<std::shared_ptr<Node>> stack_;
  std::vector<NodePtr> keys_;
};

template <class J>
std::shared_ptr<Node> convert(const J& j, std::size_t depth, bool& too_deep) {
  if (j.is_structured() && depth > kMaxJsonDepth) {
    too_deep = true;
    return json_scalar(Node::Kind::Null);
  }
  switch (j.type()) {
    case J::value_t::boolean: {
      auto n = json_scalar(Node::Kind::Bool);
      n->boolean = j.template get<bool>();
      n->text = n->boolean ? "true" : "false";
      return n;
    }
    case J::value_t::number_integer: {
      auto n = json_scalar(Node::Kind::Int);
      n->int_value = j.template get<std::int64_t>();
      n->text = std::to_string(n->int_value);
      return n;
    }
    case J::value_t::number_unsigned: {
      const auto u = j.template get<std::uint64_t>();
      auto n = json_scalar(u <= static_cast<std::uint64_t>(INT64_MAX) ? Node::Kind::Int : Node::Kind::UInt);
      if (n->kind == Node::Kind::Int) n->int_value = static_cast<std::int64_t>(u);
      else n->uint_value = u;
      n->text = std::to_string(u);
      return n;
    }
    case J::value_t::number_float: {
      auto n = json_scalar(Node::Kind::Float);
      n->float_value = j.template get<double>();
      n->text = float_text(n->float_value);
      return n;
    }
    case J::value_t::string: {
      auto n = json_scalar(Node::Kind::String);
      n->text = j.template get_ref<const typename J::string_t&>();
      return n;
    }
    case J::value_t::array: {
      auto n = json_scalar(Node::Kind::Seq);
      for (const auto& item : j) n->items.push_back(convert(item, depth + 1, too_deep));
      return n;
    }
    case J::value_t::object: {
      auto n = json_scalar(Node::Kind::Map);
      for (auto it = j.begin(); it != j.end(); ++it) {
        auto k = json_scalar(Node::Kind::String);
        k->text = it.key();
        n->entries.emplace_back(std::move(k), convert(it.value(), depth + 1, too_deep));
      }
      settle_object(*n);
      return n;
    }
    // Discarded and binary values become null.
    default: return json_scalar(Node::Kind::Null);
  }
}

template <class J>
std::expected<NodePtr, std::string> json_node_of(const J& j) {
  bool too_deep = false;
  NodePtr root = convert(j, 1, too_deep);
  if (too_deep) return std::unexpected(std::string(kJsonTooDeep));
  return root;
}

}  // namespace

std::expected<NodePtr, std::string> parse_json(std::string_view json, JsonOptions options) {
  // When the quick reader gives no tree, the reference parser decides, and its message is the one
  // the caller sees.
  if (auto read = read_json_nodes(json, options)) return std::move(*read);
  return parse_json_reference(json, options);
}

std::expected<NodePtr, std::string> parse_json_reference(std::string_view json, JsonOptions options) {
  JsonBuilder builder(options);
  const bool ok = nlohmann::json::sax_parse(json, &builder);
  // A failure that left no message, or a parse that produced no root, is reported as "invalid
  // JSON".
  if (!ok || !builder.root) {
    return std::unexpected(builder.error.empty() ? std::string("invalid JSON") : builder.error);
  }
  return builder.root;
}

std::expected<NodePtr, std::string> json_node(const nlohmann::json& json) { return json_node_of(json); }
std::expected<NodePtr, std::string> json_node(const nlohmann::ordered_json& json) { return json_node_of(json); }

nlohmann::ordered_json to_json(const Value& value) {
  using J = nlohmann::ordered_json;
  switch (value.kind) {
    case Value::Kind::Null: return nullptr;
    case Value::Kind::Bool: return value.boolean;
    case Value::Kind::Int: return value.int_value;
    case Value::Kind::UInt: return value.uint_value;
    // JSON has no NaN or infinity, so non-finite floats are written as null.
    case Value::Kind::Float: return std::isfinite(value.float_value) ? J(value.float_value) : J(nullptr);
    case Value::Kind::String: return value.text;
    case Value::Kind::Seq: {
      J out = J::array();
      for (const auto& item : value.items) out.push_back(to_json(item));
      return out;
    }
    case Value::Kind::Map: {
      J out = J::object();
      for (const auto& e : value.entries) {
        std::string key;
        if (e.key.kind == Value::Kind::String) {
          key = e.key.text;
        } else {
          // A non-string key is written as its YAML text with trailing newlines removed; two keys
          // with the same text collapse, the later value overwriting the earlier one.
          key = write_yaml(e.key);
          while (!key.empty() && key.back() == '\n') key.pop_back();
        }
        out[key] = to_json(e.value);
      }
      return out;
    }
    case Value::Kind::Tagged: {
      J out = J::object();
      // A tagged value becomes a one-key object from its tag to its first item, or to null when it
      // has none.
      out[value.text] = value.items.empty() ? J(nullptr) : to_json(value.items[0]);
      return out;
    }
  }
  return nullptr;
}

}  // namespace korvane::text
