/*
 * Runs the script phases around one HTTP send. `prepare` copies the caller's variables into a
 * `Scopes` value and runs the collection pre-request script, then the request one, against a
 * working clone of the request. It folds each script's variable changes and request edits back in,
 * then resolves the request. `finish` runs the non-blank post-response scripts against the sent
 * request and the response. One `SecretCache` is shared by both phases: keychain secrets are read
 * from the store only in `prepare`. Reports accumulate in run order, and a pre-request failure
 * returns everything reported so far.
 */
#include "script/flow.hpp"

#include <limits>

#include "model/form_pairs.hpp"
#include "text/decode.hpp"
#include "text/json.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace korvane::script::flow {
namespace {

using vars::secrets::SecretStore;

// A source that is only white space is skipped rather than run, so it never costs a secret lookup
// or a runner call.
bool blank(std::string_view source) { return text::trim_white_space(source).empty(); }

// Joins the pairs as name=value lines, written as they stand, with no trailing newline:
// {("a","1"),("b","2")} gives "a=1\na=2" with the second name b, that is "a=1\nb=2", and no pairs
// give "".
std::string pairs_text(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += '\n';
    out += pairs[i].first;
    out += '=';
    out += pairs[i].second;
  }
  return out;
}

// The view of one scope: plain values copied, keychain values only when the script names them.
std::expected<TextMap, AppError> scope_text(const model::Variables& scope, std::string_view source,
                                            SecretCache& cache, const SecretStore& store) {
  TextMap out;
  // Plain values are always copied; the remaining variables are taken as keychain-backed and
  // handled below.
  for (const auto& [name, value] : scope) {
    if (const auto* plain = std::get_if<model::VariableValue::Plain>(&value.form)) {
      out[name] = plain->text;
      continue;
    }
    const auto& key = std::get<model::VariableValue::Secret>(value.form).keychain;
    // A plain substring test, so a name that appears in a comment, a string or a longer identifier
    // also pulls the secret in; e.g. a variable "token" is included when the source only says
    // "tokens".
    if (source.find(name) == std::string_view::npos) continue;
    // The cache is keyed by keychain key, not by variable name, so two variables backed by the
    // same key cost one store read.
    if (auto cached = cache.find(key); cached != cache.end()) {
      out[name] = cached->second;
      continue;
    }
    auto stored = vars::secrets::referenced_secret(store, key);
    // A store error fails the whole view, not just this variable.
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) continue;  // a missing secret just stays out of the script's view
    // Only found secrets are cached; a missing one is asked for again on the next call.
    cache[key] = **stored;
    out[name] = **stored;
  }
  return out;
}

// The decode callback that turns one parsed JSON node into a model value through the reader.
model::Value json_value(text::Reader& r, const text::Node& node) { return r.value(node); }

// A body text a script wrote, as the body it becomes.
std::optional<model::Value> body_from_script(const std::string& text, model::BodyMode mode) {
  // An empty text means no body at all, not an empty string body.
  if (text.empty()) return std::nullopt;
  if (mode == model::BodyMode::Auto || mode == model::BodyMode::Graphql) {
    // One complete JSON document becomes structure (members ordered by name); anything else stays text.
    auto root = text::parse_json(text);
    if (root) {
      auto value = text::decode<model::Value>(text::Source::Json, **root, json_value);
      // A text that parses as JSON but does not decode also falls through and stays text.
      if (value) return std::move(*value);
    }
  }
  return model::Value::of_string(text);
}

// Snapshot of the working request in the shape a script sees; the body goes through body_text, so
// a form-data body reaches the script as no text.
ScriptRequest script_request(const model::Request& working) {
  ScriptRequest out;
  out.url = working.url;
  out.method = std::string(model::request::method_name(working.method));
  out.headers = working.headers;
  out.body = body_text(working.body, working.body_mode);
  out.body_mode = std::string(model::request::body_mode_name(working.body_mode));
  return out;
}

// Concatenates in order, so the report lists each script's entries after those of the scripts run
// before it.
void append(Report& report, const Output& output) {
  report.changes.insert(report.changes.end(), output.changes.begin(), output.changes.end());
  report.log.insert(report.log.end(), output.log.begin(), output.log.end());
  report.tests.insert(report.tests.end(), output.tests.begin(), output.tests.end());
}

// Wraps the error and the report so far into the heap-allocated failure type that `prepare`
// returns.
std::unexpected<std::unique_ptr<ScriptFailure>> failure(AppError error, Report report) {
  return std::unexpected(std::make_unique<ScriptFailure>(ScriptFailure{std::move(error), std::move(report)}));
}

}  // namespace

// A change aimed at the environment when none is selected lands in the runtime scope instead.
void Scopes::apply(const VariableChange& change) {
  model::Variables* target = &runtime;
  switch (change.scope) {
    case Scope::runtime: target = &runtime; break;
    case Scope::environment: target = environment ? &*environment : &runtime; break;
    case Scope::collection: target = &collection; break;
    case Scope::globals: target = &globals; break;
  }
  // The stored value is always plain, so setting a keychain-backed variable replaces it with plain
  // text in these scopes; erasing a name that is absent does nothing.
  if (change.value) {
    (*target)[change.name] = model::VariableValue::plain(*change.value);
  } else {
    target->erase(change.name);
  }
}

// Builds the four scope views in a fixed order with one shared cache and stops at the first store
// error.
std::expected<Variables, AppError> Scopes::as_text(std::string_view source, SecretCache& cache,
                                                   const SecretStore& store) const {
  // With no environment selected the script gets an empty environment map rather than none.
  static const model::Variables kNone;
  Variables out;
  auto runtime_text = scope_text(runtime, source, cache, store);
  if (!runtime_text) return std::unexpected(runtime_text.error());
  auto environment_text = scope_text(environment ? *environment : kNone, source, cache, store);
  if (!environment_text) return std::unexpected(environment_text.error());
  auto collection_text = scope_text(collection, source, cache, store);
  if (!collection_text) return std::unexpected(collection_text.error());
  auto globals_text = scope_text(globals, source, cache, store);
  if (!globals_text) return std::unexpected(globals_text.error());
  out.runtime = std::move(*runtime_text);
  out.environment = std::move(*environment_text);
  out.collection = std::move(*collection_text);
  out.globals = std::move(*globals_text);
  return out;
}

nlohmann::ordered_json Report::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["changes"] = nlohmann::ordered_json::array();
  for (const auto& c : changes) out["changes"].push_back(script::to_json(c));
  out["log"] = nlohmann::ordered_json::array();
  for (const auto& l : log) out["log"].push_back(script::to_json(l));
  out["tests"] = nlohmann::ordered_json::array();
  for (const auto& t : tests) out["tests"].push_back(script::to_json(t));
  return out;
}

std::optional<std::string> body_text(const std::optional<model::Value>& body, model::BodyMode mode) {
  if (!body) return std::nullopt;
  if (mode == model::BodyMode::Formdata) return std::nullopt;
  if (mode == model::BodyMode::Urlencoded) return pairs_text(model::request::urlencoded_pairs(body));
  if (body->kind == model::Value::Kind::String) return body->text;
  try {
    return text::json_compact(text::to_json(*body));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Runtime inputs are plain text and become plain variables; the environment is copied only when
// one is selected.
std::expected<Prepared, std::unique_ptr<ScriptFailure>> prepare(const model::Request& request, const FlowInputs& inputs,
                                                                const SecretStore& secrets) {
  Scopes scopes;
  for (const auto& [name, value] : inputs.runtime) scopes.runtime[name] = model::VariableValue::plain(value);
  if (inputs.environment) scopes.environment = *inputs.environment;
  scopes.collection = inputs.collection_variables;
  scopes.globals = inputs.globals;

  // Scripts edit only `working`; `request` is read afterwards only for its script sources.
  model::Request working = request.clone();
  Report report;
  SecretCache cache;

  // Collection before request, so the request script sees the collection script's variable changes
  // and request edits.
  const std::pair<std::string_view, const std::string*> pre[] = {
      {kCollectionPreRequest, &inputs.collection_script.pre_request},
      {kRequestPreRequest, &request.script.pre_request}};
  const std::pair<std::string_view, const std::string*> post[] = {
      {kCollectionPostResponse, &inputs.collection_script.post_response},
      {kRequestPostResponse, &request.script.post_response}};

  for (const auto& [label, source] : pre) {
    if (blank(*source)) continue;
    // Rebuilt for every script so it reflects the changes applied by the scripts run before it.
    auto variables = scopes.as_text(*source, cache, secrets);
    if (!variables) return failure(variables.error(), std::move(report));
    ScriptInput input;
    input.kind = Kind::pre;
    input.request_name = working.name;
    input.variables = std::move(*variables);
    input.request = script_request(working);
    // The body text before the script ran, compared below to tell whether the script touched the
    // body.
    const std::optional<std::string> given = input.request.body;

    RunResult run = run_with_log(label, *source, input);
    // The failing script's log lines are kept, but its variable changes and tests are dropped.
    if (!run.result) {
      report.log.insert(report.log.end(), run.log.begin(), run.log.end());
      return failure(run.result.error(), std::move(report));
    }
    const Output& output = *run.result;
    for (const auto& change : output.changes) scopes.apply(change);
    append(report, output);
    working.url = output.request.url;
    auto method = model::request::parse_method(output.request.method);
    if (!method) {
      return failure(script_error(label, "unknown method '" + output.request.method + "'"), std::move(report));
    }
    working.method = *method;
    working.headers = output.request.headers;
    // The body rule: an unchanged text keeps the body's structured form; the body mode never changes.
    const auto& returned = output.request.body;
    // Null back with a body given removes the body; a text equal to the given one keeps the
    // existing value, so a JSON body keeps its structure; a different or new text is rebuilt
    // through body_from_script in the unchanged body mode.
    if (!returned) {
      if (given) working.body.reset();
    } else if (!given || *returned != *given) {
      working.body = body_from_script(*returned, working.body_mode);
    }
  }

  // Post-response scripts may only see secrets fetched now, before the send.
  for (const auto& [label, source] : post) {
    (void)label;
    // Run only to fill the cache with the secrets that post-response scripts name; the view is
    // discarded, but a store error still fails the send here. The sources are not checked for
    // blanks here.
    auto variables = scopes.as_text(*source, cache, secrets);
    if (!variables) return failure(variables.error(), std::move(report));
  }

  // Pointers into `scopes`, which is moved into `prepared` below, so resolution has to finish
  // before that move.
  const vars::scope::VarScopes view{&scopes.runtime, scopes.environment ? &*scopes.environment : nullptr,
                                    &scopes.collection, &scopes.globals};
  auto resolved = model::resolve::resolve_request(working, view, secrets);
  if (!resolved) return failure(resolved.error(), std::move(report));

  // `post_scripts` starts empty and is filled next.
  Prepared prepared{std::move(*resolved), working.name, std::move(scopes), {}, std::move(report), std::move(cache)};
  for (const auto& [label, source] : post) {
    // Only non-blank sources are kept, so `finish` can skip the whole phase when the list is
    // empty.
    if (!blank(*source)) prepared.post_scripts.emplace_back(std::string(label), *source);
  }
  return prepared;
}

// With no post-response scripts, or a response that carries an error, the report from `prepare`
// comes back unchanged.
Report finish(Prepared prepared, const protocol::HttpResponse& response) {
  Report report = std::move(prepared.report);
  if (prepared.post_scripts.empty() || response.error) return report;

  ScriptResponse script_response;
  script_response.status = response.status;
  script_response.headers = response.headers;
  script_response.body = text::lossy_utf8(response.body);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(response.duration).count();
  // A negative duration is clamped to 0 before the unsigned cast.
  script_response.duration_ms = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);

  const model::ResolvedRequest& sent = prepared.request;
  ScriptRequest script_req;
  script_req.url = sent.url;
  script_req.method = std::string(model::request::method_name(sent.method));
  script_req.headers = sent.headers;
  script_req.body_mode = std::string(model::request::body_mode_name(sent.body_mode));
  // Url-encoded bodies are rebuilt from the resolved form parts, so scripts see the values that
  // were sent; a part q with value x gives "q=x".
  if (sent.body_mode == model::BodyMode::Urlencoded) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& part : sent.form_data) pairs.emplace_back(part.name, part.value);
    script_req.body = pairs_text(pairs);
  } else {
    script_req.body = body_text(sent.body, sent.body_mode);
  }

  // The real store is not passed on here, so a cache miss cannot reach the keychain after the
  // send.
  const vars::secrets::NoSecrets none;
  for (const auto& [label, source] : prepared.post_scripts) {
    auto variables = prepared.scopes.as_text(source, prepared.secrets, none);
    // A view that cannot be built becomes an error line and the script is skipped, which keeps
    // `finish` from failing.
    if (!variables) {
      report.log.push_back(LogLine{"error", variables.error().message});
      continue;
    }
    ScriptInput input;
    input.kind = Kind::post;
    input.request_name = prepared.name;
    input.variables = std::move(*variables);
    input.request = script_req;
    input.response = script_response;
    RunResult run = run_with_log(label, source, input);
    // A failing script adds its log lines and an error line, loses its changes and tests, and the
    // scripts after it still run.
    if (!run.result) {
      report.log.insert(report.log.end(), run.log.begin(), run.log.end());
      report.log.push_back(LogLine{"error", run.result.error().message});
      continue;
    }
    // Applied at once, so the request post-response script sees the collection script's changes.
    for (const auto& change : run.result->changes) prepared.scopes.apply(change);
    append(report, *run.result);
  }
  return report;
}

}  // namespace korvane::script::flow
