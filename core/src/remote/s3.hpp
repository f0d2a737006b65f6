#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

}  // namespace korvane::remote::s3
