/*
 * Stats a path through one openat2 call with O_PATH, so the kernel fails the walk at any symlink
 * or magic link. The descriptor is closed after fstat whether or not fstat succeeded.
 */
#include "files/linkless.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace korvane::files {

std::optional<struct stat> linkless_status(const std::string& path) {
  struct open_how how {};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  const bool ok = ::fstat(static_cast<int>(fd), &st) == 0;
  ::close(static_cast<int>(fd));
  if (!ok) return std::nullopt;
  return st;
}

}  // namespace korvane::files
