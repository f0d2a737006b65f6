#pragma once
#include <sys/stat.h>

#include <optional>
#include <string>

namespace korvane::files {

// The status of what `path` names when the kernel walks it following no link at all (one
// `openat2` with links refused); none when a link is on the way, on any error, or on a kernel
// without openat2 (the caller then resolves the path its own way).
std::optional<struct stat> linkless_status(const std::string& path);

}  // namespace korvane::files
