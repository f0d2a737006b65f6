/*
 * Builds an OpenAPI 3.0.3 document as a text::Value tree and writes it as YAML. collection_openapi
 * walks the requests in collection order. Each new URL base becomes a server entry, and each
 * request becomes an operation under its templated path and lowercased method. A second request
 * with the same method and path is skipped with a warning. operation fills in parameters, request
 * body, responses and security, adds each auth kind to the shared schemes mapping, and appends a
 * warning for every example it leaves out. Operation ids come from request_file_stem and are made
 * unique with numeric suffixes.
 */
#include "export/openapi.hpp"

#include <set>

#include "model/names.hpp"
#include "model/request.hpp"
#include "model/template_url.hpp"
#include "text/ascii.hpp"
#include "text/white_space.hpp"
#include "text/yaml.hpp"

namespace korvane::export_::openapi {
namespace {

using model::Request;

// The server default when a leading variable has no plain value to show (none, or a secret).
constexpr const char* kLocalServer = "http://localhost";

Value text(std::string s) { return Value::of_string(std::move(s)); }

// A linear scan that returns the first entry with a string key equal to key, or null. Entries with
// non-string keys are never matched.
Value* find(Value& mapping, std::string_view key) {
  for (auto& e : mapping.entries) {
    if (e.key.kind == Value::Kind::String && e.key.text == key) return &e.value;
  }
  return nullptr;
}

// Stores `value` under `key`: a new key goes last, a known one keeps its place.
void put(Value& mapping, const std::string& key, Value value) {
  if (Value* existing = find(mapping, key)) {
    *existing = std::move(value);
  } else {
    mapping.add(key, std::move(value));
  }
}

// For example POST becomes "post", the key of an operation inside a path item.
std::string method_key(model::Method m) { return text::ascii_lowercase(model::request::method_name(m)); }

// "application/json" for structured bodies and for texts that are JSON documents.
std::string body_content_type(const Value& body) {
  if (body.kind == Value::Kind::Map || body.kind == Value::Kind::Seq) return "application/json";
  // accept only checks the text. For example {"a": 1} gives application/json, and "hello" gives
  // text/plain.
  if (body.kind == Value::Kind::String && nlohmann::json::accept(body.text)) return "application/json";
  return "text/plain";
}

// Whether a mapping anywhere inside `value` has the key "$ref": every OpenAPI tool reads such a
// mapping as a reference, even inside an example, and refuses the document when it leads nowhere.
bool holds_ref_key(const Value& value) {
  // Walks both items and entries, because a value can be a sequence or a mapping. Only keys are
  // checked, never string contents.
  std::vector<const Value*> pending{&value};
  while (!pending.empty()) {
    const Value* v = pending.back();
    pending.pop_back();
    for (const auto& item : v->items) pending.push_back(&item);
    for (const auto& e : v->entries) {
      if (e.key.kind == Value::Kind::String && e.key.text == "$ref") return true;
      pending.push_back(&e.value);
    }
  }
  return false;
}

// The media type object of an example: {"example": value}, or empty (with a warning) when the value
// would be taken for a reference.
Value media_example(const Value& example, const std::string& name, const std::string& where,
                    std::vector<std::string>& warnings) {
  // The media type stays in the document but without an example.
  if (holds_ref_key(example)) {
    warnings.push_back(where + ": example “" + name + "” holds a $ref key, which OpenAPI tools read as a reference; left out");
    return Value::map();
  }
  return map({{"example", example}});
}

// Status 0 or 600, for example, is rejected.
bool is_http_status(std::uint16_t status) { return status >= 100 && status <= 599; }

std::string folder_tag(const std::filesystem::path& relative) {
  // For example, "users/list.yaml" gives "users". A root file gives "", and the operation then
  // gets no tags.
  std::string folder = relative.parent_path().generic_string();
  // A path kept from another platform's listing may carry '\' separators.
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  return folder;
}

struct Scheme {
  std::string name;
  Value definition;
};

// The scheme name is fixed per auth kind, so all requests of one kind share one entry in
// components.
Scheme scheme_for(const model::Auth& auth) {
  if (std::holds_alternative<model::Auth::Basic>(auth.kind)) {
    return {"basicAuth", map({{"type", text("http")}, {"scheme", text("basic")}})};
  }
  if (std::holds_alternative<model::Auth::Bearer>(auth.kind)) {
    return {"bearerAuth", map({{"type", text("http")}, {"scheme", text("bearer")}})};
  }
  // Any auth that is neither Basic nor Bearer is read as ApiKey.
  const auto& key = std::get<model::Auth::ApiKey>(auth.kind);
  return {"apiKeyAuth", map({{"type", text("apiKey")},
                             {"name", text(key.key)},
                             {"in", text(key.in == model::ApiKeyLocation::Query ? "query" : "header")}})};
}

}  // namespace

Value map(std::vector<std::pair<std::string, Value>> entries) {
  Value m = Value::map();
  // Entries are added in the given order and moved out of the argument.
  for (auto& [k, v] : entries) m.add(std::move(k), std::move(v));
  return m;
}

Value string_schema() { return map({{"type", text("string")}}); }

Value operation(const Request& request, const std::string& operation_id, const std::string& tag,
                const std::vector<std::string>& path_parameters, Value& schemes, std::vector<std::string>& warnings,
                const std::string& where) {
  Value op = Value::map();
  op.add("operationId", text(operation_id));
  op.add("summary", text(request.name));
  if (const auto notes = text::trim_white_space(request.notes); !notes.empty()) {
    op.add("description", text(std::string(notes)));
  }
  if (!tag.empty()) op.add("tags", Value::seq({text(tag)}));

  Value parameters = Value::seq();
  // Path parameters are marked required, which OpenAPI demands for parameters in the path.
  for (const auto& name : path_parameters) {
    parameters.items.push_back(
        map({{"name", text(name)}, {"in", text("path")}, {"required", Value::of_bool(true)}, {"schema", string_schema()}}));
  }
  for (const auto& [name, value] : request.params) {
    parameters.items.push_back(
        map({{"name", text(name)}, {"in", text("query")}, {"schema", string_schema()}, {"example", text(value)}}));
  }
  for (const auto& [name, value] : request.headers) {
    const std::string folded = text::ascii_lowercase(name);
    // The comparison is case-insensitive. OpenAPI ignores header parameters with these names; the
    // body's media type and the security entry carry that information instead.
    if (folded == "content-type" || folded == "authorization") continue;
    parameters.items.push_back(
        map({{"name", text(name)}, {"in", text("header")}, {"schema", string_schema()}, {"example", text(value)}}));
  }
  if (!parameters.items.empty()) op.add("parameters", std::move(parameters));

  if (request.body) {
    // The media type is guessed from the body: see body_content_type.
    op.add("requestBody", map({{"content", map({{body_content_type(*request.body),
                                                  media_example(*request.body, request.name, where, warnings)}})}}));
  }

  Value responses = Value::map();
  for (const auto& example : request.examples) {
    if (!is_http_status(example.status)) {
      // An OpenAPI reader refuses such a key; the example stays in the collection only.
      warnings.push_back(where + ": example “" + example.name + "” has status " + std::to_string(example.status) +
                         ", which is not an HTTP status; left out");
      continue;
    }
    const std::string status = std::to_string(example.status);
    // Only the first example for each status becomes a response. Later ones with the same status
    // are dropped without a warning.
    if (find(responses, status)) continue;
    Value response = map({{"description", text(example.name)}});
    if (example.body) {
      // A response body is always declared as application/json, whatever its kind.
      response.add("content", map({{"application/json", media_example(*example.body, example.name, where, warnings)}}));
    }
    responses.add(status, std::move(response));
  }
  // With no usable example, a plain 200 keeps the responses object from being empty.
  if (responses.entries.empty()) responses.add("200", map({{"description", text("OK")}}));
  op.add("responses", std::move(responses));

  if (request.auth) {
    Scheme scheme = scheme_for(*request.auth);
    // Adding a scheme that is already in the mapping replaces its definition and keeps its
    // position.
    put(schemes, scheme.name, std::move(scheme.definition));
    // A security requirement with an empty scope list.
    op.add("security", Value::seq({map({{scheme.name, Value::seq()}})}));
  }
  return op;
}

Document collection_openapi(const model::Collection& collection) {
  Document out;
  Value servers = Value::seq();
  // seen_bases lets each base become a server only once, in order of first use.
  std::set<std::string> seen_bases;
  Value paths = Value::map();
  Value schemes = Value::map();
  std::set<std::string> used_ids;

  for (const auto& entry : collection.requests) {
    const Request& request = entry.request;
    const auto split = model::template_url::split_template_url(request.url);
    // A URL with no base adds no server.
    if (!split.base.empty() && seen_bases.insert(split.base).second) {
      Value server = map({{"url", text(split.base)}});
      if (split.variable) {
        std::string fallback = kLocalServer;
        const auto var = collection.meta.variables.find(*split.variable);
        if (var != collection.meta.variables.end()) {
          // A secret variable, or an unknown one, leaves the default at kLocalServer.
          if (const auto* plain = std::get_if<model::VariableValue::Plain>(&var->second.form)) fallback = plain->text;
        }
        server.add("variables", map({{*split.variable, map({{"default", text(fallback)}})}}));
      }
      servers.items.push_back(std::move(server));
    }

    // openapi_path gives the templated path and the names of its path parameters.
    const auto path = model::template_url::openapi_path(split.path);
    const std::string method = method_key(request.method);
    Value* item = find(paths, path.path);
    if (!item) {
      paths.add(path.path, Value::map());
      // item points into paths.entries. It stays valid because paths gets no other entry until the
      // next request, which looks it up again.
      item = &paths.entries.back().value;
    }
    // The first request for a method and path is kept. Later ones only add a warning.
    if (find(*item, method)) {
      out.warnings.push_back(std::string(model::request::method_name(request.method)) + " " + path.path +
                             " appears more than once; kept the first (“" + request.name + "” skipped)");
      continue;
    }
    const std::string stem = model::disk::request_file_stem(request.name);
    std::string id = stem;
    // For example, three requests with the stem "get-user" get "get-user", "get-user-2" and
    // "get-user-3".
    for (int n = 2; used_ids.contains(id); ++n) id = stem + "-" + std::to_string(n);
    used_ids.insert(id);

    // The label that prefixes this operation's warnings, for example "GET /users".
    const std::string where = std::string(model::request::method_name(request.method)) + " " + path.path;
    item->add(method, operation(request, id, folder_tag(entry.path), path.names, schemes, out.warnings, where));
  }

  Value info = map({{"title", text(collection.meta.name)}});
  if (const auto notes = text::trim_white_space(collection.meta.notes); !notes.empty()) {
    info.add("description", text(std::string(notes)));
  }
  // The version is always "1.0.0".
  info.add("version", text("1.0.0"));

  Value root = Value::map();
  root.add("openapi", text("3.0.3"));
  root.add("info", std::move(info));
  // Servers, and components below, are added only when non-empty.
  if (!servers.items.empty()) root.add("servers", std::move(servers));
  root.add("paths", std::move(paths));
  if (!schemes.entries.empty()) root.add("components", map({{"securitySchemes", std::move(schemes)}}));
  out.document = std::move(root);
  return out;
}

std::expected<YamlDocument, AppError> openapi_yaml(const model::Collection& collection) {
  Document doc = collection_openapi(collection);
  // Any std::exception from the YAML writer becomes an export_error, with the exception text as
  // its detail.
  try {
    return YamlDocument{text::write_yaml(doc.document), std::move(doc.warnings)};
  } catch (const std::exception& e) {
    return std::unexpected(AppError::with_detail("export_error", "cannot serialize OpenAPI document", e.what()));
  }
}

}  // namespace korvane::export_::openapi
