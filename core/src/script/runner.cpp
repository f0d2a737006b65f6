#include "script/runner.hpp"

#include <pthread.h>

#include <set>
#include <stdexcept>

#include "script/jsc_private.h"
#include "script/prelude.hpp"
#include "text/utf8.hpp"

namespace korvane::script {
namespace {

using ordered_json = nlohmann::ordered_json;

// The engine bounds recursion by the real stack of the thread it runs on; this size gives it its full
// default budget, so unbounded recursion ends with its RangeError and never overflows the thread.
constexpr std::size_t kEngineStackBytes = 8u * 1024u * 1024u;

// ---- UTF-8 <-> UTF-16 at the engine boundary ----

std::u16string to_utf16(std::string_view utf8_bytes) {
  const std::string valid = text::lossy_utf8(utf8_bytes);
  std::u16string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const auto b0 = static_cast<unsigned char>(valid[i]);
    char32_t cp = 0;
    std::size_t len = 1;
    if (b0 < 0x80) {
      cp = b0;
    } else if (b0 < 0xE0) {
      cp = b0 & 0x1F;
      len = 2;
    } else if (b0 < 0xF0) {
      cp = b0 & 0x0F;
      len = 3;
    } else {
      cp = b0 & 0x07;
      len = 4;
    }
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Lone surrogates become U+FFFD.
std::string to_utf8(JSStringRef string) {
  const JSChar* chars = JSStringGetCharactersPtr(string);
  const std::size_t n = JSStringGetLength(string);
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    char32_t c = chars[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && chars[i + 1] >= 0xDC00 && chars[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
  return out;
}

// ---- evaluation ----

struct Evaluation {
  bool ok = false;
  std::string text;  // the completion value as text, or the display text of the error
};

std::optional<std::string> value_text(JSContextRef ctx, JSValueRef value) {
  JSValueRef exception = nullptr;
  JSStringRef string = JSValueToStringCopy(ctx, value, &exception);
  if (!string) return std::nullopt;
  std::string out = to_utf8(string);
  JSStringRelease(string);
  return out;
}

std::optional<std::string> string_property(JSContextRef ctx, JSObjectRef object, const char* name) {
  JSStringRef key = JSStringCreateWithUTF8CString(name);
  JSValueRef exception = nullptr;
  JSValueRef value = JSObjectGetProperty(ctx, object, key, &exception);
  JSStringRelease(key);
  if (exception || !value || !JSValueIsString(ctx, value)) return std::nullopt;
  return value_text(ctx, value);
}

// The engine's own errors (syntax, stack) as "Kind: message"; any other thrown value as its text.
std::string error_text(JSContextRef ctx, JSValueRef error) {
  if (JSValueIsObject(ctx, error)) {
    JSObjectRef object = JSValueToObject(ctx, error, nullptr);
    if (object) {
      auto name = string_property(ctx, object, "name");
      auto message = string_property(ctx, object, "message");
      if (name && message) return *name + ": " + *message;
    }
  }
  if (auto shown = value_text(ctx, error)) return *shown;
  return "uncaught exception";
}

Evaluation evaluate(const std::u16string& source) {
  Evaluation result;
  JSContextGroupRef group = JSContextGroupCreate();
  JSContextGroupSetExecutionTimeLimit(
      group, std::chrono::duration<double>(kScriptTimeLimit).count(), nullptr, nullptr);
  JSGlobalContextRef ctx = JSGlobalContextCreateInGroup(group, nullptr);
  JSStringRef text = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(source.data()), source.size());

  // Held across the evaluation so that pending promise jobs, which the engine runs when the
  // outermost lock is released, can start only after the result has been read.
  JSLock(ctx);
  JSValueRef exception = nullptr;
  JSValueRef value = JSEvaluateScript(ctx, text, nullptr, nullptr, 1, &exception);
  if (value) {
    JSValueProtect(ctx, value);
    JSValueRef conversion_error = nullptr;
    JSStringRef string = JSValueToStringCopy(ctx, value, &conversion_error);
    if (string) {
      result.ok = true;
      result.text = to_utf8(string);
      JSStringRelease(string);
    } else if (conversion_error) {
      JSValueProtect(ctx, conversion_error);
      result.text = error_text(ctx, conversion_error);
      JSValueUnprotect(ctx, conversion_error);
    } else {
      result.text = "the script's value cannot be converted to a string";
    }
    JSValueUnprotect(ctx, value);
  } else if (exception) {
    JSValueProtect(ctx, exception);
    result.text = error_text(ctx, exception);
    JSValueUnprotect(ctx, exception);
  } else {
    result.text = "uncaught exception";
  }
  JSUnlock(ctx);

  JSStringRelease(text);
  JSGlobalContextRelease(ctx);
  JSContextGroupRelease(group);
  return result;
}

struct EngineJob {
  const std::u16string* source;
  Evaluation result;
};

void* engine_thread(void* arg) {
  auto* job = static_cast<EngineJob*>(arg);
  job->result = evaluate(*job->source);
  return nullptr;
}

// Runs the evaluation on its own thread with a known stack and waits for it; the context is created,
// used and dropped on that one thread.
Evaluation evaluate_on_engine_thread(const std::u16string& source) {
  EngineJob job{&source, {}};
  pthread_attr_t attr;
  bool started = false;
  pthread_t thread;
  if (pthread_attr_init(&attr) == 0) {
    if (pthread_attr_setstacksize(&attr, kEngineStackBytes) == 0 &&
        pthread_create(&thread, &attr, engine_thread, &job) == 0) {
      started = true;
    }
    pthread_attr_destroy(&attr);
  }
  if (started) {
    pthread_join(thread, nullptr);
  } else {
    // No thread to be had: the engine still honours this thread's own stack bounds.
    job.result = evaluate(source);
  }
  return job.result;
}

// ---- input document ----

ordered_json text_map_json(const TextMap& map) {
  ordered_json out = ordered_json::object();
  for (const auto& [name, value] : map) out[name] = value;
  return out;
}

ordered_json request_json(const ScriptRequest& request) {
  ordered_json out = ordered_json::object();
  out["url"] = request.url;
  out["method"] = request.method;
  out["headers"] = text_map_json(request.headers);
  out["body"] = request.body ? ordered_json(*request.body) : ordered_json(nullptr);
  out["bodyMode"] = request.body_mode;
  return out;
}

ordered_json input_document(const ScriptInput& input) {
  ordered_json doc = ordered_json::object();
  doc["kind"] = input.kind == Kind::pre ? "pre" : "post";
  doc["requestName"] = input.request_name;
  ordered_json vars = ordered_json::object();
  vars["runtime"] = text_map_json(input.variables.runtime);
  vars["environment"] = text_map_json(input.variables.environment);
  vars["collection"] = text_map_json(input.variables.collection);
  vars["globals"] = text_map_json(input.variables.globals);
  doc["variables"] = std::move(vars);
  doc["request"] = request_json(input.request);
  if (input.response) {
    ordered_json response = ordered_json::object();
    response["status"] = input.response->status;
    ordered_json headers = ordered_json::array();
    for (const auto& [name, value] : input.response->headers) headers.push_back(ordered_json::array({name, value}));
    response["headers"] = std::move(headers);
    response["body"] = input.response->body;
    response["durationMs"] = input.response->duration_ms;
    doc["response"] = std::move(response);
  } else {
    doc["response"] = nullptr;
  }
  return doc;
}

// Strict: a text that is not UTF-8 is refused rather than silently changed.
std::string strict_compact(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::strict);
}

std::string library_message(const std::exception& e) {
  std::string message = e.what();
  if (message.starts_with("[json.exception.")) {
    if (auto end = message.find("] "); end != std::string::npos) message.erase(0, end + 2);
  }
  return message;
}

// ---- output reading ----

struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void decode_fail(std::string message) { throw DecodeError(std::move(message)); }

std::string found(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "unit value";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case nlohmann::json::value_t::string: return "string " + v.dump();
    case nlohmann::json::value_t::array: return "sequence";
    default: return "map";
  }
}

[[noreturn]] void wrong_type(const nlohmann::json& v, std::string_view expected) {
  decode_fail("invalid type: " + found(v) + ", expected " + std::string(expected));
}

std::string read_text(const nlohmann::json& v) {
  if (!v.is_string()) wrong_type(v, "a string");
  return v.get<std::string>();
}

std::optional<std::string> read_optional_text(const nlohmann::json* v) {
  if (!v || v->is_null()) return std::nullopt;
  return read_text(*v);
}

TextMap read_text_map(const nlohmann::json& v) {
  if (!v.is_object()) wrong_type(v, "a map");
  TextMap out;
  for (const auto& [name, value] : v.items()) out[name] = read_text(value);
  return out;
}

// A record: looks up fields by name (the reader has already refused repeated fields).
struct Record {
  const nlohmann::json& object;
  const nlohmann::json* optional(const char* key) const {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  }
  const nlohmann::json& required(const char* key) const {
    auto* v = optional(key);
    if (!v) decode_fail(std::string("missing field `") + key + "`");
    return *v;
  }
};

Record open_record(const nlohmann::json& v, std::string_view name) {
  if (!v.is_object()) wrong_type(v, "struct " + std::string(name));
  return Record{v};
}

Scope read_scope(const nlohmann::json& v) {
  std::string name;
  if (v.is_string()) {
    name = v.get<std::string>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    name = v.begin().key();  // the one-key object form of an enumeration
  } else {
    wrong_type(v, "string or map");
  }
  for (Scope s : {Scope::runtime, Scope::environment, Scope::collection, Scope::globals}) {
    if (name == scope_name(s)) return s;
  }
  decode_fail("unknown variant `" + name + "`, expected one of `runtime`, `environment`, `collection`, `globals`");
}

template <class T, class F>
std::vector<T> read_list(const nlohmann::json& v, F&& element) {
  if (!v.is_array()) wrong_type(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& item : v) out.push_back(element(item));
  return out;
}

ScriptRequest read_request(const nlohmann::json& v) {
  const Record r = open_record(v, "ScriptRequest");
  // Fields in document order would only change which of several faults is named; declaration order
  // keeps the messages predictable.
  ScriptRequest out;
  auto* url = r.optional("url");
  auto* method = r.optional("method");
  auto* headers = r.optional("headers");
  auto* body = r.optional("body");
  auto* mode = r.optional("bodyMode");
  if (url) out.url = read_text(*url);
  if (method) out.method = read_text(*method);
  if (headers) out.headers = read_text_map(*headers);
  out.body = read_optional_text(body);
  if (mode) out.body_mode = read_text(*mode);
  r.required("url");
  r.required("method");
  r.required("headers");
  r.required("bodyMode");
  return out;
}

VariableChange read_change(const nlohmann::json& v) {
  const Record r = open_record(v, "VariableChange");
  VariableChange out;
  auto* scope = r.optional("scope");
  auto* name = r.optional("name");
  if (scope) out.scope = read_scope(*scope);
  if (name) out.name = read_text(*name);
  out.value = read_optional_text(r.optional("value"));
  r.required("scope");
  r.required("name");
  return out;
}

LogLine read_log_line(const nlohmann::json& v) {
  const Record r = open_record(v, "LogLine");
  LogLine out;
  auto* level = r.optional("level");
  auto* text = r.optional("text");
  if (level) out.level = read_text(*level);
  if (text) out.text = read_text(*text);
  r.required("level");
  r.required("text");
  return out;
}

TestResult read_test(const nlohmann::json& v) {
  const Record r = open_record(v, "TestResult");
  TestResult out;
  auto* name = r.optional("name");
  auto* passed = r.optional("passed");
  if (name) out.name = read_text(*name);
  if (passed) {
    if (!passed->is_boolean()) wrong_type(*passed, "a boolean");
    out.passed = passed->get<bool>();
  }
  out.error = read_optional_text(r.optional("error"));
  r.required("name");
  r.required("passed");
  return out;
}

Output read_output_value(const nlohmann::json& v) {
  const Record r = open_record(v, "Output");
  Output out;
  auto* request = r.optional("request");
  auto* changes = r.optional("changes");
  auto* log = r.optional("log");
  auto* tests = r.optional("tests");
  if (request) out.request = read_request(*request);
  if (changes) out.changes = read_list<VariableChange>(*changes, read_change);
  if (log) out.log = read_list<LogLine>(*log, read_log_line);
  if (tests) out.tests = read_list<TestResult>(*tests, read_test);
  out.error = read_optional_text(r.optional("error"));
  r.required("request");
  r.required("changes");
  r.required("log");
  r.required("tests");
  return out;
}

// The record fields of each place in the output document; a repeated one of these is an error,
// while repeated keys inside the headers map or inside ignored values keep their last value.
enum class Place { output, request, change, log_line, test, list_of_changes, list_of_logs, list_of_tests, other };

const std::set<std::string>& fields_of(Place place) {
  static const std::set<std::string> output{"request", "changes", "log", "tests", "error"};
  static const std::set<std::string> request{"url", "method", "headers", "body", "bodyMode"};
  static const std::set<std::string> change{"scope", "name", "value"};
  static const std::set<std::string> log_line{"level", "text"};
  static const std::set<std::string> test{"name", "passed", "error"};
  static const std::set<std::string> none;
  switch (place) {
    case Place::output: return output;
    case Place::request: return request;
    case Place::change: return change;
    case Place::log_line: return log_line;
    case Place::test: return test;
    default: return none;
  }
}

Place child_place(Place parent, const std::string& key) {
  if (parent == Place::output) {
    if (key == "request") return Place::request;
    if (key == "changes") return Place::list_of_changes;
    if (key == "log") return Place::list_of_logs;
    if (key == "tests") return Place::list_of_tests;
  }
  return Place::other;
}

Place element_place(Place list) {
  switch (list) {
    case Place::list_of_changes: return Place::change;
    case Place::list_of_logs: return Place::log_line;
    case Place::list_of_tests: return Place::test;
    default: return Place::other;
  }
}

nlohmann::json parse_rejecting_repeated_fields(std::string_view text) {
  struct Frame {
    Place place;
    std::set<std::string> seen;
  };
  std::vector<Frame> frames;
  Place next = Place::output;  // the place of the value about to start
  auto callback = [&](int /*depth*/, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    switch (event) {
      case E::object_start:
      case E::array_start:
        frames.push_back(Frame{next, {}});
        if (event == E::array_start) next = element_place(frames.back().place);
        break;
      case E::key: {
        Frame& f = frames.back();
        const auto key = parsed.get<std::string>();
        if (fields_of(f.place).contains(key) && !f.seen.insert(key).second) {
          decode_fail("duplicate field `" + key + "`");
        }
        next = child_place(f.place, key);
        break;
      }
      case E::object_end:
      case E::array_end:
        frames.pop_back();
        next = frames.empty() ? Place::other : (frames.back().place >= Place::list_of_changes
                                                    ? element_place(frames.back().place)
                                                    : Place::other);
        break;
      case E::value:
        if (!frames.empty() && frames.back().place >= Place::list_of_changes) {
          next = element_place(frames.back().place);
        }
        break;
    }
    return true;
  };
  return nlohmann::json::parse(text.begin(), text.end(), callback, true);
}

}  // namespace

std::string_view scope_name(Scope scope) {
  switch (scope) {
    case Scope::runtime: return "runtime";
    case Scope::environment: return "environment";
    case Scope::collection: return "collection";
    case Scope::globals: return "globals";
  }
  return "runtime";
}

AppError script_error(std::string_view label, std::string_view message) {
  return AppError::new_("script_error", std::string(label) + ": " + std::string(message));
}

std::expected<std::string, AppError> input_json(const ScriptInput& input) {
  try {
    return strict_compact(input_document(input));
  } catch (const std::exception& e) {
    return std::unexpected(AppError::with_detail("internal_error", "cannot encode script input", library_message(e)));
  }
}

std::expected<std::string, AppError> assemble_source(const ScriptInput& input, std::string_view script) {
  auto document = input_json(input);
  if (!document) return std::unexpected(document.error());
  std::string literal;
  try {
    literal = strict_compact(ordered_json(*document));
  } catch (const std::exception& e) {
    return std::unexpected(AppError::with_detail("internal_error", "cannot encode script input", library_message(e)));
  }
  const std::string_view prelude = prelude_text();
  std::string source;
  source.reserve(literal.size() + prelude.size() + script.size() + 256);
  source += "var __input = ";
  source += literal;
  source += ";\n";
  source += prelude;
  source += "\nvar __error = null;\ntry {\n(function () {\n";
  source += script;
  source +=
      "\n})();\n} catch (e) {\n"
      "  __error = e && e.name !== undefined && e.message !== undefined ? e.name + \": \" + e.message : String(e);\n"
      "}\n__finish(__error);";
  return source;
}

std::expected<Output, AppError> read_output(std::string_view text) {
  try {
    return read_output_value(parse_rejecting_repeated_fields(text));
  } catch (const DecodeError& e) {
    return std::unexpected(AppError::with_detail("internal_error", "cannot decode script output", e.what()));
  } catch (const std::exception& e) {
    return std::unexpected(AppError::with_detail("internal_error", "cannot decode script output", library_message(e)));
  }
}

std::expected<Output, AppError> run_inner(std::string_view label, std::string_view script, const ScriptInput& input) {
  auto source = assemble_source(input, script);
  if (!source) return std::unexpected(source.error());
  const Evaluation evaluation = evaluate_on_engine_thread(to_utf16(*source));
  if (!evaluation.ok) return std::unexpected(script_error(label, evaluation.text));
  return read_output(evaluation.text);
}

RunResult run_with_log(std::string_view label, std::string_view script, const ScriptInput& input) {
  auto output = run_inner(label, script, input);
  if (!output) return RunResult{std::unexpected(output.error()), {}};
  if (output->error) {
    return RunResult{std::unexpected(script_error(label, *output->error)), std::move(output->log)};
  }
  return RunResult{std::move(*output), {}};
}

nlohmann::ordered_json to_json(const LogLine& line) {
  return ordered_json{{"level", line.level}, {"text", line.text}};
}

nlohmann::ordered_json to_json(const TestResult& result) {
  ordered_json out = ordered_json::object();
  out["name"] = result.name;
  out["passed"] = result.passed;
  out["error"] = result.error ? ordered_json(*result.error) : ordered_json(nullptr);
  return out;
}

nlohmann::ordered_json to_json(const VariableChange& change) {
  ordered_json out = ordered_json::object();
  out["scope"] = std::string(scope_name(change.scope));
  out["name"] = change.name;
  out["value"] = change.value ? ordered_json(*change.value) : ordered_json(nullptr);
  return out;
}

}  // namespace korvane::script
