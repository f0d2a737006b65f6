/*
 * Turns a proxied exchange into a recorded example on a collection request, and converts recording
 * drafts to and from JSON. `prepare_recording` accepts only a proxy reply with a text body and a
 * known method. It finds the request the reply belongs to, either by the matched request's path
 * and method or by the first route that matches. Failing that, it builds a new request with a free
 * file path under "recorded". It then builds the example from the kept headers and the body and
 * inserts it into a copy of that request, optionally replacing examples with the same status.
 * Nothing is written to disk; the result carries the path, the changed request and the outcome.
 */
#include "mock/record.hpp"

#include <algorithm>
#include <array>

#include "mock/route.hpp"
#include "mock/serve.hpp"
#include "model/names.hpp"
#include "text/ascii.hpp"
#include "text/decode.hpp"
#include "text/json.hpp"
#include "text/white_space.hpp"

namespace korvane::mock::record {
namespace {

AppError record_error(std::string message) { return AppError::new_("mock_record_error", std::move(message)); }

// Names are compared after lower-casing; `dropped` also drops every name starting with "cf-" or
// "x-ratelimit-".
constexpr std::array<std::string_view, 22> kDroppedHeaders = {
    "age",          "nel",           "via",           "date",          "etag",           "vary",
    "pragma",       "server",        "alt-svc",       "expires",       "upgrade",        "report-to",
    "connection",   "keep-alive",    "set-cookie",    "x-powered-by",  "cache-control",  "last-modified",
    "server-timing", "content-length", "transfer-encoding", "reporting-endpoints"};

bool dropped(std::string_view name) {
  const std::string lower = text::ascii_lowercase(name);
  if (lower.starts_with("cf-") || lower.starts_with("x-ratelimit-")) return true;
  return std::find(kDroppedHeaders.begin(), kDroppedHeaders.end(), lower) != kDroppedHeaders.end();
}

// Recurses through arrays and objects; JSON types not listed, such as binary, become null.
text::Value from_json(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null: return text::Value::null();
    case nlohmann::json::value_t::boolean: return text::Value::of_bool(j.get<bool>());
    case nlohmann::json::value_t::number_integer: return text::Value::of_int(j.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return text::Value::of_uint(j.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return text::Value::of_float(j.get<double>());
    case nlohmann::json::value_t::string: return text::Value::of_string(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      std::vector<text::Value> items;
      items.reserve(j.size());
      for (const auto& item : j) items.push_back(from_json(item));
      return text::Value::seq(std::move(items));
    }
    case nlohmann::json::value_t::object: {
      // nlohmann::json keeps object members in byte order of their keys.
      text::Value out = text::Value::map();
      for (const auto& [key, value] : j.items()) out.add(key, from_json(value));
      return out;
    }
    default: return text::Value::null();
  }
}

// The JSON test is a byte search for "json" in any content-type value, so
// "application/problem+json" counts. A body that fails to parse, or parses to a scalar such as
// "42", is kept as a string, and an empty body gives no body at all.
std::optional<model::Value> example_body(const model::TextMap& headers, const std::string& body) {
  const bool json_type = std::any_of(headers.begin(), headers.end(), [](const auto& h) {
    return text::ascii_iequals(h.first, "content-type") && h.second.find("json") != std::string::npos;
  });
  if (json_type) {
    // Bounded, so an upstream's deep reply cannot exhaust the stack, and the example stays within
    // what a request file may nest (it sits a few levels down in that file).
    auto parsed = text::read_json(body, text::kMaxJsonDepth - 4);
    if (parsed && (parsed->is_object() || parsed->is_array())) return from_json(*parsed);
  }
  if (body.empty()) return std::nullopt;
  return text::Value::of_string(body);
}

// The upstream is trimmed of white space and trailing slashes before the captured path is
// appended. If `route::url_path` of the joined URL differs from the captured path, the request
// keeps only the path. The name reads like "GET /users", and a repeated query name keeps its last
// decoded value.
model::Request new_request(const model::Collection& collection, model::Method method, const capture::Exchange& x) {
  const std::string upstream = collection.meta.mock.upstream.value_or("");
  std::string_view base = text::trim_white_space(upstream);
  while (base.ends_with('/')) base.remove_suffix(1);
  const std::string& path = x.event.path;
  std::string url = std::string(base) + path;
  if (route::url_path(url) != path) url = path;

  model::Request request;
  request.name = std::string(model::request::method_name(method)) + " " + path;
  request.url = std::move(url);
  request.method = method;
  if (x.query) {
    for (auto& [name, value] : server::decode_query(*x.query)) request.params[name] = value;
  }
  return request;
}

// The first candidate comes from `unique_request_path`. If a collection entry or a file under
// `root` already uses it, "-2", "-3" and so on are appended to its stem in the same folder. An
// error while checking the disk counts as the file being absent.
std::filesystem::path new_request_path(const std::filesystem::path& root, const model::Collection& collection,
                                       const std::string& name) {
  const std::string stem = model::disk::request_file_stem(name);
  const std::filesystem::path first = model::disk::unique_request_path(root, "recorded", stem, std::nullopt);
  const std::string first_stem = first.stem().string();
  std::filesystem::path candidate = first;
  const auto taken = [&](const std::filesystem::path& p) {
    const bool by_request = std::any_of(collection.requests.begin(), collection.requests.end(),
                                        [&](const auto& e) { return model::disk::same_request_path(e.path, p); });
    std::error_code ec;
    return by_request || std::filesystem::exists(root / p, ec);
  };
  for (unsigned long long n = 2; taken(candidate); ++n) {
    candidate = first.parent_path() / (first_stem + "-" + std::to_string(n) + ".yaml");
  }
  return candidate;
}

}  // namespace

std::expected<Prepared, AppError> prepare_recording(const std::filesystem::path& root,
                                                    const model::Collection& collection,
                                                    const capture::Exchange& exchange, bool replace) {
  const auto& event = exchange.event;
  if (event.source != Source::Proxy) return std::unexpected(record_error("only real API responses can be recorded"));
  if (exchange.response.body.kind != capture::ExchangeBody::Kind::Text) {
    return std::unexpected(record_error("response body is too large or binary to record"));
  }
  const auto method = model::request::parse_method(event.method);
  if (!method) return std::unexpected(record_error("method " + event.method + " cannot be recorded"));

  Prepared out;
  const model::RequestEntry* target = nullptr;
  // A named request must still exist with the same path and method; the reply is never moved to
  // another request.
  if (event.request_path) {
    const std::filesystem::path wanted(*event.request_path);
    for (const auto& entry : collection.requests) {
      if (model::disk::same_request_path(entry.path, wanted) && entry.request.method == *method) {
        target = &entry;
        break;
      }
    }
    if (!target) {
      return std::unexpected(record_error("the matched request was removed or changed; send the request again before recording"));
    }
  } else {
    for (const auto& entry : collection.requests) {
      if (route::Route::from_request(entry.request).matches(*method, event.path)) {
        target = &entry;
        break;
      }
    }
  }
  // The entry's request is copied, so `collection` itself stays unchanged.
  if (target) {
    out.path = target->path;
    out.request = target->request;
  } else {
    out.request = new_request(collection, *method, exchange);
    out.path = new_request_path(root, collection, out.request.name);
  }

  model::Example example;
  example.status = event.status;
  // Names as the upstream spelled them; a name repeated in another letter case is the same
  // header, so its last line wins, spelling included.
  const auto& response = exchange.response;
  for (std::size_t i = 0; i < response.headers.size(); ++i) {
    const std::string& name = response.received_name(i);
    if (dropped(name)) continue;
    std::erase_if(example.headers, [&](const auto& h) { return text::ascii_iequals(h.first, name); });
    example.headers[name] = response.headers[i].second;
  }
  // The JSON check looks only at the headers kept above.
  example.body = example_body(example.headers, exchange.response.body.text);

  auto& examples = out.request.examples;
  std::optional<std::size_t> position;
  std::size_t replaced = 0;
  // Statuses [200, 404, 200] replaced with a new 200 give position 0, examples [404] and replaced
  // 2; the insert below then gives [new 200, 404].
  if (replace) {
    for (std::size_t i = 0; i < examples.size(); ++i) {
      if (examples[i].status == event.status) {
        position = i;
        break;
      }
    }
    const auto before = examples.size();
    std::erase_if(examples, [&](const model::Example& e) { return e.status == event.status; });
    replaced = before - examples.size();
  }
  // The name is unique among the examples left: "Recorded 200", then "Recorded 200 2", "Recorded
  // 200 3" and so on.
  const std::string start = "Recorded " + std::to_string(event.status);
  std::string name = start;
  for (unsigned long long n = 2; std::any_of(examples.begin(), examples.end(), [&](const auto& e) { return e.name == name; });
       ++n) {
    name = start + " " + std::to_string(n);
  }
  example.name = name;
  if (position) {
    examples.insert(examples.begin() + static_cast<std::ptrdiff_t>(std::min(*position, examples.size())), example);
  } else {
    examples.push_back(example);
  }
  // The request holds a copy of the example; the outcome takes the example itself.
  out.outcome = RecordOutcome{std::move(example), out.path, replaced};
  return out;
}

// Keys come out in the fixed order path, request, savedExamples, revision; savedExamples is null
// when the draft has none.
nlohmann::ordered_json to_json(const RecordingDraft& draft) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["path"] = server::file_string(draft.path);
  out["request"] = model::request::request_to_json(draft.request);
  if (draft.saved_examples) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& e : *draft.saved_examples) list.push_back(model::request::example_to_json(e));
    out["savedExamples"] = std::move(list);
  } else {
    out["savedExamples"] = nullptr;
  }
  out["revision"] = draft.revision;
  return out;
}

nlohmann::ordered_json to_json(const std::vector<RecordingDraft>& drafts) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& d : drafts) out.push_back(to_json(d));
  return out;
}

// The callback's index follows the order of the field list. A missing or null savedExamples leaves
// `saved_examples` empty, and revision is read as an unsigned value up to UINT64_MAX.
RecordingDraft decode_draft(text::Reader& r, const text::Node& node) {
  RecordingDraft out;
  r.record(node, "struct RecordingDraft",
           {{"path", true}, {"request", true}, {"savedExamples", false}, {"revision", true}},
           [&](std::size_t i, const text::Node& v) {
             switch (i) {
               case 0: out.path = r.text(v); break;
               case 1: out.request = model::request::decode_request(r, v); break;
               case 2:
                 if (!r.is_null(v)) {
                   std::vector<model::Example> list;
                   r.list(v, [&](const text::Node& item) { list.push_back(model::request::decode_example(r, item)); });
                   out.saved_examples = std::move(list);
                 }
                 break;
               case 3: out.revision = r.unsigned_int(v, UINT64_MAX, "u64"); break;
             }
           });
  return out;
}

}  // namespace korvane::mock::record
