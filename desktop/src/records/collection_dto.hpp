#pragma once
// A collection as the commands answer with it: its requests with their relative paths, the whole
// collection freshly loaded for the page, a request's new path beside it, a workspace's listing of
// its collections, and a re-sync's result.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "model/collection.hpp"
#include "text/decode.hpp"

namespace korvane::desktop::commands {

// One request with its path relative to the collection folder.
struct RequestEntryDto {
  std::string path;
  model::Request request;
  bool operator==(const RequestEntryDto&) const = default;
};

// A whole collection as the page sees it, always freshly loaded from disk.
struct CollectionDto {
  std::string root;  // the canonical folder as text
  // The load's own collection, shared with the load cache and never changed, so that answering
  // with it copies no request: requests in load order (ascending path, folder by folder),
  // environments by ascending name. Never null.
  std::shared_ptr<const model::Collection> collection = std::make_shared<const model::Collection>();
  // Equal when the folders and the collections' contents are.
  bool operator==(const CollectionDto& other) const {
    return root == other.root && (collection == other.collection ||
                                  (collection && other.collection && *collection == *other.collection));
  }
};

// The new path of a duplicated or renamed request and the collection after the change.
struct RequestPathDto {
  std::string path;
  CollectionDto collection;
  bool operator==(const RequestPathDto&) const = default;
};

// One collection of a workspace folder as the collection picker lists it.
struct CollectionSummaryDto {
  std::string root;
  std::string name;
  std::optional<std::string> error;  // why collection.yaml did not load
  bool operator==(const CollectionSummaryDto&) const = default;
};

// The names of the requests a re-sync added, in save order, and the collection afterwards.
struct SyncResultDto {
  std::vector<std::string> added;
  CollectionDto collection;
  bool operator==(const SyncResultDto&) const = default;
};

// {"path","request"}; {"root","meta","requests","environments"}; {"path","collection"}.
nlohmann::ordered_json to_json(const RequestEntryDto& entry);
nlohmann::ordered_json to_json(const std::vector<RequestEntryDto>& entries);
// Loaded requests as the page form lists them: each {"path","request"}, the path as
// `relative_path_string` gives it.
nlohmann::ordered_json requests_to_json(const std::vector<model::RequestEntry>& entries);
nlohmann::ordered_json to_json(const CollectionDto& collection);
nlohmann::ordered_json to_json(const RequestPathDto& moved);
// {"root","name","error"}, `error` null when the collection loaded; {"added","collection"}.
nlohmann::ordered_json to_json(const CollectionSummaryDto& summary);
nlohmann::ordered_json to_json(const std::vector<CollectionSummaryDto>& summaries);
nlohmann::ordered_json to_json(const SyncResultDto& result);

// Reads an object with `path` (a string) and `request` (other keys ignored), or an array of exactly
// these two values.
RequestEntryDto decode_request_entry(text::Reader& reader, const text::Node& node);

// The text of a relative path, invalid UTF-8 shown as U+FFFD. A backslash is an ordinary file-name
// character here and stays, so the page can name the file back.
std::string relative_path_string(const std::filesystem::path& relative);

// Loads the collection folder `root` (canonical) into its page form; the load's error unchanged.
std::expected<CollectionDto, AppError> load_dto(const std::filesystem::path& root);

// Writes "meta", "requests" (the array `requests`, as written) and "environments" into `j`, in this
// order: the part the page form and the collection bundle share.
void put_collection_parts(nlohmann::ordered_json& j, const model::CollectionMeta& meta,
                          nlohmann::ordered_json requests, const std::vector<model::Environment>& environments);

}  // namespace korvane::desktop::commands
