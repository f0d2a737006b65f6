#pragma once
// The native collection bundle: one JSON document holding a collection's metadata, every request
// with its relative path, and every environment.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "model/collection.hpp"
#include "records/collection_dto.hpp"
#include "text/decode.hpp"

namespace korvane::desktop::commands {

inline constexpr std::string_view kCollectionBundleFormat = "korvane.collection";
inline constexpr std::uint16_t kBundleVersion = 1;

struct NativeCollectionExport {
  std::string format{kCollectionBundleFormat};
  std::uint16_t version = kBundleVersion;
  model::CollectionMeta meta;
  std::vector<RequestEntryDto> requests;
  std::vector<model::Environment> environments;
  bool operator==(const NativeCollectionExport&) const = default;
};

// {"format","version","meta","requests","environments"} in this order.
nlohmann::ordered_json to_json(const NativeCollectionExport& bundle);
// Reads an object with the five keys (all required, others ignored) or an array of exactly five
// values. Neither the tag nor the version is tested here: that is the importing caller's business.
NativeCollectionExport decode_collection_export(text::Reader& reader, const text::Node& node);
// A bundle text read as generic JSON first (a repeated key keeps its last value); the error is
// the reader's message.
std::expected<text::NodePtr, std::string> parse_bundle_json(std::string_view text);

// "import_error" "unsupported Korvane export version {n}" for any version but kBundleVersion.
std::expected<void, AppError> check_bundle_version(std::uint16_t version);

// The collection bundle in the tree `root` (parsed by parse_bundle_json and tagged as one):
// "import_error" "invalid Korvane collection export" (with the reader's message), or a version
// `check_bundle_version` refuses.
std::expected<NativeCollectionExport, AppError> read_collection_bundle(const text::Node& root);

// True when `root` is an object whose `format` is a string equal to `format`, byte for byte.
bool tagged_as(const text::Node& root, std::string_view format);

// The bundle of the collection folder `root`; the load's error unchanged.
std::expected<NativeCollectionExport, AppError> native_export(const std::filesystem::path& root);

// Refuses a bundle with two requests for one file ("import_error" "duplicate request path '{path}'",
// naming the later entry); paths are compared as the writer resolves them ("./a.yaml" is "a.yaml").
std::expected<void, AppError> check_request_paths(const NativeCollectionExport& bundle);

// Writes the bundle's collection into `folder` (created with its parents when missing). A bundle
// `check_request_paths` refuses is refused before anything is written; otherwise the walk stops at
// the first failure and removes nothing: the caller deletes a folder it made.
std::expected<void, AppError> write_native_export(const std::filesystem::path& folder,
                                                  const NativeCollectionExport& bundle);

}  // namespace korvane::desktop::commands
