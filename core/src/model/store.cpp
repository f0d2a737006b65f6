/*
 * Saves, moves, renames, copies and deletes request, environment and collection files under a
 * collection root. Every path it touches goes through the files helpers (real_root, make_folders,
 * write_target, entry_target), each given the error to return when the path would leave the
 * collection. Text comes from the YAML writers and is written through one atomic temp-file writer.
 * Moves and renames never overwrite another file. save_request_checked holds REQUEST_WRITE_LOCK
 * from its read of the examples on disk to its write, and after a request leaves a folder,
 * prune_empty_dirs removes the folders that this left empty, up to the root.
 */
#include "model/store.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "files/atomic.hpp"
#include "files/confine.hpp"
#include "files/paths.hpp"
#include "model/load.hpp"
#include "model/names.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace korvane::model::disk {

// Taken only by save_request_checked, so two checked saves cannot interleave between comparing
// examples and writing; moves and deletes do not take it.
std::mutex REQUEST_WRITE_LOCK;

namespace fs = std::filesystem;

using files::entry_target;
using files::exists_following_links;
using files::io_failure;
using files::lies_inside;
using files::make_folders;
using files::nul_failure;
using files::real_root;
using files::write_target;

namespace {

// The relative path as written to disk: empty and "." components dropped.
fs::path normalized(const fs::path& relative) { return join_components(path_components(relative)); }

// The request's folder as a relative path: "a/b/c.yaml" gives "a/b".
fs::path folder_of(const fs::path& relative) {
  auto parts = path_components(relative);
  if (!parts.empty()) parts.pop_back();
  return join_components(parts);
}

// Every write of a collection file goes through one atomic writer, which first clears what killed
// saves left in that folder.
int write_via_temp(const fs::path& target, std::string_view text, bool replace) {
  files::remove_stale_temp_files_once(target.parent_path());
  // Returns 0 or an errno; save_environment_as reads EEXIST from a non-replacing write as a name
  // already taken.
  return files::write_atomically(target, text, replace);
}

// Moves `from` to `to` without ever replacing what is at `to` (EEXIST). Returns 0 or the errno.
int move_no_replace(const fs::path& from, const fs::path& to) {
  // RENAME_NOREPLACE checks and moves in one step, so a file created at `to` after the caller's
  // own existence check is still not overwritten.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL or ENOSYS mean the flag is not supported here; any other error, EEXIST included, is
  // returned as it is.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without the flag: a hard link refuses an existing name just the same.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  // After the link both names point at the file; if the old name cannot be removed, the new one is
  // dropped so the file stays only at `from`.
  if (::unlink(from.c_str()) != 0) {
    const int err = errno;
    ::unlink(to.c_str());
    return err;
  }
  return 0;
}

std::unexpected<AppError> request_outside(const fs::path& relative) {
  return std::unexpected(AppError::new_(
      "invalid_path", "request path must be relative and stay inside the collection: " + path_text(relative)));
}

std::unexpected<AppError> file_outside(const fs::path& full) {
  return std::unexpected(AppError::new_("invalid_path", "path must stay inside the collection: " + path_text(full)));
}

// `shown` is the path named in the error, so messages cite the collection path rather than the
// resolved entry.
std::expected<void, AppError> remove_entry(const fs::path& target, const fs::path& shown) {
  if (::unlink(target.c_str()) != 0) return io_failure(shown, errno);
  return {};
}

}  // namespace

// save_request_checked calls this with REQUEST_WRITE_LOCK held; missing folders are created inside
// the real root, and the write uses replace true, so an existing file at the path is overwritten.
std::expected<void, AppError> save_request_unlocked(const fs::path& root, const fs::path& relative,
                                                    const Request& request) {
  if (auto valid = validate_request_path(relative); !valid) return valid;
  const auto real = real_root(root);
  if (!real) return std::unexpected(real.error());
  const auto outside = request_outside(relative);
  const fs::path full = root / normalized(relative);
  if (auto made = make_folders(*real, full.parent_path(), full.parent_path(), outside); !made) return made;
  const std::string text = request::write_request_yaml(request);
  const auto target = write_target(*real, full, outside);
  if (!target) return std::unexpected(target.error());
  if (const int err = write_via_temp(*target, text, true); err != 0) return io_failure(full, err);
  return {};
}

std::expected<void, AppError> save_request_checked(const fs::path& root, const fs::path& relative,
                                                   const Request& request,
                                                   const std::optional<std::vector<Example>>& base_examples) {
  std::lock_guard lock(REQUEST_WRITE_LOCK);
  if (auto valid = validate_request_path(relative); !valid) return valid;
  // A copy, so the caller's request is untouched when the examples from disk are swapped in.
  Request copy = request.clone();
  if (base_examples) {
    // Only the examples are compared; the body is checked as a load checks it, but not built.
    auto on_disk = load_request_as(root / normalized(relative), false);
    if (!on_disk) return std::unexpected(std::move(on_disk.error()));
    // Example: the editor loaded [A], and the disk now holds [A,B]. If the editor still has [A],
    // or already has [A,B], the disk's [A,B] is written and the other edit survives. If it has
    // [A,C], both sides changed and the save is refused.
    if (on_disk->examples == *base_examples) {
      // Unchanged on disk since the editor loaded it: the editor's examples stand.
    } else if (copy.examples == *base_examples || copy.examples == on_disk->examples) {
      copy.examples = std::move(on_disk->examples);
    } else {
      return std::unexpected(AppError::new_(
          "examples_changed", "Examples changed on disk. Reload the request before saving your example edits."));
    }
  }
  return save_request_unlocked(root, relative, copy);
}

std::expected<void, AppError> save_request(const fs::path& root, const fs::path& relative, const Request& request) {
  return save_request_checked(root, relative, request, std::nullopt);
}

std::expected<void, AppError> move_request(const fs::path& root, const fs::path& from, const fs::path& to) {
  // existing_request gives the full source path, and the source must exist before the destination
  // is checked.
  const auto source = existing_request(root, from);
  if (!source) return std::unexpected(source.error());
  if (auto valid = validate_request_path(to); !valid) return valid;
  // A move onto the same request succeeds without touching the disk.
  if (same_request_path(from, to)) return {};
  const fs::path dest = root / normalized(to);
  const auto exists = [&] {
    return std::unexpected(AppError::new_("request_exists", "request " + path_text(to) + " already exists"));
  };
  // Gives a clear error early; move_no_replace below still refuses a file that appears after this
  // check.
  if (exists_following_links(dest)) return exists();

  const auto real = real_root(root);
  if (!real) return std::unexpected(real.error());
  const auto from_entry = entry_target(*real, *source, request_outside(from));
  if (!from_entry) return std::unexpected(from_entry.error());
  const auto outside_to = request_outside(to);
  if (auto made = make_folders(*real, dest.parent_path(), dest.parent_path(), outside_to); !made) return made;
  const auto to_entry = entry_target(*real, dest, outside_to);
  if (!to_entry) return std::unexpected(to_entry.error());
  if (const int err = move_no_replace(*from_entry, *to_entry); err != 0) {
    // A destination that appeared between the check and the move gives the same request_exists
    // error.
    if (err == EEXIST) return exists();
    return io_failure(*source, err);
  }
  // Only the source's folders are pruned; folders made for the destination stay.
  prune_empty_dirs(root, source->parent_path());
  return {};
}

std::expected<fs::path, AppError> rename_request(const fs::path& root, const fs::path& relative,
                                                 std::string_view new_name) {
  // The name is trimmed, and a blank name is refused before any disk access.
  const std::string name(text::trim_white_space(new_name));
  if (name.empty()) return std::unexpected(AppError::new_("invalid_request", "request name is required"));
  const auto source = existing_request(root, relative);
  if (!source) return std::unexpected(source.error());
  auto request = load_request(*source);
  if (!request) return std::unexpected(std::move(request.error()));
  request->name = name;
  const fs::path target = unique_request_path(root, folder_of(relative), request_file_stem(name), relative);
  // When the new name maps to the current file, the request is saved in place and nothing is
  // removed.
  const bool moves = !same_request_path(target, relative);

  // Refused before anything is written when the old file's removal would reach outside.
  fs::path old_entry;
  if (moves) {
    const auto real = real_root(root);
    if (!real) return std::unexpected(real.error());
    const auto entry = entry_target(*real, *source, request_outside(relative));
    if (!entry) return std::unexpected(entry.error());
    old_entry = *entry;
  }
  // The new file is written before the old one is removed, so a failed save leaves the old file
  // intact; a failed removal leaves both files.
  if (auto saved = save_request_checked(root, target, *request, std::nullopt); !saved) {
    return std::unexpected(saved.error());
  }
  if (moves) {
    if (auto removed = remove_entry(old_entry, *source); !removed) return std::unexpected(removed.error());
    prune_empty_dirs(root, source->parent_path());
  }
  return target;
}

std::expected<fs::path, AppError> duplicate_request(const fs::path& root, const fs::path& relative) {
  const auto source = existing_request(root, relative);
  if (!source) return std::unexpected(source.error());
  auto request = load_request(*source);
  if (!request) return std::unexpected(std::move(request.error()));
  // "Get users" becomes "Get users copy".
  request->name += " copy";
  const std::string file_stem = normalized(relative).stem().string();
  // The file stem "users" gives "users-copy"; an empty or non-UTF-8 stem falls back to
  // "request-copy".
  const std::string stem = (text::is_valid_utf8(file_stem) && !file_stem.empty() ? file_stem : "request") + "-copy";
  const fs::path target = unique_request_path(root, folder_of(relative), stem, std::nullopt);
  if (auto saved = save_request_checked(root, target, *request, std::nullopt); !saved) {
    return std::unexpected(saved.error());
  }
  return target;
}

std::expected<void, AppError> delete_request(const fs::path& root, const fs::path& relative) {
  const auto source = existing_request(root, relative);
  if (!source) return std::unexpected(source.error());
  const auto real = real_root(root);
  if (!real) return std::unexpected(real.error());
  const auto entry = entry_target(*real, *source, request_outside(relative));
  if (!entry) return std::unexpected(entry.error());
  // unlink removes the entry itself; when it is a link, what it points at is kept.
  if (auto removed = remove_entry(*entry, *source); !removed) return removed;
  prune_empty_dirs(root, source->parent_path());
  return {};
}

// Best effort: removes `folder`, then each parent in turn, while rmdir succeeds. It stops at root,
// at any path lexically outside root, at a folder that resolves outside the real root, at the
// first folder rmdir refuses, and also when real_root fails. Example: root /c, folder /c/a/b:
// removes b, then a if it is empty, then stops at /c.
void prune_empty_dirs(const fs::path& root, const fs::path& folder) {
  const fs::path base = root.lexically_normal();
  const auto real = real_root(root);
  if (!real) return;
  for (fs::path dir = folder.lexically_normal(); !dir.empty(); dir = dir.parent_path()) {
    const fs::path rel = dir.lexically_relative(base);
    // An empty or "." relative path is the root itself; a leading ".." is outside it.
    if (rel.empty() || rel == "." || *rel.begin() == "..") return;
    // A folder reached through a link out of the collection is not the collection's to remove.
    const auto resolved = files::resolve(dir, files::Last::Follow);
    if (!resolved || !lies_inside(*real, *resolved, false)) return;
    // rmdir refuses a folder that is not empty, and that ends the walk.
    if (::rmdir(dir.c_str()) != 0) return;
    // Guard for the filesystem root, whose parent is itself.
    if (dir == dir.parent_path()) return;
  }
}

// With previous_name this is a rename: the new file is written first, and only then is the old one
// removed.
std::expected<void, AppError> save_environment_as(const fs::path& root, const std::optional<std::string>& previous_name,
                                                  const Environment& environment) {
  const fs::path folder = root / "environments";
  const auto real = real_root(root);
  if (!real) return std::unexpected(real.error());
  if (auto made = make_folders(*real, folder, folder, file_outside(folder)); !made) return made;
  const auto target = environment_path(folder, environment.name);
  if (!target) return std::unexpected(target.error());
  std::optional<fs::path> previous;
  if (previous_name) {
    auto p = environment_path(folder, *previous_name);
    if (!p) return std::unexpected(p.error());
    previous = std::move(*p);
  }
  // Same path as before means an in-place save, which may overwrite.
  const bool replaces_own_file = previous && *previous == *target;
  const auto taken = [&] {
    return std::unexpected(
        AppError::new_("environment_exists", "environment '" + environment.name + "' already exists"));
  };
  // Past the check below, an existing file can only be the environment's own, so `exists` also
  // serves as the replace flag passed to the write.
  const bool exists = exists_following_links(*target);
  if (exists && !replaces_own_file) return taken();

  const std::string text = environment::write_environment_yaml(environment);
  const auto landing = write_target(*real, *target, file_outside(*target));
  if (!landing) return std::unexpected(landing.error());
  // A file that appears meanwhile under the new name is not replaced either.
  if (const int err = write_via_temp(*landing, text, exists); err != 0) {
    if (err == EEXIST) return taken();
    return io_failure(*target, err);
  }

  if (previous && !replaces_own_file) {
    struct stat st;
    // lstat, so an old file that is already gone is no error, and a link there counts as present
    // and is removed itself.
    if (::lstat(previous->c_str(), &st) == 0) {
      const auto entry = entry_target(*real, *previous, file_outside(*previous));
      if (!entry) return std::unexpected(entry.error());
      if (auto removed = remove_entry(*entry, *previous); !removed) return removed;
    }
  }
  return {};
}

std::expected<void, AppError> save_environment(const fs::path& root, const Environment& environment) {
  return save_environment_as(root, std::nullopt, environment);
}

std::expected<void, AppError> delete_environment(const fs::path& root, std::string_view name) {
  const auto file = environment_path(root / "environments", name);
  if (!file) return std::unexpected(file.error());
  const auto real = real_root(root);
  if (!real) return std::unexpected(real.error());
  const auto entry = entry_target(*real, *file, file_outside(*file));
  if (!entry) return std::unexpected(entry.error());
  // An environment that is already absent counts as deleted.
  if (::unlink(entry->c_str()) != 0 && errno != ENOENT) return io_failure(*file, errno);
  return {};
}

std::expected<void, AppError> save_collection_meta(const fs::path& root, const CollectionMeta& meta) {
  if (text::trim_white_space(meta.name).empty()) {
    return std::unexpected(AppError::new_("invalid_collection", "collection name is required"));
  }
  const fs::path file = root / "collection.yaml";
  const std::string text = collection::write_meta_yaml(meta);
  const auto real = real_root(root);
  if (!real) return std::unexpected(real.error());
  const auto landing = write_target(*real, file, file_outside(file));
  if (!landing) return std::unexpected(landing.error());
  // An existing collection.yaml is replaced.
  if (const int err = write_via_temp(*landing, text, true); err != 0) return io_failure(file, err);
  return {};
}

std::expected<void, AppError> create_collection(const fs::path& root, std::string_view name) {
  // A root holding a NUL byte is refused before any folder is made.
  if (files::holds_nul(root)) return nul_failure(root);
  std::error_code ec;
  // Makes the root and its environments folder; folders that already exist are not an error.
  fs::create_directories(root / "environments", ec);
  if (ec) return std::unexpected(AppError::io(root, ec));
  CollectionMeta meta;
  meta.name = std::string(name);
  // Only the name is set; a blank name fails here, after the folders have already been made.
  return save_collection_meta(root, meta);
}

}  // namespace korvane::model::disk
