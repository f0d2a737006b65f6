// libFuzzer target for the dispatcher's argument decoding: whatever the page sends as a command's
// arguments, every answer becomes a reply whose JSON text reads back, and a refusal names its key
// and command. The input is the arguments' JSON text.
#include <cstdint>
#include <string>
#include <string_view>

#include "args.hpp"
#include "fuzz_support.hpp"
#include "model/request.hpp"
#include "text/json.hpp"

using namespace korvane;
using fuzz::check;

namespace {

// The bridge's envelope for one answer, as text, and whether that text is JSON.
template <class T, class Encode>
void reply(std::string_view key, const desktop::Args::Result<T>& answer, Encode encode) {
  nlohmann::ordered_json envelope;
  envelope["ok"] = answer.has_value();
  if (answer) {
    envelope["value"] = encode(*answer);
  } else {
    check(answer.error().starts_with("invalid args `" + std::string(key) + "` for command `fuzz`: "));
    envelope["error"] = answer.error();
  }
  const std::string text = text::json_compact(envelope);
  // Strict: the page's JSON.parse takes nothing less than UTF-8 JSON.
  const auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
  check(!parsed.is_discarded() && parsed.is_object());
}

template <class T>
nlohmann::ordered_json same(const T& value) {
  return nlohmann::ordered_json(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const desktop::Args args("fuzz", std::string_view(reinterpret_cast<const char*>(data), size));
  for (const std::string_view key : {"a", "b", "root", "request"}) {
    reply(key, args.text(key), same<std::string>);
    reply(key, args.optional_text(key), [](const std::optional<std::string>& v) {
      return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
    });
    reply(key, args.port(key), same<std::uint16_t>);
    reply(key, args.count(key), same<std::uint64_t>);
    reply(key, args.boolean(key), same<bool>);
    reply(key, args.text_map(key), [](const text::TextMap& m) { return nlohmann::ordered_json(m); });
    reply(key, args.required<model::Request>(key, model::request::decode_request), model::request::request_to_json);
    reply(key, args.optional<model::Auth>(key, model::request::decode_auth), [](const std::optional<model::Auth>& a) {
      return a ? model::request::auth_to_json(*a) : nlohmann::ordered_json(nullptr);
    });
  }
  return 0;
}
