#pragma once
#include <cstddef>
#include <span>
#include <string_view>

namespace korvane::desktop::shell {

// Values compiled into the application; nothing here changes while it runs.
inline constexpr std::string_view kProductName = "Korvane";
inline constexpr std::string_view kVersion = "0.3.4";
// Names the configuration and data directories.
inline constexpr std::string_view kIdentifier = "app.korvane.desktop";

// The page is served from this origin only; the bridge talks to nothing else.
inline constexpr std::string_view kScheme = "korvane";
inline constexpr std::string_view kOrigin = "korvane://app";
inline constexpr std::string_view kStartUri = "korvane://app/index.html";

// Sent with every page asset. The bridge is a script-message channel, not a URL, so the page needs
// no connection at all; images may be the page's own or data: URLs. No frames: nothing but the
// app's own top document may run in the page.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; connect-src 'none'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
    "frame-src 'none'; child-src 'none'";

struct WindowSpec {
  std::string_view label;
  int width;
  int height;
  int min_width;
  int min_height;
};
inline constexpr WindowSpec kMainWindow{"main", 1280, 820, 900, 620};

// One file of the built page, Brotli-compressed at build time.
struct EmbeddedAsset {
  std::string_view path;  // request path, "/index.html"
  std::string_view mime;
  std::span<const unsigned char> brotli;
  std::size_t size;  // bytes once decompressed
};

inline constexpr int kIconSize = 32;

// What the build embeds in the executable: the page's files and the window icon (32 x 32 RGBA,
// rows top to bottom). Defined by the generated source of the executable.
struct EmbeddedFiles {
  std::span<const EmbeddedAsset> assets;
  std::span<const unsigned char> icon_rgba;
};

}  // namespace korvane::desktop::shell

namespace korvane::desktop::shell {
// Generated at build time from the built page; linked into the executable only.
EmbeddedFiles embedded_files();
}  // namespace korvane::desktop::shell
