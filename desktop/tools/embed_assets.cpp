// Build step: turns the built page (a folder of files) into a C++ source that embeds every file
// Brotli-compressed, plus the 32 x 32 window icon drawn here, so the executable carries its UI.
// Usage: korvane_embed_assets <page folder> <output .cpp>
// The output is rewritten only when its text changes, so an unchanged page compiles nothing.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>

#include "http/mime.hpp"

namespace fs = std::filesystem;

namespace {

struct File {
  std::string path;  // "/assets/x.js"
  std::string mime;
  std::string data;
};

// The page's build writes UTF-8 text, so text types say so.
std::string mime_of(const fs::path& p) {
  std::string type = korvane::http::mime::guess_from_path(p);
  if (type.starts_with("text/")) type += "; charset=utf-8";
  return type;
}

bool read_file(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool compress(const std::string& in, std::string& out) {
  std::vector<uint8_t> buf(BrotliEncoderMaxCompressedSize(in.size()) + 1024);
  size_t size = buf.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &size, buf.data())) {
    return false;
  }
  out.assign(reinterpret_cast<const char*>(buf.data()), size);
  return true;
}

double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  double t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// The product mark: a rounded square in an orange gradient with a white "K", straight alpha.
std::vector<unsigned char> draw_icon() {
  constexpr int n = 32, ss = 4;
  constexpr double radius = 7.0, stroke = 2.1;
  std::vector<unsigned char> px(n * n * 4);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      double square = 0, letter = 0;
      for (int sy = 0; sy < ss; ++sy) {
        for (int sx = 0; sx < ss; ++sx) {
          const double fx = x + (sx + 0.5) / ss, fy = y + (sy + 0.5) / ss;
          const double cx = std::clamp(fx, radius, n - radius), cy = std::clamp(fy, radius, n - radius);
          if (std::hypot(fx - cx, fy - cy) <= radius) square += 1;
          const double d = std::min({segment_distance(fx, fy, 11, 8, 11, 24), segment_distance(fx, fy, 12, 17, 22, 8),
                                     segment_distance(fx, fy, 15, 14.5, 22.5, 24)});
          if (d <= stroke) letter += 1;
        }
      }
      square /= ss * ss;
      letter /= ss * ss;
      const double t = (x + y) / (2.0 * (n - 1));
      const double r = 255 + (240 - 255) * t, g = 154 + (100 - 154) * t, b = 60 + (30 - 60) * t;
      unsigned char* p = &px[(y * n + x) * 4];
      p[0] = static_cast<unsigned char>(std::lround(r + (255 - r) * letter));
      p[1] = static_cast<unsigned char>(std::lround(g + (255 - g) * letter));
      p[2] = static_cast<unsigned char>(std::lround(b + (255 - b) * letter));
      p[3] = static_cast<unsigned char>(std::lround(255 * square));
    }
  }
  return px;
}

void write_bytes(std::ostringstream& out, const unsigned char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    out << static_cast<unsigned>(data[i]) << (i + 1 == size ? "" : ",");
    if (i % 24 == 23) out << '\n';
  }
}

std::string cpp_string(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + '"';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <page folder> <output .cpp>\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1], output = argv[2];
  std::error_code ec;
  std::vector<File> files;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    File f;
    f.path = "/" + it->path().lexically_relative(root).generic_string();
    f.mime = mime_of(it->path());
    if (!read_file(it->path(), f.data)) {
      std::fprintf(stderr, "cannot read %s\n", it->path().c_str());
      return 1;
    }
    files.push_back(std::move(f));
  }
  if (ec) {
    std::fprintf(stderr, "cannot list %s: %s\n", root.c_str(), ec.message().c_str());
    return 1;
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
  if (std::none_of(files.begin(), files.end(), [](const File& f) { return f.path == "/index.html"; })) {
    std::fprintf(stderr, "%s has no index.html\n", root.c_str());
    return 1;
  }

  std::ostringstream out;
  out << "// Generated by korvane_embed_assets from the built page; do not edit.\n"
         "#include \"shell/context.hpp\"\n\nnamespace korvane::desktop::shell {\nnamespace {\n\n";
  for (size_t i = 0; i < files.size(); ++i) {
    std::string packed;
    if (!compress(files[i].data, packed)) {
      std::fprintf(stderr, "cannot compress %s\n", files[i].path.c_str());
      return 1;
    }
    out << "// " << files[i].path << "\nconstexpr unsigned char kAsset" << i << "[] = {\n";
    write_bytes(out, reinterpret_cast<const unsigned char*>(packed.data()), packed.size());
    out << "};\n\n";
  }
  out << "constexpr EmbeddedAsset kAssets[] = {\n";
  for (size_t i = 0; i < files.size(); ++i) {
    out << "    {" << cpp_string(files[i].path) << ", " << cpp_string(files[i].mime) << ", kAsset" << i << ", "
        << files[i].data.size() << "},\n";
  }
  out << "};\n\nconstexpr unsigned char kIcon[] = {\n";
  const auto icon = draw_icon();
  write_bytes(out, icon.data(), icon.size());
  out << "};\n\n}  // namespace\n\nEmbeddedFiles embedded_files() { return {kAssets, kIcon}; }\n\n"
         "}  // namespace korvane::desktop::shell\n";

  const std::string text = out.str();
  std::string old;
  if (read_file(output, old) && old == text) return 0;
  const fs::path tmp = output.string() + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << text;
    if (!f.flush()) {
      std::fprintf(stderr, "cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  fs::rename(tmp, output, ec);
  if (ec) {
    std::fprintf(stderr, "cannot write %s: %s\n", output.c_str(), ec.message().c_str());
    return 1;
  }
  return 0;
}
