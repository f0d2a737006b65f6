/*
 * Checks serve_asset against small tables of EmbeddedAsset entries whose data is Brotli-compressed
 * at test time by a local helper. Each entry pairs a path and a MIME type with compressed bytes
 * and the decompressed size it should have. The tests expect exact-path lookup, with "/" answered
 * by the index page, and NotFound for every other miss. They expect Corrupt when the data is cut
 * short, is not a Brotli stream, or decompresses to a size other than the one recorded.
 */
#include "shell/assets.hpp"

#include <brotli/encode.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::desktop::shell {
namespace {

// Compresses with the library's one-shot encoder into a buffer sized from
// BrotliEncoderMaxCompressedSize plus slack. It then shrinks the buffer to the size the encoder
// reported through its in/out size argument. A failed encode is recorded as a test failure, but
// the buffer is still returned.
std::vector<unsigned char> packed(const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(ServeAsset, FindsFilesByExactPathAndDecompressesThem) {
  const std::string page = "<!doctype html><title>Korvane</title>";
  // 100000 repeated bytes plus a short tail pack to a small fraction of their size, so this entry
  // checks output far longer than its input.
  const std::string script = std::string(100000, 'x') + "console.log(1)";
  // The empty text is compressed too, so the empty entry is a real stream that decodes to nothing,
  // not missing data.
  const auto page_packed = packed(page), script_packed = packed(script), empty_packed = packed("");
  const EmbeddedAsset table[] = {
      {"/index.html", "text/html; charset=utf-8", page_packed, page.size()},
      {"/assets/index-abc.js", "text/javascript; charset=utf-8", script_packed, script.size()},
      {"/empty.txt", "text/plain; charset=utf-8", empty_packed, 0},
  };
  struct Case {
    const char* path;
    const char* mime;
    std::string bytes;
  };
  const Case found[] = {
      {"/", "text/html; charset=utf-8", page},
      {"/index.html", "text/html; charset=utf-8", page},
      {"/assets/index-abc.js", "text/javascript; charset=utf-8", script},
      {"/empty.txt", "text/plain; charset=utf-8", ""},
  };
  for (const auto& c : found) {
    SCOPED_TRACE(c.path);
    auto got = serve_asset(table, c.path);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->mime, c.mime);
    EXPECT_EQ(got->bytes, c.bytes);
  }
  // The misses are a folder prefix, a change of case, a path without its leading slash and a
  // trailing slash, so only the exact path matches.
  for (const char* path : {"/missing.js", "/assets/", "/INDEX.HTML", "index.html", "/assets/index-abc.js/"}) {
    SCOPED_TRACE(path);
    auto got = serve_asset(table, path);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), AssetFailure::NotFound);
  }
}

TEST(ServeAsset, DamagedOrMislabelledDataIsNotServed) {
  const std::string text = "body { color: red }";
  auto good = packed(text);
  auto cut = good;
  // Halving the packed bytes leaves a stream that stops partway through.
  cut.resize(cut.size() / 2);
  const std::vector<unsigned char> noise = {1, 2, 3, 4, 5, 6, 7, 8};
  // The last two rows hold good data with the recorded size off by one in each direction, so the
  // size check must be exact.
  const EmbeddedAsset table[] = {
      {"/cut.css", "text/css", cut, text.size()},
      {"/noise.css", "text/css", noise, text.size()},
      {"/longer.css", "text/css", good, text.size() + 1},
      {"/shorter.css", "text/css", good, text.size() - 1},
  };
  // Each row is looked up by its own path, so a NotFound here would mean the lookup broke rather
  // than the data.
  for (const auto& asset : table) {
    SCOPED_TRACE(asset.path);
    auto got = serve_asset(table, asset.path);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), AssetFailure::Corrupt);
  }
}

}  // namespace
}  // namespace korvane::desktop::shell
