// libFuzzer target for the record readers: a request, collection metadata or environment read from
// a file (YAML) or from the bridge (JSON) is written and read again, and gives the same record; a
// request file read the quick way gives the reference reader's record.
// The first byte picks the record and the form; the rest is the text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/collection.hpp"
#include "model/environment.hpp"
#include "model/request.hpp"
#include "text/json.hpp"
#include "fuzz_support.hpp"

using namespace korvane;

namespace {

using fuzz::check;

template <class Record, class Read, class Write>
void yaml_round_trip(std::string_view text, Read read, Write write) {
  const auto record = read(text);
  if (!record) return;
  const std::string written = write(*record);
  const auto again = read(written);
  check(again.has_value() && *again == *record);
  // What a save writes is what the next save writes: files do not drift.
  check(write(*again) == written);
}

template <class Record, class Read, class Write>
void json_round_trip(std::string_view text, Read read, Write write) {
  const auto json = text::read_json(text, text::kMaxJsonDepth);
  if (!json || fuzz::holds_infinity(*json)) return;
  const auto record = read(*json);
  if (!record) return;
  // The bridge form travels as text: write it, read the text, read the record.
  const auto written = text::read_json(text::json_compact(write(*record)), text::kMaxJsonDepth);
  check(written.has_value());
  const auto again = read(*written);
  check(again.has_value() && *again == *record);
}

// A request file read the quick way is the record that the reference reader makes of it.
void quick_as_reference(std::string_view text) {
  const auto quick = model::request::read_request_yaml_quick(text);
  if (!quick) return;
  const auto reference = model::request::read_request_yaml_reference(text);
  check(reference.has_value() && *reference == *quick);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  using model::CollectionMeta;
  using model::Environment;
  using model::Request;
  switch (data[0] % 6) {
    case 0:
      quick_as_reference(text);
      yaml_round_trip<Request>(text, model::request::read_request_yaml, model::request::write_request_yaml);
      break;
    case 1: yaml_round_trip<CollectionMeta>(text, model::collection::read_meta_yaml, model::collection::write_meta_yaml); break;
    case 2: yaml_round_trip<Environment>(text, model::environment::read_environment_yaml, model::environment::write_environment_yaml); break;
    case 3:
      json_round_trip<Request>(
          text, [](const nlohmann::json& j) { return model::request::read_request_json(j); },
          model::request::request_to_json);
      break;
    case 4: json_round_trip<CollectionMeta>(text, model::collection::read_meta_json, model::collection::meta_to_json); break;
    default: json_round_trip<Environment>(text, model::environment::read_environment_json, model::environment::environment_to_json); break;
  }
  return 0;
}
