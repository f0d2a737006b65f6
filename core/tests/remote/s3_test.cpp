#include <gtest/gtest.h>

#include "remote/s3.hpp"
#include "support/temp_tree.hpp"

namespace korvane::remote::s3 {
namespace {

Bucket bucket(const char* endpoint, bool path_style, const char* name) {
  auto url = http::url::parse(endpoint);
  EXPECT_TRUE(url);
  auto b = make_bucket(*url, path_style, name, "us-east-1");
  EXPECT_TRUE(b) << b.error();
  return *b;
}

// AWS's published example of a presigned GET (Signature V4, query parameters).
TEST(S3Presign, MatchesAwsPublishedExample) {
  const auto b = bucket("https://s3.amazonaws.com/", false, "examplebucket");
  auto got = presign(b, "GET", "test.txt", "AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                     1369353600, 86400);
  EXPECT_EQ(got.url,
            "https://examplebucket.s3.amazonaws.com/test.txt?X-Amz-Algorithm=AWS4-HMAC-SHA256"
            "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"
            "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host"
            "&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
  EXPECT_TRUE(got.headers.empty());
}

TEST(S3Presign, PathStyleSignsPreconditionsAndEncodesKeys) {
  const auto b = bucket("http://127.0.0.1:9000", true, "team");
  auto got = presign(b, "PUT", "p/a b/*.yaml", "AK", "SK", 1369353600, 300, {{"if-none-match", "*"}});
  EXPECT_TRUE(got.url.starts_with("http://127.0.0.1:9000/team/p/a%20b/%2A.yaml?")) << got.url;
  EXPECT_NE(got.url.find("X-Amz-SignedHeaders=host%3Bif-none-match"), std::string::npos) << got.url;
  EXPECT_EQ(got.headers, (Headers{{"if-none-match", "*"}}));
  auto url = http::url::parse("ftp://h/");
  EXPECT_FALSE(make_bucket(*url, true, "b", "r"));
}

TEST(S3Blocks, KeysEtagsAndOfflineStatus) {
  EXPECT_EQ(key("/team/api/", "a/b.yaml"), "team/api/a/b.yaml");
  EXPECT_EQ(key("///", ".korvane-manifest.json"), ".korvane-manifest.json");
  EXPECT_EQ(etag({{"ETag", "W/\"abc\""}}), "W/\"abc\"");
  EXPECT_FALSE(etag({{"etag", "\x01"}}));
  EXPECT_FALSE(etag({}));

  korvane::testing::TempTree t;
  t.write("a/collection.yaml", "c");
  t.write("a/r.yaml", "r");
  auto fresh = s3::status(t.root());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->pending_local, 2u);
  EXPECT_FALSE(fresh->last_sync);
  manifest::LocalState s;
  s.files["a/collection.yaml"] = {manifest::sha256_hex("c"), 1, std::nullopt, std::nullopt};
  s.files["a/gone.yaml"] = {"x", 1, std::nullopt, std::nullopt};
  s.synced_at = "2025-01-01T00:00:00Z";
  ASSERT_TRUE(s.save(t.root()));
  auto later = s3::status(t.root());
  EXPECT_EQ(later->pending_local, 2u);  // r.yaml new, gone.yaml deleted
  EXPECT_EQ(later->last_sync, "2025-01-01T00:00:00Z");
}

}  // namespace
}  // namespace korvane::remote::s3
