#pragma once
#include <expected>
#include <filesystem>
#include <string_view>

namespace korvane::files {

// Writes `bytes` to a temporary file beside `target` (".<name>.<pid>.<n>.tmp"), fsyncs it and
// renames it over the target, so readers and crashes see the old or the new file, never a part.
// An existing target keeps its permission bits. With `replace` false the rename refuses an
// existing target (EEXIST). Returns 0 or the errno.
int write_atomically(const std::filesystem::path& target, std::string_view bytes, bool replace = true);

struct AtomicWrite {
  bool replace = true;
  // Permission bits of a new target (the umask applies); an existing target keeps its own.
  unsigned new_mode = 0666;
  // Also flushes the folder, so that the rename itself survives a power loss (an executable
  // replaced in place needs that; a save of a collection file can do without the extra wait).
  bool sync_folder = false;
};
int write_atomically(const std::filesystem::path& target, std::string_view bytes, const AtomicWrite& how);

// Whether `name` is one of our temporary files, and the process that made it.
bool is_temp_file_name(std::string_view name, long* pid = nullptr);

// Removes from `folder` (not below it) the temporary files a killed save left behind: only
// regular files named by our own pattern whose process has ended. Anything else is left alone.
void remove_stale_temp_files(const std::filesystem::path& folder);

// The same for one entry of a listing the caller makes anyway: removes `file` when it is such a
// leftover. True when its name is one of our temporary files (removed or not).
bool remove_if_stale_temp_file(const std::filesystem::path& file);

// The same, done once per folder in this process: for writers, so that writing many files into
// one folder does not list it again each time.
void remove_stale_temp_files_once(const std::filesystem::path& folder);

// Makes a new, empty folder in `parent` named as our temporary files are (".<label>.<pid>.<n>.tmp"),
// for building something whole before it is renamed into place. Returns the folder or the errno.
std::expected<std::filesystem::path, int> make_temp_dir(const std::filesystem::path& parent, std::string_view label);

// Removes from `parent` (not below it) the temporary folders, with everything in them, of processes
// that have ended: a build that was killed before its rename. Links are never followed.
void remove_stale_temp_dirs(const std::filesystem::path& parent);

}  // namespace korvane::files
