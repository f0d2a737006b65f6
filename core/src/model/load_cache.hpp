#pragma once
// What the last loads of a few collections read, so a load re-reads only the request files that
// changed since. An entry is reused only when the file's identity (device, inode, size, modification
// and change times) is the same as when it was read; a file changed within one timestamp tick of
// that read is never reused, since a second change in the same tick could leave its times as they were.
//
// On top of that, each cached collection may keep an inotify instance watching every folder the load
// listed, set up before anything in them was read. A write, rename, removal or attribute change below
// a watched folder queues its event before the call that made it returns, so a load that finds the
// queue empty (and the folder still the same one, and no mount made or removed since) would read
// exactly what the last load read: it hands out the last load's collection without touching a file.
// Each file read is watched too, so that a write through another name of it (a hard link made
// outside the collection) is seen. Whatever inotify cannot vouch for (links, other file systems, a
// watch that could not be added) leaves the collection on the identity check above.
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "error.hpp"
#include "model/collection.hpp"
#include "model/request.hpp"

namespace korvane::model::load_cache {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const struct stat& st);

// The outcome of reading and parsing one file: the record or the error, never both.
struct Entry {
  FileIdentity identity;
  // The path the file was read through: an error names it.
  std::string full;
  // Points into the collection of the load that read or last reused the file; a load that read it
  // fills it in once that collection is made (a failing load keeps a copy).
  std::shared_ptr<const Request> request;
  std::optional<AppError> error;
};

// Entries by path relative to the collection folder.
using Snapshot = std::unordered_map<std::string, Entry>;

// The inotify watches of one load of a collection. Folders are added as the load lists them; anything
// the watches cannot vouch for marks them doubtful, and a doubtful set is never trusted.
class Watch {
 public:
  // Watches the canonical collection folder `root_key`; null when inotify cannot be used there.
  static std::shared_ptr<Watch> start(const std::string& root_key);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // Watches a folder about to be listed (`st` is its status); marks the set doubtful on failure.
  void add_folder(const std::filesystem::path& folder, const struct stat& st);
  // Gives the set `count` queues in all, so that as many threads can add watches without waiting
  // for each other (the kernel adds a watch to one queue at a time). Called before they start.
  void add_lanes(std::size_t count);
  // Watches a file about to be read or checked, on the queue of `lane`; marks the set doubtful on failure.
  void add_file(const char* file, std::size_t lane = 0);
  // A file used by the load (`st` as read): one on another device cannot be vouched for.
  void check_file(const struct stat& st);
  // Something else the watches cannot vouch for (a link, an unknown entry type).
  void doubt() { doubtful_.store(true, std::memory_order_relaxed); }
  bool doubtful() const { return doubtful_.load(std::memory_order_relaxed); }

  // True when nothing below the watched folders changed since they were added; an event of any kind,
  // the folder replaced, or a mount made or removed since, gives false. `seen`: the folder's status
  // the caller took through its path just before (spares taking it again).
  bool quiet(const struct stat* seen = nullptr);
  // The same, and the way to the folder as it was: its canonical path still leads there through
  // no link, with no folder on the way renamed, removed, replaced or given other permissions. Needs
  // nothing of the path's own status; false whenever that cannot be told (then `quiet` decides).
  bool quiet_at();
  // After an event on the way (seen by `quiet_at`), watches the way anew; the caller has just
  // found the folder quiet through its resolved path.
  void mend_path();

 private:
  Watch(int fd, std::string root_key, const struct stat& root, std::uint64_t mounts);
  int fd_;
  // Further queues for the files that helper threads watch; every one is asked whether it is quiet.
  std::vector<int> lanes_;
  std::string root_key_;
  dev_t device_;
  ino_t inode_;
  std::uint64_t mounts_;
  std::atomic<std::size_t> watches_{0};
  std::atomic<bool> doubtful_{false};
  // The folders above the root, each watched for its entry on the way (a separate queue: the
  // other entries of a busy folder such as the home folder must not stop the collection's reuse).
  void guard_path();
  bool path_unchanged();
  int path_fd_ = -1;
  std::unordered_map<int, std::string> path_names_;  // watch → the name on the way in that folder
  bool path_intact_ = false;                          // these two: touched under the cache's lock
  bool path_broken_ = false;                          // was intact until an event on the way
};

// What the last load of one collection left.
struct Cached {
  std::shared_ptr<const Snapshot> entries;
  // The collection that load gave; null when it failed.
  std::shared_ptr<const Collection> collection;
  // Its watches, when every folder was watched before it was listed; null otherwise.
  std::shared_ptr<Watch> watch;
};

// The wall clock in nanoseconds, as file times are given.
std::int64_t now_ns();

// True when a file of this identity, read at `read_at_ns` (taken before the read began), may not be
// reused on a later load.
bool is_racy(const FileIdentity& identity, std::int64_t read_at_ns);

// What the last load of the collection at `root_key` (its canonical folder) left, or nothing.
std::optional<Cached> cached(const std::string& root_key);
// The last load's collection when its watches say nothing changed since; else null (and the
// watches are dropped, so the next load sets up new ones).
std::shared_ptr<const Collection> quiet_collection(const std::string& root_key, const struct stat* seen = nullptr);
// The same for a folder named by the canonical path exactly as given, without resolving or
// checking the path itself: null unless the watches also vouch that the path still leads there
// unchanged (the caller then resolves it and loads).
std::shared_ptr<const Collection> quiet_collection_at(const std::string& path);
// Replaces what is kept of the collection; the least recently used collection is dropped beyond a few.
void store(const std::string& root_key, Cached cached);

// For tests: the tick (nanoseconds) within which a change makes a file unfit for reuse.
void set_tick_for_tests(std::int64_t tick_ns);
// For tests: whether loads may set up watches at all, and how many folders one set may watch
// (beyond it, adding a folder fails as it does at the system's limit).
void set_watching_for_tests(bool on);
void set_watch_limit_for_tests(std::size_t folders);

// For tests: forgets everything, and counts the files reused and read since, and the loads that
// the watches answered.
void clear();
struct Counts {
  std::uint64_t reused = 0;
  std::uint64_t read = 0;
  std::uint64_t quiet = 0;
};
Counts counts();
void count(std::uint64_t reused, std::uint64_t read);

}  // namespace korvane::model::load_cache
