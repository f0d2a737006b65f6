#include "script/runner.hpp"

#include <pthread.h>


#include "script/jsc_private.h"
#include "script/prelude.hpp"
#include "text/decode.hpp"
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

std::optional<std::string> optional_text(text::Reader& r, const text::Node& node) {
  if (r.is_null(node)) return std::nullopt;
  return r.text(node);
}

ScriptRequest decode_request(text::Reader& r, const text::Node& node) {
  ScriptRequest out;
  r.record(node, "struct ScriptRequest",
           {{"url", true}, {"method", true}, {"headers", true}, {"body", false}, {"bodyMode", true}},
           [&](std::size_t field, const text::Node& v) {
             switch (field) {
               case 0: out.url = r.text(v); break;
               case 1: out.method = r.text(v); break;
               case 2: out.headers = r.text_map(v); break;
               case 3: out.body = optional_text(r, v); break;
               default: out.body_mode = r.text(v); break;
             }
           });
  return out;
}

VariableChange decode_change(text::Reader& r, const text::Node& node) {
  VariableChange out;
  r.record(node, "struct VariableChange", {{"scope", true}, {"name", true}, {"value", false}},
           [&](std::size_t field, const text::Node& v) {
             switch (field) {
               case 0:
                 out.scope = static_cast<Scope>(r.enumeration(v, {"runtime", "environment", "collection", "globals"}));
                 break;
               case 1: out.name = r.text(v); break;
               default: out.value = optional_text(r, v); break;
             }
           });
  return out;
}

LogLine decode_log_line(text::Reader& r, const text::Node& node) {
  LogLine out;
  r.record(node, "struct LogLine", {{"level", true}, {"text", true}}, [&](std::size_t field, const text::Node& v) {
    (field == 0 ? out.level : out.text) = r.text(v);
  });
  return out;
}

TestResult decode_test(text::Reader& r, const text::Node& node) {
  TestResult out;
  r.record(node, "struct TestResult", {{"name", true}, {"passed", true}, {"error", false}},
           [&](std::size_t field, const text::Node& v) {
             switch (field) {
               case 0: out.name = r.text(v); break;
               case 1: out.passed = r.boolean(v); break;
               default: out.error = optional_text(r, v); break;
             }
           });
  return out;
}

Output decode_output(text::Reader& r, const text::Node& node) {
  Output out;
  r.record(node, "struct Output",
           {{"request", true}, {"changes", true}, {"log", true}, {"tests", true}, {"error", false}},
           [&](std::size_t field, const text::Node& v) {
             switch (field) {
               case 0: out.request = decode_request(r, v); break;
               case 1: r.list(v, [&](const text::Node& item) { out.changes.push_back(decode_change(r, item)); }); break;
               case 2: r.list(v, [&](const text::Node& item) { out.log.push_back(decode_log_line(r, item)); }); break;
               case 3: r.list(v, [&](const text::Node& item) { out.tests.push_back(decode_test(r, item)); }); break;
               default: out.error = optional_text(r, v); break;
             }
           });
  return out;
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
  // The prelude's own writer never repeats a key; a repeated one means the output was tampered with.
  const text::JsonOptions options{.duplicate_key_is_error = true};
  auto root = text::parse_json(text, options);
  std::expected<Output, std::string> decoded =
      root ? text::decode<Output>(text::Source::Json, **root, decode_output, options)
           : std::unexpected(std::move(root.error()));
  if (!decoded) {
    return std::unexpected(AppError::with_detail("internal_error", "cannot decode script output", decoded.error()));
  }
  return std::move(*decoded);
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
