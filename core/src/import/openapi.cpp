/*
 * Converts an OpenAPI 3.x or Swagger 2.0 document, read through the YAML reader, into an
 * ImportedCollection with one request per operation. parse takes the collection name and notes
 * from info and computes one base URL for all requests with base_url. Paths, and the method keys
 * within each path, are visited in sorted key order, so the output order does not depend on the
 * document's order. Each operation gets a name, a URL, query, header and form parameters, an
 * example body and at most one 2xx example response. Its file goes into a folder named after its
 * first tag, and entry_path keeps the file names distinct through one shared set.
 */
#include "import/openapi.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include "import/doc.hpp"
#include "import/schema.hpp"
#include "model/names.hpp"
#include "text/white_space.hpp"

namespace korvane::import::openapi {

using doc::find;
using doc::Node;
using text::Value;

namespace {

// Key text of a mapping entry for sorting; none for keys that are not strings.
std::optional<std::string> string_key(const Node& key) {
  if (key.is_string()) return key.text;
  return std::nullopt;
}

// Status keys may be read as numbers or strings. Integers are printed in decimal and floats keep
// their source text, so 200 and "200" both give "200".
std::optional<std::string> response_key_string(const Node& key) {
  if (key.kind == Node::Kind::Int) return std::to_string(key.int_value);
  if (key.kind == Node::Kind::UInt) return std::to_string(key.uint_value);
  if (key.kind == Node::Kind::Float) return key.text;
  if (key.is_string()) return key.text;
  return std::nullopt;
}

// The entries of a mapping sorted (stably) by the key text `text_of` gives, "" for none.
template <class KeyText>
std::vector<const std::pair<doc::NodePtr, doc::NodePtr>*> sorted_entries(const Node& map, KeyText text_of) {
  // stable_sort keeps entries with equal key text in document order. This includes every key that
  // has no text, since those all sort as "".
  std::vector<std::pair<std::string, const std::pair<doc::NodePtr, doc::NodePtr>*>> keyed;
  for (const auto& e : map.entries) keyed.emplace_back(text_of(*e.first).value_or(""), &e);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const std::pair<doc::NodePtr, doc::NodePtr>*> out;
  for (const auto& k : keyed) out.push_back(k.second);
  return out;
}

std::string strip_trailing_slashes(std::string s) {
  while (s.ends_with('/')) s.pop_back();
  return s;
}

std::string base_url(const Node* d) {
  if (doc::has(d, "swagger")) {
    std::string scheme = "https";
    if (const Node* schemes = find(d, "schemes"); doc::is_seq(schemes) && !schemes->items.empty() &&
                                                  schemes->items[0]->is_string()) {
      scheme = schemes->items[0]->text;
    }
    const auto* base_path = doc::string_of(find(d, "basePath"));
    // Removing trailing slashes avoids doubled slashes when paths are appended: basePath "/api/"
    // and path "/pets" give "/api/pets".
    const std::string path = base_path ? strip_trailing_slashes(*base_path) : "";
    if (const auto* host = doc::string_of(find(d, "host"))) return scheme + "://" + *host + path;
    return "{{baseUrl}}" + path;
  }
  const Node* servers = find(d, "servers");
  const std::string* url = doc::is_seq(servers) && !servers->items.empty()
                               ? doc::string_of(find(servers->items[0].get(), "url"))
                               : nullptr;
  if (!url) return "{{baseUrl}}";
  if (url->starts_with("http://") || url->starts_with("https://")) return strip_trailing_slashes(*url);
  std::string_view rest = *url;
  while (rest.starts_with('/')) rest.remove_prefix(1);
  while (rest.ends_with('/')) rest.remove_suffix(1);
  return rest.empty() ? "{{baseUrl}}" : "{{baseUrl}}/" + std::string(rest);
}

// Turns each {name} into {{name}} and trims white space inside the braces, so "/pets/{ id }"
// becomes "/pets/{{id}}". An unmatched '{' or '}' stops the conversion, and the rest of the path
// is copied as written.
std::string convert_path(std::string_view path) {
  std::string out;
  size_t pos = 0;
  while (pos < path.size()) {
    const size_t open = path.find('{', pos);
    if (open == std::string_view::npos) break;
    const size_t close = path.find('}', open + 1);
    if (close == std::string_view::npos) break;
    out += path.substr(pos, open - pos);
    out += "{{" + std::string(text::trim_white_space(path.substr(open + 1, close - open - 1))) + "}}";
    pos = close + 1;
  }
  out += path.substr(pos);
  return out;
}

// Looks for an example on the parameter, then under "x-example", then on its schema. Only scalars
// are rendered. Maps, lists, null and no example at all give an empty string.
std::string example_text(const Node* param) {
  const Node* e = nullptr;
  if (doc::has(param, "example")) e = find(param, "example");
  else if (doc::has(param, "x-example")) e = find(param, "x-example");
  else if (const Node* schema = find(param, "schema"); doc::has(schema, "example")) e = find(schema, "example");
  if (!e) return {};
  switch (e->kind) {
    case Node::Kind::Bool: return e->boolean ? "true" : "false";
    case Node::Kind::Int: return std::to_string(e->int_value);
    case Node::Kind::UInt: return std::to_string(e->uint_value);
    case Node::Kind::Float: return e->text.empty() ? doc::compact_json(*e) : e->text;
    case Node::Kind::String: return e->text;
    default: return {};
  }
}

// Prefers the application/json media type and otherwise takes the first one listed. Within it,
// "example" is used first, then the "value" of the first entry in "examples". Failing those, an
// example is generated from the schema, with the whole document passed as root.
std::optional<Value> pick_content_example(const Node* holder, const Node& root) {
  const Node* content = find(holder, "content");
  if (!doc::is_map(content) || content->entries.empty()) return std::nullopt;
  const Node* media = find(content, "application/json");
  if (!media) media = content->entries.front().second.get();
  if (const Node* example = find(media, "example")) return doc::to_value(*example);
  if (const Node* examples = find(media, "examples"); doc::is_map(examples) && !examples->entries.empty()) {
    if (const Node* value = find(examples->entries.front().second.get(), "value")) return doc::to_value(*value);
  }
  if (const Node* schema = find(media, "schema")) return schema::example_from_schema(schema, root, 0);
  return std::nullopt;
}

// Sorting by key text makes "200" come before "201", and "2XX" or "default" fail the digit check.
// Only the first qualifying response is used, even when it yields no body.
std::optional<model::Example> response_example(const Node* responses, const Node& root) {
  if (!doc::is_map(responses)) return std::nullopt;
  for (const auto* entry : sorted_entries(*responses, response_key_string)) {
    const auto key = response_key_string(*entry->first);
    // Allowing at most five digits keeps stoul in range. Values above 65535 are then skipped
    // because the status is 16-bit.
    if (!key || !key->starts_with('2') || key->size() > 5 ||
        !std::all_of(key->begin(), key->end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const unsigned long status = std::stoul(*key);
    if (status > 65535) continue;
    model::Example ex;
    ex.name = "ok";
    ex.status = static_cast<std::uint16_t>(status);
    const Node* response = entry->second.get();
    // An "examples" map keyed by media type is tried first, then "content", and a bare "schema" is
    // the last resort.
    if (const Node* examples = find(response, "examples"); doc::is_map(examples) && !examples->entries.empty()) {
      const Node* chosen = find(examples, "application/json");
      if (!chosen) chosen = examples->entries.front().second.get();
      ex.body = doc::to_value(*chosen);
    } else if (auto content = pick_content_example(response, root)) {
      ex.body = std::move(*content);
    } else if (const Node* schema = find(response, "schema")) {
      ex.body = schema::example_from_schema(schema, root, 0);
    }
    return ex;
  }
  return std::nullopt;
}

// Called for path-level parameters and then for operation-level ones. An operation parameter with
// the same query or header name therefore overwrites the path-level one, form parts are appended,
// and each "body" parameter replaces the body, with nullopt when it has no schema. Parameters in
// other locations, such as the path, are ignored.
void add_parameters(const Node* list, model::Request& r, std::optional<Value>& body, const Node& root) {
  if (!doc::is_seq(list)) return;
  for (const auto& p : list->items) {
    const auto* name = doc::string_of(find(p.get(), "name"));
    if (!name) continue;
    const auto* in = doc::string_of(find(p.get(), "in"));
    if (!in) continue;
    if (*in == "query") {
      r.params[*name] = example_text(p.get());
    } else if (*in == "header") {
      r.headers[*name] = example_text(p.get());
    } else if (*in == "formData") {
      r.form_data.push_back(model::FormDataPart{*name, example_text(p.get()), model::FormDataKind::Text, std::nullopt});
    } else if (*in == "body") {
      const Node* schema = find(p.get(), "schema");
      body = schema ? schema::example_from_schema(schema, root, 0) : std::nullopt;
    }
  }
}

}  // namespace

std::expected<ImportedCollection, AppError> parse(std::string_view text) {
  auto read = doc::read_yaml(text);
  if (!read) return std::unexpected(AppError::with_detail("import_error", "invalid OpenAPI document", read.error()));
  const Node& root = **read;
  const Node* d = &root;
  ImportedCollection out;
  const Node* info = find(d, "info");
  const auto* title = doc::string_of(find(info, "title"));
  out.name = title ? *title : "openapi-import";
  if (const auto* description = doc::string_of(find(info, "description"))) out.notes = *description;
  const std::string base = base_url(d);

  const Node* paths = find(d, "paths");
  if (!doc::is_map(paths)) return std::unexpected(AppError::new_("import_error", "no paths in OpenAPI document"));

  std::set<std::string> used;
  for (const auto* path_entry : sorted_entries(*paths, string_key)) {
    const auto* path = doc::string_of(path_entry->first.get());
    const Node* item = path_entry->second.get();
    if (!path || !doc::is_map(item)) continue;
    const Node* path_params = find(item, "parameters");
    for (const auto* op_entry : sorted_entries(*item, string_key)) {
      const auto* key = doc::string_of(op_entry->first.get());
      if (!key) continue;
      // Keys that parse_method rejects are skipped, so only method keys of the path item become
      // requests.
      auto method = model::request::parse_method(*key);
      if (!method) continue;
      const Node* op = op_entry->second.get();

      model::Request r;
      r.method = *method;
      // Uppercases ASCII letters for the fallback name, giving for example "GET /pets/{id}".
      std::string upper = *key;
      for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      const std::string fallback = upper + " " + *path;
      // An operationId that is not a string still takes precedence over summary and falls back to
      // "METHOD path".
      if (const Node* id = find(op, "operationId")) {
        r.name = id->is_string() ? id->text : fallback;
      } else if (const auto* summary = doc::string_of(find(op, "summary"))) {
        r.name = *summary;
      } else {
        r.name = fallback;
      }
      if (const auto* description = doc::string_of(find(op, "description"))) r.notes = *description;
      r.url = base + convert_path(*path);

      std::optional<Value> body;
      add_parameters(path_params, r, body, root);
      add_parameters(find(op, "parameters"), r, body, root);
      // A requestBody example replaces the body from a Swagger body parameter only when one is
      // found.
      if (const Node* request_body = find(op, "requestBody")) {
        if (auto v = pick_content_example(request_body, root)) body = std::move(v);
      }
      r.body = std::move(body);
      // The mode becomes Formdata only when form parts were collected; otherwise the Request
      // default mode stays.
      if (!r.form_data.empty()) r.body_mode = model::BodyMode::Formdata;
      if (auto ex = response_example(find(op, "responses"), root)) r.examples.push_back(std::move(*ex));

      std::string folder;
      // Only a first tag that is a string gives a folder; all other requests go to the root.
      if (const Node* tags = find(op, "tags"); doc::is_seq(tags) && !tags->items.empty() && tags->items[0]->is_string()) {
        folder = model::disk::file_slug(tags->items[0]->text);
      }
      std::string file = entry_path(used, folder, r.name);
      out.requests.push_back(ImportEntry{std::move(file), std::move(r)});
    }
  }
  return out;
}

}  // namespace korvane::import::openapi
