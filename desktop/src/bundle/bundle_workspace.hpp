#pragma once
// The workspace bundle: one JSON document with the workspace's name and one collection bundle per
// collection folder.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bundle/bundle_collection.hpp"
#include "error.hpp"

namespace korvane::desktop::commands {

inline constexpr std::string_view kWorkspaceBundleFormat = "korvane.workspace";

struct NativeWorkspaceExport {
  std::string format{kWorkspaceBundleFormat};
  std::uint16_t version = kBundleVersion;
  std::string name;
  std::vector<NativeCollectionExport> collections;  // in the order of the collection folders
  bool operator==(const NativeWorkspaceExport&) const = default;
};

// {"format","version","name","collections"} in this order.
nlohmann::ordered_json to_json(const NativeWorkspaceExport& bundle);

// The bundle of every collection folder of `folder` (canonical) under `name`. A collection that does
// not load fails the whole bundle ("export_error" "cannot export collection {folder}").
std::expected<NativeWorkspaceExport, AppError> workspace_bundle(const std::filesystem::path& folder,
                                                                const std::string& name);

// Reads and checks a bundle text: "import_error" "invalid Korvane workspace export" (with the
// reader's message), "not a Korvane workspace export (use Import collection file for collections)",
// or "unsupported Korvane export version {n}".
std::expected<NativeWorkspaceExport, AppError> parse_workspace_export(std::string_view text);

// Writes the bundle as a new workspace folder under `collections_root` with one new folder per
// collection, built whole before it appears (`build_unique_dir`); a bundle with two requests for one
// file in any collection is refused before anything is written. Answers the new folder.
std::expected<std::filesystem::path, AppError> write_workspace_import(const std::filesystem::path& collections_root,
                                                                      const NativeWorkspaceExport& bundle);

}  // namespace korvane::desktop::commands
