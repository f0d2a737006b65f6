/*
 * Converts a Postman collection into an ImportedCollection, and a Postman environment or globals
 * file into an Environment, both read as JSON. parse reads the info, collection variables, auth
 * and top-level scripts. walk_items then recurses through nested "item" lists, turning folders
 * into slugged paths and building each request with parse_request, parse_body, response_example
 * and scripts. Walk holds one set of used paths and a reference to the collection's variables, so
 * a URL variable from a request is added only when its key is not yet defined. Unsupported body
 * modes are recorded in the request's notes and their bodies left empty.
 */
#include "import/postman.hpp"

#include <set>

#include "import/bruno.hpp"
#include "import/doc.hpp"
#include "model/names.hpp"
#include "text/ascii.hpp"
#include "text/white_space.hpp"

namespace korvane::import::postman {

using doc::find;
using doc::Node;

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A path variable name starts with an ASCII letter or '_' and continues with letters, digits, '_'
// or '-'. So "id" and "user-id" qualify, while "1x" and "" do not.
bool is_identifier(std::string_view s) {
  if (s.empty() || !(is_ascii_letter(s[0]) || s[0] == '_')) return false;
  for (const char c : s.substr(1)) {
    if (!(is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '-')) return false;
  }
  return true;
}

// A plain string is taken as is, a map gives its "content" string, and anything else gives an
// empty string.
std::string description(const Node* value) {
  if (const auto* s = doc::string_of(value)) return *s;
  if (doc::is_map(value)) {
    if (const auto* c = doc::string_of(find(value, "content"))) return *c;
  }
  return {};
}

// URL parts may be scalars or {value: ...} maps. A map without "value" gives an empty string, and
// numbers are printed by scalar_string.
std::string part_text(const Node& element) {
  if (element.kind == Node::Kind::Map) {
    const Node* v = find(&element, "value");
    return v ? scalar_string(v) : std::string();
  }
  return scalar_string(&element);
}

// A list is joined with the separator, so host ["api","example","com"] with "." gives
// "api.example.com". Anything that is neither a string nor a list gives an empty string.
std::string join_parts(const Node* value, std::string_view separator) {
  if (const auto* s = doc::string_of(value)) return *s;
  std::string out;
  if (doc::is_seq(value)) {
    for (size_t i = 0; i < value->items.size(); ++i) {
      if (i) out += separator;
      out += part_text(*value->items[i]);
    }
  }
  return out;
}

// Attributes come either as a map from name to value or as a list of {key, value}. In the list
// form, the first matching key decides, and a value that is not a string gives none.
std::optional<std::string> auth_attr(const Node* auth, std::string_view type, std::string_view attribute) {
  const Node* holder = find(auth, type);
  if (doc::is_map(holder)) {
    if (const auto* s = doc::string_of(find(holder, attribute))) return *s;
  }
  if (doc::is_seq(holder)) {
    for (const auto& e : holder->items) {
      const auto* key = doc::string_of(find(e.get(), "key"));
      if (key && *key == attribute) {
        if (const auto* s = doc::string_of(find(e.get(), "value"))) return *s;
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

// A missing required attribute drops the auth entirely rather than importing part of it. Types
// other than the four handled here give none.
std::optional<model::Auth> parse_auth(const Node* auth) {
  using model::Auth;
  const auto* type = doc::string_of(find(auth, "type"));
  if (!type) return std::nullopt;
  if (*type == "basic") {
    auto user = auth_attr(auth, "basic", "username");
    auto password = auth_attr(auth, "basic", "password");
    if (!user || !password) return std::nullopt;
    return Auth{Auth::Basic{std::move(*user), std::move(*password)}};
  }
  if (*type == "bearer") {
    auto token = auth_attr(auth, "bearer", "token");
    if (!token) return std::nullopt;
    return Auth{Auth::Bearer{std::move(*token)}};
  }
  if (*type == "apikey") {
    auto in = auth_attr(auth, "apikey", "in");
    auto key = auth_attr(auth, "apikey", "key");
    auto value = auth_attr(auth, "apikey", "value");
    if (!in || !key || !value) return std::nullopt;
    return Auth{Auth::ApiKey{std::move(*key), std::move(*value),
                             *in == "query" ? model::ApiKeyLocation::Query : model::ApiKeyLocation::Header}};
  }
  // oauth2 is imported as a bearer token, and only when its accessToken is a non-empty string.
  if (*type == "oauth2") {
    auto token = auth_attr(auth, "oauth2", "accessToken");
    if (!token || token->empty()) return std::nullopt;
    return Auth{Auth::Bearer{std::move(*token)}};
  }
  return std::nullopt;
}

// exec may be a list of lines, joined with '\n' with non-string lines skipped, or a single string.
// Scripts that are only white space are dropped. "test" events go to post_response and every other
// listen value to pre_request. Several scripts for one target are separated by a blank line, each
// with its trailing white space trimmed.
model::Script scripts(const Node* events) {
  model::Script script;
  if (!doc::is_seq(events)) return script;
  for (const auto& event : events->items) {
    const Node* exec = find(find(event.get(), "script"), "exec");
    std::string source;
    if (doc::is_seq(exec)) {
      bool first = true;
      for (const auto& line : exec->items) {
        if (!line->is_string()) continue;
        if (!first) source += '\n';
        first = false;
        source += line->text;
      }
    } else if (const auto* s = doc::string_of(exec)) {
      source = *s;
    }
    if (text::trim_white_space(source).empty()) continue;
    const auto* listen = doc::string_of(find(event.get(), "listen"));
    std::string& target = listen && *listen == "test" ? script.post_response : script.pre_request;
    if (!target.empty()) target += "\n\n";
    target += text::trim_end_white_space(source);
  }
  return script;
}

model::Example response_example(const Node& response) {
  model::Example ex;
  const auto* name = doc::string_of(find(&response, "name"));
  ex.name = name ? *name : "example";
  const Node* code = find(&response, "code");
  // The status must be an integer from 0 to 65535. Anything else, including the string "201",
  // falls back to 200.
  ex.status = code && code->kind == Node::Kind::Int && code->int_value >= 0 && code->int_value < 65536
                  ? static_cast<std::uint16_t>(code->int_value)
                  : 200;
  ex.headers = parse_headers(find(&response, "header"));
  if (const Node* body = find(&response, "body")) {
    std::string text = scalar_string(body);
    // An empty or missing body leaves ex.body unset.
    if (!text.empty()) ex.body = text::Value::of_string(std::move(text));
  }
  return ex;
}

// Gives key=value with no encoding. A missing value gives "key=", and a missing key gives none so
// the pair is dropped.
std::optional<std::string> urlencoded_pair(const Node& element) {
  const auto* key = doc::string_of(find(&element, "key"));
  if (!key) return std::nullopt;
  const Node* value = find(&element, "value");
  return *key + "=" + (value ? scalar_string(value) : std::string());
}

// Maps the raw body's language option to a Content-Type. Unknown or missing languages give an
// empty view, and no header is added for them.
std::string_view language_type(const Node* body) {
  const auto* lang = doc::string_of(find(find(find(body, "options"), "raw"), "language"));
  if (!lang) return {};
  if (*lang == "json") return "application/json";
  if (*lang == "xml") return "application/xml";
  if (*lang == "html") return "text/html";
  if (*lang == "text") return "text/plain";
  if (*lang == "javascript") return "application/javascript";
  return {};
}

// The comparison ignores ASCII case, so an existing "content-type" blocks adding "Content-Type".
bool has_header(const model::TextMap& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (text::ascii_iequals(k, name)) return true;
  }
  return false;
}

void parse_body(const Node* body, model::Request& r) {
  const auto* mode_text = doc::string_of(find(body, "mode"));
  // A body without a mode is treated as raw.
  const std::string mode = mode_text ? *mode_text : "raw";
  if (mode == "raw") {
    if (const auto* raw = doc::string_of(find(body, "raw"))) r.body = text::Value::of_string(*raw);
    r.body_mode = model::BodyMode::Raw;
    const std::string_view type = language_type(body);
    // The derived Content-Type is added only when no header of that name exists in any casing.
    // This relies on parse_request having set the headers before the body is parsed.
    if (!type.empty() && !has_header(r.headers, "content-type")) r.headers["Content-Type"] = std::string(type);
  } else if (mode == "urlencoded") {
    std::string text;
    if (const Node* list = find(body, "urlencoded"); doc::is_seq(list)) {
      bool first = true;
      for (const auto& e : list->items) {
        if (doc::is_bool(find(e.get(), "disabled"), true)) continue;
        auto pair = urlencoded_pair(*e);
        if (!pair) continue;
        if (!first) text += '&';
        first = false;
        text += *pair;
      }
    }
    r.body = text::Value::of_string(std::move(text));
    r.body_mode = model::BodyMode::Urlencoded;
  } else if (mode == "formdata") {
    r.body_mode = model::BodyMode::Formdata;
    if (const Node* list = find(body, "formdata"); doc::is_seq(list)) {
      for (const auto& e : list->items) {
        if (doc::is_bool(find(e.get(), "disabled"), true)) continue;
        const auto* key = doc::string_of(find(e.get(), "key"));
        if (!key) continue;
        std::optional<std::string> content_type;
        if (const auto* ct = doc::string_of(find(e.get(), "contentType"))) content_type = *ct;
        const auto* type = doc::string_of(find(e.get(), "type"));
        if (type && *type == "file") {
          const Node* src = find(e.get(), "src");
          // src may be one path or a list of paths. Each string in the list becomes its own file
          // part under the same key and content type.
          const auto file_part = [&](const std::string& path) {
            r.form_data.push_back(model::FormDataPart{*key, path, model::FormDataKind::File, content_type});
          };
          if (const auto* s = doc::string_of(src)) file_part(*s);
          else if (doc::is_seq(src)) {
            for (const auto& item : src->items) {
              if (item->is_string()) file_part(item->text);
            }
          }
          continue;
        }
        const Node* value = find(e.get(), "value");
        r.form_data.push_back(model::FormDataPart{*key, value ? scalar_string(value) : std::string(),
                                                  model::FormDataKind::Text, content_type});
      }
    }
  } else if (mode == "graphql") {
    const Node* graphql = find(body, "graphql");
    const Node* query = find(graphql, "query");
    r.body = graphql_body(query ? scalar_string(query) : std::string(), find(graphql, "variables"));
    r.body_mode = model::BodyMode::Graphql;
  } else if (mode == "file") {
    const Node* src = find(find(body, "file"), "src");
    // Only a note is recorded, and no body is set for file mode.
    bruno::note(r.notes, "Body file '" + (src ? scalar_string(src) : std::string()) +
                             "' was not imported; attach it again in Korvane.");
  } else {
    bruno::note(r.notes, "Postman body mode '" + mode + "' is not supported; body left empty.");
  }
}

// The item's description wins, and the request's own description is used only when the item's is
// empty.
std::expected<model::Request, AppError> parse_request(const Node* request, const std::string& name,
                                                      const Node* item_description, model::Variables& variables) {
  model::Request r;
  r.name = name;
  r.notes = description(item_description);
  if (r.notes.empty() && doc::is_map(request)) r.notes = description(find(request, "description"));
  // A request given as a string is only its URL, and every other field keeps its default.
  if (const auto* s = doc::string_of(request)) {
    r.url = template_path_vars(*s);
    return r;
  }

  const auto* method = doc::string_of(find(request, "method"));
  auto m = parse_method(method ? *method : "GET");
  if (!m) return std::unexpected(m.error());
  r.method = *m;

  const Node* url = find(request, "url");
  if (const auto* s = doc::string_of(url)) {
    r.url = template_path_vars(*s);
  } else if (doc::is_map(url)) {
    if (const auto* raw = doc::string_of(find(url, "raw"))) {
      r.url = template_path_vars(strip_query_and_fragment(*raw));
    } else {
      const std::string host = join_parts(find(url, "host"), ".");
      const std::string path = join_parts(find(url, "path"), "/");
      if (host.empty() && path.empty()) {
        return std::unexpected(AppError::new_("import_error", "request url object without raw, host or path"));
      }
      std::string built;
      if (const auto* protocol = doc::string_of(find(url, "protocol")); protocol && !protocol->empty()) {
        built += *protocol + "://";
      }
      built += host;
      if (const Node* port = find(url, "port")) {
        if (std::string p = scalar_string(port); !p.empty()) built += ":" + p;
      }
      if (!path.empty()) {
        std::string_view rest = path;
        while (rest.starts_with('/')) rest.remove_prefix(1);
        built += "/" + std::string(rest);
      }
      r.url = template_path_vars(built);
    }
    if (const Node* vars = find(url, "variable"); doc::is_seq(vars)) {
      for (const auto& v : vars->items) {
        const auto* key = doc::string_of(find(v.get(), "key"));
        const Node* value = find(v.get(), "value");
        // A variable is added only when its key is not yet defined, so collection variables and
        // earlier requests win.
        if (key && value && !variables.contains(*key)) {
          variables.emplace(*key, model::VariableValue::plain(scalar_string(value)));
        }
      }
    }
    if (const Node* query = find(url, "query"); doc::is_seq(query)) {
      for (const auto& q : query->items) {
        if (doc::is_bool(find(q.get(), "disabled"), true)) continue;
        const auto* key = doc::string_of(find(q.get(), "key"));
        if (!key) continue;
        const Node* value = find(q.get(), "value");
        r.params[*key] = value ? scalar_string(value) : std::string();
      }
    }
  } else {
    return std::unexpected(AppError::new_("import_error", "request without url"));
  }

  // Headers are set before parse_body runs, because parse_body checks them before adding a
  // Content-Type.
  r.headers = parse_headers(find(request, "header"));
  if (const Node* auth = find(request, "auth")) r.auth = parse_auth(auth);
  if (const Node* body = find(request, "body")) parse_body(body, r);
  return r;
}

// used holds every entry path handed out across all folders. variables refers to the collection's
// variables, which parse_request extends.
struct Walk {
  std::set<std::string> used;
  std::vector<ImportEntry> entries;
  model::Variables& variables;
};

// Folders recurse with depth + 1 and no cap. Only a request found deeper than kMaxImportDepth
// stops the import, and that check runs after the request parses, so a parse error is reported
// first.
std::expected<void, AppError> walk_items(const Node* items, const std::string& folder, size_t depth, Walk& w) {
  for (const auto& item : items->items) {
    const auto* name_text = doc::string_of(find(item.get(), "name"));
    const std::string name = name_text ? *name_text : "unnamed";
    if (const Node* children = find(item.get(), "item"); doc::is_seq(children)) {
      const std::string slug = model::disk::file_slug(name);
      if (auto r = walk_items(children, folder.empty() ? slug : folder + "/" + slug, depth + 1, w); !r) return r;
      continue;
    }
    const Node* request = find(item.get(), "request");
    if (!request) continue;
    auto r = parse_request(request, name, find(item.get(), "description"), w.variables);
    if (!r) return std::unexpected(std::move(r.error()));
    if (const Node* responses = find(item.get(), "response"); doc::is_seq(responses)) {
      // Each saved response becomes one example, in document order.
      for (const auto& resp : responses->items) r->examples.push_back(response_example(*resp));
    }
    r->script = scripts(find(item.get(), "event"));
    std::string path = entry_path(w.used, folder, name);
    // A collection the loader could not read again is refused before anything is written.
    if (depth > kMaxImportDepth) return std::unexpected(too_deep(path));
    w.entries.push_back(ImportEntry{std::move(path), std::move(*r)});
  }
  return {};
}

}  // namespace

// Null or absent values give "", strings are returned as is, and other values become compact JSON,
// so true gives "true" and 8080 gives "8080".
std::string scalar_string(const Node* value) {
  if (!value || value->kind == Node::Kind::Null) return {};
  if (value->is_string()) return value->text;
  return doc::compact_json(*value);
}

// Cuts at the first '?' or '#', so "a/b?x=1" gives "a/b".
std::string_view strip_query_and_fragment(std::string_view url) {
  const size_t cut = url.find_first_of("?#");
  return cut == std::string_view::npos ? url : url.substr(0, cut);
}

std::string template_path_vars(std::string_view url) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t slash = url.find('/', start);
    const std::string_view piece = url.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (piece.starts_with(':') && is_identifier(piece.substr(1))) out += "{{" + std::string(piece.substr(1)) + "}}";
    else out += piece;
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

// Accepts either a raw block of "Name: value" lines or a list of {key, value} entries with
// disabled ones dropped. In the raw block, a trailing '\r' is removed, and lines without a colon
// or with an empty name are skipped. In both forms, a repeated name keeps its last value.
model::TextMap parse_headers(const Node* value) {
  model::TextMap out;
  if (const auto* s = doc::string_of(value)) {
    size_t start = 0;
    // Looping while start <= size still reads a last line that has no newline, and it ends one
    // step after the end.
    while (start <= s->size()) {
      size_t end = s->find('\n', start);
      if (end == std::string::npos) end = s->size();
      std::string_view line = std::string_view(*s).substr(start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      start = end + 1;
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view name = text::trim_white_space(line.substr(0, colon));
      if (name.empty()) continue;
      out[std::string(name)] = std::string(text::trim_white_space(line.substr(colon + 1)));
    }
  } else if (doc::is_seq(value)) {
    for (const auto& e : value->items) {
      if (doc::is_bool(find(e.get(), "disabled"), true)) continue;
      const auto* key = doc::string_of(find(e.get(), "key"));
      if (!key) continue;
      const Node* v = find(e.get(), "value");
      out[*key] = v ? scalar_string(v) : std::string();
    }
  }
  return out;
}

// Collection variables are read before the walk, so URL variables from requests cannot replace
// them. Disabled variables and those without a key or value are skipped.
std::expected<ImportedCollection, AppError> parse(std::string_view text) {
  auto root = doc::read_json(text);
  if (!root) return std::unexpected(AppError::with_detail("import_error", "invalid Postman collection JSON", root.error()));
  const Node* d = root->get();
  ImportedCollection out;
  const Node* info = find(d, "info");
  const auto* name = doc::string_of(find(info, "name"));
  out.name = name ? *name : "postman-import";
  out.notes = description(find(info, "description"));
  if (const Node* vars = find(d, "variable"); doc::is_seq(vars)) {
    for (const auto& v : vars->items) {
      if (doc::is_bool(find(v.get(), "disabled"), true)) continue;
      const auto* key = doc::string_of(find(v.get(), "key"));
      const Node* value = find(v.get(), "value");
      if (!key || !value) continue;
      out.variables[*key] = model::VariableValue::plain(scalar_string(value));
    }
  }
  if (const Node* auth = find(d, "auth")) out.auth = parse_auth(auth);
  // The walk writes into out.variables through a reference, and the walk ends before out is
  // returned.
  Walk w{{}, {}, out.variables};
  if (const Node* items = find(d, "item"); doc::is_seq(items)) {
    if (auto r = walk_items(items, "", 0, w); !r) return std::unexpected(std::move(r.error()));
  }
  out.requests = std::move(w.entries);
  out.script = scripts(find(d, "event"));
  return out;
}

// The name is trimmed. An empty or missing name falls back to "globals" for a globals export and
// to "postman-environment" otherwise.
std::expected<model::Environment, AppError> parse_environment(std::string_view text) {
  auto root = doc::read_json(text);
  if (!root) {
    return std::unexpected(AppError::with_detail("import_error", "invalid Postman environment JSON", root.error()));
  }
  const Node* d = root->get();
  model::Environment env;
  const auto* scope = doc::string_of(find(d, "_postman_variable_scope"));
  const std::string fallback = scope && *scope == "globals" ? "globals" : "postman-environment";
  const auto* name = doc::string_of(find(d, "name"));
  env.name = name && !text::trim_white_space(*name).empty() ? std::string(text::trim_white_space(*name)) : fallback;
  if (const Node* values = find(d, "values"); doc::is_seq(values)) {
    for (const auto& v : values->items) {
      // Only an enabled flag that is false skips a value, so entries without the flag are kept.
      // Missing values become empty strings.
      if (doc::is_bool(find(v.get(), "enabled"), false)) continue;
      const auto* key = doc::string_of(find(v.get(), "key"));
      if (!key) continue;
      const Node* value = find(v.get(), "value");
      env.variables[*key] = model::VariableValue::plain(value ? scalar_string(value) : std::string());
    }
  }
  return env;
}

}  // namespace korvane::import::postman
