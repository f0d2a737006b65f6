/*
 * Builds an example value from an OpenAPI or JSON schema node. Generator keeps the document root,
 * so it can resolve "#/" references, and a value budget that every recursive call shares. generate
 * tries, in order: a reference, a literal (example, default or the first enum item) copied and
 * charged by its size, a merged allOf, the first oneOf or anyOf alternative, and finally a
 * placeholder chosen by type. Each nested step raises the depth, and none is returned at the
 * limit. example_from_schema makes a fresh Generator, so the budget applies to one call.
 */
#include "import/schema.hpp"

#include <algorithm>

#include <string>
#include <string_view>

#include "import/doc.hpp"

namespace korvane::import::schema {

using doc::find;
using doc::Node;
using text::Value;

namespace {

// generate gives none once depth reaches 7, so a call starting at 0 produces values at depths 0
// through 6.
constexpr unsigned kDepthLimit = 7;

struct Generator {
  const Node& root;
  // Counts down as values are produced. A failed spend or literal makes that subtree none rather
  // than ending the whole call.
  std::size_t budget = kMaxExampleValues;

  // Counts one produced value; false once the bound is reached.
  bool spend() {
    if (budget == 0) return false;
    --budget;
    return true;
  }

  // Walks a local JSON pointer from root. Anything not starting with "#/" yields null, and
  // generate then returns none.
  const Node* resolve(std::string_view ref) const {
    if (ref.size() < 2 || !ref.starts_with("#/")) return nullptr;
    const Node* at = &root;
    std::string_view rest = ref.substr(2);
    while (true) {
      const size_t slash = rest.find('/');
      std::string segment(rest.substr(0, slash));
      // "~1" must be replaced before "~0": "~01" should become the key "~1", but replacing in the
      // other order would turn it into "/".
      for (size_t i; (i = segment.find("~1")) != std::string::npos;) segment.replace(i, 2, "/");
      for (size_t i; (i = segment.find("~0")) != std::string::npos;) segment.replace(i, 2, "~");
      at = find(at, segment);
      if (!at) return nullptr;
      if (slash == std::string_view::npos) return at;
      rest = rest.substr(slash + 1);
    }
  }

  // A literal costs what it holds: one schema may refer many times to a large example.
  std::optional<Value> literal(const Node& node) {
    std::size_t size = 0;
    if (!fits(node, size)) return std::nullopt;
    budget -= size;
    return doc::to_value(node);
  }

  // Adds the values in `node` to `size`; false once they exceed what is left of the budget.
  bool fits(const Node& node, std::size_t& size) const {
    // Counting stops as soon as the total passes the budget, so a huge literal is never walked
    // past budget + 1 nodes.
    if (++size > budget) return false;
    for (const auto& item : node.items) {
      if (!fits(*item, size)) return false;
    }
    for (const auto& [k, v] : node.entries) {
      if (!fits(*k, size) || !fits(*v, size)) return false;
    }
    return true;
  }

  std::optional<Value> generate(const Node* schema, unsigned depth) {
    if (depth >= kDepthLimit) return std::nullopt;
    // The reference is resolved without raising the depth. A target outside the document makes the
    // whole schema none.
    if (const Node* ref = find(schema, "$ref"); ref && ref->is_string()) {
      schema = resolve(ref->text);
      if (!schema) return std::nullopt;
    }
    if (const Node* example = find(schema, "example")) return literal(*example);
    if (const Node* def = find(schema, "default")) return literal(*def);
    if (const Node* e = find(schema, "enum"); doc::is_seq(e) && !e->items.empty()) return literal(*e->items[0]);
    // allOf spends one value for the merged map. Parts that fail or are not maps are dropped, and
    // a later part's key overwrites the earlier value in its first position. For example,
    // [{a:1},{a:2,b:3}] gives {a:2,b:3}.
    if (const Node* all = find(schema, "allOf"); doc::is_seq(all)) {
      if (!spend()) return std::nullopt;
      Value out = Value::map();
      for (const auto& entry : all->items) {
        auto part = generate(entry.get(), depth + 1);
        if (!part || part->kind != Value::Kind::Map) continue;
        for (auto& e : part->entries) {
          auto same = std::find_if(out.entries.begin(), out.entries.end(), [&](const auto& x) { return x.key == e.key; });
          if (same != out.entries.end()) same->value = std::move(e.value);
          else out.entries.push_back(std::move(e));
        }
      }
      return out;
    }
    const Node* choice = find(schema, "oneOf");
    if (!choice) choice = find(schema, "anyOf");
    // oneOf wins over anyOf, and only the first alternative is tried. An empty list falls through
    // to the type.
    if (doc::is_seq(choice) && !choice->items.empty()) return generate(choice->items[0].get(), depth + 1);

    const Node* type_node = find(schema, "type");
    // A non-string "type", such as a list of types, counts as missing. Without "type", a schema
    // with "properties" is an object and anything else is a string.
    const std::string type = doc::is_string(type_node) ? type_node->text
                             : doc::has(schema, "properties") ? "object"
                                                              : "string";
    if (!spend()) return std::nullopt;
    if (type == "integer" || type == "number") return Value::of_int(0);
    if (type == "boolean") return Value::of_bool(true);
    if (type == "array") {
      Value out = Value::seq();
      // Arrays get at most one item. If the item cannot be generated, the array stays empty.
      if (const Node* items = find(schema, "items")) {
        if (auto item = generate(items, depth + 1)) out.items.push_back(std::move(*item));
      }
      return out;
    }
    if (type == "object") {
      Value out = Value::map();
      if (const Node* props = find(schema, "properties"); doc::is_map(props)) {
        for (const auto& [key, prop] : props->entries) {
          auto v = generate(prop.get(), depth + 1);
          // Properties that cannot be generated are omitted. A repeated key keeps its first
          // position with the last value.
          if (!v) continue;
          Value k = doc::to_value(*key);
          auto same = std::find_if(out.entries.begin(), out.entries.end(), [&](const auto& x) { return x.key == k; });
          if (same != out.entries.end()) same->value = std::move(*v);
          else out.entries.push_back(text::ValueEntry{std::move(k), std::move(*v)});
        }
      }
      return out;
    }
    // Unknown types, and strings with no recognised format, end with the text "string".
    const auto* format = doc::string_of(find(schema, "format"));
    if (format && *format == "date") return Value::of_string("2026-01-01");
    if (format && *format == "date-time") return Value::of_string("2026-01-01T00:00:00Z");
    if (format && *format == "uuid") return Value::of_string("00000000-0000-4000-8000-000000000000");
    if (format && *format == "email") return Value::of_string("user@example.com");
    if (format && (*format == "uri" || *format == "url")) return Value::of_string("https://example.com");
    return Value::of_string("string");
  }
};

}  // namespace

std::optional<Value> example_from_schema(const Node* schema, const Node& root, unsigned depth) {
  // The depth comes from the caller, so a nonzero start leaves fewer levels.
  Generator g{root};
  return g.generate(schema, depth);
}

}  // namespace korvane::import::schema
