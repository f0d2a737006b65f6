/*
 * Turns names that people give to requests, folders and environments into file names, and checks
 * and resolves the relative request paths that arrive from outside. `slug` underlies every made
 * name; `safe_slug`, `file_slug`, `request_file_stem` and `environment_path` each add their own
 * trimming, cutting and fallbacks on top of it. Relative paths are compared, joined and checked
 * through `path_components`, so "a//./b.yaml" and "a/b.yaml" name the same file everywhere.
 * `validate_request_path` runs before `existing_request` touches the disk, and
 * `unique_request_path` probes the disk for the first free "-N" name.
 */
#include "model/names.hpp"

#include <sys/stat.h>

#include "files/paths.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace korvane::model::disk {
namespace {

// Strips only the leading and trailing "-" and keeps inner runs: "--a--b-" gives "a--b".
std::string_view trim_dashes(std::string_view s) {
  while (!s.empty() && s.front() == '-') s.remove_prefix(1);
  while (!s.empty() && s.back() == '-') s.remove_suffix(1);
  return s;
}

// Appends "-1" to the two top-level names that `validate_request_path` keeps for itself
// ("collection", whose file would be collection.yaml, and "environments"), so a made name never
// lands on them.
std::string replace_reserved(std::string s) {
  if (s == "collection") return "collection-1";
  if (s == "environments") return "environments-1";
  return s;
}

}  // namespace

std::string slug(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // Works byte by byte. A UTF-8 continuation byte adds nothing, so "Café!" gives "caf--": one "-"
  // for the two bytes of "é" and one for "!".
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(ch);
    } else if (!text::is_utf8_continuation(c)) {
      // One "-" per character, however many bytes it takes.
      out.push_back('-');
    }
  }
  return out;
}

std::string safe_slug(std::string_view name) {
  std::string s = slug(name);
  // The empty check comes before the reserved check, so a name of only continuation bytes (or an
  // empty name) becomes "unnamed".
  if (s.empty()) return "unnamed";
  return replace_reserved(std::move(s));
}

std::string file_slug(std::string_view name) {
  std::string s = slug(name);
  // The cut comes before the empty check and may leave a trailing "-"; since a slug holds only
  // single-byte characters, resizing never splits one.
  if (s.size() > kMaxSlugBytes) s.resize(kMaxSlugBytes);
  if (s.empty()) return "unnamed";
  return replace_reserved(std::move(s));
}

// Example: "  Get  users!" gives slug "--get--users-", collapsed "-get-users-" and trimmed
// "get-users"; a name of only punctuation trims to nothing and gives "request".
std::string request_file_stem(std::string_view name) {
  const std::string s = slug(name);
  std::string collapsed;
  collapsed.reserve(s.size());
  for (const char c : s) {
    if (c == '-' && !collapsed.empty() && collapsed.back() == '-') continue;
    collapsed.push_back(c);
  }
  std::string stem(trim_dashes(collapsed));
  if (stem.empty()) return "request";
  return replace_reserved(std::move(stem));
}

std::vector<std::string> path_components(const std::filesystem::path& relative) {
  std::vector<std::string> out;
  const std::string& text = relative.native();
  size_t start = 0;
  // The `<=` takes the part after the last "/" (or the whole text when there is none); `start`
  // then passes the end and the loop stops. A leading "/" only yields a dropped empty part, which
  // is why absoluteness is checked on the text itself.
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    if (!part.empty() && part != ".") out.push_back(std::move(part));
    start = end + 1;
  }
  return out;
}

std::filesystem::path join_components(const std::vector<std::string>& components) {
  std::filesystem::path out;
  for (const auto& c : components) out /= c;
  return out;
}

bool same_request_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_components(a) == path_components(b);
}

std::filesystem::path unique_request_path(const std::filesystem::path& root,
                                          const std::filesystem::path& folder, std::string_view stem,
                                          const std::optional<std::filesystem::path>& current) {
  // n = 1 tries "stem.yaml", n = 2 "stem-2.yaml" and so on, until a name is the request's own
  // current path or names nothing on disk.
  for (unsigned long long n = 1;; ++n) {
    std::string file(stem);
    if (n > 1) file += "-" + std::to_string(n);
    file += ".yaml";
    const std::filesystem::path candidate = folder.empty() ? std::filesystem::path(file) : folder / file;
    if (current && same_request_path(candidate, *current)) return candidate;
    // The candidate is normalised through its components before it is joined to `root`, so the
    // existence test sees the same file that `existing_request` would open.
    if (!files::exists_following_links(root / join_components(path_components(candidate)))) return candidate;
  }
}

std::expected<void, AppError> validate_request_path(const std::filesystem::path& relative) {
  const std::vector<std::string> parts = path_components(relative);
  // Read from the raw text, because `path_components` drops the empty part that a leading "/"
  // makes.
  bool escapes = relative.native().starts_with('/');
  for (const auto& p : parts) escapes = escapes || p == "..";
  // Reserved only at the top: "collection.yaml" as the whole path, and anything under a first
  // component "environments"; "x/collection.yaml" passes.
  escapes = escapes || (parts.size() == 1 && parts[0] == "collection.yaml");
  escapes = escapes || (!parts.empty() && parts[0] == "environments");
  if (escapes) {
    return std::unexpected(AppError::new_(
        "invalid_path",
        "request path must be relative and stay inside the collection: " + path_text(relative)));
  }
  // An empty path (or one made only of "." parts) gets past the escape check and is refused here
  // as lacking the extension.
  if (parts.empty() || !files::has_yaml_extension(parts.back())) {
    return std::unexpected(AppError::new_(
        "invalid_path", "request path must use the .yaml extension: " + path_text(relative)));
  }
  return {};
}

std::expected<std::filesystem::path, AppError> existing_request(const std::filesystem::path& root,
                                                                const std::filesystem::path& relative) {
  if (auto valid = validate_request_path(relative); !valid) return std::unexpected(valid.error());
  const std::filesystem::path full = root / join_components(path_components(relative));
  struct stat st;
  // A path with a NUL byte is turned away before `stat`, since `c_str` would cut it short there.
  // `stat` follows links, and a folder or a missing file gives "request_not_found".
  if (!files::holds_nul(full) && ::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return full;
  return std::unexpected(
      AppError::new_("request_not_found", "request " + path_text(relative) + " does not exist"));
}

std::expected<std::filesystem::path, AppError> environment_path(
    const std::filesystem::path& environments_dir, std::string_view name) {
  // Both checks are needed: a white-space-only name is refused, and so is one such as "!!" whose
  // trimmed slug is empty. Inner runs of "-" stay: "Prod  EU" gives "prod--eu".
  std::string s(trim_dashes(slug(name)));
  if (text::trim_white_space(name).empty() || s.empty()) {
    return std::unexpected(AppError::new_("invalid_environment", "environment name is required"));
  }
  // A name whose file name no file system takes (over 255 bytes) is cut like any file slug; every
  // shorter name keeps the file it has always had.
  if (s.size() + std::string_view(".yaml").size() > 255) s = std::string(trim_dashes(s.substr(0, kMaxSlugBytes)));
  return environments_dir / (s + ".yaml");
}

}  // namespace korvane::model::disk
