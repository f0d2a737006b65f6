#include "model/load.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "files/atomic.hpp"
#include "files/paths.hpp"
#include "model/load_cache.hpp"
#include "text/utf8.hpp"

namespace korvane::model::disk {

namespace fs = std::filesystem;

using files::io_failure;
using files::nul_failure;

namespace {

// `read_text` of a path known to hold no NUL, given as its text: a load reads thousands of files
// and makes a path object only to name one that fails. Reads straight into the string returned.
std::expected<std::string, AppError> read_whole(const std::string& path, struct stat* seen) {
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

}  // namespace

std::expected<std::string, AppError> read_text(const fs::path& path, struct stat* seen) {
  if (files::holds_nul(path)) return nul_failure(path);
  return read_whole(path.native(), seen);
}

namespace {

bool is_folder(const fs::path& p) {
  if (files::holds_nul(p)) return false;
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One file of the collection read as the record `parse` makes of it: read whole (a failure is the
// read's "io_error"), then parsed (a failure is "yaml_invalid" naming the file). With watches the
// file is watched (on the queue of `lane`) before it is read. `seen` gets its status as read, when
// asked for. `file` holds no NUL.
template <class T>
std::expected<T, AppError> read_record(const std::string& file, std::expected<T, std::string> (*parse)(std::string_view),
                                       load_cache::Watch* watch = nullptr, struct stat* seen = nullptr,
                                       std::size_t lane = 0) {
  struct stat own {};
  if (watch && !seen) seen = &own;
  if (watch) watch->add_file(file.c_str(), lane);
  auto text = read_whole(file, seen);
  if (watch) watch->check_file(*seen);
  if (!text) return std::unexpected(std::move(text.error()));
  auto record = parse(*text);
  if (!record) return std::unexpected(AppError::yaml(file, std::move(record.error())));
  return std::move(*record);
}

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

// A request file found by the walk, read and parsed afterwards. Its paths as texts: thousands of
// path objects, each with its parsed components, cost more than the rest of the walk.
struct FoundFile {
  std::string relative;
  std::string full;
};

// `base` / `name` for a plain file name, as the path operator joins them.
std::string joined(const std::string& base, std::string_view name) {
  std::string out;
  out.reserve(base.size() + 1 + name.size());
  out = base;
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

// A subfolder met by a walk that leaves its subfolders to be walked apart.
struct Branch {
  // Files of the walked folder itself listed before this subfolder.
  std::size_t at;
  std::string folder;
  std::string relative;
  bool link;
  std::vector<std::pair<dev_t, ino_t>> ancestors;
};

struct Walk {
  std::vector<FoundFile>& files;
  // (device, inode) of the folders on the current path: a link back to one of them is a loop.
  std::vector<std::pair<dev_t, ino_t>> ancestors;
  // Folder links on the current path: what lies behind one may be outside the collection.
  int links = 0;
  // Watches each folder before it is listed, when the load keeps watches.
  load_cache::Watch* watch = nullptr;
  // When set, the subfolders of the walked folder are not walked but noted here.
  std::vector<Branch>* branches = nullptr;
};

// Lists the request files below `folder` in listing order. A failure of the walk itself ends it
// there: every file listed before it stays in `files`.
std::expected<void, AppError> walk(Walk& w, const fs::path& folder, const std::string& relative, size_t depth) {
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
    std::string full = joined(folder.native(), raw);
    const bool folder_entry = e.d_type == DT_DIR || (e.d_type != DT_REG && is_folder(full));
    if (folder_entry) {
      if (at_root && name == "environments") return {};
      std::error_code link_error;
      const bool link = e.d_type == DT_LNK || (e.d_type == DT_UNKNOWN && fs::is_symlink(full, link_error));
      if (w.branches) {
        w.branches->push_back(Branch{w.files.size(), std::move(full), joined(relative, raw), link, w.ancestors});
        return {};
      }
      w.links += link;
      auto inner = walk(w, full, joined(relative, raw), depth + 1);
      w.links -= link;
      return inner;
    }
    // What a killed save left behind goes; only inside the collection itself.
    if (w.links == 0 && files::is_temp_file_name(raw)) {
      files::remove_if_stale_temp_file(full);
      return {};
    }
    if (!files::has_yaml_extension(raw) || (at_root && name == "collection.yaml")) return {};
    w.files.push_back(FoundFile{joined(relative, raw), std::move(full)});
    return {};
  });
  if (!listed) return listed;
  w.ancestors.pop_back();
  return {};
}

// Below this many files a load parses on the calling thread: starting threads would cost more.
constexpr std::size_t kFilesPerExtraThread = 64;
constexpr unsigned kMaxLoadThreads = 4;

// The helper threads worth starting beside the calling one for `items` pieces of work, each worth
// `per_thread` of them.
std::size_t extra_threads(std::size_t items, std::size_t per_thread = kFilesPerExtraThread) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min<std::size_t>({items / per_thread, cores - 1, kMaxLoadThreads - 1});
}

// Runs `work` on the calling thread and on `extra` helpers. Without a thread to be had, those
// started and this one do the work.
template <class Work>
void on_threads(std::size_t extra, const Work& work) {
  std::vector<std::thread> helpers;
  helpers.reserve(extra);
  try {
    for (; extra > 0; --extra) helpers.emplace_back(work);
  } catch (const std::system_error&) {
  }
  work();
  for (auto& t : helpers) t.join();
}

// `walk` of `folder`, whose subfolders are walked on a few threads: listing thousands of files is
// a good part of a large load. The files and the failure are those of the walk made in one go.
std::expected<void, AppError> walk_apart(Walk& w, const fs::path& folder, const std::string& relative, size_t depth) {
  std::vector<Branch> branches;
  std::vector<FoundFile> own;
  Walk top{own, {}, w.links, w.watch, &branches};
  top.ancestors = w.ancestors;
  const auto listed = walk(top, folder, relative, depth);
  struct Walked {
    std::vector<FoundFile> files;
    std::expected<void, AppError> result;
  };
  std::vector<Walked> walked(branches.size());
  std::atomic<std::size_t> next{0};
  // A walk in one go ends at its first failure: no subfolder after a failed one is started.
  std::atomic<std::size_t> first_failure{branches.size()};
  on_threads(extra_threads(branches.size(), 4), [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < branches.size();) {
      if (i > first_failure.load(std::memory_order_relaxed)) return;
      Branch& b = branches[i];
      Walk inner{walked[i].files, std::move(b.ancestors), w.links + b.link, w.watch};
      walked[i].result = walk(inner, b.folder, b.relative, depth + 1);
      if (!walked[i].result) {
        for (std::size_t seen = first_failure.load(); i < seen && !first_failure.compare_exchange_weak(seen, i);) {
        }
      }
    }
  });
  // The walk's own listing, each subfolder's files in the place where it was met.
  std::size_t taken = 0;
  const auto take = [&](std::vector<FoundFile>& from, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) w.files.push_back(std::move(from[i]));
  };
  for (std::size_t i = 0; i < branches.size(); ++i) {
    take(own, taken, branches[i].at);
    taken = branches[i].at;
    take(walked[i].files, 0, walked[i].files.size());
    if (!walked[i].result) return walked[i].result;
  }
  take(own, taken, own.size());
  return listed;
}

// One request file read and parsed, with what the cache keeps of it: the entry takes `full` over
// when it keeps the file.
std::expected<Request, AppError> read_request_file(std::string& full, load_cache::Entry* keep,
                                                   load_cache::Watch* watch, std::size_t lane) {
  struct stat seen {};
  const std::int64_t read_at = keep ? load_cache::now_ns() : 0;
  std::expected<Request, AppError> out =
      read_record(full, request::read_request_yaml, watch, keep || watch ? &seen : nullptr, lane);
  if (keep) {
    // Only a regular file that has not changed within a tick of its read can be reused.
    keep->identity = load_cache::identity_of(seen);
    if (S_ISREG(seen.st_mode) && !load_cache::is_racy(keep->identity, read_at)) {
      // A record is kept by pointing into the collection that this load makes of it, not copied.
      keep->full = std::move(full);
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

// Relative paths in the order a collection lists its requests: component by component (a/x.yaml
// before a-b.yaml before a.yaml). Comparing with the separator as the lowest byte is that order,
// since no file name holds a NUL.
bool path_before(const std::string& a, const std::string& b) {
  // Only the first byte that differs is ranked: the ranks differ exactly where the bytes do.
  const auto [x, y] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (y == b.end()) return false;
  if (x == a.end()) return true;
  const auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c); };
  return rank(*x) < rank(*y);
}

// Where each of `files` goes in the list made of them: its place by path when `sorted` (equal paths
// keep the listing order), else its place in the listing.
std::vector<std::size_t> places_of(const std::vector<FoundFile>& files, bool sorted) {
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (!sorted) return order;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return path_before(files[a].relative, files[b].relative);
  });
  std::vector<std::size_t> place(files.size());
  for (std::size_t k = 0; k < order.size(); ++k) place[order[k]] = k;
  return place;
}

// Reads and parses `files` on a few threads. The result holds the entries in the order of `files`
// (by path with `sorted`), or the error of the first file in listing order that fails: files are
// taken in that order, and none after a failed one is started, so every file before the first
// failure has been read.
//
// With a cache key, a file whose identity is that of the last load's entry is not read again: that
// entry's record or error stands for it. `next` then gets the entries to keep, and `as_before` whether
// they are exactly the last load's (every file unchanged, none gone).
//
// Entries of files read by this load hold no record yet: `pending` (the new entries, when `next` is
// not the last load's) gets them from the collection that the load makes (`point_into`), or loses
// them when the load makes none (`drop_pending`). With `into`, the collection that a load listing
// every file (`complete`) makes, they point into it at once (`pointed`): its requests are to be the
// very list handed out, moved there whole.
struct Reuse {
  const std::optional<std::string>& key;
  std::shared_ptr<const load_cache::Snapshot> previous;
  load_cache::Watch* watch = nullptr;
  std::shared_ptr<const load_cache::Snapshot> next;
  bool as_before = false;
  load_cache::Snapshot* pending = nullptr;
  bool sorted = false;
  std::shared_ptr<Collection> into = nullptr;
  bool complete = false;
  bool pointed = false;
};

std::expected<std::vector<RequestEntry>, AppError> load_files(std::vector<FoundFile>& files, Reuse& reuse) {
  const auto& key = reuse.key;
  load_cache::Watch* const watch = reuse.watch;
  const std::size_t count = files.size();
  const std::vector<std::size_t> place = places_of(files, reuse.sorted);
  // Each record goes straight to its place in the list handed out.
  std::vector<RequestEntry> out(count);
  // What became of each file: not reached, parsed, or failed (only the first failure's error is kept).
  enum : std::uint8_t { kNotReached, kParsed, kFailed };
  std::vector<std::uint8_t> state(count, kNotReached);
  std::mutex failure_lock;
  std::optional<AppError> first_error;
  std::vector<load_cache::Entry> kept(key ? count : 0);
  const auto& previous = reuse.previous;
  // The last load's entry where the file is unchanged.
  std::vector<const load_cache::Entry*> same(previous ? count : 0, nullptr);
  std::atomic<std::uint64_t> reused{0};
  std::atomic<std::uint64_t> read{0};

  // The last load's entry for file `i` when the file is still the one it was made from.
  const auto unchanged = [&](std::size_t i, std::size_t lane) -> const load_cache::Entry* {
    if (!previous) return nullptr;
    const FoundFile& f = files[i];
    const auto it = previous->find(f.relative);
    if (it == previous->end() || it->second.full != f.full) return nullptr;
    if (!it->second.request && !it->second.error) return nullptr;
    if (watch) watch->add_file(f.full.c_str(), lane);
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
  const auto parsed = [&](std::size_t i, Request request) {
    RequestEntry& entry = out[place[i]];
    entry.path = files[i].relative;
    entry.request = std::move(request);
    state[i] = kParsed;
  };
  // Thread `lane` (0 for the calling one) watches files on a queue of its own.
  const auto work = [&](std::size_t lane) {
    const bool lead = lane == 0;
    while (true) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count || i > first_failure.load(std::memory_order_relaxed)) return;
      std::optional<AppError> error;
      if (const load_cache::Entry* old = unchanged(i, lane)) {
        reused.fetch_add(1, std::memory_order_relaxed);
        same[i] = old;
        if (old->request) {
          parsed(i, old->request->clone());
          continue;
        }
        error = *old->error;
      } else {
        if (lead && !started) {
          started = true;
          start_helpers();
        }
        read.fetch_add(1, std::memory_order_relaxed);
        auto request = read_request_file(files[i].full, key ? &kept[i] : nullptr, watch, lane);
        if (request) {
          parsed(i, std::move(*request));
          continue;
        }
        error = std::move(request.error());
      }
      state[i] = kFailed;
      std::lock_guard guard(failure_lock);
      if (i < first_failure.load(std::memory_order_relaxed)) {
        first_error = std::move(error);
        first_failure.store(i, std::memory_order_relaxed);
      }
    }
  };

  start_helpers = [&] {
    const std::size_t left = count - std::min(count, next.load(std::memory_order_relaxed));
    const std::size_t wanted = extra_threads(left);
    helpers.reserve(wanted);
    if (watch) watch->add_lanes(wanted + 1);
    try {
      for (std::size_t t = 0; t < wanted; ++t) helpers.emplace_back(work, t + 1);
    } catch (const std::system_error&) {
      // No thread to be had: the threads already started and this one do the work.
    }
  };
  if (!previous) {
    started = true;
    start_helpers();
  }
  work(0);
  for (auto& t : helpers) t.join();

  const bool failing = first_failure.load() < count;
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
      const bool point = reuse.into && reuse.complete && !failing;
      const auto made = [&](std::size_t i, load_cache::Entry entry) {
        if (point && !entry.error) entry.request = std::shared_ptr<const Request>(reuse.into, &out[place[i]].request);
        entries->emplace(std::move(files[i].relative), std::move(entry));
      };
      for (std::size_t i = 0; i < count; ++i) {
        if (!kept[i].full.empty()) {
          // A failing load makes no collection to point into: what it parsed is kept as a copy.
          if (failing && state[i] == kParsed) kept[i].request = std::make_shared<const Request>(out[place[i]].request);
          made(i, std::move(kept[i]));
        } else if (previous && same[i]) {
          made(i, *same[i]);
        } else if (previous && state[i] == kNotReached) {
          if (auto it = previous->find(files[i].relative); it != previous->end()) entries->insert(*it);
        }
      }
      reuse.pending = entries.get();
      reuse.pointed = point;
      reuse.next = std::move(entries);
    }
    load_cache::count(reused.load(), read.load());
  }

  if (failing) return std::unexpected(std::move(*first_error));
  // Moved, never copied: the entries kept point into this very list.
  return std::expected<std::vector<RequestEntry>, AppError>(std::move(out));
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
    auto env = read_record(file.native(), environment::read_environment_yaml, watch);
    if (!env) return std::unexpected(std::move(env.error()));
    out.push_back(std::move(*env));
    return {};
  });
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::stable_sort(out.begin(), out.end(),
                   [](const Environment& a, const Environment& b) { return a.name < b.name; });
  return out;
}

}  // namespace

std::expected<Request, AppError> load_request_as(const fs::path& file, bool body) {
  if (files::holds_nul(file)) return nul_failure(file);
  return read_record(file.native(), body ? request::read_request_yaml : request::read_request_yaml_without_body);
}

std::expected<Request, AppError> load_request(const fs::path& file) { return load_request_as(file, true); }

namespace {

std::expected<CollectionMeta, AppError> read_meta(const fs::path& root, load_cache::Watch* watch) {
  const fs::path file = root / "collection.yaml";
  if (files::holds_nul(file)) return nul_failure(file);
  return read_record(file.native(), collection::read_meta_yaml, watch);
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
  const auto walked = walk_apart(w, folder, relative.native(), depth);
  reuse.complete = walked.has_value();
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
  reuse.sorted = true;
  if (auto r = collect(root, root, out.requests, 0, reuse); !r) return std::unexpected(std::move(r.error()));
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
  reuse.sorted = true;
  reuse.into = std::make_shared<Collection>();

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
    auto out = std::move(reuse.into);
    out->meta = std::move(*meta);
    out->environments = std::move(*environments);
    out->requests = std::move(requests);
    if (!reuse.pending && keep.entries) {
      // The last load's entries as they stand (only its metadata or environments differ) point into
      // its collection: a copy of them moves to this one.
      auto moved = std::make_shared<load_cache::Snapshot>(*keep.entries);
      reuse.pending = moved.get();
      keep.entries = std::move(moved);
    }
    if (reuse.pending && !reuse.pointed) point_into(*reuse.pending, out);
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
  on_threads(extra_threads(count), work);
  return out;
}

}  // namespace

std::expected<Collection, AppError> load_collection(const fs::path& root) {
  auto key = cache_key(root);
  // Nothing to keep: the caller gets the collection the load makes.
  if (!key) return load_fresh(root);
  auto shared = load_cached(root, std::move(key));
  if (!shared) return std::unexpected(std::move(shared.error()));
  // Copied once the load is done: copies made beside the parsing would be strewn among its
  // short-lived memory and leave the heap larger and slower afterwards.
  return copy_of(**shared);
}

std::expected<Collection, AppError> load_collection_uncached(const fs::path& root) { return load_fresh(root); }

}  // namespace korvane::model::disk
