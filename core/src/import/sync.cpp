/*
 * Chooses which imported requests to add and where to put them. An operation is skipped only when
 * an existing request has the same key. Imported requests are not checked against each other, so
 * two imports with the same key are both kept. Paths must avoid existing paths and those already
 * given to earlier imports.
 */
#include "import/sync.hpp"

#include <set>
#include <string>

#include "model/template_url.hpp"
#include "text/utf8.hpp"

namespace korvane::import::sync {

std::vector<ImportEntry> merge_operations(const std::vector<model::RequestEntry>& existing,
                                          const ImportedCollection& imported) {
  std::set<std::string> known;
  std::set<std::string> used;
  for (const auto& e : existing) {
    known.insert(model::template_url::operation_key(e.request.method, e.request.url));
    used.insert(e.path.string());
  }
  std::vector<ImportEntry> out;
  for (const auto& entry : imported.requests) {
    if (known.contains(model::template_url::operation_key(entry.request.method, entry.request.url))) continue;
    std::string candidate = entry.path;
    if (used.contains(candidate)) {
      const size_t slash = entry.path.rfind('/');
      const std::string folder = slash == std::string::npos ? "" : entry.path.substr(0, slash + 1);
      const std::string file = slash == std::string::npos ? entry.path : entry.path.substr(slash + 1);
      const size_t dot = file.rfind('.');
      // A name such as ".env", whose only dot comes first, keeps its whole name as the stem.
      std::string stem = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
      if (stem.empty() || !text::is_valid_utf8(stem)) stem = "request";
      // When "pets/list.yaml" is taken, this tries "pets/list-2.yaml", then "pets/list-3.yaml".
      // The extension always becomes ".yaml".
      for (unsigned n = 2; used.contains(candidate); ++n) candidate = folder + stem + "-" + std::to_string(n) + ".yaml";
    }
    used.insert(candidate);
    out.push_back(ImportEntry{std::move(candidate), entry.request});
  }
  return out;
}

}  // namespace korvane::import::sync
