#pragma once
// The mock server's snapshot of a collection: its routes, rules, variables and upstreams, built
// from the collection on disk with the unsaved recordings merged in.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "mock/route.hpp"
#include "model/collection.hpp"
#include "vars/scope.hpp"
#include "vars/secrets.hpp"

namespace korvane::mock {

// How the server answers: only from examples, examples with forwarding as fallback, or always
// forwarding.
enum class MockMode { Mock, Hybrid, Passthrough };
std::optional<MockMode> parse_mode(std::string_view text);
std::string_view mode_name(MockMode mode);

// Relative request paths compared component by component ("a//b.yaml" is "a/b.yaml").
struct PathLess {
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const;
};

// The unsaved recording state of one request file.
struct RecordingDraft {
  std::filesystem::path path;
  model::Request request;  // with the recorded examples merged in
  // The examples on disk when the first draft for the path was made; none for a new request.
  std::optional<std::vector<model::Example>> saved_examples;
  std::uint64_t revision = 0;
};
using Drafts = std::map<std::filesystem::path, RecordingDraft, PathLess>;

}  // namespace korvane::mock

namespace korvane::mock::server {

// The immutable snapshot a running server answers from.
struct Config {
  std::optional<model::Variables> environment_variables;
  model::MockRules rules;
  route::RouteList routes;
  std::optional<std::string> default_upstream;
  model::Variables collection_variables;
  std::map<std::filesystem::path, std::string, PathLess> request_upstreams;

  // Environment first, then collection; no runtime or global variables.
  vars::scope::VarScopes scopes() const;
  // The upstream a request file forwards to: its own, else the default.
  std::optional<std::string> upstream_for(const std::filesystem::path* file) const;
};

// Builds the snapshot of a loaded collection for `mode` on `port`; secrets are read from `secrets`.
std::expected<Config, AppError> collection_config(model::Collection collection,
                                                  const std::optional<std::string>& environment, MockMode mode,
                                                  std::uint16_t port, const vars::secrets::SecretStore& secrets);
std::expected<Config, AppError> collection_config(model::Collection collection,
                                                  const std::optional<std::string>& environment, MockMode mode,
                                                  std::uint16_t port);
// Loads the collection at `root` and builds its snapshot.
std::expected<Config, AppError> load_config(const std::filesystem::path& root,
                                            const std::optional<std::string>& environment, MockMode mode,
                                            std::uint16_t port, const vars::secrets::SecretStore& secrets);
std::expected<Config, AppError> load_config(const std::filesystem::path& root,
                                            const std::optional<std::string>& environment, MockMode mode,
                                            std::uint16_t port);

// An upstream text: variables resolved, an absolute http(s) URL with a host that is not this
// server itself, normalised, without query, fragment or trailing "/".
std::expected<std::string, AppError> resolve_upstream(std::string_view text, const vars::scope::VarScopes& scopes,
                                                      std::uint16_t port, const vars::secrets::SecretStore& secrets);

// A request file path as text: invalid UTF-8 replaced, "\" turned into "/".
std::string file_string(const std::filesystem::path& path);

// Merges unsaved recordings into a loaded collection: a draft's examples replace those of its
// file; a draft of a request that exists only as a draft is appended; a draft whose file was
// deleted since is left out.
void apply_recordings(model::Collection& collection, const Drafts& drafts);

}  // namespace korvane::mock::server
