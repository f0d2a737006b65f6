#include "files/atomic.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace korvane::files {
namespace fs = std::filesystem;
namespace {

bool all_digits(std::string_view s) {
  if (s.empty() || s.size() > 19) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

long to_long(std::string_view digits) {
  long v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  return v;
}

bool process_ended(long pid) {
  if (pid <= 0 || pid == static_cast<long>(::getpid())) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The middle of our temporary names: "<pid>.<n>", unique within the process and across processes.
std::string temp_serial() {
  static std::atomic<unsigned long> counter{0};
  return std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
}

// The entries of `folder` (not below it) of file type `type` (S_IFREG, S_IFDIR; links never count)
// named as our temporaries are, whose process has ended.
std::vector<fs::path> stale_temp_entries(const fs::path& folder, mode_t type) {
  std::vector<fs::path> out;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return out;
  const int dfd = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    long pid = 0;
    if (!is_temp_file_name(e->d_name, &pid) || !process_ended(pid)) continue;
    struct stat st;
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || (st.st_mode & S_IFMT) != type) continue;
    out.push_back(folder / e->d_name);
  }
  ::closedir(dir);
  return out;
}

}  // namespace

int write_atomically(const fs::path& target, std::string_view bytes, bool replace) {
  return write_atomically(target, bytes, AtomicWrite{.replace = replace});
}

int write_atomically(const fs::path& target, std::string_view bytes, const AtomicWrite& how) {
  const bool replace = how.replace;
  // Named without the target's extension, so neither the loader nor the watcher takes it for a
  // file of the collection, and short enough for any file name.
  const std::string stem = target.filename().string().substr(0, 100);
  const fs::path tmp = target.parent_path() / ("." + stem + "." + temp_serial() + ".tmp");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, how.new_mode);
  if (fd < 0) return errno;
  const auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return err;
  };
  struct stat st;
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, st.st_mode & 07777) != 0) {
    return fail(errno);
  }
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return err;
  }
  const int rc = replace ? ::rename(tmp.c_str(), target.c_str())
                         : ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (rc != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return err;
  }
  if (how.sync_folder) {
    const fs::path folder = target.parent_path();
    if (const int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return 0;
}

bool is_temp_file_name(std::string_view name, long* pid) {
  if (name.size() < 2 || name[0] != '.') return false;
  std::string_view digits;
  if (name.ends_with(".tmp")) {
    // .<name>.<pid>.<n>.tmp
    std::string_view rest = name.substr(0, name.size() - 4);
    const size_t n_dot = rest.rfind('.');
    if (n_dot == std::string_view::npos || !all_digits(rest.substr(n_dot + 1))) return false;
    rest = rest.substr(0, n_dot);
    const size_t pid_dot = rest.rfind('.');
    if (pid_dot == std::string_view::npos || pid_dot == 0 || !all_digits(rest.substr(pid_dot + 1))) return false;
    digits = rest.substr(pid_dot + 1);
  } else {
    // .<name>.tmp-<pid>-<n>, as earlier builds named the settings file's
    const size_t mark = name.rfind(".tmp-");
    if (mark == std::string_view::npos || mark == 0) return false;
    std::string_view rest = name.substr(mark + 5);
    const size_t dash = rest.find('-');
    if (dash == std::string_view::npos || !all_digits(rest.substr(0, dash)) || !all_digits(rest.substr(dash + 1))) {
      return false;
    }
    digits = rest.substr(0, dash);
  }
  if (pid) *pid = to_long(digits);
  return true;
}

void remove_stale_temp_files(const fs::path& folder) {
  for (const auto& file : stale_temp_entries(folder, S_IFREG)) ::unlink(file.c_str());
}

bool remove_if_stale_temp_file(const fs::path& file) {
  long pid = 0;
  if (!is_temp_file_name(file.filename().native(), &pid)) return false;
  struct stat st;
  if (process_ended(pid) && ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(file.c_str());
  return true;
}

void remove_stale_temp_files_once(const fs::path& folder) {
  static std::mutex lock;
  static std::set<std::string> done;
  {
    std::lock_guard guard(lock);
    // Bounded: past this many folders a folder may simply be listed again.
    if (done.size() > 4096) done.clear();
    if (!done.insert(folder.string()).second) return;
  }
  remove_stale_temp_files(folder);
}

std::expected<fs::path, int> make_temp_dir(const fs::path& parent, std::string_view label) {
  for (;;) {
    const fs::path dir = parent / ("." + std::string(label) + "." + temp_serial() + ".tmp");
    if (::mkdir(dir.c_str(), 0777) == 0) return dir;
    // Left by an earlier process that had the same id: take the next number.
    if (errno != EEXIST) return std::unexpected(errno);
  }
}

void remove_stale_temp_dirs(const fs::path& parent) {
  // remove_all removes a link inside, never what it points at.
  std::error_code ignored;
  for (const auto& dir : stale_temp_entries(parent, S_IFDIR)) fs::remove_all(dir, ignored);
}

}  // namespace korvane::files
