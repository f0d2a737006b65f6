/*
 * Writes request_send's record as compact JSON text directly, key by key, in the order
 * HttpResponseDto::to_json uses. The constructor sums an upper bound for every part before
 * anything is written, and append_to reserves that once and then appends. Both walk the record in
 * the same order, so a part added to one must be added to the other. The script report is the only
 * part built through a JSON value, and its text is kept so that it is measured and written
 * identically.
 */
#include "records/response_text.hpp"

#include <charconv>
#include <cstdint>
#include <optional>

#include "text/json.hpp"

namespace korvane::desktop::commands {
namespace {

// The key texts of the record, in to_json's order.
constexpr std::string_view kStatusKey = "{\"status\":";
// Each key after the first carries the comma that separates it from the previous value, so
// append_to adds no separator between keys.
constexpr std::string_view kHeadersKey = ",\"headers\":";
constexpr std::string_view kBodyKey = ",\"body\":";
constexpr std::string_view kBodySizeKey = ",\"bodySize\":";
constexpr std::string_view kDurationKey = ",\"durationMs\":";
constexpr std::string_view kErrorKey = ",\"error\":";
constexpr std::string_view kErrorCodeKey = ",\"errorCode\":";
constexpr std::string_view kCapturedKey = ",\"captured\":";
constexpr std::string_view kScriptKey = ",\"script\":";
constexpr std::string_view kCapturedNameKey = "{\"name\":";
constexpr std::string_view kCapturedSourceKey = ",\"source\":";
constexpr std::string_view kCapturedValueKey = ",\"value\":";
// Digits of the largest number written.
constexpr std::size_t kNumberLength = 20;

// 4 is the length of null.
std::size_t text_or_null_length(const std::optional<std::string>& s) {
  return s ? text::json_string_length(*s) : 4;
}

void append_text_or_null(std::string& out, const std::optional<std::string>& s) {
  if (s) text::append_json_string(out, *s);
  else out += "null";
}

void append_number(std::string& out, std::uint64_t n) {
  char digits[kNumberLength];
  // A 64-bit value never needs more than 20 characters, so to_chars always fits and its end
  // pointer is the text's end.
  out.append(digits, std::to_chars(digits, digits + kNumberLength, n).ptr);
}

bool is_empty(const script::flow::Report& report) {
  return report.changes.empty() && report.log.empty() && report.tests.empty();
}

}  // namespace

ResponseJson::ResponseJson(const HttpResponseDto& dto, bool body_carried) : dto_(dto), body_carried_(body_carried) {
  // Scripts ran: their report is small beside the body, so it goes through its JSON value.
  if (!is_empty(dto.script)) report_ = text::json_compact(dto.script.to_json());
  // The same test picks the report again in append_to, so the length counted is that of the text
  // written.
  const std::string_view report = report_.empty() ? kEmptyScriptReport : std::string_view(report_);

  // Fixed parts: every key, 20 digits for each of status, bodySize and durationMs, and the
  // brackets of the headers and captured arrays (2 + 2). Then the report and the closing brace.
  std::size_t length = kStatusKey.size() + kHeadersKey.size() + kBodyKey.size() + kBodySizeKey.size() +
                       kDurationKey.size() + kErrorKey.size() + kErrorCodeKey.size() + kCapturedKey.size() +
                       kScriptKey.size() + 3 * kNumberLength + 2 + 2 + report.size() + 1;
  for (const auto& [name, value] : dto.headers) {
    // Per header, its two strings plus 4 bytes: opening bracket, inner comma, closing bracket and
    // the comma before it (one more than the first header needs).
    length += text::json_string_length(name) + text::json_string_length(value) + 4;
  }
  // A carried body is written as null, 4 bytes.
  length += (body_carried ? 4 : text::json_string_room(dto.body)) + text_or_null_length(dto.error) + text_or_null_length(dto.error_code);
  for (const auto& c : dto.captured) {
    // The 2 counts each capture's closing brace and the comma before it.
    length += kCapturedNameKey.size() + kCapturedSourceKey.size() + kCapturedValueKey.size() + 2 +
              text::json_string_length(c.name) + text::json_string_length(c.source) + text_or_null_length(c.value);
  }
  // kJsonStringSlack is added once for the whole text, not once per string, followed by 8 spare
  // bytes.
  length_ = length + text::kJsonStringSlack + 8;
}

void ResponseJson::append_to(std::string& out) const {
  const HttpResponseDto& dto = dto_;
  out.reserve(out.size() + length_);
  out += kStatusKey;
  append_number(out, dto.status);
  out += kHeadersKey;
  out += '[';
  for (std::size_t i = 0; i < dto.headers.size(); ++i) {
    // A comma before every header but the first.
    if (i) out += ',';
    out += '[';
    text::append_json_string(out, dto.headers[i].first);
    out += ',';
    text::append_json_string(out, dto.headers[i].second);
    out += ']';
  }
  out += ']';
  out += kBodyKey;
  if (body_carried_) out += "null";
  else text::append_json_string(out, dto.body);
  out += kBodySizeKey;
  append_number(out, dto.body_size);
  out += kDurationKey;
  append_number(out, dto.duration_ms);
  out += kErrorKey;
  append_text_or_null(out, dto.error);
  out += kErrorCodeKey;
  append_text_or_null(out, dto.error_code);
  out += kCapturedKey;
  out += '[';
  for (std::size_t i = 0; i < dto.captured.size(); ++i) {
    const auto& c = dto.captured[i];
    if (i) out += ',';
    out += kCapturedNameKey;
    text::append_json_string(out, c.name);
    out += kCapturedSourceKey;
    text::append_json_string(out, c.source);
    out += kCapturedValueKey;
    append_text_or_null(out, c.value);
    out += '}';
  }
  out += ']';
  out += kScriptKey;
  out += report_.empty() ? kEmptyScriptReport : std::string_view(report_);
  out += '}';
}

// The body goes into the text itself, never carried beside it.
void append_response_json(std::string& out, const HttpResponseDto& dto) { ResponseJson(dto).append_to(out); }

}  // namespace korvane::desktop::commands
