#include "paths.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "files/linkless.hpp"
#include "files/paths.hpp"

namespace korvane::desktop {
namespace {

enum class Kind { Dir, File };

// Whether an absolute path is written in canonical form: no empty, "." or ".." components and
// no trailing separator.
bool lexically_canonical(std::string_view path) {
  if (path == "/") return true;
  if (path.empty() || path.front() != '/' || path.back() == '/') return false;
  std::size_t start = 1;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// A canonical-looking path that leads through no link at all is its own canonical form: one
// walk of the kernel's (which refuses any link) instead of realpath's look at every component.
// Gives the file's status, or nothing when the slow path must decide.
std::optional<struct stat> linkless(const std::string& path) {
  if (!lexically_canonical(path)) return std::nullopt;
  return files::linkless_status(path);
}

std::expected<std::filesystem::path, AppError> existing(std::string_view path, Kind kind, struct stat* status) {
  const std::string arg(path);
  // A relative path would silently depend on the process's working directory.
  if (arg.empty() || arg.front() != '/') {
    return std::unexpected(AppError::new_("invalid_path", "path must be absolute"));
  }
  // The system interface ends a path at a NUL byte; checking the shorter path would be wrong.
  if (arg.find('\0') != std::string::npos) {
    return std::unexpected(AppError::io(std::filesystem::path(arg), std::string(files::kNulInPath)));
  }
  if (const auto st = linkless(arg); st && (kind == Kind::Dir ? S_ISDIR(st->st_mode) : S_ISREG(st->st_mode))) {
    if (status) *status = *st;
    return std::filesystem::path(arg);
  }
  auto canonical = resolved_path(std::filesystem::path(arg));
  if (!canonical) return canonical;
  struct stat st {};
  const bool ok = ::stat(canonical->c_str(), &st) == 0 &&
                  (kind == Kind::Dir ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
  if (!ok) {
    return std::unexpected(AppError::new_(
        "invalid_path",
        path_text(*canonical) + (kind == Kind::Dir ? " is not a directory" : " is not a file")));
  }
  if (status) *status = st;
  return canonical;
}

}  // namespace

std::expected<std::filesystem::path, AppError> resolved_path(const std::filesystem::path& path) {
  // realpath rather than std::filesystem::canonical: its errno is the system error we report.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) {
    const int err = errno;
    return std::unexpected(AppError::io(path, os_error_text(err)));
  }
  return std::filesystem::path(resolved.get());
}

std::expected<std::filesystem::path, AppError> existing_dir(std::string_view path, struct stat* status) {
  return existing(path, Kind::Dir, status);
}

std::expected<std::filesystem::path, AppError> existing_file(std::string_view path) {
  return existing(path, Kind::File, nullptr);
}

std::string readable_error(const AppError& error) {
  if (!error.detail) return error.message;
  return error.message + ": " + *error.detail;
}

}  // namespace korvane::desktop

namespace korvane::desktop {
namespace {

std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  if (!p.empty() && p.front() == '/') out.push_back("/");
  size_t i = 0;
  bool first = true;
  while (i <= p.size()) {
    const size_t j = std::min(p.find('/', i), p.size());
    const std::string_view part = p.substr(i, j - i);
    // A leading "." of a relative path is kept (it says "here"); later ones say nothing.
    if (!part.empty() && (part != "." || (first && out.empty()))) out.push_back(part);
    if (!part.empty()) first = false;
    i = j + 1;
  }
  return out;
}

}  // namespace

bool same_path(std::string_view a, std::string_view b) { return components(a) == components(b); }

bool same_lexical_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  const auto normal = [](const std::filesystem::path& p) {
    auto n = p.lexically_normal();
    if (!n.has_filename() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
    return n;
  };
  return normal(a) == normal(b);
}

}  // namespace korvane::desktop
