#pragma once
// The mock server's snapshot of a collection and the pure steps of answering one request:
// which example, rendered how; the Host rule; error replies; the response as sent.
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
#include "mock/capture.hpp"
#include "mock/fake.hpp"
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

// ---- answering ----

// The request as the handler sees it: the method as received, the raw target, and the header
// map (lower-case names, see capture::header_map).
struct RequestHead {
  std::string method;
  std::string target;
  HeaderPairs headers;

  // The target's path without query; "/" when empty.
  std::string_view path() const;
  // The text after the first "?", none without one.
  std::optional<std::string_view> query() const;
};

// The answer in the making.
struct Reply {
  HeaderPairs headers;
  // A forwarded reply's header names as the upstream spelled them, one per pair of `headers`;
  // empty for replies made here.
  std::vector<std::string> received_names;
  std::string body;
  std::optional<std::string> route;
  std::optional<std::string> request_path;
  std::optional<std::string> upstream_url;
  std::uint16_t status = 200;
  Source source = Source::Mock;
};

// One "content-type: application/json" header and the compact body {"code":…,"message":…}.
Reply error_reply(std::uint16_t status, std::string_view code, std::string_view message, Source source);

// The Host rule: none, localhost, a name under localhost, or an IP address.
bool host_allowed(const HeaderPairs& headers);

// Query parameters as a form would send them: "+" is a space, escapes decoded, last value wins.
std::map<std::string, std::string> decode_query(std::string_view query);

// Chooses an example of `route` by its conditions and renders it.
Reply serve_example(const Config& config, const RequestHead& request, const route::Route& route,
                    const route::PathParams& params, const vars::secrets::SecretStore& secrets,
                    fake::Random& random);

// The response as it goes on the wire; a reply that cannot be sent (status outside 100 to 999,
// an invalid header) becomes 500 {"code":"mock_error","message":"cannot build response"}.
struct WireResponse {
  std::uint16_t status = 500;
  HeaderPairs headers;
  std::string body;
};
WireResponse build_response(const Reply& reply);

// Milliseconds since 1970-01-01 UTC; 0 for a clock set before that.
std::uint64_t now_unix_ms();

}  // namespace korvane::mock::server
