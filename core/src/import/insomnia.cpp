/*
 * Converts an Insomnia export, read as JSON or else as YAML, into an ImportedCollection of
 * requests, collection variables and named environments. parse picks the shape. A "resources" list
 * goes to parse_v4, which places requests in folders by following parent ids. A document with
 * "collection" or "type" goes to parse_v5, which walks the item tree recursively. Both hand each
 * request to parse_request and name its file through entry_path, with one set of used paths for
 * the whole import so that no two entries share a path.
 */
#include "import/insomnia.hpp"

#include <map>
#include <set>
#include <vector>

#include "import/doc.hpp"
#include "model/names.hpp"
#include "text/placeholder.hpp"

namespace korvane::import::insomnia {

using doc::find;
using doc::Node;

namespace {

// Null or absent values give an empty string. Strings have their template references normalized.
// Any other value, such as a number or a nested list, is kept as compact JSON text, so 42 becomes
// "42".
std::string text_of(const Node* value) {
  if (!value || value->kind == Node::Kind::Null) return {};
  if (value->is_string()) return normalize_templates(value->text);
  return doc::compact_json(*value);
}

// Nested maps become dotted names: {"api": {"host": "x"}} with an empty prefix yields the variable
// "api.host" = "x". A value that is not a map is ignored, and a later key that flattens to an
// existing name overwrites it.
void flatten(const std::string& prefix, const Node* value, model::Variables& vars) {
  if (!doc::is_map(value)) return;
  for (const auto& [k, v] : value->entries) {
    const std::string name = prefix.empty() ? k->text : prefix + "." + k->text;
    if (v->kind == Node::Kind::Map) flatten(name, v.get(), vars);
    else vars[name] = model::VariableValue::plain(text_of(v.get()));
  }
}

// name -> text of value, from an array of {name, value, disabled} entries.
model::TextMap entries(const Node* list) {
  model::TextMap out;
  if (!doc::is_seq(list)) return out;
  for (const auto& e : list->items) {
    // Only a disabled flag that is true drops an entry. Entries without a string name are skipped,
    // and a repeated name keeps its last value.
    if (doc::is_bool(find(e.get(), "disabled"), true)) continue;
    const auto* name = doc::string_of(find(e.get(), "name"));
    if (!name) continue;
    out[*name] = text_of(find(e.get(), "value"));
  }
  return out;
}

// The only failure is a method that parse_method rejects. A missing method is read as GET, and
// every other missing field is left at its Request default.
std::expected<model::Request, AppError> parse_request(const Node* request, const std::string& name) {
  model::Request r;
  r.name = name;
  const auto* method = doc::string_of(find(request, "method"));
  auto m = parse_method(method ? *method : "GET");
  if (!m) return std::unexpected(m.error());
  r.method = *m;
  r.url = text_of(find(request, "url"));
  r.headers = entries(find(request, "headers"));
  r.params = entries(find(request, "parameters"));

  const Node* body = find(request, "body");
  const auto* mime = doc::string_of(find(body, "mimeType"));
  const std::string mime_type = mime ? *mime : "";
  // The body's mime type picks the mode. A body with none of the three listed types but with a
  // "text" string becomes Raw. A body with neither leaves the body and its mode at their defaults.
  if (mime_type == "multipart/form-data") {
    r.body_mode = model::BodyMode::Formdata;
    if (const Node* params = find(body, "params"); doc::is_seq(params)) {
      for (const auto& p : params->items) {
        if (doc::is_bool(find(p.get(), "disabled"), true)) continue;
        const auto* pname = doc::string_of(find(p.get(), "name"));
        if (!pname) continue;
        const auto* type = doc::string_of(find(p.get(), "type"));
        if (type && *type == "file") {
          // File parts carry the file name from "fileName" as their value, not any file content.
          r.form_data.push_back(model::FormDataPart{*pname, text_of(find(p.get(), "fileName")), model::FormDataKind::File, std::nullopt});
        } else {
          r.form_data.push_back(model::FormDataPart{*pname, text_of(find(p.get(), "value")), model::FormDataKind::Text, std::nullopt});
        }
      }
    }
  } else if (mime_type == "application/graphql") {
    const auto* t = doc::string_of(find(body, "text"));
    // The GraphQL text is itself JSON holding "query" and "variables". Templates are normalized
    // first so that references inside it read as {{name}}. Text that is not valid JSON leaves root
    // null and gives an empty query.
    const std::string normalized = normalize_templates(t ? *t : "");
    auto parsed = doc::read_json(normalized);
    const Node* root = parsed ? parsed->get() : nullptr;
    const auto* query = doc::string_of(find(root, "query"));
    r.body = graphql_body(query ? *query : "", find(root, "variables"));
    r.body_mode = model::BodyMode::Graphql;
  } else if (mime_type == "application/x-www-form-urlencoded") {
    std::string joined;
    bool first = true;
    if (const Node* params = find(body, "params"); doc::is_seq(params)) {
      for (const auto& p : params->items) {
        if (doc::is_bool(find(p.get(), "disabled"), true)) continue;
        const auto* pname = doc::string_of(find(p.get(), "name"));
        if (!pname) continue;
        // Pairs are joined with '&' and not URL-encoded, so name "a b" with value "1" gives "a
        // b=1". An empty or missing params list gives an empty body that is still in Urlencoded
        // mode.
        if (!first) joined += '&';
        first = false;
        joined += *pname + "=" + text_of(find(p.get(), "value"));
      }
    }
    r.body = text::Value::of_string(std::move(joined));
    r.body_mode = model::BodyMode::Urlencoded;
  } else if (const auto* t = doc::string_of(find(body, "text"))) {
    r.body = text::Value::of_string(normalize_templates(*t));
    r.body_mode = model::BodyMode::Raw;
  }

  // Auth is read only from a map that is not marked disabled. An unknown or missing type leaves
  // r.auth unset.
  if (const Node* auth = find(request, "authentication"); doc::is_map(auth) && !doc::is_bool(find(auth, "disabled"), true)) {
    using model::Auth;
    const auto* type = doc::string_of(find(auth, "type"));
    if (type && *type == "basic") {
      r.auth = Auth{Auth::Basic{text_of(find(auth, "username")), text_of(find(auth, "password"))}};
    } else if (type && *type == "bearer") {
      r.auth = Auth{Auth::Bearer{text_of(find(auth, "token"))}};
    } else if (type && *type == "apikey") {
      const auto* add_to = doc::string_of(find(auth, "addTo"));
      // Only addTo "queryParams" sends the key in the query; any other or missing value means a
      // header.
      r.auth = Auth{Auth::ApiKey{text_of(find(auth, "key")), text_of(find(auth, "value")),
                                 add_to && *add_to == "queryParams" ? model::ApiKeyLocation::Query
                                                                    : model::ApiKeyLocation::Header}};
    }
  }

  r.notes = text_of(find(request, "description"));
  // The top-level description wins, and the one under "meta" is used only when the top-level one
  // is empty.
  if (r.notes.empty()) r.notes = text_of(find(find(request, "meta"), "description"));
  return r;
}

std::string name_or(const Node* node, const char* fallback) {
  const auto* s = doc::string_of(find(node, "name"));
  return s ? *s : fallback;
}

// Joins with '/' unless folder is empty, so "" and "a" give "a", and "a" and "b" give "a/b".
std::string join_folder(const std::string& folder, const std::string& slug) {
  return folder.empty() ? slug : folder + "/" + slug;
}

// Walk state passed through every recursion level. used holds each path already handed out, so
// entry_path can keep the paths distinct. entries collects requests in document order.
struct V5Walk {
  std::set<std::string> used;
  std::vector<ImportEntry> entries;
};

// Items with a "children" list are folders and are recursed into. Items with neither "url" nor
// "method" are skipped, and all other items become requests. The first request that fails to parse
// stops the whole walk, and its error is returned.
std::expected<void, AppError> walk_v5(const Node* items, const std::string& folder, size_t depth, V5Walk& w) {
  for (const auto& item : items->items) {
    const std::string name = name_or(item.get(), "unnamed");
    if (const Node* children = find(item.get(), "children"); doc::is_seq(children)) {
      // Deeper folders than the loader reads share the deepest folder it does read.
      const bool deeper = depth >= kMaxImportDepth;
      const std::string path = deeper ? folder : join_folder(folder, model::disk::file_slug(name));
      if (auto r = walk_v5(children, path, deeper ? depth : depth + 1, w); !r) return r;
      continue;
    }
    if (!doc::has(item.get(), "url") && !doc::has(item.get(), "method")) continue;
    auto request = parse_request(item.get(), name);
    if (!request) return std::unexpected(std::move(request.error()));
    std::string path = entry_path(w.used, folder, name);
    w.entries.push_back(ImportEntry{std::move(path), std::move(*request)});
  }
  return {};
}

// Makes three passes over the flat resource list. The first collects the workspace name, the
// environments and the request groups keyed by _id. The second turns the environments into
// variables. The third places each request under the folder chain found by following parent ids.
std::expected<ImportedCollection, AppError> parse_v4(const Node* resources) {
  ImportedCollection out;
  bool named = false;
  struct Group {
    std::string name;
    std::string parent;
  };
  std::map<std::string, Group> groups;
  std::vector<const Node*> environments;
  for (const auto& res : resources->items) {
    const auto* type = doc::string_of(find(res.get(), "_type"));
    if (!type) continue;
    // Only the first workspace with a string name sets the name. Notes are overwritten by each
    // workspace reached up to that one.
    if (*type == "workspace" && !named) {
      out.notes = text_of(find(res.get(), "description"));
      if (const auto* n = doc::string_of(find(res.get(), "name"))) {
        out.name = *n;
        named = true;
      }
    } else if (*type == "environment") {
      environments.push_back(res.get());
    } else if (*type == "request_group") {
      const auto* id = doc::string_of(find(res.get(), "_id"));
      const auto* parent = doc::string_of(find(res.get(), "parentId"));
      // A later group with the same _id replaces the earlier one.
      groups[id ? *id : ""] = Group{name_or(res.get(), "group"), parent ? *parent : ""};
    }
  }
  if (!named) out.name = "insomnia-import";

  // All environment ids are gathered before any environment is placed, so parent links work
  // whatever order the environments appear in.
  std::set<std::string> env_ids;
  for (const Node* env : environments) {
    if (const auto* id = doc::string_of(find(env, "_id"))) env_ids.insert(*id);
  }
  for (const Node* env : environments) {
    model::Variables vars;
    flatten("", find(env, "data"), vars);
    const auto* parent = doc::string_of(find(env, "parentId"));
    // An environment whose parent is another environment becomes a named environment. Every other
    // environment is merged into the collection variables, and a later environment overwrites keys
    // set by an earlier one.
    if (parent && env_ids.contains(*parent)) {
      out.environments.push_back(model::Environment{name_or(env, "environment"), std::move(vars)});
    } else {
      for (auto& [k, v] : vars) out.variables[k] = std::move(v);
    }
  }

  std::set<std::string> used;
  for (const auto& res : resources->items) {
    const auto* type = doc::string_of(find(res.get(), "_type"));
    if (!type || *type != "request") continue;
    const std::string name = name_or(res.get(), "unnamed");
    // Slugs are collected from the nearest group outward.
    std::vector<std::string> slugs;
    const auto* parent = doc::string_of(find(res.get(), "parentId"));
    std::string current = parent ? *parent : "";
    // Capped where the loader stops reading (a cycle of parent ids ends there too).
    while (slugs.size() < kMaxImportDepth) {
      auto it = groups.find(current);
      if (it == groups.end()) break;
      slugs.push_back(model::disk::file_slug(it->second.name));
      current = it->second.parent;
    }
    std::string folder;
    // Reversing the slugs gives the path from the root, so a request in group B inside group A
    // gets the slug of A, then "/", then the slug of B.
    for (auto s = slugs.rbegin(); s != slugs.rend(); ++s) folder = join_folder(folder, *s);
    auto request = parse_request(res.get(), name);
    if (!request) return std::unexpected(std::move(request.error()));
    std::string path = entry_path(used, folder, name);
    out.requests.push_back(ImportEntry{std::move(path), std::move(*request)});
  }
  return out;
}

// The name falls back to "insomnia-import". The base environment's data becomes the collection
// variables, and each entry in "subEnvironments" becomes a named environment.
std::expected<ImportedCollection, AppError> parse_v5(const Node* d) {
  ImportedCollection out;
  out.name = name_or(d, "insomnia-import");
  out.notes = text_of(find(find(d, "meta"), "description"));
  if (const Node* items = find(d, "collection"); doc::is_seq(items)) {
    V5Walk w;
    if (auto r = walk_v5(items, "", 0, w); !r) return std::unexpected(std::move(r.error()));
    out.requests = std::move(w.entries);
  }
  if (const Node* envs = find(d, "environments")) {
    flatten("", find(envs, "data"), out.variables);
    if (const Node* subs = find(envs, "subEnvironments"); doc::is_seq(subs)) {
      for (const auto& sub : subs->items) {
        model::Environment env{name_or(sub.get(), "environment"), {}};
        flatten("", find(sub.get(), "data"), env.variables);
        out.environments.push_back(std::move(env));
      }
    }
  }
  return out;
}

}  // namespace

// Copies text piece by piece and rewrites each closed placeholder that find_placeholder reports as
// {{name}}, removing a leading "_." from the name. A reported name "_.host" is written as
// {{host}}. An unclosed placeholder ends the scan, and the rest of the text is copied unchanged.
std::string normalize_templates(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (true) {
    const auto reference = text::find_placeholder(text, pos);
    if (!reference || !reference->closed) {
      out += text.substr(pos);
      return out;
    }
    out += text.substr(pos, reference->begin - pos);
    std::string_view inner = reference->name;
    if (inner.size() >= 2 && inner.starts_with("_.")) inner.remove_prefix(2);
    out += "{{";
    out += inner;
    out += "}}";
    // Resuming at the placeholder's end keeps the scan moving forward, so each placeholder is
    // rewritten exactly once.
    pos = reference->end;
  }
}

// JSON is tried first. Only text that fails as JSON is read as YAML, and a YAML failure is
// reported with the parser's detail.
std::expected<ImportedCollection, AppError> parse(std::string_view text) {
  doc::NodePtr root;
  if (auto json = doc::read_json(text)) {
    root = *json;
  } else {
    auto yaml = doc::read_yaml(text);
    if (!yaml) return std::unexpected(AppError::with_detail("import_error", "invalid Insomnia export", yaml.error()));
    // Read as the same generic value as JSON: members in ascending byte order of their keys.
    root = doc::sorted(*yaml);
  }
  const Node* d = root.get();
  const auto no_resources = [] { return std::unexpected(AppError::new_("import_error", "no resources in Insomnia export")); };
  // A "resources" member that is not a list is an error; it does not fall back to v5.
  if (const Node* resources = find(d, "resources")) {
    if (!doc::is_seq(resources)) return no_resources();
    return parse_v4(resources);
  }
  if (doc::has(d, "collection") || doc::has(d, "type")) return parse_v5(d);
  return no_resources();
}

}  // namespace korvane::import::insomnia
