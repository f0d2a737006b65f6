#include <gtest/gtest.h>

#include <mutex>

#include "remote/s3.hpp"
#include "support/http_server.hpp"

namespace korvane::remote::s3 {
namespace {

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
  };
  const Case cases[] = {
      {401, "sync_auth", "S3 rejected the credentials"},
      {403, "sync_auth", "S3 rejected the credentials"},
      {412, "sync_stale", "the remote changed since the review; review again"},
      {500, "sync_error", "S3 returned 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    set(c.status, "<Error/>");
    auto got = client->put("a/b.yaml", "x", Client::Precondition::Matches, "\"e1\"");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, c.code);
    EXPECT_EQ(got.error().message, c.message);
  }
  set(404, "<Code>NoSuchBucket</Code>");
  EXPECT_EQ(client->get("a/b.yaml").error().code, "sync_not_configured");
  EXPECT_EQ(client->put("a/b.yaml", "x", Client::Precondition::None).error().message,
            "S3 returned 404 for a write; check the bucket name");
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
  EXPECT_EQ(client->get("a/b.yaml").error().code, "sync_offline");
}

}  // namespace
}  // namespace korvane::remote::s3
