#include "model/disk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "files/atomic.hpp"
#include "files/paths.hpp"
#include "model/load_cache.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace korvane::model::disk {

std::mutex REQUEST_WRITE_LOCK;

namespace fs = std::filesystem;

namespace {

// ---- small file-system helpers ----

std::unexpected<AppError> io_failure(const fs::path& path, int err) {
  return std::unexpected(AppError::io(path, os_error_text(err)));
}

std::unexpected<AppError> nul_failure(const fs::path& path) {
  return std::unexpected(AppError::io(path, std::string(files::kNulInPath)));
}

bool exists_following_links(const fs::path& p) {
  if (files::holds_nul(p)) return false;
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

bool is_folder(const fs::path& p) {
  if (files::holds_nul(p)) return false;
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

fs::path join(const std::vector<std::string>& components) {
  fs::path out;
  for (const auto& c : components) out /= c;
  return out;
}

// The relative path as written to disk: empty and "." components dropped.
fs::path normalized(const fs::path& relative) { return join(path_components(relative)); }

fs::path folder_of(const fs::path& relative) {
  auto parts = path_components(relative);
  if (!parts.empty()) parts.pop_back();
  return join(parts);
}

}  // namespace

// Reads straight into the string that is returned.
std::expected<std::string, AppError> read_text(const fs::path& path, struct stat* seen) {
  if (files::holds_nul(path)) return nul_failure(path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_failure(path, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (seen) *seen = regular ? st : (struct stat){};
  std::string text;
  // One byte more than the size, so a file read whole ends with a short read.
  text.resize(regular && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 64 * 1024);
  size_t used = 0;
  while (true) {
    if (used == text.size()) text.resize(text.size() * 2);
    const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_failure(path, errno);
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
    // Once the size it had is read, a regular file that gives fewer bytes than asked for is at its end.
    if (regular && used < text.size() && used >= static_cast<size_t>(st.st_size)) break;
  }
  text.resize(used);
  if (!text::is_valid_utf8(text)) return std::unexpected(AppError::io(path, std::string(kInvalidUtf8Stream)));
  return text;
}

namespace {

// Every write of a collection file goes through one atomic writer, which first clears what killed
// saves left in that folder.
int write_via_temp(const fs::path& target, std::string_view text, bool replace) {
  files::remove_stale_temp_files_once(target.parent_path());
  return files::write_atomically(target, text, replace);
}

// Moves `from` to `to` without ever replacing what is at `to` (EEXIST). Returns 0 or the errno.
int move_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without the flag: a hard link refuses an existing name just the same.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    const int err = errno;
    ::unlink(to.c_str());
    return err;
  }
  return 0;
}

// ---- staying inside the collection ----

// The collection folder with links resolved, as far as it exists.
std::expected<fs::path, AppError> real_root(const fs::path& root) {
  if (files::holds_nul(root)) return nul_failure(root);
  std::error_code ec;
  fs::path real = fs::weakly_canonical(fs::absolute(root, ec), ec);
  if (ec) return std::unexpected(AppError::io(root, ec));
  return real;
}

// True when `real` lies inside `root` (both resolved), or is `root` itself when `or_equal`.
bool lies_inside(const fs::path& root, const fs::path& real, bool or_equal) {
  auto r = root.begin();
  auto p = real.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the empty last element of a root written with a trailing "/"
    if (p == real.end() || *p != *r) return false;
  }
  while (p != real.end() && p->empty()) ++p;
  return or_equal || p != real.end();
}

enum class Last { Follow, Keep };

// `path` with links resolved (the last component's only with Follow), or the error of the lookup.
std::expected<fs::path, std::error_code> resolve(const fs::path& path, Last last) {
  std::error_code ec;
  fs::path out = last == Last::Follow ? fs::weakly_canonical(path, ec)
                                      : fs::weakly_canonical(path.parent_path(), ec) / path.filename();
  if (ec) return std::unexpected(ec);
  return out;
}

// ---- loading ----

// Calls `visit` for every entry of `folder` except "." and ".."; the first failure ends the listing.
template <class Visit>
std::expected<void, AppError> each_entry(const fs::path& folder, Visit&& visit) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return io_failure(folder, errno);
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};
  while (true) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) {
      if (errno != 0) return io_failure(folder, errno);
      return {};
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (auto r = visit(*e); !r) return r;
  }
}

// A request file found by the walk, read and parsed afterwards.
struct FoundFile {
  fs::path relative;
  fs::path full;
};

struct Walk {
  std::vector<FoundFile>& files;
  // (device, inode) of the folders on the current path: a link back to one of them is a loop.
  std::vector<std::pair<dev_t, ino_t>> ancestors;
  // Folder links on the current path: what lies behind one may be outside the collection.
  int links = 0;
  // Watches each folder before it is listed, when the load keeps watches.
  load_cache::Watch* watch = nullptr;
};

// Lists the request files below `folder` in listing order. A failure of the walk itself ends it
// there: every file listed before it stays in `files`.
std::expected<void, AppError> walk(Walk& w, const fs::path& folder, const fs::path& relative, size_t depth) {
  if (files::holds_nul(folder)) return nul_failure(folder);
  if (depth > kMaxRequestDepth) {
    return std::unexpected(AppError::new_(
        "path_too_deep", "request nesting exceeds " + std::to_string(kMaxRequestDepth) + " levels at " +
                             path_text(folder)));
  }
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return io_failure(folder, errno);
  const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
  if (std::find(w.ancestors.begin(), w.ancestors.end(), id) != w.ancestors.end()) {
    return std::unexpected(AppError::new_("path_too_deep", "folder link loops back at " + path_text(folder)));
  }

  w.ancestors.push_back(id);
  if (w.watch) w.watch->add_folder(folder, st);
  const bool at_root = relative.empty();
  auto listed = each_entry(folder, [&](const dirent& e) -> std::expected<void, AppError> {
    const std::string_view raw = e.d_name;
    // A change behind a link shows in the folder of what it leads to, which may not be watched.
    if (w.watch && (e.d_type == DT_LNK || e.d_type == DT_UNKNOWN)) w.watch->doubt();
    // A name that is not UTF-8 never matches a reserved name.
    const std::string_view name = text::is_valid_utf8(raw) ? raw : std::string_view();
    fs::path full = folder / std::string(raw);
    const bool folder_entry = e.d_type == DT_DIR || (e.d_type != DT_REG && is_folder(full));
    if (folder_entry) {
      if (at_root && name == "environments") return {};
      std::error_code link_error;
      const bool link = e.d_type == DT_LNK || (e.d_type == DT_UNKNOWN && fs::is_symlink(full, link_error));
      w.links += link;
      auto inner = walk(w, full, relative / std::string(raw), depth + 1);
      w.links -= link;
      return inner;
    }
    // What a killed save left behind goes; only inside the collection itself.
    if (w.links == 0 && files::remove_if_stale_temp_file(full)) return {};
    if (!files::has_yaml_extension(raw) || (at_root && name == "collection.yaml")) return {};
    w.files.push_back(FoundFile{relative / std::string(raw), std::move(full)});
    return {};
  });
  if (!listed) return listed;
  w.ancestors.pop_back();
  return {};
}

// Below this many files a load parses on the calling thread: starting threads would cost more.
constexpr std::size_t kFilesPerExtraThread = 64;
constexpr unsigned kMaxLoadThreads = 4;

// The helper threads worth starting beside the calling one for `items` pieces of work.
std::size_t extra_threads(std::size_t items) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min<std::size_t>({items / kFilesPerExtraThread, cores - 1, kMaxLoadThreads - 1});
}

// One request file read and parsed, with what the cache keeps of it.
std::expected<Request, AppError> read_request_file(const fs::path& full, load_cache::Entry* keep,
                                                   load_cache::Watch* watch) {
  struct stat seen {};
  const std::int64_t read_at = keep ? load_cache::now_ns() : 0;
  if (watch) watch->add_file(full);
  auto text = read_text(full, keep || watch ? &seen : nullptr);
  if (watch) watch->check_file(seen);
  std::expected<Request, AppError> out = [&]() -> std::expected<Request, AppError> {
    if (!text) return std::unexpected(std::move(text.error()));
    auto request = request::read_request_yaml(*text);
    if (!request) return std::unexpected(AppError::yaml(full, std::move(request.error())));
    return std::move(*request);
  }();
  if (keep) {
    // Only a regular file that has not changed within a tick of its read can be reused.
    keep->identity = load_cache::identity_of(seen);
    if (S_ISREG(seen.st_mode) && !load_cache::is_racy(keep->identity, read_at)) {
      // A record is kept by pointing into the collection that this load makes of it, not copied.
      keep->full = full.native();
      if (!out) keep->error = out.error();
    }
  }
  return out;
}

// The canonical collection folder that names its cache entries, or nothing when there is none.
std::optional<std::string> cache_key(const fs::path& root) {
  if (files::holds_nul(root)) return std::nullopt;
  char* real = ::realpath(root.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string key(real);
  std::free(real);
  return key;
}

// Reads and parses `files` on a few threads. The result holds the entries in the order of `files`,
// or the error of the first file in that order that fails: files are taken in order, and none after
// a failed one is started, so every file before the first failure has been read.
//
// With a cache key, a file whose identity is that of the last load's entry is not read again: that
// entry's record or error stands for it. `next` then gets the entries to keep, and `as_before` whether
// they are exactly the last load's (every file unchanged, none gone).
//
// Entries of files read by this load hold no record yet: `pending` (the new entries, when `next` is
// not the last load's) gets them from the collection that the load makes (`point_into`), or loses
// them when the load makes none (`drop_pending`).
struct Reuse {
  const std::optional<std::string>& key;
  std::shared_ptr<const load_cache::Snapshot> previous;
  load_cache::Watch* watch = nullptr;
  std::shared_ptr<const load_cache::Snapshot> next;
  bool as_before = false;
  load_cache::Snapshot* pending = nullptr;
};

std::expected<std::vector<RequestEntry>, AppError> load_files(std::vector<FoundFile>& files, Reuse& reuse) {
  const auto& key = reuse.key;
  load_cache::Watch* const watch = reuse.watch;
  const std::size_t count = files.size();
  std::vector<std::optional<Request>> parsed(count);
  std::vector<std::optional<AppError>> failed(count);
  std::vector<load_cache::Entry> kept(key ? count : 0);
  // The last load's entry where the file is unchanged.
  std::vector<const load_cache::Entry*> same(key ? count : 0, nullptr);
  std::atomic<std::uint64_t> reused{0};
  std::atomic<std::uint64_t> read{0};
  const auto& previous = reuse.previous;

  // The last load's entry for file `i` when the file is still the one it was made from.
  const auto unchanged = [&](std::size_t i) -> const load_cache::Entry* {
    if (!previous) return nullptr;
    const FoundFile& f = files[i];
    const auto it = previous->find(f.relative.native());
    if (it == previous->end() || it->second.full != f.full.native() || files::holds_nul(f.full)) return nullptr;
    if (!it->second.request && !it->second.error) return nullptr;
    if (watch) watch->add_file(f.full);
    struct stat st;
    if (::stat(f.full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    if (watch) watch->check_file(st);
    return load_cache::identity_of(st) == it->second.identity ? &it->second : nullptr;
  };

  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> first_failure{count};
  // Helper threads are started once a file has to be read: checking unchanged files alone costs
  // less than starting them.
  std::vector<std::thread> helpers;
  bool started = false;
  std::function<void()> start_helpers;
  const auto work = [&](bool lead) {
    while (true) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count || i > first_failure.load(std::memory_order_relaxed)) return;
      std::optional<AppError> error;
      if (const load_cache::Entry* old = unchanged(i)) {
        reused.fetch_add(1, std::memory_order_relaxed);
        same[i] = old;
        if (old->request) {
          parsed[i] = old->request->clone();
          continue;
        }
        error = *old->error;
      } else {
        if (lead && !started) {
          started = true;
          start_helpers();
        }
        read.fetch_add(1, std::memory_order_relaxed);
        auto request = read_request_file(files[i].full, key ? &kept[i] : nullptr, watch);
        if (request) {
          parsed[i] = std::move(*request);
          continue;
        }
        error = std::move(request.error());
      }
      failed[i] = std::move(error);
      std::size_t seen = first_failure.load(std::memory_order_relaxed);
      while (i < seen && !first_failure.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
      }
    }
  };

  start_helpers = [&] {
    const std::size_t left = count - std::min(count, next.load(std::memory_order_relaxed));
    const std::size_t wanted = extra_threads(left);
    helpers.reserve(wanted);
    try {
      for (std::size_t t = 0; t < wanted; ++t) helpers.emplace_back(work, false);
    } catch (const std::system_error&) {
      // No thread to be had: the threads already started and this one do the work.
    }
  };
  if (!previous) {
    started = true;
    start_helpers();
  }
  work(true);
  for (auto& t : helpers) t.join();

  if (key) {
    // Files this load did not reach keep the last load's entries: they are checked again next time.
    // Every file unchanged and none gone: the last load's entries stand as they are.
    const bool as_before = previous && read.load() == 0 && reused.load() == count && previous->size() == count;
    reuse.as_before = as_before;
    if (as_before) {
      reuse.next = previous;
    } else {
      auto entries = std::make_shared<load_cache::Snapshot>();
      entries->reserve(count);
      // A failing load makes no collection to point into: what it parsed is kept as a copy.
      const bool failing = first_failure.load() < count;
      for (std::size_t i = 0; i < count; ++i) {
        if (!kept[i].full.empty()) {
          if (failing && parsed[i]) kept[i].request = std::make_shared<const Request>(parsed[i]->clone());
          entries->emplace(files[i].relative.native(), std::move(kept[i]));
        } else if (same[i]) {
          entries->emplace(files[i].relative.native(), *same[i]);
        } else if (previous && !parsed[i] && !failed[i]) {
          if (auto it = previous->find(files[i].relative.native()); it != previous->end()) entries->insert(*it);
        }
      }
      reuse.pending = entries.get();
      reuse.next = std::move(entries);
    }
    load_cache::count(reused.load(), read.load());
  }

  if (const std::size_t bad = first_failure.load(); bad < count) return std::unexpected(std::move(*failed[bad]));
  std::vector<RequestEntry> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(RequestEntry{std::move(files[i].relative), std::move(*parsed[i])});
  return out;
}

// Sorts by relative path, component by component (a/x.yaml before a-b.yaml before a.yaml), keeping
// the listing order of equal paths. Comparing the paths with the separator as the lowest byte is the
// same order, since no file name holds a NUL; only the small keys move while sorting.
void sort_by_path(std::vector<RequestEntry>& requests) {
  std::vector<std::string> keys;
  keys.reserve(requests.size());
  for (const auto& r : requests) {
    std::string key = r.path.native();
    std::replace(key.begin(), key.end(), '/', '\0');
    keys.push_back(std::move(key));
  }
  std::vector<std::size_t> order(requests.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<RequestEntry> sorted;
  sorted.reserve(requests.size());
  for (const std::size_t i : order) sorted.push_back(std::move(requests[i]));
  requests = std::move(sorted);
}

std::expected<std::vector<Environment>, AppError> load_environments(const fs::path& root,
                                                                  load_cache::Watch* watch) {
  std::vector<Environment> out;
  const fs::path folder = root / "environments";
  struct stat folder_st;
  if (files::holds_nul(folder) || ::stat(folder.c_str(), &folder_st) != 0 || !S_ISDIR(folder_st.st_mode)) return out;
  std::error_code link_error;
  const bool linked = fs::is_symlink(folder, link_error);
  if (watch) {
    if (linked) watch->doubt();
    watch->add_folder(folder, folder_st);
  }
  auto listed = each_entry(folder, [&](const dirent& e) -> std::expected<void, AppError> {
    const std::string_view name = e.d_name;
    const fs::path file = folder / std::string(name);
    if (watch && (e.d_type == DT_LNK || e.d_type == DT_UNKNOWN)) watch->doubt();
    // What a killed save left behind goes; only inside the collection itself.
    if ((!linked && files::remove_if_stale_temp_file(file)) || !files::has_yaml_extension(name)) return {};
    struct stat seen {};
    if (watch) watch->add_file(file);
    auto text = read_text(file, watch ? &seen : nullptr);
    if (watch) watch->check_file(seen);
    if (!text) return std::unexpected(std::move(text.error()));
    auto env = environment::read_environment_yaml(*text);
    if (!env) return std::unexpected(AppError::yaml(file, std::move(env.error())));
    out.push_back(std::move(*env));
    return {};
  });
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::stable_sort(out.begin(), out.end(),
                   [](const Environment& a, const Environment& b) { return a.name < b.name; });
  return out;
}

// ---- writing ----

std::unexpected<AppError> request_outside(const fs::path& relative) {
  return std::unexpected(AppError::new_(
      "invalid_path", "request path must be relative and stay inside the collection: " + path_text(relative)));
}

std::unexpected<AppError> file_outside(const fs::path& full) {
  return std::unexpected(AppError::new_("invalid_path", "path must stay inside the collection: " + path_text(full)));
}

// Creates `folder` (below the collection folder) with its missing parents, refusing a folder that
// links lead out of the collection. A failure to create names `shown`.
std::expected<void, AppError> make_folders(const fs::path& real_root_path, const fs::path& folder,
                                           const fs::path& shown, const std::unexpected<AppError>& outside) {
  if (files::holds_nul(folder)) return nul_failure(shown);
  const auto before = resolve(folder, Last::Follow);
  if (!before) return std::unexpected(AppError::io(shown, before.error()));
  if (!lies_inside(real_root_path, *before, true)) return outside;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(AppError::io(shown, ec));
  return {};
}

// Where a write to `full` lands once links are resolved, refused when that is outside the collection.
std::expected<fs::path, AppError> write_target(const fs::path& real_root_path, const fs::path& full,
                                               const std::unexpected<AppError>& outside) {
  if (files::holds_nul(full)) return nul_failure(full);
  const auto target = resolve(full, Last::Follow);
  if (!target) return std::unexpected(AppError::io(full, target.error()));
  if (!lies_inside(real_root_path, *target, false)) return outside;
  return *target;
}

// The entry `full` itself (a link is not followed), refused when its folder lies outside the collection.
std::expected<fs::path, AppError> entry_target(const fs::path& real_root_path, const fs::path& full,
                                               const std::unexpected<AppError>& outside) {
  if (files::holds_nul(full)) return nul_failure(full);
  const auto target = resolve(full, Last::Keep);
  if (!target) return std::unexpected(AppError::io(full, target.error()));
  if (!lies_inside(real_root_path, *target, false)) return outside;
  return *target;
}

std::expected<void, AppError> remove_entry(const fs::path& target, const fs::path& shown) {
  if (::unlink(target.c_str()) != 0) return io_failure(shown, errno);
  return {};
}

}  // namespace

// ---- loading ----

namespace {

std::expected<Request, AppError> load_request_as(const fs::path& file, bool body) {
  auto text = read_text(file);
  if (!text) return std::unexpected(std::move(text.error()));
  auto request = body ? request::read_request_yaml(*text) : request::read_request_yaml_without_body(*text);
  if (!request) return std::unexpected(AppError::yaml(file, std::move(request.error())));
  return std::move(*request);
}

}  // namespace

std::expected<Request, AppError> load_request(const fs::path& file) { return load_request_as(file, true); }

namespace {

std::expected<CollectionMeta, AppError> read_meta(const fs::path& root, load_cache::Watch* watch) {
  const fs::path file = root / "collection.yaml";
  struct stat seen {};
  if (watch) watch->add_file(file);
  auto text = read_text(file, watch ? &seen : nullptr);
  if (watch) watch->check_file(seen);
  if (!text) return std::unexpected(std::move(text.error()));
  auto meta = collection::read_meta_yaml(*text);
  if (!meta) return std::unexpected(AppError::yaml(file, std::move(meta.error())));
  return std::move(*meta);
}

}  // namespace

std::expected<CollectionMeta, AppError> load_collection_meta(const fs::path& root) { return read_meta(root, nullptr); }

namespace {

std::expected<void, AppError> collect(const fs::path& root, const fs::path& folder, std::vector<RequestEntry>& requests,
                                      std::size_t depth, Reuse& reuse) {
  std::vector<FoundFile> files;
  Walk w{files, {}};
  w.watch = reuse.watch;
  fs::path relative = folder.lexically_relative(root);
  if (relative == ".") relative.clear();
  const auto walked = walk(w, folder, relative, depth);
  // A file listed before the walk failed comes first in listing order, so its error wins.
  auto loaded = load_files(files, reuse);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (!walked) return walked;
  if (requests.empty()) {
    requests = std::move(*loaded);
  } else {
    requests.insert(requests.end(), std::make_move_iterator(loaded->begin()), std::make_move_iterator(loaded->end()));
  }
  return {};
}

std::expected<Collection, AppError> load_fresh(const fs::path& root) {
  Collection out;
  auto meta = read_meta(root, nullptr);
  if (!meta) return std::unexpected(std::move(meta.error()));
  out.meta = std::move(*meta);
  auto environments = load_environments(root, nullptr);
  if (!environments) return std::unexpected(std::move(environments.error()));
  out.environments = std::move(*environments);
  const std::optional<std::string> no_key;
  Reuse reuse{no_key, nullptr, nullptr, nullptr, false};
  if (auto r = collect(root, root, out.requests, 0, reuse); !r) return std::unexpected(std::move(r.error()));
  sort_by_path(out.requests);
  return out;
}

using SharedCollection = std::shared_ptr<const Collection>;

// Every kept entry of a request in `collection` points into it, so the cache holds one copy of each
// record and the collections before it can go.
void point_into(load_cache::Snapshot& entries, const std::shared_ptr<Collection>& collection) {
  for (const RequestEntry& r : collection->requests) {
    const auto it = entries.find(r.path.native());
    if (it != entries.end() && !it->second.error) it->second.request = std::shared_ptr<const Request>(collection, &r.request);
  }
}

// Entries still waiting for a collection that the load did not make are dropped: read again next time.
void drop_pending(load_cache::Snapshot& entries) {
  std::erase_if(entries, [](const auto& e) { return !e.second.request && !e.second.error; });
}

// A load through the cache: the last load's collection when its watches saw nothing change, else a
// load that reads only the files whose identity changed, and hands out the last load's collection
// again when nothing at all differs from it.
std::expected<SharedCollection, AppError> load_cached(const fs::path& root, std::optional<std::string> key,
                                                     const struct stat* seen = nullptr) {
  if (!key) {
    auto fresh = load_fresh(root);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    return std::make_shared<const Collection>(std::move(*fresh));
  }
  if (auto quiet = load_cache::quiet_collection(*key, seen)) return quiet;
  const auto last = load_cache::cached(*key);
  // Set up before anything is read, so that every change after a read queues an event.
  auto watch = load_cache::Watch::start(*key);
  Reuse reuse{key, last ? last->entries : nullptr, watch.get(), nullptr, false};

  auto meta = read_meta(root, watch.get());
  if (!meta) return std::unexpected(std::move(meta.error()));
  auto environments = load_environments(root, watch.get());
  if (!environments) return std::unexpected(std::move(environments.error()));
  std::vector<RequestEntry> requests;
  const auto collected = collect(root, root, requests, 0, reuse);
  load_cache::Cached keep{std::move(reuse.next), nullptr, nullptr};
  if (!collected) {
    if (reuse.pending) drop_pending(*reuse.pending);
    load_cache::store(*key, std::move(keep));
    return std::unexpected(std::move(collected.error()));
  }
  // Every file the last load used unchanged, none new: its collection stands.
  if (reuse.as_before && last->collection && last->collection->requests.size() == requests.size() &&
      last->collection->meta == *meta &&
      last->collection->environments == *environments) {
    keep.collection = last->collection;
  } else {
    auto out = std::make_shared<Collection>();
    out->meta = std::move(*meta);
    out->environments = std::move(*environments);
    out->requests = std::move(requests);
    sort_by_path(out->requests);
    if (!reuse.pending && keep.entries) {
      // The last load's entries as they stand (only its metadata or environments differ) point into
      // its collection: a copy of them moves to this one.
      auto moved = std::make_shared<load_cache::Snapshot>(*keep.entries);
      reuse.pending = moved.get();
      keep.entries = std::move(moved);
    }
    if (reuse.pending) point_into(*reuse.pending, out);
    keep.collection = std::move(out);
  }
  if (watch && !watch->doubtful()) keep.watch = std::move(watch);
  SharedCollection result = keep.collection;
  load_cache::store(*key, std::move(keep));
  return result;
}

}  // namespace

std::expected<void, AppError> collect_requests(const fs::path& root, const fs::path& folder,
                                               std::vector<RequestEntry>& requests, std::size_t depth) {
  const std::optional<std::string> no_key;
  Reuse reuse{no_key, nullptr, nullptr, nullptr, false};
  return collect(root, folder, requests, depth, reuse);
}

std::expected<std::shared_ptr<const Collection>, AppError> load_collection_shared(const fs::path& root) {
  return load_cached(root, cache_key(root));
}

std::expected<std::shared_ptr<const Collection>, AppError> load_collection_shared_resolved(const fs::path& canonical,
                                                                                        const struct stat* seen) {
  // Anything that cannot be a resolved folder is resolved here after all.
  if (!canonical.is_absolute() || files::holds_nul(canonical)) return load_cached(canonical, cache_key(canonical));
  return load_cached(canonical, canonical.native(), seen);
}

namespace {

// The caller's own copy of a kept collection. A large one's records are many small allocations,
// so its requests are copied on a few threads.
Collection copy_of(const Collection& kept) {
  Collection out;
  out.meta = kept.meta;
  out.environments = kept.environments;
  const std::size_t count = kept.requests.size();
  out.requests.resize(count);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    constexpr std::size_t kChunk = 16;
    while (true) {
      const std::size_t from = next.fetch_add(kChunk, std::memory_order_relaxed);
      if (from >= count) return;
      for (std::size_t i = from; i < std::min(count, from + kChunk); ++i) out.requests[i] = kept.requests[i];
    }
  };
  std::vector<std::thread> helpers;
  try {
    for (std::size_t t = extra_threads(count); t > 0; --t) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // No thread to be had: those started and this one do the work.
  }
  work();
  for (auto& t : helpers) t.join();
  return out;
}

}  // namespace

std::expected<Collection, AppError> load_collection(const fs::path& root) {
  auto shared = load_cached(root, cache_key(root));
  if (!shared) return std::unexpected(std::move(shared.error()));
  return copy_of(**shared);
}

std::expected<Collection, AppError> load_collection_uncached(const fs::path& root) { return load_fresh(root); }

// ---- requests ----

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
  Request copy = request.clone();
  if (base_examples) {
    // Only the examples are compared; the body is checked as a load checks it, but not built.
    auto on_disk = load_request_as(root / normalized(relative), false);
    if (!on_disk) return std::unexpected(std::move(on_disk.error()));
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
  const auto source = existing_request(root, from);
  if (!source) return std::unexpected(source.error());
  if (auto valid = validate_request_path(to); !valid) return valid;
  if (same_request_path(from, to)) return {};
  const fs::path dest = root / normalized(to);
  const auto exists = [&] {
    return std::unexpected(AppError::new_("request_exists", "request " + path_text(to) + " already exists"));
  };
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
    if (err == EEXIST) return exists();
    return io_failure(*source, err);
  }
  prune_empty_dirs(root, source->parent_path());
  return {};
}

std::expected<fs::path, AppError> rename_request(const fs::path& root, const fs::path& relative,
                                                 std::string_view new_name) {
  const std::string name(text::trim_white_space(new_name));
  if (name.empty()) return std::unexpected(AppError::new_("invalid_request", "request name is required"));
  const auto source = existing_request(root, relative);
  if (!source) return std::unexpected(source.error());
  auto request = load_request(*source);
  if (!request) return std::unexpected(std::move(request.error()));
  request->name = name;
  const fs::path target = unique_request_path(root, folder_of(relative), request_file_stem(name), relative);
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
  request->name += " copy";
  const std::string file_stem = normalized(relative).stem().string();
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
  if (auto removed = remove_entry(*entry, *source); !removed) return removed;
  prune_empty_dirs(root, source->parent_path());
  return {};
}

void prune_empty_dirs(const fs::path& root, const fs::path& folder) {
  const fs::path base = root.lexically_normal();
  const auto real = real_root(root);
  if (!real) return;
  for (fs::path dir = folder.lexically_normal(); !dir.empty(); dir = dir.parent_path()) {
    const fs::path rel = dir.lexically_relative(base);
    if (rel.empty() || rel == "." || *rel.begin() == "..") return;
    // A folder reached through a link out of the collection is not the collection's to remove.
    const auto resolved = resolve(dir, Last::Follow);
    if (!resolved || !lies_inside(*real, *resolved, false)) return;
    if (::rmdir(dir.c_str()) != 0) return;
    if (dir == dir.parent_path()) return;
  }
}

// ---- environments and metadata ----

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
  const bool replaces_own_file = previous && *previous == *target;
  const auto taken = [&] {
    return std::unexpected(
        AppError::new_("environment_exists", "environment '" + environment.name + "' already exists"));
  };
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
  if (const int err = write_via_temp(*landing, text, true); err != 0) return io_failure(file, err);
  return {};
}

std::expected<void, AppError> create_collection(const fs::path& root, std::string_view name) {
  if (files::holds_nul(root)) return nul_failure(root);
  std::error_code ec;
  fs::create_directories(root / "environments", ec);
  if (ec) return std::unexpected(AppError::io(root, ec));
  CollectionMeta meta;
  meta.name = std::string(name);
  return save_collection_meta(root, meta);
}

}  // namespace korvane::model::disk
