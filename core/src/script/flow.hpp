#pragma once
// The two script phases of a send: `prepare` (collection then request pre-request scripts, then
// resolution) and `finish` (post-response scripts and tests).
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "model/environment.hpp"
#include "model/request.hpp"
#include "model/resolve.hpp"
#include "protocol.hpp"
#include "script/runner.hpp"
#include "vars/secrets.hpp"

namespace korvane::script::flow {

inline constexpr std::string_view kCollectionPreRequest = "collection pre-request";
inline constexpr std::string_view kRequestPreRequest = "request pre-request";
inline constexpr std::string_view kCollectionPostResponse = "collection post-response";
inline constexpr std::string_view kRequestPostResponse = "request post-response";

// What the send pipeline hands to `prepare` besides the request; all borrowed.
struct FlowInputs {
  const model::Script& collection_script;
  const model::Variables& collection_variables;
  const model::Variables& globals;
  const TextMap& runtime;
  const model::Variables* environment = nullptr;  // null when no environment is selected
};

// Keychain key to secret text, read at most once per send.
using SecretCache = std::map<std::string, std::string>;

// The variable scopes that the scripts of one send read and change.
struct Scopes {
  model::Variables runtime;
  std::optional<model::Variables> environment;
  model::Variables collection;
  model::Variables globals;

  void apply(const VariableChange& change);
  // The plain-text view a script gets. A keychain-backed variable is included only when the script's
  // source names it; its secret comes from the cache or, once, from the store.
  std::expected<Variables, AppError> as_text(std::string_view source, SecretCache& cache,
                                             const vars::secrets::SecretStore& store) const;
};

// Everything the scripts of one send reported.
struct Report {
  std::vector<VariableChange> changes;
  std::vector<LogLine> log;
  std::vector<TestResult> tests;

  // {"changes":[…],"log":[…],"tests":[…]}
  nlohmann::ordered_json to_json() const;
  bool operator==(const Report&) const = default;
};

struct ScriptFailure {
  AppError error;
  Report report;  // everything reported before the failure, with the failing script's lines
};

// What `prepare` hands to `finish`.
struct Prepared {
  model::ResolvedRequest request;
  std::string name;
  Scopes scopes;
  std::vector<std::pair<std::string, std::string>> post_scripts;  // (label, source), none blank
  Report report;
  SecretCache secrets;
};

std::expected<Prepared, std::unique_ptr<ScriptFailure>> prepare(const model::Request& request, const FlowInputs& inputs,
                                                                const vars::secrets::SecretStore& secrets);

// Runs the post-response scripts unless the send failed; never fails.
Report finish(Prepared prepared, const protocol::HttpResponse& response);

// The body as scripts see it.
std::optional<std::string> body_text(const std::optional<model::Value>& body, model::BodyMode mode);


}  // namespace korvane::script::flow
