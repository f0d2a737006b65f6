#pragma once
#include <filesystem>

// How the web process paints the page. WebKit paints with the GPU wherever it finds OpenGL, but
// without a GPU that OpenGL is Mesa's software rasteriser: the GPU painting then runs on the CPU
// anyway, slower than WebKit's own CPU painting, and each of its painting threads keeps its
// textures and caches in ordinary memory (some 40 MiB more in the web process with this page).
namespace korvane::desktop::shell {

// True when no GPU can draw: Mesa is told to render in software (`libgl_always_software`, the value
// of LIBGL_ALWAYS_SOFTWARE, may be null), or `dri` (normally /dev/dri) holds no render node.
bool software_rendering_only(const char* libgl_always_software, const std::filesystem::path& dri);

// Asks WebKit for CPU painting when no GPU can draw, unless the environment already says how to
// paint. Runs before the web process starts (it inherits the environment) and before any thread.
void paint_with_cpu_without_gpu();

}  // namespace korvane::desktop::shell
