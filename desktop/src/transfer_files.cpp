/*
 * Checks where an export may be written, and reads and writes the files of a transfer.
 * export_destination turns the user's text into an absolute path inside an existing folder.
 * write_export_file then writes the text there through files::write_atomically.
 */
#include "transfer_files.hpp"

#include <sys/stat.h>

#include "files/atomic.hpp"
#include "files/paths.hpp"
#include "model/load.hpp"
#include "paths.hpp"
#include "text/white_space.hpp"

namespace korvane::desktop::commands {

namespace fs = std::filesystem;

std::expected<fs::path, AppError> export_destination(std::string_view destination) {
  // Surrounding white space is dropped first, so " /tmp/a.json " is accepted.
  const fs::path path(std::string(text::trim_white_space(destination)));
  if (!path.is_absolute()) {
    return std::unexpected(AppError::new_("invalid_path", "export destination must be absolute"));
  }
  const fs::path file = path.filename();
  // A path ending in a separator, such as "/tmp/", has an empty file name and is refused, as are
  // "." and "..".
  if (file.empty() || file == "." || file == "..") {
    return std::unexpected(AppError::new_("invalid_path", "export file name is required"));
  }
  const fs::path folder = path.parent_path();
  if (files::holds_nul(folder)) return std::unexpected(AppError::io(folder, std::string(files::kNulInPath)));
  // Only the folder is resolved and checked, since the file need not exist yet. stat follows
  // symlinks, so a link to a folder counts as a folder.
  auto resolved = resolved_path(folder);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  struct stat st {};
  if (::stat(resolved->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected(AppError::new_("invalid_path", "export folder does not exist"));
  }
  return *resolved / file;
}

std::expected<std::string, AppError> read_source_file(const fs::path& path) { return model::disk::read_text(path); }

std::expected<void, AppError> write_export_file(const fs::path& path, std::string_view text) {
  if (files::holds_nul(path)) return std::unexpected(AppError::io(path, std::string(files::kNulInPath)));
  // A non-zero result is an OS error number, turned into text for the io error.
  if (const int err = files::write_atomically(path, text); err != 0) {
    return std::unexpected(AppError::io(path, os_error_text(err)));
  }
  return {};
}

}  // namespace korvane::desktop::commands
