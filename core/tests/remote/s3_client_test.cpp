#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "remote/s3.hpp"
#include "support/http_server.hpp"
#include "support/outcome.hpp"

namespace korvane::remote::s3 {
namespace {

using korvane::testing::failure;

using korvane::testing::HttpServer;
using korvane::testing::ReceivedRequest;

RemoteConfig config(const std::string& endpoint, bool path_style = true) {
  S3Remote r;
  r.endpoint = endpoint;
  r.region = "us-east-1";
  r.bucket = "team";
  r.prefix = "/ws/";
  r.access_key_id = "AK";
  r.secret_ref = "korvane/sync/team/AK";
  r.path_style = path_style;
  return r;
}

std::unique_ptr<vars::secrets::MemorySecrets> secret(const char* value = "SK") {
  return vars::secrets::MemorySecrets::with({{"korvane/sync/team/AK", value}});
}

TEST(S3Client, FromConfigReportsInOrder) {
  auto empty = vars::secrets::MemorySecrets::with({});
  EXPECT_EQ(Client::from_config(GitRemote{}, *empty).error().message, "not an S3 workspace");
  EXPECT_EQ(Client::from_config(config(""), *empty).error().code, "sync_auth");
  EXPECT_EQ(Client::from_config(config(""), *secret("")).error().code, "sync_auth");
  EXPECT_EQ(Client::from_config(config(""), *secret()).error().message, "invalid S3 endpoint");
  EXPECT_EQ(Client::from_config(config("example.com"), *secret()).error().message, "invalid S3 endpoint");
  EXPECT_EQ(Client::from_config(config("ftp://h"), *secret()).error().message, "invalid S3 bucket configuration");
  auto ok = Client::from_config(config("http://127.0.0.1:1/"), *secret());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->key(".korvane-manifest.json"), "ws/.korvane-manifest.json");
}

TEST(S3Client, MapsStatusesOfAFakeServer) {
  std::mutex m;
  int status = 200;
  std::string body;
  korvane::testing::HeaderList headers;
  HttpServer server([&](const ReceivedRequest&) {
    std::lock_guard lock(m);
    return korvane::testing::Reply{.status = status, .headers = headers, .body = body};
  });
  auto client = Client::from_config(config(server.url("/")), *secret());
  ASSERT_TRUE(client);
  auto set = [&](int s, std::string b, korvane::testing::HeaderList h = {}) {
    std::lock_guard lock(m);
    status = s;
    body = std::move(b);
    headers = std::move(h);
  };
  struct Case {
    int status;
    const char* code;
    const char* message;
    std::optional<std::string> detail;
  };
  const Case cases[] = {
      {401, "sync_auth", "S3 rejected the credentials", std::nullopt},
      {403, "sync_auth", "S3 rejected the credentials", std::nullopt},
      {412, "sync_stale", "the remote changed since the review; review again", std::nullopt},
      {500, "sync_error", "S3 returned 500 Internal Server Error", "<Error/>"},
      {503, "sync_error", "S3 returned 503 Service Unavailable", "<Error/>"},
      {599, "sync_error", "S3 returned 599 <unknown status code>", "<Error/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    set(c.status, "<Error/>");
    const std::pair<const char*, std::optional<AppError>> outcomes[] = {
        {"PUT", failure(client->put("a/b.yaml", "x", Client::Precondition::Matches, "\"e1\""))},
        {"GET", failure(client->get("a/b.yaml"))},
        {"HEAD", failure(client->exists("a/b.yaml"))},
        {"DELETE", failure(client->remove("a/b.yaml"))},
    };
    for (const auto& [method, got] : outcomes) {
      SCOPED_TRACE(method);
      ASSERT_TRUE(got);
      EXPECT_EQ(got->code, c.code);
      EXPECT_EQ(got->message, c.message);
      // The answer to a HEAD has no body to show.
      EXPECT_EQ(got->detail, c.detail && std::string_view(method) == "HEAD" ? std::optional<std::string>("") : c.detail);
    }
  }
  set(404, "<Code>NoSuchBucket</Code>");
  auto no_bucket = client->get("a/b.yaml");
  EXPECT_EQ(no_bucket.error().code, "sync_not_configured");
  EXPECT_EQ(no_bucket.error().message, "S3 bucket not found; check endpoint, bucket and region");
  EXPECT_EQ(no_bucket.error().detail, "<Code>NoSuchBucket</Code>");
  // A 404 to a write is an error, to a HEAD an absent object.
  for (const auto& got : std::vector<std::optional<AppError>>{
           failure(client->put("a/b.yaml", "x", Client::Precondition::None)),
           failure(client->remove("a/b.yaml"))}) {
    ASSERT_TRUE(got);
    EXPECT_EQ(got->code, "sync_error");
    EXPECT_EQ(got->message, "S3 returned 404 for a write; check the bucket name");
    EXPECT_EQ(got->detail, "<Code>NoSuchBucket</Code>");
  }
  EXPECT_EQ(client->exists("a/b.yaml"), false);
  set(204, "");
  EXPECT_TRUE(client->remove("a/missing.yaml"));  // deleting what is not there is fine
  EXPECT_EQ(client->exists("a/b.yaml"), true);
  set(404, "<Code>NoSuchKey</Code>");
  auto none = client->manifest();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->second);
  EXPECT_EQ(none->first.version, 1);
  set(200, "{\"version\":1,\"files\":{}}");  // no ETag header
  auto tagless = client->get(".korvane-manifest.json");
  ASSERT_TRUE(tagless && *tagless);
  EXPECT_FALSE((*tagless)->etag);
  set(200, "not json", {{"ETag", "\"m1\""}});
  EXPECT_EQ(client->manifest().error().message, "invalid remote manifest");
  const auto sent = server.requests().back();
  EXPECT_EQ(sent.target.substr(0, 34), "/team/ws/.korvane-manifest.json?X-");
  auto precondition = server.requests();
  bool saw_if_match = false;
  for (const auto& r : precondition) saw_if_match |= r.header("if-match") == "\"e1\"";
  EXPECT_TRUE(saw_if_match);
}

TEST(S3Client, UnreachableEndpointIsOffline) {
  auto client = Client::from_config(config("http://127.0.0.1:1/"), *secret());
  ASSERT_TRUE(client);
  auto got = client->get("a/b.yaml");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "sync_offline");
  EXPECT_EQ(got.error().message, "cannot reach the S3 endpoint");
  ASSERT_TRUE(got.error().detail);
  EXPECT_FALSE(got.error().detail->empty());
  EXPECT_EQ(got.error().detail->find("X-Amz"), std::string::npos);  // the signed URL stays out of it
}

TEST(S3Client, CutOffBodyCannotBeRead) {
  HttpServer server([](const ReceivedRequest&) {
    return korvane::testing::Reply{.raw = "HTTP/1.1 200 OK\r\nETag: \"e1\"\r\nContent-Length: 100\r\n\r\nabc",
                                   .close = true};
  });
  auto client = Client::from_config(config(server.url("/")), *secret());
  ASSERT_TRUE(client);
  auto got = client->get("a/b.yaml");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "sync_error");
  EXPECT_EQ(got.error().message, "cannot read S3 object");
  EXPECT_TRUE(got.error().detail);
}

}  // namespace
}  // namespace korvane::remote::s3
