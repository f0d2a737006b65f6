/*
 * Confines file operations to one folder by comparing resolved paths element by element. real_root
 * resolves the folder once, and callers pass that result to each check. make_folders, write_target
 * and entry_target resolve the caller's path through resolve, then accept it only when lies_inside
 * places it below that root; otherwise they return the caller's own outside error. write_target
 * follows a final link, while entry_target keeps the last name as written.
 */
#include "files/confine.hpp"

#include "files/paths.hpp"

namespace korvane::files {

namespace fs = std::filesystem;

std::expected<fs::path, AppError> real_root(const fs::path& root) {
  if (files::holds_nul(root)) return nul_failure(root);
  std::error_code ec;
  fs::path real = fs::weakly_canonical(fs::absolute(root, ec), ec);
  if (ec) return std::unexpected(AppError::io(root, ec));
  return real;
}

// Compares whole elements, so /a/bc is not inside /a/b. With root /a/b and real /a/b/c, a and b
// match and c is left over, so the result is true. With real /a/b nothing is left, so it passes
// only with or_equal.
bool lies_inside(const fs::path& root, const fs::path& real, bool or_equal) {
  auto r = root.begin();
  auto p = real.begin();
  for (; r != root.end(); ++r) {
    if (r->empty()) continue;  // the empty last element of a root written with a trailing "/"
    if (p == real.end() || *p != *r) return false;
    ++p;
  }
  while (p != real.end() && p->empty()) ++p;
  // Trailing empty elements were skipped just above, so /a/b/ counts as equal to /a/b rather than
  // as inside it.
  return or_equal || p != real.end();
}

std::expected<fs::path, std::error_code> resolve(const fs::path& path, Last last) {
  std::error_code ec;
  fs::path out = last == Last::Follow ? fs::weakly_canonical(path, ec)
                                      : fs::weakly_canonical(path.parent_path(), ec) / path.filename();
  if (ec) return std::unexpected(ec);
  return out;
}

std::expected<void, AppError> make_folders(const fs::path& real_root_path, const fs::path& folder,
                                           const fs::path& shown, const std::unexpected<AppError>& outside) {
  if (files::holds_nul(folder)) return nul_failure(shown);
  // The folder is judged as it resolves before anything is created, so a link already on the way
  // that leads out stops the creation.
  const auto before = resolve(folder, Last::Follow);
  if (!before) return std::unexpected(AppError::io(shown, before.error()));
  if (!lies_inside(real_root_path, *before, true)) return outside;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(AppError::io(shown, ec));
  return {};
}

namespace {

// `full` as `last` resolves it, refused when that is outside the folder.
std::expected<fs::path, AppError> confined(const fs::path& real_root_path, const fs::path& full, Last last,
                                           const std::unexpected<AppError>& outside) {
  if (files::holds_nul(full)) return nul_failure(full);
  const auto target = resolve(full, last);
  if (!target) return std::unexpected(AppError::io(full, target.error()));
  if (!lies_inside(real_root_path, *target, false)) return outside;
  return *target;
}

}  // namespace

std::expected<fs::path, AppError> write_target(const fs::path& real_root_path, const fs::path& full,
                                               const std::unexpected<AppError>& outside) {
  return confined(real_root_path, full, Last::Follow, outside);
}

std::expected<fs::path, AppError> entry_target(const fs::path& real_root_path, const fs::path& full,
                                               const std::unexpected<AppError>& outside) {
  return confined(real_root_path, full, Last::Keep, outside);
}

}  // namespace korvane::files
