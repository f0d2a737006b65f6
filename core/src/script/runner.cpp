#include "script/runner.hpp"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "script/embedded_js.hpp"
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
    text::append_utf8(out, c);
  }
  return out;
}

// ---- evaluation ----

struct Evaluation {
  bool ok = false;
  std::string text;  // the completion value as text, or the display text of the error
};

// Owns one engine string.
class JsString {
 public:
  explicit JsString(const char* utf8) : ref_(JSStringCreateWithUTF8CString(utf8)) {}
  explicit JsString(std::u16string_view text)
      : ref_(JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(text.data()), text.size())) {}
  ~JsString() { JSStringRelease(ref_); }
  JsString(const JsString&) = delete;
  JsString& operator=(const JsString&) = delete;
  JSStringRef get() const { return ref_; }

 private:
  JSStringRef ref_;
};

std::u16string to_u16(JSStringRef string) {
  const JSChar* chars = JSStringGetCharactersPtr(string);
  return std::u16string(reinterpret_cast<const char16_t*>(chars), JSStringGetLength(string));
}

std::optional<std::string> value_text(JSContextRef ctx, JSValueRef value) {
  JSValueRef exception = nullptr;
  JSStringRef string = JSValueToStringCopy(ctx, value, &exception);
  if (!string) return std::nullopt;
  std::string out = to_utf8(string);
  JSStringRelease(string);
  return out;
}

JSValueRef property(JSContextRef ctx, JSObjectRef object, const char* name) {
  JsString key(name);
  JSValueRef exception = nullptr;
  JSValueRef value = JSObjectGetProperty(ctx, object, key.get(), &exception);
  return exception ? nullptr : value;
}

std::optional<std::string> string_property(JSContextRef ctx, JSObjectRef object, const char* name) {
  JSValueRef value = property(ctx, object, name);
  if (!value || !JSValueIsString(ctx, value)) return std::nullopt;
  return value_text(ctx, value);
}

std::optional<std::u16string> u16_property(JSContextRef ctx, JSObjectRef object, const char* name) {
  JSValueRef value = property(ctx, object, name);
  if (!value || !JSValueIsString(ctx, value)) return std::nullopt;
  JSStringRef string = JSValueToStringCopy(ctx, value, nullptr);
  if (!string) return std::nullopt;
  std::u16string out = to_u16(string);
  JSStringRelease(string);
  return out;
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

// ---- the parts of the source ----

constexpr std::u16string_view kDefaultPrefix = u"__kv";

// Everything before the user's part: the line that declares `__input` (its value is handed over as a
// string, never as source text) and the prelude. The same text in every run, so the engine's code
// cache parses it once per engine.
const std::u16string& prelude_part() {
  static const std::u16string text = to_utf16("var __input;\n" + std::string(prelude_text()) + "\n");
  return text;
}

// The line on which the user's part starts.
int user_part_line() {
  static const int line = 1 + static_cast<int>(std::count(prelude_part().begin(), prelude_part().end(), u'\n'));
  return line;
}

// Around the user's script (ASCII only).
constexpr std::string_view kUserHead = "var __error = null;\ntry {\n(function () {\n";
constexpr std::string_view kUserTail =
    "\n})();\n} catch (e) {\n"
    "  __error = e && e.name !== undefined && e.message !== undefined ? e.name + \": \" + e.message : String(e);\n"
    "}\n__finish(__error);";

std::u16string user_part(std::u16string_view script) {
  std::u16string out;
  out.reserve(kUserHead.size() + script.size() + kUserTail.size());
  out.append(kUserHead.begin(), kUserHead.end());
  out += script;
  out.append(kUserTail.begin(), kUserTail.end());
  return out;
}

// ---- runtime limits ----

// In the order of the numbers that the instrumented script passes.
enum class Limit { loop = 0, depth = 1, stack = 2 };

std::string_view limit_message(Limit limit) {
  switch (limit) {
    case Limit::loop: return "RangeError: Maximum loop iterations exceeded (1000000 in one function call).";
    case Limit::depth: return "RangeError: Maximum call depth exceeded (512 nested calls).";
    case Limit::stack: break;
  }
  return "RangeError: Maximum call stack size exceeded.";
}

constexpr std::string_view kStackOverflowMessage = "Maximum call stack size exceeded.";

// A user script as the rewriter left it, or the parser's refusal.
struct Rewrite {
  std::string syntax_error;  // set when the script does not parse
  std::u16string prefix;     // of every name the rewrite added
  std::u16string text;
};

// Rewrites by script text, shared by all engines: a script usually runs many times unchanged.
class RewriteCache {
 public:
  std::shared_ptr<const Rewrite> find(const std::string& script) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(script);
    return it == entries_.end() ? nullptr : it->second;
  }

  void store(const std::string& script, std::shared_ptr<const Rewrite> rewrite) {
    const std::size_t size = script.size() + 2 * rewrite->text.size() + rewrite->syntax_error.size();
    if (size > kMaxBytes / 4) return;
    std::lock_guard lock(mutex_);
    if (!entries_.emplace(script, std::move(rewrite)).second) return;
    order_.push_back(script);
    bytes_ += size;
    while (bytes_ > kMaxBytes && !order_.empty()) {
      auto it = entries_.find(order_.front());
      bytes_ -= order_.front().size() + 2 * it->second->text.size() + it->second->syntax_error.size();
      entries_.erase(it);
      order_.pop_front();
    }
  }

 private:
  static constexpr std::size_t kMaxBytes = 8u << 20;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const Rewrite>> entries_;
  std::deque<std::string> order_;  // oldest first
  std::size_t bytes_ = 0;
};

RewriteCache& rewrite_cache() {
  static auto* cache = new RewriteCache;
  return *cache;
}

// ---- engines ----

// One script to run, handed from the calling thread to an engine thread.
struct Job {
  const std::string* script = nullptr;  // as given
  const std::string* input = nullptr;   // the input document's JSON text, its response body left empty
  const std::string* body = nullptr;    // the response body (valid UTF-8), null in a pre-request run
  Evaluation result;
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
};

// A context group (one virtual machine) kept on its own thread and used for one run at a time, each
// run in a fresh global context.
struct Engine {
  JSContextGroupRef group = nullptr;
  JSGlobalContextRef rewriter = nullptr;  // the parser and the rewriter, loaded on first need
  JSObjectRef instrument = nullptr;

  // The run in progress.
  JSValueRef range_error_prototype = nullptr;  // captured before the script runs
  JSObjectRef range_error = nullptr;
  std::optional<Limit> hit;
  // What the engine thread is doing: the engine's watchdog may fire late, so whether to end what runs
  // is decided from this, never from the watchdog's own clock alone.
  enum class Phase { other, script, draining } phase = Phase::other;
  double phase_start_cpu = 0;  // CPU seconds of this thread when the script's part or the jobs began
  // Set when the engine ended a script by force; such a group is not used again (it is renewed).
  bool retire = false;

  std::mutex mutex;
  std::condition_variable job_cv;
  Job* job = nullptr;
  bool stop = false;  // set for an idle engine when the process ends
  pthread_t thread{};
};

thread_local Engine* t_engine = nullptr;

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

constexpr double kTimeLimitSeconds = std::chrono::duration<double>(kScriptTimeLimit).count();

// Called by the engine's watchdog on the engine thread, whenever an engine entry (the rewrite, the
// prelude, the script, promise jobs) has run for the time limit, and also when a timer left over from
// an earlier entry fires. So this decides by itself: it ends only a script that hit a limit, or the
// script's part or the promise jobs left after it once they used up their own time.
bool should_terminate(JSContextRef, void* data) {
  auto& engine = *static_cast<Engine*>(data);
  if (engine.phase == Engine::Phase::other) return false;
  const bool end = (engine.phase == Engine::Phase::script && engine.hit.has_value()) ||
                   thread_cpu_seconds() - engine.phase_start_cpu >= kTimeLimitSeconds * 0.99;
  if (end) engine.retire = true;
  return end;
}

void limit_time(Engine& engine, double seconds) {
  JSContextGroupSetExecutionTimeLimit(engine.group, seconds, should_terminate, &engine);
}

// Records the limit and ends the run at the engine's next check: that ending is an exception that
// neither catch nor finally can intercept, and the recorded limit fails the run even when the script
// gets to return first.
// Only while the script's part runs: promise jobs run after the result was read are ended by the
// thrown error alone.
void record(Engine& engine, Limit limit) {
  if (engine.phase != Engine::Phase::script) return;
  if (!engine.hit) engine.hit = limit;
  limit_time(engine, 0);
}

bool is_stack_overflow(JSContextRef ctx, const Engine& engine, JSValueRef value) {
  if (!engine.range_error_prototype || !JSValueIsObject(ctx, value)) return false;
  JSObjectRef object = JSValueToObject(ctx, value, nullptr);
  if (!object || !JSValueIsStrictEqual(ctx, JSObjectGetPrototype(ctx, object), engine.range_error_prototype)) {
    return false;
  }
  auto message = string_property(ctx, object, "message");
  return message && *message == kStackOverflowMessage;
}

// The instrumented script calls this when a loop or the call depth passes its limit.
JSValueRef on_limit(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                    JSValueRef* exception) {
  const bool depth = argc > 0 && JSValueIsNumber(ctx, argv[0]) && JSValueToNumber(ctx, argv[0], nullptr) == 1;
  const Limit limit = depth ? Limit::depth : Limit::loop;
  Engine* engine = t_engine;
  if (engine) record(*engine, limit);
  const std::string message(limit_message(limit).substr(std::string_view("RangeError: ").size()));
  JsString text(message.c_str());
  JSValueRef arg = JSValueMakeString(ctx, text.get());
  JSObjectRef error = engine && engine->range_error
                          ? JSObjectCallAsConstructor(ctx, engine->range_error, 1, &arg, nullptr)
                          : nullptr;
  *exception = error ? error : JSObjectMakeError(ctx, 1, &arg, nullptr);
  return nullptr;
}

// The instrumented script and the prelude hand every exception they catch to this first: a
// runtime-limit error is thrown on (and recorded), anything else is left to the script.
JSValueRef on_caught(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                     JSValueRef* exception) {
  JSValueRef value = argc > 0 ? argv[0] : JSValueMakeUndefined(ctx);
  Engine* engine = t_engine;
  if (engine && !engine->hit && is_stack_overflow(ctx, *engine, value)) record(*engine, Limit::stack);
  if (engine && engine->hit) {
    *exception = value;
    return nullptr;
  }
  return JSValueMakeUndefined(ctx);
}

void define_hidden(JSContextRef ctx, JSObjectRef object, std::u16string_view name, JSValueRef value) {
  JsString key(name);
  JSObjectSetProperty(ctx, object, key.get(), value,
                      kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontEnum | kJSPropertyAttributeDontDelete,
                      nullptr);
}

// Loads the parser and the rewriter into a context of the engine's own, once per engine.
std::expected<void, std::string> load_rewriter(Engine& engine) {
  if (engine.instrument) return {};
  if (!engine.rewriter) engine.rewriter = JSGlobalContextCreateInGroup(engine.group, nullptr);
  for (std::string_view js : {acorn_js(), instrument_js()}) {
    const std::string text(js);
    JsString source(text.c_str());
    JSValueRef exception = nullptr;
    if (!JSEvaluateScript(engine.rewriter, source.get(), nullptr, nullptr, 1, &exception)) {
      return std::unexpected(exception ? error_text(engine.rewriter, exception) : "cannot load the script rewriter");
    }
  }
  JSValueRef fn = property(engine.rewriter, JSContextGetGlobalObject(engine.rewriter), "instrumentScript");
  if (!fn || !JSValueIsObject(engine.rewriter, fn)) return std::unexpected("cannot load the script rewriter");
  JSValueProtect(engine.rewriter, fn);
  engine.instrument = JSValueToObject(engine.rewriter, fn, nullptr);
  return {};
}

std::expected<std::shared_ptr<const Rewrite>, std::string> rewrite_script(Engine& engine, const std::string& script,
                                                                          const std::u16string& script16) {
  if (auto cached = rewrite_cache().find(script)) return cached;
  if (auto loaded = load_rewriter(engine); !loaded) return std::unexpected(loaded.error());
  JSContextRef ctx = engine.rewriter;
  JsString text(script16);
  JSValueRef arg = JSValueMakeString(ctx, text.get());
  JSValueRef exception = nullptr;
  JSValueRef value = JSObjectCallAsFunction(ctx, engine.instrument, nullptr, 1, &arg, &exception);
  JSObjectRef result = value && JSValueIsObject(ctx, value) ? JSValueToObject(ctx, value, nullptr) : nullptr;
  if (!result) return std::unexpected(exception ? error_text(ctx, exception) : "cannot rewrite the script");
  auto rewrite = std::make_shared<Rewrite>();
  if (auto refusal = string_property(ctx, result, "syntaxError")) {
    rewrite->syntax_error = *refusal;
  } else {
    auto prefix = u16_property(ctx, result, "prefix");
    auto rewritten = u16_property(ctx, result, "text");
    if (!prefix || !rewritten) return std::unexpected("cannot rewrite the script");
    rewrite->prefix = std::move(*prefix);
    rewrite->text = std::move(*rewritten);
  }
  rewrite_cache().store(script, rewrite);
  return rewrite;
}

// Evaluates `source` and reads its completion value as text.
Evaluation evaluate_part(JSContextRef ctx, const std::u16string& source, int line) {
  Evaluation result;
  JsString text(source);
  JSValueRef exception = nullptr;
  JSValueRef value = JSEvaluateScript(ctx, text.get(), nullptr, nullptr, line, &exception);
  if (value) {
    JSValueRef conversion_error = nullptr;
    JSStringRef string = JSValueToStringCopy(ctx, value, &conversion_error);
    if (string) {
      result.ok = true;
      result.text = to_utf8(string);
      JSStringRelease(string);
    } else if (conversion_error) {
      result.text = error_text(ctx, conversion_error);
    } else {
      result.text = "the script's value cannot be converted to a string";
    }
  } else if (exception) {
    result.text = error_text(ctx, exception);
  } else {
    result.text = "uncaught exception";
  }
  return result;
}

Evaluation run_in_context(Engine& engine, JSGlobalContextRef ctx, const Rewrite& rewrite,
                          const std::u16string& script16, const Job& job) {
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  if (!rewrite.syntax_error.empty()) {
    // The engine's own message where it rejects the script too, the parser's otherwise.
    JsString source(user_part(script16));
    JSValueRef exception = nullptr;
    if (!JSCheckScriptSyntax(ctx, source.get(), nullptr, user_part_line(), &exception) && exception) {
      return {false, error_text(ctx, exception)};
    }
    return {false, "SyntaxError: " + rewrite.syntax_error};
  }

  JSObjectRef check = JSObjectMakeFunctionWithCallback(ctx, nullptr, on_caught);
  define_hidden(ctx, global, std::u16string(kDefaultPrefix) + u"C", check);
  if (rewrite.prefix != kDefaultPrefix) define_hidden(ctx, global, rewrite.prefix + u"C", check);
  define_hidden(ctx, global, rewrite.prefix + u"L", JSObjectMakeFunctionWithCallback(ctx, nullptr, on_limit));
  {
    // The input document is valid UTF-8 without NUL bytes (the writer escapes control characters).
    JsString value(job.input->c_str());
    JsString key("__input");
    JSObjectSetProperty(ctx, global, key.get(), JSValueMakeString(ctx, value.get()), kJSPropertyAttributeNone,
                        nullptr);
  }
  if (job.body) {
    // Often most of the input: handed over as a string of its own, never escaped or parsed. A body
    // with NUL characters takes the slower way, as the engine reads the faster one up to a NUL.
    const std::string& body = *job.body;
    const bool has_nul = body.find('\0') != std::string::npos;
    JsString value = has_nul ? JsString(std::u16string_view(to_utf16(body))) : JsString(body.c_str());
    JsString key("__responseBody");
    JSObjectSetProperty(ctx, global, key.get(), JSValueMakeString(ctx, value.get()), kJSPropertyAttributeNone,
                        nullptr);
  }

  // The prelude reads the input: not the script's own work, so not under the time limit (see
  // should_terminate).
  Evaluation prelude = evaluate_part(ctx, prelude_part(), 1);
  if (!prelude.ok) return prelude;

  engine.phase = Engine::Phase::script;
  engine.phase_start_cpu = thread_cpu_seconds();
  Evaluation result = evaluate_part(ctx, user_part(rewrite.text), user_part_line());
  engine.phase = Engine::Phase::other;
  return result;
}

void deliver(Job& job, Evaluation result) {
  std::lock_guard lock(job.mutex);
  job.result = std::move(result);
  job.done = true;
  // Under the lock: the caller may drop the job as soon as it sees it done.
  job.done_cv.notify_one();
}

// Runs the job up to its result; `finish_run` then releases the context, which is still locked.
Evaluation run_job(Engine& engine, const Job& job, JSGlobalContextRef& out) {
  // Always set, with a callback that decides: a limit cleared and set again would let a timer of an
  // earlier entry end work that is not the script's (the watchdog then ends without asking).
  limit_time(engine, kTimeLimitSeconds);
  const std::u16string script16 = to_utf16(*job.script);
  auto rewrite = rewrite_script(engine, *job.script, script16);
  engine.hit.reset();
  JSGlobalContextRef ctx = JSGlobalContextCreateInGroup(engine.group, nullptr);
  // Held across the run so that pending promise jobs, which the engine runs when the outermost lock
  // is released, can start only after the result has been read.
  JSLock(ctx);
  Evaluation result;
  if (!rewrite) {
    result.text = rewrite.error();
  } else {
    // Captured before any script runs, so that no script can disguise them; protected, as a script
    // may delete the global that holds them.
    JSValueRef range_error = property(ctx, JSContextGetGlobalObject(ctx), "RangeError");
    JSValueRef prototype = nullptr;
    if (range_error && JSValueIsObject(ctx, range_error)) {
      engine.range_error = JSValueToObject(ctx, range_error, nullptr);
      prototype = property(ctx, engine.range_error, "prototype");
      JSValueProtect(ctx, range_error);
      if (prototype) JSValueProtect(ctx, prototype);
      engine.range_error_prototype = prototype;
    }
    result = run_in_context(engine, ctx, **rewrite, script16, job);
    engine.range_error = nullptr;
    engine.range_error_prototype = nullptr;
    if (prototype) JSValueUnprotect(ctx, prototype);
    if (range_error && JSValueIsObject(ctx, range_error)) JSValueUnprotect(ctx, range_error);
  }
  if (engine.hit) {
    result = Evaluation{false, std::string(limit_message(*engine.hit))};
    engine.retire = true;
  }
  out = ctx;
  return result;
}

void finish_run(Engine& engine, JSGlobalContextRef ctx) {
  // Promise jobs that the script left run now, when the lock is released, after the result was
  // read: they change nothing in it. The counts end runaway ones; the time limit the rest (the
  // engine's group is then renewed).
  engine.phase = Engine::Phase::draining;
  engine.phase_start_cpu = thread_cpu_seconds();
  limit_time(engine, kTimeLimitSeconds);
  JSUnlock(ctx);
  JSGlobalContextRelease(ctx);
  engine.phase = Engine::Phase::other;
}

void close_engine(Engine& engine) {
  if (engine.instrument) JSValueUnprotect(engine.rewriter, engine.instrument);
  if (engine.rewriter) JSGlobalContextRelease(engine.rewriter);
  if (engine.group) JSContextGroupRelease(engine.group);
}

// Engines waiting for work (at most a few), and a count of those at work, so that the process can
// end with every engine released.
class EnginePool {
 public:
  Engine* take() {
    std::lock_guard lock(mutex_);
    if (idle_.empty()) return nullptr;
    Engine* engine = idle_.back();
    idle_.pop_back();
    ++busy_;
    return engine;
  }

  // A new engine is about to start; `ended` undoes it when its thread could not be started.
  void starting() {
    std::lock_guard lock(mutex_);
    ++busy_;
  }

  // False: the engine is not kept; its thread ends and calls `ending`.
  bool give_back(Engine* engine) {
    std::lock_guard lock(mutex_);
    if (closed_ || idle_.size() >= kKeptEngines) return false;
    idle_.push_back(engine);
    --busy_;
    changed_.notify_all();
    return true;
  }

  // An engine thread that ends by itself: it is joined later, here or at shutdown.
  void ending(pthread_t thread) {
    std::lock_guard lock(mutex_);
    std::erase_if(ending_, [](pthread_t t) { return pthread_tryjoin_np(t, nullptr) == 0; });
    ending_.push_back(thread);
    ended_locked();
  }

  void ended() {
    std::lock_guard lock(mutex_);
    ended_locked();
  }

  // Waits a little for engines at work (the promise jobs left after a run, at most), then ends the
  // idle ones and joins every engine thread.
  void shutdown() {
    std::vector<Engine*> idle;
    std::vector<pthread_t> ending;
    {
      std::unique_lock lock(mutex_);
      closed_ = true;
      if (!changed_.wait_for(lock, std::chrono::seconds(5), [&] { return busy_ == 0; })) return;
      idle.swap(idle_);
      ending.swap(ending_);
    }
    for (pthread_t thread : ending) pthread_join(thread, nullptr);
    for (Engine* engine : idle) {
      const pthread_t thread = engine->thread;
      {
        std::lock_guard lock(engine->mutex);
        engine->stop = true;
      }
      engine->job_cv.notify_one();
      pthread_join(thread, nullptr);
    }
  }

 private:
  void ended_locked() {
    --busy_;
    changed_.notify_all();
  }

  static constexpr std::size_t kKeptEngines = 4;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Engine*> idle_;
  std::vector<pthread_t> ending_;
  std::size_t busy_ = 0;
  bool closed_ = false;
};

struct PoolShutdown {
  EnginePool* pool;
  ~PoolShutdown() { pool->shutdown(); }
};

EnginePool& engines() {
  static auto* pool = new EnginePool;
  static PoolShutdown at_exit{pool};
  return *pool;
}

void* engine_main(void* arg) {
  auto* engine = static_cast<Engine*>(arg);
  t_engine = engine;
  engine->group = JSContextGroupCreate();
  for (;;) {
    Job* job = nullptr;
    {
      std::unique_lock lock(engine->mutex);
      engine->job_cv.wait(lock, [&] { return engine->job != nullptr || engine->stop; });
      if (!engine->job) break;  // stopped: joined by the pool
      job = std::exchange(engine->job, nullptr);
    }
    JSGlobalContextRef ctx = nullptr;
    Evaluation result = run_job(*engine, *job, ctx);
    // Back in the pool before the caller goes on, so that its next run finds this engine (a job it
    // hands over waits until the context below is released).
    const bool kept = engines().give_back(engine);
    deliver(*job, std::move(result));
    finish_run(*engine, ctx);
    if (engine->retire) {
      // The group ended a script by force: the next run gets a new one.
      close_engine(*engine);
      engine->group = JSContextGroupCreate();
      engine->rewriter = nullptr;
      engine->instrument = nullptr;
      engine->hit.reset();
      engine->retire = false;
    }
    if (!kept) {
      engines().ending(pthread_self());
      break;
    }
  }
  close_engine(*engine);
  delete engine;
  return nullptr;
}

// An idle engine, or a new one on a thread of its own with a known stack; null when no thread can
// be started.
Engine* acquire_engine() {
  if (Engine* idle = engines().take()) return idle;
  auto* engine = new Engine;
  engines().starting();
  pthread_attr_t attr;
  bool started = false;
  if (pthread_attr_init(&attr) == 0) {
    started = pthread_attr_setstacksize(&attr, kEngineStackBytes) == 0 &&
              pthread_create(&engine->thread, &attr, engine_main, engine) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!started) {
    engines().ended();
    delete engine;
    return nullptr;
  }
  return engine;
}

Evaluation evaluate(const std::string& script, const std::string& input, const std::string* body) {
  Job job;
  job.script = &script;
  job.input = &input;
  job.body = body;
  Engine* engine = acquire_engine();
  if (!engine) {
    // No thread to be had: an engine of its own on this thread, which the engine still bounds by
    // this thread's stack.
    Engine local;
    Engine* outer = std::exchange(t_engine, &local);
    local.group = JSContextGroupCreate();
    JSGlobalContextRef ctx = nullptr;
    job.result = run_job(local, job, ctx);
    finish_run(local, ctx);
    close_engine(local);
    t_engine = outer;
    return std::move(job.result);
  }
  {
    std::lock_guard lock(engine->mutex);
    engine->job = &job;
  }
  engine->job_cv.notify_one();
  std::unique_lock lock(job.mutex);
  job.done_cv.wait(lock, [&] { return job.done; });
  return std::move(job.result);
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

std::string assemble_source(std::string_view script) {
  std::string out = "var __input;\n";
  out += prelude_text();
  out += "\n";
  out += kUserHead;
  out += script;
  out += kUserTail;
  return out;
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
  // The document without the response body, which goes to the engine as a string of its own.
  ScriptInput shell;
  shell.kind = input.kind;
  shell.request_name = input.request_name;
  shell.variables = input.variables;
  shell.request = input.request;
  if (input.response) {
    shell.response = ScriptResponse{input.response->status, input.response->headers, {}, input.response->duration_ms};
  }
  auto document = input_json(shell);
  if (!document) return std::unexpected(document.error());
  const std::string* body = input.response ? &input.response->body : nullptr;
  if (body && !text::is_valid_utf8(*body)) {
    // The writer's own refusal, for the same message as any other text.
    auto refused = input_json(input);
    return std::unexpected(refused ? AppError::new_("internal_error", "cannot encode script input") : refused.error());
  }
  const Evaluation evaluation = evaluate(std::string(script), *document, body);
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
