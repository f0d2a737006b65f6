#pragma once
// Runs one user script (pre-request or post-response) in a fresh JavaScriptCore global context with
// the prelude API, and reads back what it did. The channels between native code and the script are one
// input text and one output text; the only native functions it can see are the two that enforce the
// runtime limits.
//
// Limits: at most 1,000,000 loop iterations per function invocation (over all its loops) and at most
// 512 nested calls of the script's functions, counted by a rewrite of the script text (an ECMAScript
// parser runs in a context of its own; rewrites are cached by script text). A hit, and a stack
// overflow that the script tries to catch, is recorded natively and ends the run; no catch or finally
// of the script can turn it into a success. The time limit below stays as the backstop, set beyond
// the caller's own time limit so that the result of a run never depends on how busy the machine is.
//
// Engines (a context group on a thread with a known stack) are kept between runs; every run still gets
// a fresh global environment with all built-ins and nothing from earlier runs.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"

namespace korvane::script {

// Variable names to texts, in byte order of the name.
using TextMap = std::map<std::string, std::string>;

enum class Scope { runtime, environment, collection, globals };
// "runtime", "environment", "collection", "globals".
std::string_view scope_name(Scope scope);

enum class Kind { pre, post };

struct LogLine {
  std::string level;  // "log", "info", "warn" or "error"
  std::string text;
  bool operator==(const LogLine&) const = default;
};

struct TestResult {
  std::string name;
  bool passed = false;
  std::optional<std::string> error;
  bool operator==(const TestResult&) const = default;
};

struct VariableChange {
  Scope scope = Scope::runtime;
  std::string name;
  std::optional<std::string> value;  // none: the variable was unset
  bool operator==(const VariableChange&) const = default;
};

// The variables visible to one script, one plain-text map per scope.
struct Variables {
  TextMap runtime;
  TextMap environment;
  TextMap collection;
  TextMap globals;
};

struct ScriptRequest {
  std::string url;
  std::string method;  // upper-case method name
  TextMap headers;
  std::optional<std::string> body;
  std::string body_mode;  // "auto", "raw", "urlencoded", "formdata" or "graphql"
  bool operator==(const ScriptRequest&) const = default;
};

struct ScriptResponse {
  std::uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // received order, repeats kept
  std::string body;
  std::uint64_t duration_ms = 0;
};

struct ScriptInput {
  Kind kind = Kind::pre;
  std::string request_name;
  Variables variables;
  ScriptRequest request;
  std::optional<ScriptResponse> response;  // none in a pre-request run
};

// What the prelude's finishing function reports.
struct Output {
  ScriptRequest request;
  std::vector<VariableChange> changes;
  std::vector<LogLine> log;
  std::vector<TestResult> tests;
  std::optional<std::string> error;  // what the script threw
};

struct RunResult {
  std::expected<Output, AppError> result;
  // Empty unless the script threw: then the console lines it wrote before throwing.
  std::vector<LogLine> log;
};

// A runaway script that the counts do not see (code built at run time) is ended after this much CPU
// time of its own (the prelude's reading of the input does not count). The send pipeline stops
// waiting for a script phase after 10 s on the wall clock, which CPU time never outruns, so this
// limit only frees the thread of a script whose caller has given up; it never decides a result. A
// shorter one did, by the machine's load: the thread's CPU clock also counts the page faults and
// cache misses of the script's allocations, and one parse of a deep body took 0.2 s of it on a quiet
// machine and 1.4 s on a busy one.
inline constexpr std::chrono::milliseconds kScriptTimeLimit{12'000};

// The operation the flow calls. `label` names the script in messages ("request pre-request").
RunResult run_with_log(std::string_view label, std::string_view script, const ScriptInput& input);

// The run itself: build the input document and the source, evaluate, read the output.
std::expected<Output, AppError> run_inner(std::string_view label, std::string_view script,
                                          const ScriptInput& input);

// "script_error" with the message "{label}: {message}".
AppError script_error(std::string_view label, std::string_view message);

// The input document as its compact JSON text; fails on text that JSON cannot carry.
std::expected<std::string, AppError> input_json(const ScriptInput& input);

// The source text of one run, before the script is rewritten for the limits: the line that declares
// `__input` (the input document itself is handed to the engine as a string value, never parsed as
// source), the prelude, and the wrapper around `script`.
std::string assemble_source(std::string_view script);

// Reads the output text strictly; failures are "internal_error" "cannot decode script output".
std::expected<Output, AppError> read_output(std::string_view text);

// The forms these records take inside the script report: every key always written.
nlohmann::ordered_json to_json(const LogLine& line);
nlohmann::ordered_json to_json(const TestResult& result);
nlohmann::ordered_json to_json(const VariableChange& change);

}  // namespace korvane::script
