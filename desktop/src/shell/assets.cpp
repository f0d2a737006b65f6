/*
 * Looks up a request path among the embedded page files and returns that file's MIME type with its
 * Brotli stream decompressed, or NotFound or Corrupt.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

namespace korvane::desktop::shell {

std::expected<ServedAsset, AssetFailure> serve_asset(std::span<const EmbeddedAsset> assets, std::string_view path) {
  // An empty path is served as the index page as well.
  if (path == "/" || path.empty()) path = "/index.html";
  // The first asset whose path matches is used.
  for (const EmbeddedAsset& asset : assets) {
    if (asset.path != path) continue;
    // The string is sized to the recorded length up front so the decoder writes straight into it.
    ServedAsset served{asset.mime, std::string(asset.size, '\0')};
    size_t decoded = asset.size;
    // The stored size is exact: a stream that decodes to any other length is damaged.
    const auto result = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded,
                                                reinterpret_cast<uint8_t*>(served.bytes.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) return std::unexpected(AssetFailure::Corrupt);
    return served;
  }
  return std::unexpected(AssetFailure::NotFound);
}

}  // namespace korvane::desktop::shell
