#pragma once
// request_send's record written as JSON text straight from the HttpResponseDto, without building
// the JSON value first: the text of `dto.to_json()`, compact, byte for byte.
#include <cstddef>
#include <string>
#include <string_view>

#include "records/response_dto.hpp"

namespace korvane::desktop::commands {

// What `script::flow::Report{}.to_json()` writes: the report of a send without scripts.
inline constexpr std::string_view kEmptyScriptReport = R"({"changes":[],"log":[],"tests":[]})";

// Bodies from this size on go to the page beside the reply when the shell can carry them: below
// it, a copy costs less than the page's extra read.
inline constexpr std::size_t kCarriedBodyMin = 1 << 20;

// The record of a response, its length known before a byte of it is written, so that the text it
// goes into (after whatever is there already) is allocated once. Refers to `dto`, which must outlive it.
// With `body_carried` the body travels beside the record, which holds null for it.
class ResponseJson {
 public:
  explicit ResponseJson(const HttpResponseDto& dto, bool body_carried = false);

  // At least the length of the text, with room for the string writer's work past its end and a
  // few bytes more (such as an envelope's closing brace).
  std::size_t length() const { return length_; }
  // Appends the text; `out` grows once, unless it has room for length() more already.
  void append_to(std::string& out) const;

 private:
  const HttpResponseDto& dto_;
  std::string report_;  // the script report's text, when it holds anything
  bool body_carried_ = false;
  std::size_t length_ = 0;
};

// The record of `dto` appended to `out`, which grows once to hold it.
void append_response_json(std::string& out, const HttpResponseDto& dto);

}  // namespace korvane::desktop::commands
