/*
 * Reads Bruno collections, whose .bru files are texts of named blocks, and turns them into model
 * requests, environments, variables, auth and notes. Bru::parse splits a text into blocks: a line
 * ending "{" opens a dictionary or text block, and a line ending "[" opens a list; Bru's lookups
 * then give only enabled pairs. request_from maps one parsed request file to a model::Request,
 * using the headers, auth and base folder handed down in an Inherited. walk recurses through
 * folders in byte order of their names, reading each folder.bru on the way. parse handles one file
 * alone, and parse_dir reads bruno.json, collection.bru, the folder tree and the environments
 * folder, in that order.
 */
#include "import/bruno.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <span>

#include "files/paths.hpp"
#include "import/doc.hpp"
#include "import/postman.hpp"
#include "model/load.hpp"
#include "model/names.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace korvane::import::bruno {

namespace fs = std::filesystem;

namespace {

// Blocks whose body is kept as text, with two spaces of indent removed, instead of being read as
// key: value pairs.
constexpr std::array<std::string_view, 11> kTextBlocks = {
    "body",         "docs",         "tests",          "body:xml",          "body:json",          "body:text",
    "body:sparql",  "body:graphql", "body:graphql:vars", "script:pre-request", "script:post-response"};

// Block names that mark a request; the first one in a file gives the request's method.
constexpr std::array<std::string_view, 9> kMethodBlocks = {"get",  "post",    "put",   "delete", "patch",
                                                           "options", "head", "trace", "connect"};

bool is_text_block(std::string_view name) {
  return std::find(kTextBlocks.begin(), kTextBlocks.end(), name) != kTextBlocks.end();
}
bool is_method_block(std::string_view name) {
  return std::find(kMethodBlocks.begin(), kMethodBlocks.end(), name) != kMethodBlocks.end();
}

// Lines split at line feeds, a carriage return before a line feed dropped; no empty last line
// after a final line feed.
std::vector<std::string_view> split_lines(std::string_view text) {
  // For example, "a\r\nb\n" gives "a" and "b". A carriage return that is not directly before a
  // line feed is kept.
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Removes at most n leading spaces and stops at the first other character; tabs are never removed.
std::string_view strip_indent(std::string_view line, size_t n) {
  size_t i = 0;
  while (i < n && i < line.size() && line[i] == ' ') ++i;
  return line.substr(i);
}

// A leading "~" marks a disabled pair, and the key is trimmed after it. For example, "~ token"
// gives key "token", disabled.
Pair pair_of(std::string_view key, std::string_view value) {
  if (key.starts_with('~')) return Pair{std::string(text::trim_white_space(key.substr(1))), std::string(value), false};
  return Pair{std::string(key), std::string(value), true};
}

// One line may hold several comma-separated items, and blank pieces are skipped. For example, "a,
// ~b," gives "a" enabled and "b" disabled. List items always have an empty value.
std::vector<Pair> list_items(std::span<const std::string_view> lines) {
  std::vector<Pair> out;
  for (const auto line : lines) {
    size_t start = 0;
    // Runs until start passes the line's end, so the text after the last comma is read as a final
    // piece.
    while (start <= line.size()) {
      size_t comma = line.find(',', start);
      if (comma == std::string_view::npos) comma = line.size();
      const std::string_view piece = text::trim_white_space(line.substr(start, comma - start));
      if (!piece.empty()) {
        if (piece.starts_with('~')) out.push_back(Pair{std::string(text::trim_white_space(piece.substr(1))), "", false});
        else out.push_back(Pair{std::string(piece), "", true});
      }
      start = comma + 1;
    }
  }
  return out;
}

std::string join_lines(std::span<const std::string_view> lines, size_t indent) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += strip_indent(lines[i], indent);
  }
  return out;
}

std::vector<Pair> dictionary(std::span<const std::string_view> lines) {
  std::vector<Pair> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = text::trim_white_space(lines[i]);
    if (line.empty() || line.starts_with('@')) continue;
    // A line ending "[" opens a nested list. Its lines up to the "]" line are skipped, and the "]"
    // line is passed over as well.
    if (line.ends_with('[')) {
      // A nested list is skipped whole.
      while (i + 1 < lines.size() && text::trim_white_space(lines[i + 1]) != "]") ++i;
      if (i + 1 < lines.size()) ++i;
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = text::trim_white_space(line.substr(0, colon));
    const std::string_view value = text::trim_white_space(line.substr(colon + 1));
    // A value opened with ''' and closed on the same line needs at least six characters:
    // "'''abc'''" gives "abc". Otherwise the value is the following lines, up to one that is just
    // ''', with four spaces of indent removed.
    if (value.size() >= 3 && value.starts_with("'''")) {
      if (value.size() < 6 || !value.ends_with("'''")) {
        size_t end = i + 1;
        while (end < lines.size() && text::trim_white_space(lines[end]) != "'''") ++end;
        const std::string multi = join_lines(lines.subspan(i + 1, end - (i + 1)), 4);
        out.push_back(pair_of(key, multi));
        // The loop's ++i then moves past the closing line.
        i = end;  // the closing line (or the end) is passed over
        continue;
      }
      out.push_back(pair_of(key, value.substr(3, value.size() - 6)));
      continue;
    }
    out.push_back(pair_of(key, value));
  }
  return out;
}

// A path holding a NUL is refused before stat, because c_str would end it early. stat follows
// links, so a link to a regular file counts as a file.
bool is_file(const fs::path& p) {
  struct stat st;
  return !files::holds_nul(p) && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The entries of `folder`, full paths, in byte order of their names.
std::expected<std::vector<fs::path>, AppError> sorted_entries(const fs::path& folder) {
  if (files::holds_nul(folder)) {
    return std::unexpected(AppError::io(folder, std::string(files::kNulInPath)));
  }
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::unexpected(AppError::io(folder, os_error_text(errno)));
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  // Sorting makes the import order independent of the order readdir returns entries in.
  std::sort(names.begin(), names.end());
  std::vector<fs::path> out;
  out.reserve(names.size());
  for (auto& n : names) out.push_back(folder / n);
  return out;
}

// The name as lossy UTF-8, used for display names and name checks. Raw bytes are used where the
// exact file name matters.
std::string name_of(const fs::path& p) { return text::lossy_utf8(p.filename().native()); }

}  // namespace

// ---------------------------------------------------------------- reader

Bru Bru::parse(std::string_view text) {
  // Lines outside any block that end neither "{" nor "[" are ignored. The block name is the
  // trimmed text before the bracket: "meta {" gives "meta". An unterminated block runs to the end
  // of the text.
  Bru bru;
  const auto lines = split_lines(text);
  size_t i = 0;
  while (i < lines.size()) {
    const std::string_view line = text::trim_white_space(lines[i]);
    if (line.empty() || (!line.ends_with('{') && !line.ends_with('['))) {
      ++i;
      continue;
    }
    const bool list = line.ends_with('[');
    std::string name(text::trim_white_space(line.substr(0, line.size() - 1)));
    size_t end = i + 1;
    if (list) {
      while (end < lines.size() && text::trim_white_space(lines[end]) != "]") ++end;
    } else {
      while (end < lines.size() && text::trim_end_white_space(lines[end]) != "}") ++end;
    }
    // The body excludes the opening and closing lines.
    const std::span<const std::string_view> body(lines.data() + i + 1, end - (i + 1));
    if (list) {
      bru.blocks.emplace_back(std::move(name), Pairs{list_items(body)});
    } else if (is_text_block(name)) {
      bru.blocks.emplace_back(std::move(name), Text{join_lines(body, 2)});
    } else {
      bru.blocks.emplace_back(std::move(name), Pairs{dictionary(body)});
    }
    // Skips the closing line.
    i = end + 1;
  }
  return bru;
}

// Gives the first Text block of that name; a Pairs block with the same name is passed over.
std::optional<std::string> Bru::text(std::string_view name) const {
  for (const auto& [n, block] : blocks) {
    if (n == name) {
      if (const auto* t = std::get_if<Text>(&block)) return t->text;
    }
  }
  return std::nullopt;
}

// Collects the enabled pairs of every block with that name, in file order. The pointers stay valid
// only while this Bru is alive and unchanged.
std::vector<const Pair*> Bru::pairs(std::string_view name) const {
  std::vector<const Pair*> out;
  for (const auto& [n, block] : blocks) {
    if (n != name) continue;
    if (const auto* p = std::get_if<Pairs>(&block)) {
      for (const auto& pair : p->pairs) {
        if (pair.enabled) out.push_back(&pair);
      }
    }
  }
  return out;
}

// Gives the first enabled pair with that key; a disabled pair is never returned.
std::optional<std::string> Bru::value(std::string_view name, std::string_view key) const {
  for (const Pair* p : pairs(name)) {
    if (p->key == key) return p->value;
  }
  return std::nullopt;
}

// True for a block of either kind, even an empty one.
bool Bru::has(std::string_view name) const {
  return std::any_of(blocks.begin(), blocks.end(), [&](const auto& b) { return b.first == name; });
}

std::expected<Bru, AppError> read_bru(const fs::path& path) {
  auto text = model::disk::read_text(path);
  if (!text) return std::unexpected(std::move(text.error()));
  return Bru::parse(*text);
}

// Notes are separated by line feeds.
void note(std::string& notes, std::string_view warning) {
  if (!notes.empty()) notes += '\n';
  notes += warning;
}

// True when any line opens a method block, such as "post {". Lines are scanned without tracking
// blocks, so such a line inside a text body also counts.
bool looks_like_request(std::string_view text) {
  for (const auto line : split_lines(text)) {
    const std::string_view t = text::trim_white_space(line);
    if (t.ends_with('{') && is_method_block(text::trim_white_space(t.substr(0, t.size() - 1)))) return true;
  }
  return false;
}

// ---------------------------------------------------------------- request conversion

namespace {

std::optional<model::Auth> auth_from(const Bru& bru, std::string_view mode, const std::optional<model::Auth>& inherited,
                                     std::string& notes) {
  using model::Auth;
  // Missing fields become empty strings. An API key goes to the query only when placement is
  // exactly "queryparams", and to a header otherwise. "inherit" gives the inherited auth
  // unchanged. Any other mode adds a note and gives no auth.
  if (mode.empty() || mode == "none") return std::nullopt;
  if (mode == "basic") {
    return Auth{Auth::Basic{bru.value("auth:basic", "username").value_or(""),
                            bru.value("auth:basic", "password").value_or("")}};
  }
  if (mode == "bearer") return Auth{Auth::Bearer{bru.value("auth:bearer", "token").value_or("")}};
  if (mode == "apikey") {
    const bool query = bru.value("auth:apikey", "placement") == std::optional<std::string>("queryparams");
    return Auth{Auth::ApiKey{bru.value("auth:apikey", "key").value_or(""), bru.value("auth:apikey", "value").value_or(""),
                             query ? model::ApiKeyLocation::Query : model::ApiKeyLocation::Header}};
  }
  if (mode == "inherit") return inherited;
  note(notes, "Bruno auth '" + std::string(mode) + "' is not supported; auth left empty.");
  return std::nullopt;
}

// The text of a script block without trailing white space; empty when missing or blank.
std::string script_text(const Bru& bru, std::string_view name) {
  const auto t = bru.text(name);
  if (!t) return {};
  return std::string(text::trim_end_white_space(*t));
}

// Tests are appended after the post-response script, separated by a blank line when both are
// present.
model::Script script_of(const Bru& bru) {
  model::Script script;
  script.pre_request = script_text(bru, "script:pre-request");
  const std::string post = script_text(bru, "script:post-response");
  const std::string tests = script_text(bru, "tests");
  script.post_response = post;
  if (!tests.empty()) script.post_response += (post.empty() ? "" : "\n\n") + tests;
  return script;
}

// A value may end with "@contentType(type)"; the last such marker is used. For example,
// "@file(a.png|/x/b.png) @contentType(image/png)" gives two image/png file parts, "<base>/a.png"
// and "/x/b.png", under the same key.
std::vector<model::FormDataPart> multipart_parts(const std::vector<const Pair*>& pairs,
                                                 const std::optional<fs::path>& base) {
  std::vector<model::FormDataPart> out;
  for (const Pair* p : pairs) {
    std::optional<std::string> content_type;
    std::string value = p->value;
    if (const size_t at = p->value.rfind("@contentType("); at != std::string::npos) {
      // 13 is the length of "@contentType(". Every trailing ")" is removed, not just one.
      std::string_view ct = std::string_view(p->value).substr(at + 13);
      while (ct.ends_with(')')) ct.remove_suffix(1);
      content_type = std::string(text::trim_white_space(ct));
      value = std::string(text::trim_white_space(std::string_view(p->value).substr(0, at)));
    }
    // "@file()" passes this test but has no path pieces, so it adds no part at all.
    if (value.size() > 6 && value.starts_with("@file(") && value.ends_with(")")) {
      const std::string_view inner = std::string_view(value).substr(6, value.size() - 7);
      size_t start = 0;
      while (start <= inner.size()) {
        size_t bar = inner.find('|', start);
        if (bar == std::string_view::npos) bar = inner.size();
        const std::string_view piece = text::trim_white_space(inner.substr(start, bar - start));
        if (!piece.empty()) {
          const fs::path file(piece);
          // A relative path is resolved against base when one is given, and is kept as written
          // otherwise.
          std::string where = !base || file.is_absolute() ? std::string(piece) : path_text(*base / file);
          out.push_back(model::FormDataPart{p->key, std::move(where), model::FormDataKind::File, content_type});
        }
        start = bar + 1;
      }
      continue;
    }
    out.push_back(model::FormDataPart{p->key, std::move(value), model::FormDataKind::Text, content_type});
  }
  return out;
}

bool has_header(const model::TextMap& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return text::ascii_iequals(h.first, name); });
}

}  // namespace

// The method comes from the first method block, and the name from meta's name, else fallback_name.
// The URL loses its query and fragment, since params come from the query blocks. Path params go
// into the shared `variables` only when the name is still unset, so the first request to define a
// name keeps it across the import.
std::expected<model::Request, AppError> request_from(const Bru& bru, std::string_view fallback_name,
                                                     const Inherited& inherited, model::Variables& variables) {
  const auto method_block = std::find_if(bru.blocks.begin(), bru.blocks.end(),
                                         [](const auto& b) { return is_method_block(b.first); });
  if (method_block == bru.blocks.end()) {
    return std::unexpected(AppError::new_("import_error", "bru request without a method block (get, post, ...)"));
  }
  const std::string m = method_block->first;
  auto method = parse_method(m);
  if (!method) return std::unexpected(method.error());

  model::Request r;
  r.method = *method;
  const auto meta_name = bru.value("meta", "name");
  r.name = meta_name && !meta_name->empty() ? *meta_name : std::string(fallback_name);
  r.notes = std::string(text::trim_white_space(bru.text("docs").value_or("")));
  r.url = postman::template_path_vars(postman::strip_query_and_fragment(bru.value(m, "url").value_or("")));

  for (const Pair* p : bru.pairs("params:query")) r.params[p->key] = p->value;
  // The "query" block is read after "params:query", so its value wins for the same key.
  for (const Pair* p : bru.pairs("query")) r.params[p->key] = p->value;
  for (const Pair* p : bru.pairs("params:path")) {
    if (!variables.contains(p->key)) variables.emplace(p->key, model::VariableValue::plain(p->value));
  }

  // Inherited headers come first, and the request's own headers replace any with the same key.
  r.headers = inherited.headers;
  for (const Pair* p : bru.pairs("headers")) r.headers[p->key] = p->value;

  r.auth = auth_from(bru, bru.value(m, "auth").value_or("none"), inherited.auth, r.notes);

  const std::string body_mode = bru.value(m, "body").value_or("none");
  std::optional<std::string_view> default_type;
  // The body is set only when the block exists, but the mode and the default content type are set
  // either way.
  const auto raw = [&](std::string_view block, std::string_view type) {
    if (auto t = bru.text(block)) r.body = text::Value::of_string(*t);
    r.body_mode = model::BodyMode::Raw;
    default_type = type;
  };
  if (body_mode == "json") {
    raw("body:json", "application/json");
  } else if (body_mode == "text") {
    raw("body:text", "text/plain");
  } else if (body_mode == "xml") {
    raw("body:xml", "application/xml");
  } else if (body_mode == "sparql") {
    raw("body:sparql", "application/sparql-query");
  } else if (body_mode == "formUrlEncoded") {
    // Pairs are joined as "key=value" lines into a string body.
    std::string body;
    bool first = true;
    for (const Pair* p : bru.pairs("body:form-urlencoded")) {
      if (!first) body += '\n';
      first = false;
      body += p->key + "=" + p->value;
    }
    r.body = text::Value::of_string(std::move(body));
    r.body_mode = model::BodyMode::Urlencoded;
  } else if (body_mode == "multipartForm") {
    r.body_mode = model::BodyMode::Formdata;
    r.form_data = multipart_parts(bru.pairs("body:multipart-form"), inherited.base_dir);
  } else if (body_mode == "graphql") {
    // The variables are passed as a string node only when the block exists, and no node is passed
    // otherwise.
    const auto vars = bru.text("body:graphql:vars");
    text::Node vars_node;
    vars_node.kind = text::Node::Kind::String;
    if (vars) vars_node.text = *vars;
    r.body = graphql_body(bru.text("body:graphql").value_or(""), vars ? &vars_node : nullptr);
    r.body_mode = model::BodyMode::Graphql;
  } else if (body_mode == "file") {
    note(r.notes, "Bruno body:file was not imported; attach the file again in Korvane.");
  }
  // The checks ignore ASCII case and include inherited headers. A Content-Type from any source
  // keeps the default out.
  if (default_type && !has_header(r.headers, "content-type")) r.headers["Content-Type"] = std::string(*default_type);

  std::string skipped;
  // The skipped block names are listed in this fixed order, in one note.
  for (const std::string_view name : {"vars:pre-request", "vars:post-response", "assert"}) {
    if (!bru.has(name)) continue;
    if (!skipped.empty()) skipped += ", ";
    skipped += name;
  }
  if (!skipped.empty()) note(r.notes, "Bruno blocks not imported: " + skipped + ".");

  r.script = script_of(bru);
  return r;
}

// ---------------------------------------------------------------- imports

std::expected<ImportedCollection, AppError> parse(std::string_view text) {
  // One file alone: there is nothing to inherit, and the collection name is fixed. The entry path
  // comes from the request's name at the top level.
  const Bru bru = Bru::parse(text);
  ImportedCollection out;
  auto request = request_from(bru, "request", Inherited{}, out.variables);
  if (!request) return std::unexpected(std::move(request.error()));
  out.name = "bruno-import";
  std::set<std::string> used;
  std::string path = entry_path(used, "", request->name);
  out.requests.push_back(ImportEntry{std::move(path), std::move(*request)});
  return out;
}

namespace {

// `ignore` holds folder names skipped at every depth. `used` keeps entry paths unique across the
// whole walk. `variables` keeps the first value given for each name.
struct Walk {
  const fs::path& root;
  std::set<std::string> ignore;
  std::set<std::string> used;
  std::vector<ImportEntry> requests;
  model::Variables variables;
  std::string notes;
  // (device, inode) of the folders on the current path, from the collection folder down: a folder
  // link leading back to one of them is not entered, so a link loop ends at once.
  std::vector<std::pair<dev_t, ino_t>> ancestors;
};

// Gives nothing for anything that is not a directory, so it doubles as the directory test. stat
// follows links, so a link to a folder is walked as a folder.
std::optional<std::pair<dev_t, ino_t>> folder_id(const fs::path& p) {
  struct stat st;
  if (files::holds_nul(p) || ::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

// Folders are recursed into and .bru request files are converted, in byte order of their names.
// The first read or conversion error stops the whole import. depth counts folder levels below the
// collection.
std::expected<void, AppError> walk(Walk& w, const fs::path& current, const std::string& folder_path,
                                   const Inherited& inherited, size_t depth) {
  auto entries = sorted_entries(current);
  if (!entries) return std::unexpected(std::move(entries.error()));
  const bool at_root = current == w.root;
  for (const fs::path& entry : *entries) {
    const std::string name = name_of(entry);
    if (const auto id = folder_id(entry)) {
      // Hidden and ignored folders are skipped at every level, and "environments" only at the top.
      if (name.starts_with('.') || w.ignore.contains(name) || (at_root && name == "environments")) continue;
      if (std::find(w.ancestors.begin(), w.ancestors.end(), *id) != w.ancestors.end()) continue;

      Bru folder_bru;
      // folder.bru is optional, but one that exists and cannot be read fails the import.
      if (const fs::path fb = entry / "folder.bru"; is_file(fb)) {
        auto read = read_bru(fb);
        if (!read) return std::unexpected(std::move(read.error()));
        folder_bru = std::move(*read);
      }
      const auto meta_name = folder_bru.value("meta", "name");
      const std::string display = meta_name && !meta_name->empty() ? *meta_name : name;
      const std::string slug = model::disk::file_slug(display);
      const std::string path = folder_path.empty() ? slug : folder_path + "/" + slug;

      Inherited next;
      next.headers = inherited.headers;
      for (const Pair* p : folder_bru.pairs("headers")) next.headers[p->key] = p->value;
      // Only a folder.bru with an auth mode replaces the inherited auth; "inherit" keeps the
      // parent's.
      if (const auto mode = folder_bru.value("auth", "mode")) {
        next.auth = auth_from(folder_bru, *mode, inherited.auth, w.notes);
      } else {
        next.auth = inherited.auth;
      }
      // base_dir stays the collection folder, so relative multipart paths in every folder resolve
      // against it.
      next.base_dir = inherited.base_dir;
      // Non-blank folder scripts are not run; their text is kept in the notes instead.
      for (const std::string_view block : {"script:pre-request", "script:post-response", "tests"}) {
        const auto t = folder_bru.text(block);
        if (!t || text::trim_white_space(*t).empty()) continue;
        note(w.notes, "Bruno folder '" + display + "' " + std::string(block) +
                          " (folder scripts are not supported yet):\n" + std::string(text::trim_end_white_space(*t)));
      }
      model::Variables folder_vars;
      for (const Pair* p : folder_bru.pairs("vars:pre-request")) folder_vars[p->key] = model::VariableValue::plain(p->value);
      // try_emplace adds only names not yet set. Collection variables, set before the walk, and
      // earlier folders in byte order therefore win.
      for (auto& [k, v] : folder_vars) w.variables.try_emplace(k, std::move(v));

      // Pushed for the recursion and popped right after it, even when it fails, so the list always
      // matches the current path.
      w.ancestors.push_back(*id);
      auto done = walk(w, entry, path, next, depth + 1);
      w.ancestors.pop_back();
      if (!done) return done;
      continue;
    }
    const std::string raw = entry.filename().native();
    // Other files, and folder.bru and collection.bru at any level, are not requests.
    if (raw.size() < 4 || !raw.ends_with(".bru") || raw == "folder.bru" || raw == "collection.bru") continue;
    // The fallback name is the file name without ".bru".
    const std::string fallback = name.substr(0, name.rfind(".bru"));
    const auto failed = [&](const AppError& e) {
      return std::unexpected(AppError::new_("import_error", path_text(entry) + ": " + e.message));
    };
    auto bru = read_bru(entry);
    if (!bru) return failed(bru.error());
    auto request = request_from(*bru, fallback, inherited, w.variables);
    if (!request) return failed(request.error());
    std::string path = entry_path(w.used, folder_path, request->name);
    // A collection the loader could not read again is refused before anything is written.
    if (depth > kMaxImportDepth) return std::unexpected(too_deep(path));
    w.requests.push_back(ImportEntry{std::move(path), std::move(*request)});
  }
  return {};
}

}  // namespace

// Reads bruno.json first, then collection.bru and the folder tree, then environments. Notes start
// from the collection's docs, and the walk adds to them.
std::expected<ImportedCollection, AppError> parse_dir(const fs::path& folder) {
  auto manifest_text = model::disk::read_text(folder / "bruno.json");
  if (!manifest_text) {
    return std::unexpected(
        AppError::new_("import_error", "not a Bruno collection: bruno.json not found in the selected folder"));
  }
  auto manifest = doc::read_json(*manifest_text);
  if (!manifest) return std::unexpected(AppError::with_detail("import_error", "invalid bruno.json", manifest.error()));

  ImportedCollection out;
  const doc::Node* m = manifest->get();
  // The manifest name is trimmed. Otherwise the last folder component is used, with a trailing
  // slash allowed: "/x/coll/" gives "coll".
  if (const auto* n = doc::string_of(doc::find(m, "name")); n && !text::trim_white_space(*n).empty()) {
    out.name = std::string(text::trim_white_space(*n));
  } else {
    const fs::path normal = folder.lexically_normal();
    const fs::path last = normal.filename().empty() ? normal.parent_path().filename() : normal.filename();
    out.name = last.empty() ? std::string("bruno-import") : text::lossy_utf8(last.native());
  }

  Walk w{folder, {"node_modules", ".git"}, {}, {}, {}, {}, {}};
  // Only string items of a sequence "ignore" are added to the default set.
  if (const auto* ignore = doc::find(m, "ignore"); doc::is_seq(ignore)) {
    for (const auto& item : ignore->items) {
      if (item->is_string()) w.ignore.insert(item->text);
    }
  }

  Bru collection;
  if (const fs::path cb = folder / "collection.bru"; is_file(cb)) {
    auto read = read_bru(cb);
    if (!read) return std::unexpected(std::move(read.error()));
    collection = std::move(*read);
  }
  w.notes = std::string(text::trim_white_space(collection.text("docs").value_or("")));
  // Set before the walk, so these take priority over folder variables of the same name.
  for (const Pair* p : collection.pairs("vars:pre-request")) w.variables[p->key] = model::VariableValue::plain(p->value);
  // There is no parent auth here, so "inherit" at collection level gives none.
  out.auth = auth_from(collection, collection.value("auth", "mode").value_or("none"), std::nullopt, w.notes);
  Inherited top;
  for (const Pair* p : collection.pairs("headers")) top.headers[p->key] = p->value;
  top.base_dir = folder;

  const auto root_id = folder_id(folder);
  // Counts the collection folder as an ancestor, so a link leading back to it is not entered.
  if (root_id) w.ancestors.push_back(*root_id);
  if (auto walked = walk(w, folder, "", top, 0); !walked) return std::unexpected(std::move(walked.error()));

  // Only the top-level environments folder is read. Each .bru file whose name is valid UTF-8
  // becomes an environment named without ".bru"; other entries are skipped.
  if (const fs::path envs = folder / "environments"; folder_id(envs)) {
    auto entries = sorted_entries(envs);
    if (!entries) return std::unexpected(std::move(entries.error()));
    // Keychain accounts under "korvane/sync/" hold sync credentials and are never named by an
    // environment: a collection called "sync" keeps its secrets beside them, not among them.
    std::string collection_slug = model::disk::safe_slug(out.name);
    // For example, a secret "token" in a collection named "sync" gets the reference
    // "korvane/sync-1/token".
    if (collection_slug == "sync") collection_slug = "sync-1";
    for (const fs::path& entry : *entries) {
      const std::string raw = entry.filename().native();
      if (!text::is_valid_utf8(raw) || raw.size() < 4 || !raw.ends_with(".bru")) continue;
      auto bru = read_bru(entry);
      if (!bru) return std::unexpected(std::move(bru.error()));
      model::Environment env;
      env.name = raw.substr(0, raw.size() - 4);
      for (const Pair* p : bru->pairs("vars")) env.variables[p->key] = model::VariableValue::plain(p->value);
      // Read after "vars", so a secret replaces a plain variable of the same name.
      for (const Pair* p : bru->pairs("vars:secret")) {
        // The secret itself is not in the file: the reference names the keychain entry to fill.
        env.variables[p->key] = model::VariableValue::secret("korvane/" + collection_slug + "/" + p->key);
      }
      out.environments.push_back(std::move(env));
    }
  }

  // The walk's results are moved out only after everything else has succeeded.
  out.notes = std::move(w.notes);
  out.variables = std::move(w.variables);
  out.requests = std::move(w.requests);
  out.script = script_of(collection);
  return out;
}

}  // namespace korvane::import::bruno
