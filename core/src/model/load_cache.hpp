#pragma once
// What the last loads of a few collections read, so a load re-reads only the request files that
// changed since. An entry is reused only when the file's identity (device, inode, size, modification
// and change times) is the same as when it was read; a file changed within one timestamp tick of
// that read is never reused, since a second change in the same tick could leave its times as they were.
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "error.hpp"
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
  std::shared_ptr<const Request> request;
  std::optional<AppError> error;
};

// Entries by path relative to the collection folder.
using Snapshot = std::unordered_map<std::string, Entry>;

// The wall clock in nanoseconds, as file times are given.
std::int64_t now_ns();

// True when a file of this identity, read at `read_at_ns` (taken before the read began), may not be
// reused on a later load.
bool is_racy(const FileIdentity& identity, std::int64_t read_at_ns);

// The entries of the last load of the collection at `root_key` (its canonical folder), or null.
std::shared_ptr<const Snapshot> snapshot(const std::string& root_key);
// Replaces them; the least recently used collection is dropped beyond a few.
void store(const std::string& root_key, std::shared_ptr<const Snapshot> entries);

// For tests: the tick (nanoseconds) within which a change makes a file unfit for reuse.
void set_tick_for_tests(std::int64_t tick_ns);

// For tests: forgets everything, and counts the files reused and read since.
void clear();
struct Counts {
  std::uint64_t reused = 0;
  std::uint64_t read = 0;
};
Counts counts();
void count(std::uint64_t reused, std::uint64_t read);

}  // namespace korvane::model::load_cache
