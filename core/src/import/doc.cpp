/*
 * Reads JSON or YAML text into the shared text::Node tree and turns such trees into a key-sorted
 * copy, compact JSON, or a text::Value. Each of those three walks recursively from depth 0 and
 * stops descending past text::kMaxYamlDepth. Beyond that limit, the sorted copy shares the deeper
 * subtree unsorted, and the JSON and value forms leave the container empty. The lookups scan a
 * mapping's entries in node order.
 */
#include "import/doc.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "text/decode.hpp"
#include "text/json.hpp"
#include "text/yaml.hpp"

namespace korvane::import::doc {

std::expected<NodePtr, std::string> read_json(std::string_view json) { return text::parse_json(json); }

std::expected<NodePtr, std::string> read_yaml(std::string_view yaml) { return text::parse_yaml(yaml, false); }

// The skipped blanks only locate the first character; the whole text goes to the reader. A text
// opening with "{", "[" or a quote that is not valid JSON, such as the flow mapping "{a: 1}",
// falls through to the YAML reader.
std::expected<NodePtr, std::string> read_any(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  if (i < text.size() && (text[i] == '{' || text[i] == '[' || text[i] == '"')) {
    auto json = read_json(text);
    // Read as YAML it would nest just as deep: the JSON reader's refusal is the reason.
    if (json || json.error() == text::kJsonTooDeep) return json;
  }
  return read_yaml(text);
}

namespace {

// Every container it visits is copied shallowly and only the copy's child pointers are replaced,
// so the input tree is never altered. The stable sort keeps equal keys in document order, and the
// loop keeps the later of each adjacent equal pair: b:1, a:2, b:3 sorts to a:2, b:1, b:3 and ends
// as a:2, b:3.
NodePtr sorted_at(const NodePtr& node, int depth) {
  if (!node || node->is_scalar() || depth > text::kMaxYamlDepth) return node;
  auto out = std::make_shared<Node>(*node);
  for (auto& item : out->items) item = sorted_at(item, depth + 1);
  if (node->kind == Node::Kind::Map) {
    std::stable_sort(out->entries.begin(), out->entries.end(),
                     [](const auto& a, const auto& b) { return a.first->text < b.first->text; });
    std::vector<std::pair<NodePtr, NodePtr>> unique;
    unique.reserve(out->entries.size());
    for (auto& e : out->entries) {
      e.second = sorted_at(e.second, depth + 1);
      if (!unique.empty() && unique.back().first->text == e.first->text) unique.back() = std::move(e);
      else unique.push_back(std::move(e));
    }
    out->entries = std::move(unique);
  }
  return out;
}

// Tags are not written out, and a container past the depth limit comes out empty.
nlohmann::ordered_json json_of(const Node& node, int depth) {
  using J = nlohmann::ordered_json;
  switch (node.kind) {
    case Node::Kind::Null: return nullptr;
    case Node::Kind::Bool: return node.boolean;
    case Node::Kind::Int: return node.int_value;
    case Node::Kind::UInt: return node.uint_value;
    case Node::Kind::Float: return node.float_value;
    case Node::Kind::String: return node.text;
    case Node::Kind::Seq: {
      J out = J::array();
      if (depth > text::kMaxYamlDepth) return out;
      for (const auto& item : node.items) out.push_back(json_of(*item, depth + 1));
      return out;
    }
    case Node::Kind::Map: {
      J out = J::object();
      if (depth > text::kMaxYamlDepth) return out;
      std::vector<std::pair<const std::string*, const Node*>> members;
      for (const auto& [k, v] : node.entries) members.emplace_back(&k->text, v.get());
      // ordered_json keeps insertion order, so sorting the member list first yields byte order; a
      // repeated key, now adjacent, overwrites its value in place.
      std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
      for (const auto& [k, v] : members) out[*k] = json_of(*v, depth + 1);  // the last of a repeated key wins
      return out;
    }
  }
  // Reached only by a kind outside the enumerators.
  return nullptr;
}

// Keys are converted with sort_keys off, so only mappings inside values are sorted; the tag wraps
// the value after its children are built.
text::Value value_at(const Node& node, bool sort_keys, int depth) {
  using text::Value;
  Value v;
  switch (node.kind) {
    case Node::Kind::Null: v = Value::null(); break;
    case Node::Kind::Bool: v = Value::of_bool(node.boolean); break;
    case Node::Kind::Int: v = Value::of_int(node.int_value); break;
    case Node::Kind::UInt: v = Value::of_uint(node.uint_value); break;
    case Node::Kind::Float: v = Value::of_float(node.float_value); break;
    case Node::Kind::String: v = Value::of_string(node.text); break;
    case Node::Kind::Seq:
      v = Value::seq();
      if (depth <= text::kMaxYamlDepth) {
        for (const auto& item : node.items) v.items.push_back(value_at(*item, sort_keys, depth + 1));
      }
      break;
    case Node::Kind::Map: {
      v = Value::map();
      if (depth > text::kMaxYamlDepth) break;
      std::vector<const std::pair<NodePtr, NodePtr>*> members;
      for (const auto& e : node.entries) members.push_back(&e);
      if (sort_keys) {
        std::stable_sort(members.begin(), members.end(),
                         [](const auto* a, const auto* b) { return a->first->text < b->first->text; });
      }
      // A key given twice would make a file the loader refuses: its last value takes the first place.
      std::map<std::string, size_t> string_keys;
      for (const auto* e : members) {
        Value key = value_at(*e->first, false, depth + 1);
        Value value = value_at(*e->second, sort_keys, depth + 1);
        std::optional<size_t> same;
        // String keys are matched by text in one map lookup; any other key is compared with each
        // entry built so far. Entries a:1, b:2, a:3 end as a:3, b:2.
        if (key.kind == Value::Kind::String) {
          auto [it, fresh] = string_keys.emplace(key.text, v.entries.size());
          if (!fresh) same = it->second;
        } else {
          for (size_t i = 0; i < v.entries.size(); ++i) {
            if (v.entries[i].key == key) same = i;
          }
        }
        if (same) v.entries[*same].value = std::move(value);
        else v.entries.push_back(text::ValueEntry{std::move(key), std::move(value)});
      }
      break;
    }
  }
  if (!node.tag.empty()) v = Value::tagged(node.tag, std::move(v));
  return v;
}

}  // namespace

NodePtr sorted(const NodePtr& node) { return sorted_at(node, 0); }

// Only scalar, non-null keys are compared, by text. A repeated key yields its first value here,
// while sorted keeps the last.
const Node* find(const Node* node, std::string_view key) {
  if (!node || node->kind != Node::Kind::Map) return nullptr;
  for (const auto& [k, v] : node->entries) {
    if (k->is_scalar() && k->kind != Node::Kind::Null && k->text == key) return v.get();
  }
  return nullptr;
}

bool has(const Node* node, std::string_view key) { return find(node, key) != nullptr; }
bool is_map(const Node* node) { return node && node->kind == Node::Kind::Map; }
bool is_seq(const Node* node) { return node && node->kind == Node::Kind::Seq; }
bool is_string(const Node* node) { return node && node->kind == Node::Kind::String; }
// The pointer points into the node and lives as long as the tree does.
const std::string* string_of(const Node* node) { return is_string(node) ? &node->text : nullptr; }
bool is_bool(const Node* node, bool b) { return node && node->kind == Node::Kind::Bool && node->boolean == b; }

std::string compact_json(const Node& node) { return text::json_compact(json_of(node, 0)); }

text::Value to_value(const Node& node, bool sort_keys) { return value_at(node, sort_keys, 0); }

}  // namespace korvane::import::doc
