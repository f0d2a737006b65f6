#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error.hpp"
#include "http/url.hpp"
#include "remote/manifest.hpp"
#include "remote/records.hpp"

// Building blocks of the S3 object client: Signature V4 query presigning, object keys, entity
// tags and the offline status of an S3 workspace.
namespace korvane::remote::s3 {

// Where requests go: the endpoint (ending with "/"), the URL style, the bucket and its region.
struct Bucket {
  http::url::Url base;
  bool path_style = false;
  std::string name;
  std::string region;
};

// Refuses a scheme other than http(s), a URL without a host, or a virtual-host name that does not parse.
std::expected<Bucket, std::string> make_bucket(const http::url::Url& base, bool path_style, std::string name,
                                               std::string region);

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Presigned {
  std::string url;
  Headers headers;  // the signed headers besides host, to be sent with the request
};

// A presigned URL (AWS4-HMAC-SHA256, UNSIGNED-PAYLOAD) valid `expires` seconds from `unix_time`.
// `headers` (lower-case names) are signed and must be sent.
Presigned presign(const Bucket& bucket, std::string_view method, std::string_view key, std::string_view access_key_id,
                  std::string_view secret, std::int64_t unix_time, std::uint32_t expires, Headers headers = {});

// The object key of a synced path under the prefix.
std::string key(std::string_view prefix, std::string_view path);
// The first "etag" header, exactly as received; absent when missing or not visible ASCII.
std::optional<std::string> etag(const Headers& headers);
manifest::HashMap hashes_of(const manifest::FileMap& files);
// The sync status from the state file and the local files, without contacting the remote.
std::expected<SyncStatus, AppError> status(const std::filesystem::path& root);

// A conflict's path to the resolution the user chose for it.
using Decisions = std::unordered_map<std::string, Resolution>;
bool keep_mine(const Conflict& conflict, const Decisions& decisions);
bool keep_theirs(const Conflict& conflict, const Decisions& decisions);
// Kept mine and not in `skip` (the excluded paths when pushing).
bool push_mine(const Conflict& conflict, const Decisions& decisions, const std::set<std::string>& skip);

}  // namespace korvane::remote::s3

#include <memory>

#include "http/engine.hpp"
#include "vars/secrets.hpp"

namespace korvane::remote::s3 {

// One workspace's connection to its bucket, owned by the operation that built it.
class Client {
 public:
  static std::expected<Client, AppError> from_config(const RemoteConfig& config,
                                                     const vars::secrets::SecretStore& secrets);
  Client(Client&&) = default;
  Client& operator=(Client&&) = default;
  ~Client();

  std::string key(std::string_view path) const { return s3::key(prefix_, path); }

  struct Object {
    std::string bytes;
    std::optional<std::string> etag;
  };
  enum class Precondition { None, Absent, Matches };

  // None: the object does not exist.
  std::expected<std::optional<Object>, AppError> get(std::string_view path) const;
  std::expected<std::optional<std::string>, AppError> put(std::string_view path, std::string_view bytes,
                                                          Precondition precondition,
                                                          const std::string& etag = {}) const;
  std::expected<bool, AppError> exists(std::string_view path) const;
  std::expected<void, AppError> remove(std::string_view path) const;
  // The remote manifest and its entity tag; an empty manifest without a tag when there is none.
  std::expected<std::pair<manifest::Manifest, std::optional<std::string>>, AppError> manifest() const;

 private:
  Client() = default;
  // Presigns and sends one request; transport failures and the statuses every caller treats
  // alike become errors, so what comes back is 2xx or 404.
  std::expected<protocol::HttpResponse, AppError> send(std::string_view method, std::string_view object_key,
                                                       Headers signed_headers, std::optional<std::string> body) const;
  static std::expected<protocol::HttpResponse, AppError> reject_write_404(protocol::HttpResponse response);
  Bucket bucket_;
  std::string access_key_id_;
  std::unique_ptr<std::string> secret_;  // wiped when the client is dropped
  std::optional<http::HttpClient> http_;
  std::string prefix_;
};

}  // namespace korvane::remote::s3

namespace korvane::remote::s3 {

// Reads the manifest and plans base (the state file's files), local and remote; saves the state
// file's lastCheck and counts.
std::expected<Preview, AppError> preview(const std::filesystem::path& root, const RemoteConfig& config,
                                         const vars::secrets::SecretStore& secrets);
// Carries out a reviewed preview: downloads, conditional uploads and deletes, then the manifest
// written on condition that nobody else wrote it since it was read.
std::expected<SyncReport, AppError> apply(const std::filesystem::path& root, const vars::secrets::SecretStore& secrets,
                                          const RemoteConfig& config, const Preview& preview,
                                          const ApplyRequest& request);

}  // namespace korvane::remote::s3
