/*
 * Tests the response record writers against the JSON library. For each HttpResponseDto, both
 * append_response_json and the precomputed ResponseJson must produce exactly the compact text of
 * the record's to_json value. The cases cover an empty record, failures, repeated and empty
 * headers, control and non-ASCII bytes, ill-formed UTF-8 and a large body. They also cover
 * captured values, script reports and the largest numbers.
 */
#include "records/response_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "commands/request_send.hpp"
#include "dispatch.hpp"
#include "text/json.hpp"

namespace korvane::desktop::commands {
namespace {

using script::Scope;

// All 32 control bytes, 0x00 through 0x1F.
std::string controls() {
  std::string out;
  for (int c = 0; c < 0x20; ++c) out += static_cast<char>(c);
  return out;
}

// A 200 JSON reply whose Content-Length header and body_size both match the body's byte count.
HttpResponseDto ok_200(std::string body) {
  HttpResponseDto dto;
  dto.status = 200;
  dto.headers = {{"Content-Type", "application/json"}, {"Content-Length", std::to_string(body.size())}};
  dto.body_size = body.size();
  dto.body = std::move(body);
  dto.duration_ms = 12;
  return dto;
}

TEST(ResponseText, IsTheCompactTextOfTheRecordsJsonValue) {
  const std::string specials = controls() + "\"quote\" back\\slash \\\" \x7f / \xE2\x80\xA8 line \xE2\x80\xA9 para";
  const std::string non_ascii = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC";
  const std::string ill_formed = "a\x80z \xC3 \xFF \xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xF0\x9F\x98";
  std::string large;
  while (large.size() < 200'000) large += "{\"id\":1,\"name\":\"it\\em\",\"t\":[\"\xC3\xA9\",\"\xE2\x80\xA8\"]}\n\t";

  struct Case {
    const char* name;
    HttpResponseDto dto;
  };
  std::vector<Case> cases;
  cases.push_back({"nothing set", HttpResponseDto{}});
  cases.push_back({"a normal 200", ok_200(R"({"id":7,"tags":["a","b"]})")});
  {
    HttpResponseDto dto;
    dto.error = "connection refused: 127.0.0.1:1";
    dto.error_code = "network";
    dto.duration_ms = 3;
    cases.push_back({"a failed exchange", std::move(dto)});
  }
  {
    HttpResponseDto dto = ok_200("");
    dto.status = 204;
    dto.headers = {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}, {"X-Empty", ""}, {"", ""}, {"set-cookie", "c=3"}};
    cases.push_back({"empty header values, repeated names, an empty body", std::move(dto)});
  }
  cases.push_back({"control bytes, quotes, backslashes, separators", ok_200(specials + specials + "x")});
  cases.push_back({"non-ASCII text", ok_200(non_ascii)});
  {
    HttpResponseDto dto = ok_200(ill_formed);
    dto.headers.push_back({"X-Latin-1", "na\xEFve"});
    dto.error = "bad \xFE text";
    dto.error_code = "network";
    cases.push_back({"text that is not UTF-8", std::move(dto)});
  }
  cases.push_back({"a large body", ok_200(large)});
  {
    HttpResponseDto dto = ok_200(R"({"token":"t-1"})");
    dto.captured = {{"token", "$.token", "t-1"},
                    {"missing", "$.nope", std::nullopt},
                    {"empty", "header:x-empty", ""},
                    {"odd \"name\"", " $['a\\b'] ", specials},
                    {"", "", "\xC3"}};
    cases.push_back({"captured values of each kind", std::move(dto)});
  }
  {
    HttpResponseDto dto = ok_200("ok");
    dto.script.changes = {{Scope::runtime, "a", "1"},
                          {Scope::environment, "b", std::nullopt},
                          {Scope::collection, "c", ""},
                          {Scope::globals, "d \"q\"", non_ascii}};
    dto.script.log = {{"log", "pre"}, {"info", ""}, {"warn", specials}, {"error", "line\nbreak"}};
    dto.script.tests = {{"created", true, std::nullopt}, {"fails", false, "expected 201, got 200"}, {"", false, ""}};
    cases.push_back({"a script report with changes, log lines and tests", std::move(dto)});
  }
  {
    HttpResponseDto dto;
    dto.script.log = {{"log", "only a line"}};
    cases.push_back({"a report with only a log line", std::move(dto)});
  }
  {
    HttpResponseDto dto = ok_200("x");
    // Status, body size and duration near the top of their types check that number writing matches
    // the library at its widest values.
    dto.status = std::numeric_limits<std::uint16_t>::max();
    dto.body_size = std::numeric_limits<std::uint64_t>::max();
    dto.duration_ms = std::numeric_limits<std::uint64_t>::max() - 1;
    cases.push_back({"the largest numbers", std::move(dto)});
  }
  {
    // script_failure_response turns a failed pre-request phase, with its error and its log, into a
    // response record that is written the same way.
    script::flow::ScriptFailure failure{AppError::with_detail("script_error", "pre-request: stop", "at line 1"), {}};
    failure.report.log = {{"log", "collection ran"}};
    cases.push_back({"a failed pre-request phase", script_failure_response(failure)});
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = text::json_compact(c.dto.to_json());
    std::string alone;
    append_response_json(alone, c.dto);
    EXPECT_EQ(alone, expected);

    // As request_send writes it: after the reply's start, in the one buffer its length reserved,
    // which still has room for the envelope's closing brace.
    const ResponseJson record(c.dto);
    // length() is known before writing and may exceed the written text, but must never fall short
    // of it.
    EXPECT_GE(record.length(), expected.size());
    std::string page(kReplyValueStart);
    page.reserve(page.size() + record.length());
    const char* data = page.data();
    record.append_to(page);
    page += '}';
    EXPECT_EQ(page, std::string(kReplyValueStart) + expected + "}");
    // The buffer's address is unchanged, so the record and the brace fit in the reserved space
    // without a reallocation.
    EXPECT_EQ(page.data(), data);
  }
}

TEST(ResponseText, TheEmptyReportIsWhatItsJsonValueWrites) {
  // kEmptyScriptReport must stay equal to what a default Report writes, so using the constant
  // gives the same bytes.
  EXPECT_EQ(text::json_compact(script::flow::Report{}.to_json()), kEmptyScriptReport);
}

}  // namespace
}  // namespace korvane::desktop::commands
