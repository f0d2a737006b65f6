#pragma once
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "shell/context.hpp"

namespace korvane::desktop::shell {

// One page file ready to send.
struct ServedAsset {
  std::string_view mime;
  std::string bytes;
};

enum class AssetFailure { NotFound, Corrupt };

// The embedded file for the request path `path` ("/" stands for "/index.html"), decompressed.
std::expected<ServedAsset, AssetFailure> serve_asset(std::span<const EmbeddedAsset> assets, std::string_view path);

}  // namespace korvane::desktop::shell
