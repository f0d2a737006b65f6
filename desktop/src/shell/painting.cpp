/*
 * Decides, before the web process starts, whether WebKit should paint on the CPU, treating a
 * yes-valued LIBGL_ALWAYS_SOFTWARE, or a DRI directory without a render node, as no GPU.
 */
#include "shell/painting.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "text/ascii.hpp"

namespace korvane::desktop::shell {
namespace {

constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Mesa's reading of a yes/no variable: only these words, in any case, are yes.
bool mesa_true(std::string_view value) {
  for (const std::string_view yes : {"1", "y", "yes", "t", "true"}) {
    if (text::ascii_iequals(value, yes)) return true;
  }
  return false;
}

}  // namespace

bool software_rendering_only(const char* libgl_always_software, const std::filesystem::path& dri) {
  if (libgl_always_software && mesa_true(libgl_always_software)) return true;
  std::error_code ec;
  // A directory that cannot be opened or read sets `ec` and ends the scan, so it counts as having
  // no render node.
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return false;
  }
  return true;
}

void paint_with_cpu_without_gpu() {
  if (std::getenv(kCpuPainting)) return;
  if (software_rendering_only(std::getenv("LIBGL_ALWAYS_SOFTWARE"), "/dev/dri")) setenv(kCpuPainting, "1", 0);
}

}  // namespace korvane::desktop::shell
