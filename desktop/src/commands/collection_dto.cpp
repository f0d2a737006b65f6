/*
 * Turns loaded collections into the JSON records the page receives, reads a request entry back
 * from a decoded node, and makes new collection folders and export targets on disk. Commands
 * answer a change by calling load_dto, which reloads the folder into a CollectionDto; to_json
 * encodes that record and spreads a large request list over several threads. create_unique_dir and
 * build_unique_dir share one naming loop, place_unique, which offers base, base-2, … to a step
 * that creates and tests in one system call, so the first free name wins without a separate
 * existence check.
 */
#include "commands/collection_dto.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include "files/atomic.hpp"
#include "files/paths.hpp"
#include "model/load.hpp"
#include "model/names.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace korvane::desktop::commands {

namespace fs = std::filesystem;

nlohmann::ordered_json to_json(const RequestEntryDto& entry) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["path"] = entry.path;
  j["request"] = model::request::request_to_json(entry.request);
  return j;
}

nlohmann::ordered_json to_json(const std::vector<RequestEntryDto>& entries) {
  // Each slot is written by exactly one slice, so the threads share no element and need no lock,
  // and the input order is kept.
  std::vector<nlohmann::ordered_json> items(entries.size());
  const auto encode = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) items[i] = to_json(entries[i]);
  };
  // A large collection is encoded on a few threads: opening it must cost little more than loading.
  const size_t threads = entries.size() < 512 ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
  if (threads == 1) {
    encode(0, entries.size());
  } else {
    std::vector<std::thread> pool;
    // Ceiling division, so the slices cover every entry: 1000 entries on 4 threads give step 250,
    // threads for 250–500, 500–750 and 750–1000, and this thread takes 0–250.
    const size_t step = (entries.size() + threads - 1) / threads;
    try {
      // Slice 0 is left out because the calling thread encodes it once the others are started.
      for (size_t from = step; from < entries.size(); from += step) {
        pool.emplace_back(encode, from, std::min(entries.size(), from + step));
      }
    } catch (const std::system_error&) {
      // Fewer threads than asked for: the slices not started are done here.
      for (size_t from = step * (pool.size() + 1); from < entries.size(); from += step) {
        // pool holds the threads for slices 1 to pool.size(), so the first slice not started
        // begins at step * (pool.size() + 1).
        encode(from, std::min(entries.size(), from + step));
      }
    }
    encode(0, std::min(entries.size(), step));
    // Joining before the array is built makes sure every slot has been written.
    for (auto& t : pool) t.join();
  }
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  j.get_ref<nlohmann::ordered_json::array_t&>() = std::move(items);
  return j;
}

nlohmann::ordered_json to_json(const CollectionDto& c) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["root"] = c.root;
  j["meta"] = model::collection::meta_to_json(c.meta);
  j["requests"] = to_json(c.requests);
  nlohmann::ordered_json envs = nlohmann::ordered_json::array();
  for (const auto& e : c.environments) envs.push_back(model::environment::environment_to_json(e));
  j["environments"] = std::move(envs);
  return j;
}

nlohmann::ordered_json to_json(const RequestPathDto& moved) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["path"] = moved.path;
  j["collection"] = to_json(moved.collection);
  return j;
}

RequestEntryDto decode_request_entry(text::Reader& r, const text::Node& node) {
  RequestEntryDto out;
  // Both fields are required, and the callback gets each by its index in this list: 0 for path, 1
  // for request.
  r.record(node, "struct RequestEntryDto", {{"path", true}, {"request", true}}, [&](size_t i, const text::Node& v) {
    if (i == 0) out.path = r.text(v);
    else out.request = model::request::decode_request(r, v);
  });
  return out;
}

std::string relative_path_string(const fs::path& relative) { return text::lossy_utf8(relative.native()); }

std::expected<CollectionDto, AppError> load_dto(const fs::path& root) {
  // Any load error is passed on unchanged; on success the loaded parts are moved into the record,
  // and the request paths become text relative to the folder.
  auto loaded = model::disk::load_collection(root);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  CollectionDto dto;
  dto.root = path_text(root);
  dto.meta = std::move(loaded->meta);
  dto.requests.reserve(loaded->requests.size());
  for (auto& entry : loaded->requests) {
    dto.requests.push_back(RequestEntryDto{relative_path_string(entry.path), std::move(entry.request)});
  }
  dto.environments = std::move(loaded->environments);
  return dto;
}

namespace {

// The folder name made from `name`: its slug with "-" trimmed at both ends, at most kMaxSlugBytes
// long (a longer name is cut, so the folder name stays one the file system takes).
std::string folder_base(std::string_view name, std::string_view fallback) {
  std::string base = model::disk::slug(name);
  const auto trim = [](std::string& s) {
    const size_t first = s.find_first_not_of('-');
    // A string of only '-' or an empty one becomes empty; otherwise everything from the first to
    // the last other character stays, e.g. "--api--" becomes "api".
    s = first == std::string::npos ? std::string() : s.substr(first, s.find_last_not_of('-') - first + 1);
  };
  trim(base);
  if (base.size() > model::disk::kMaxSlugBytes) {
    base.resize(model::disk::kMaxSlugBytes);
    // Cutting can leave a '-' at the new end, so it is trimmed again; the result can then be
    // shorter than kMaxSlugBytes.
    trim(base);
  }
  // An empty result falls back to `fallback` as given, neither slugged nor trimmed.
  return base.empty() ? std::string(fallback) : base;
}

// Offers `place` the names base, base-2, … in `parent` until one is free; `place` makes the entry
// and answers 0, EEXIST for a taken name, or another errno that ends the search.
std::expected<fs::path, AppError> place_unique(const fs::path& parent, std::string_view name, std::string_view fallback,
                                               const std::function<int(const fs::path&)>& place) {
  const std::string base = folder_base(name, fallback);
  // The loop ends only when `place` answers 0 or an errno other than EEXIST; n counts 1, 2, 3, so
  // the names tried are base, base-2, base-3.
  for (unsigned long n = 1;; ++n) {
    const fs::path candidate = parent / (n == 1 ? base : base + "-" + std::to_string(n));
    const int err = place(candidate);
    if (err == 0) return candidate;
    if (err != EEXIST) return std::unexpected(AppError::io(candidate, os_error_text(err)));
  }
}

}  // namespace

std::expected<fs::path, AppError> create_unique_dir(const fs::path& parent, std::string_view name,
                                                    std::string_view fallback) {
  return place_unique(parent, name, fallback,
                      [](const fs::path& candidate) { return ::mkdir(candidate.c_str(), 0777) == 0 ? 0 : errno; });
}

std::expected<fs::path, AppError> build_unique_dir(const fs::path& parent, std::string_view name,
                                                   std::string_view fallback, const FolderFill& fill) {
  // Temporary folders left in `parent` by an earlier, interrupted build are cleared before a new
  // one is made.
  files::remove_stale_temp_dirs(parent);
  auto temp = files::make_temp_dir(parent, "import");
  if (!temp) return std::unexpected(AppError::io(parent, os_error_text(temp.error())));
  auto placed = [&]() -> std::expected<fs::path, AppError> {
    if (auto filled = fill(*temp); !filled) return std::unexpected(std::move(filled.error()));
    return place_unique(parent, name, fallback, [&](const fs::path& candidate) {
      // RENAME_NOREPLACE makes the rename fail with EEXIST instead of replacing a taken name, so
      // each candidate is tested and taken in one step; on success the temporary folder is the new
      // one.
      return ::renameat2(AT_FDCWD, temp->c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    });
  }();
  if (!placed) {
    // A failed removal is not reported: the build's own error is what the user needs to see.
    std::error_code ignored;
    // Reached only on failure: after a successful rename the temporary path no longer exists.
    fs::remove_all(*temp, ignored);
  }
  return placed;
}

std::expected<fs::path, AppError> export_destination(std::string_view destination) {
  const fs::path path(std::string(text::trim_white_space(destination)));
  if (!path.is_absolute()) {
    return std::unexpected(AppError::new_("invalid_path", "export destination must be absolute"));
  }
  const fs::path file = path.filename();
  // A destination ending in a separator has an empty file name and is refused here, as are "." and
  // "..".
  if (file.empty() || file == "." || file == "..") {
    return std::unexpected(AppError::new_("invalid_path", "export file name is required"));
  }
  const fs::path folder = path.parent_path();
  if (files::holds_nul(folder)) return std::unexpected(AppError::io(folder, std::string(files::kNulInPath)));
  // realpath allocates the resolved text with malloc, so it is released with std::free; links in
  // the folder are followed.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(folder.c_str(), nullptr), &std::free);
  if (!resolved) {
    const int err = errno;
    return std::unexpected(AppError::io(folder, os_error_text(err)));
  }
  struct stat st {};
  // realpath also succeeds on a file, so the folder is stated to refuse anything that is not a
  // directory.
  if (::stat(resolved.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected(AppError::new_("invalid_path", "export folder does not exist"));
  }
  return fs::path(resolved.get()) / file;
}

std::expected<std::string, AppError> read_source_file(const fs::path& path) { return model::disk::read_text(path); }

std::expected<void, AppError> write_export_file(const fs::path& path, std::string_view text) {
  if (files::holds_nul(path)) return std::unexpected(AppError::io(path, std::string(files::kNulInPath)));
  if (const int err = files::write_atomically(path, text); err != 0) {
    return std::unexpected(AppError::io(path, os_error_text(err)));
  }
  return {};
}

}  // namespace korvane::desktop::commands
