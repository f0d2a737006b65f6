#include "folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "files/atomic.hpp"
#include "model/names.hpp"

namespace korvane::desktop::commands {

namespace fs = std::filesystem;

namespace {

// The folder name made from `name`: its slug with "-" trimmed at both ends, at most kMaxSlugBytes
// long (a longer name is cut, so the folder name stays one the file system takes).
std::string folder_base(std::string_view name, std::string_view fallback) {
  std::string base = model::disk::slug(name);
  const auto trim = [](std::string& s) {
    const size_t first = s.find_first_not_of('-');
    s = first == std::string::npos ? std::string() : s.substr(first, s.find_last_not_of('-') - first + 1);
  };
  trim(base);
  if (base.size() > model::disk::kMaxSlugBytes) {
    base.resize(model::disk::kMaxSlugBytes);
    trim(base);
  }
  return base.empty() ? std::string(fallback) : base;
}

bool is_kind(const fs::path& path, mode_t kind) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// Offers `place` the names base, base-2, … in `parent` until one is free; `place` makes the entry
// and answers 0, EEXIST for a taken name, or another errno that ends the search.
std::expected<fs::path, AppError> place_unique(const fs::path& parent, std::string_view name, std::string_view fallback,
                                               const std::function<int(const fs::path&)>& place) {
  const std::string base = folder_base(name, fallback);
  for (unsigned long n = 1;; ++n) {
    const fs::path candidate = parent / (n == 1 ? base : base + "-" + std::to_string(n));
    const int err = place(candidate);
    if (err == 0) return candidate;
    if (err != EEXIST) return std::unexpected(AppError::io(candidate, os_error_text(err)));
  }
}

}  // namespace

std::expected<fs::path, AppError> create_unique_dir(const fs::path& parent, std::string_view name,
                                                    std::string_view fallback) {
  return place_unique(parent, name, fallback,
                      [](const fs::path& candidate) { return ::mkdir(candidate.c_str(), 0777) == 0 ? 0 : errno; });
}

std::expected<fs::path, AppError> build_unique_dir(const fs::path& parent, std::string_view name,
                                                   std::string_view fallback, const FolderFill& fill) {
  files::remove_stale_temp_dirs(parent);
  auto temp = files::make_temp_dir(parent, "import");
  if (!temp) return std::unexpected(AppError::io(parent, os_error_text(temp.error())));
  auto placed = [&]() -> std::expected<fs::path, AppError> {
    if (auto filled = fill(*temp); !filled) return std::unexpected(std::move(filled.error()));
    return place_unique(parent, name, fallback, [&](const fs::path& candidate) {
      return ::renameat2(AT_FDCWD, temp->c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    });
  }();
  if (!placed) {
    // A failed removal is not reported: the build's own error is what the user needs to see.
    std::error_code ignored;
    fs::remove_all(*temp, ignored);
  }
  return placed;
}

std::expected<std::vector<fs::path>, AppError> collection_dirs(const fs::path& folder) {
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
  if (!dir) return std::unexpected(AppError::io(folder, os_error_text(errno)));
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return std::unexpected(AppError::io(folder, os_error_text(errno)));
      break;
    }
    const std::string name = entry->d_name;
    // A collection still being built (or left by a killed import) is not one yet.
    if (name == "." || name == ".." || files::is_temp_file_name(name)) continue;
    const fs::path path = folder / name;
    if (is_kind(path, S_IFDIR) && is_kind(path / "collection.yaml", S_IFREG)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::vector<fs::path> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back(folder / n);
  return out;
}

}  // namespace korvane::desktop::commands
