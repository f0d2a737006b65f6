#pragma once
// Turning a forwarded exchange into an example of a request file, held as an unsaved draft.
#include <cstdint>
#include <expected>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "mock/capture.hpp"
#include "mock/config.hpp"
#include "model/collection.hpp"

namespace korvane::text {
class Reader;
struct Node;
}  // namespace korvane::text

namespace korvane::mock::record {

struct RecordOutcome {
  model::Example example;
  std::filesystem::path path;
  std::size_t replaced = 0;
};

struct Prepared {
  std::filesystem::path path;
  model::Request request;
  RecordOutcome outcome;
};

// Works out which request receives the exchange (a matched one, one whose route fits, or a new
// one under "recorded/") and the example made of it. With `replace`, examples of the same status
// give way to it. Changes nothing; only looks at the disk for free file names.
std::expected<Prepared, AppError> prepare_recording(const std::filesystem::path& root,
                                                    const model::Collection& collection,
                                                    const capture::Exchange& exchange, bool replace);

// The bridge forms of a draft: {"path","request","savedExamples","revision"}.
nlohmann::ordered_json to_json(const RecordingDraft& draft);
nlohmann::ordered_json to_json(const std::vector<RecordingDraft>& drafts);
RecordingDraft decode_draft(text::Reader& reader, const text::Node& node);

}  // namespace korvane::mock::record
