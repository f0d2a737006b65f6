/*
 * Turns the collection records into the JSON values the page receives, and reads a request entry
 * back from the page. Request lists go through encode_all, which fills a pre-sized array slot by
 * slot, on several threads for large lists, so the output keeps input order. The page form of a
 * collection is built from the shared loaded collection that load_dto returns.
 * put_collection_parts writes the keys that form has in common with the collection bundle.
 */
#include "records/collection_dto.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include "model/load.hpp"
#include "text/utf8.hpp"

namespace korvane::desktop::commands {

namespace fs = std::filesystem;

namespace {

// Takes the path by value, so requests_to_json can hand over the text it just built without
// another copy.
nlohmann::ordered_json entry_json(std::string path, const model::Request& request) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["path"] = std::move(path);
  j["request"] = model::request::request_to_json(request);
  return j;
}

// The array of `encode(entry)` for each of `entries`, in order.
template <class Entry, class Encode>
nlohmann::ordered_json encode_all(const std::vector<Entry>& entries, const Encode& encode_one) {
  // Each slot is written by exactly one slice, so threads never write the same element and need no
  // lock. encode_one, though, runs on several threads at once and must be safe to call that way.
  std::vector<nlohmann::ordered_json> items(entries.size());
  const auto encode = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) items[i] = encode_one(entries[i]);
  };
  // A large collection is encoded on a few threads: opening it must cost little more than loading.
  const size_t threads = entries.size() < 512 ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
  if (threads == 1) {
    encode(0, entries.size());
  } else {
    std::vector<std::thread> pool;
    // Ceiling division, so the slices cover every entry. With 1000 entries and 8 threads, step is
    // 125: the threads take 125–250 up to 875–1000, and this thread keeps 0–125. If
    // hardware_concurrency answers 0, the clamp above turns it into 1 thread.
    const size_t step = (entries.size() + threads - 1) / threads;
    try {
      // Slices start at step, not 0: the first slice is left for the calling thread, which works
      // on it while the others run.
      for (size_t from = step; from < entries.size(); from += step) {
        pool.emplace_back(encode, from, std::min(entries.size(), from + step));
      }
    } catch (const std::system_error&) {
      // Fewer threads than asked for: the slices not started are done here.
      for (size_t from = step * (pool.size() + 1); from < entries.size(); from += step) {
        // The started threads cover slices 1 to pool.size(), so this loop resumes at the next one.
        // With 3 threads for 1000 entries (step 334), if only one thread starts, 668–1000 is done
        // here.
        encode(from, std::min(entries.size(), from + step));
      }
    }
    encode(0, std::min(entries.size(), step));
    // Joined before items is read, so every slot is filled when the array is built.
    for (auto& t : pool) t.join();
  }
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  // Moves the whole vector into the array instead of pushing each element.
  j.get_ref<nlohmann::ordered_json::array_t&>() = std::move(items);
  return j;
}

}  // namespace

nlohmann::ordered_json to_json(const RequestEntryDto& entry) { return entry_json(entry.path, entry.request); }

nlohmann::ordered_json to_json(const std::vector<RequestEntryDto>& entries) {
  return encode_all(entries, [](const RequestEntryDto& e) { return to_json(e); });
}

nlohmann::ordered_json requests_to_json(const std::vector<model::RequestEntry>& entries) {
  return encode_all(entries,
                    [](const model::RequestEntry& e) { return entry_json(relative_path_string(e.path), e.request); });
}

void put_collection_parts(nlohmann::ordered_json& j, const model::CollectionMeta& meta, nlohmann::ordered_json requests,
                          const std::vector<model::Environment>& environments) {
  j["meta"] = model::collection::meta_to_json(meta);
  j["requests"] = std::move(requests);
  nlohmann::ordered_json envs = nlohmann::ordered_json::array();
  for (const auto& e : environments) envs.push_back(model::environment::environment_to_json(e));
  j["environments"] = std::move(envs);
}

nlohmann::ordered_json to_json(const CollectionDto& c) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["root"] = c.root;
  // Dereferenced without a check: CollectionDto keeps its collection non-null.
  const model::Collection& collection = *c.collection;
  put_collection_parts(j, collection.meta, requests_to_json(collection.requests), collection.environments);
  return j;
}

nlohmann::ordered_json to_json(const RequestPathDto& moved) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["path"] = moved.path;
  j["collection"] = to_json(moved.collection);
  return j;
}

nlohmann::ordered_json to_json(const CollectionSummaryDto& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["root"] = s.root;
  j["name"] = s.name;
  // A missing error becomes JSON null, so the key is always present.
  j["error"] = s.error ? nlohmann::ordered_json(*s.error) : nlohmann::ordered_json();
  return j;
}

nlohmann::ordered_json to_json(const std::vector<CollectionSummaryDto>& summaries) {
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  for (const auto& s : summaries) j.push_back(to_json(s));
  return j;
}

nlohmann::ordered_json to_json(const SyncResultDto& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["added"] = nlohmann::ordered_json::array();
  for (const auto& a : r.added) j["added"].push_back(a);
  j["collection"] = to_json(r.collection);
  return j;
}

RequestEntryDto decode_request_entry(text::Reader& r, const text::Node& node) {
  RequestEntryDto out;
  // Indices 0 and 1 follow the order of the field list, path then request; both are required.
  r.record(node, "struct RequestEntryDto", {{"path", true}, {"request", true}}, [&](size_t i, const text::Node& v) {
    if (i == 0) out.path = r.text(v);
    else out.request = model::request::decode_request(r, v);
  });
  return out;
}

// The path's native text is converted as it is, with no separator rewriting.
std::string relative_path_string(const fs::path& relative) { return text::lossy_utf8(relative.native()); }

std::expected<CollectionDto, AppError> load_dto(const fs::path& root) {
  // The shared collection itself: an answer written from it copies none of its requests.
  auto loaded = model::disk::load_collection_shared(root);
  // The load's error is passed on unchanged; on success the root is stored as text beside the
  // shared collection.
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return CollectionDto{path_text(root), std::move(*loaded)};
}

}  // namespace korvane::desktop::commands
