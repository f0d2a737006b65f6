/*
 * Checks download_text against a local test server: a successful fetch returns the body as text
 * and follows redirects, while each failure returns an error record whose code, message and
 * optional detail the cases spell out.
 */
#include <gtest/gtest.h>

#include "http/download.hpp"
#include "support/http_server.hpp"

namespace korvane::http {
namespace {

using testing::HttpServer;
using testing::ReceivedRequest;
using testing::Reply;

TEST(DownloadText, FetchesTheDocumentAsText) {
  HttpServer server([](const ReceivedRequest& r) {
    if (r.target == "/moved") return Reply{.status = 301, .headers = {{"Location", "/doc"}}};
    // The first check below shows this body's trailing byte coming back as a different three-byte
    // sequence, whatever charset the Content-Type names.
    if (r.target == "/doc") return Reply{.headers = {{"Content-Type", "text/yaml; charset=latin1"}}, .body = "caf\xE9"};
    if (r.target == "/bom") return Reply{.body = "\xEF\xBB\xBFopenapi: 3.0.0"};
    if (r.target == "/empty") return Reply{.status = 204};
    if (r.target == "/teapot") return Reply{.status = 599};
    if (r.target == "/cookie") return Reply{.body = r.header("cookie").value_or("none") + " " + r.header("accept").value_or("")};
    return Reply{.status = 404, .body = "missing"};
  });
  // /moved answers 301 to /doc, so the text returned is that of /doc.
  EXPECT_EQ(download_text(server.url("/moved")), "caf\xEF\xBF\xBD");
  // The body comes back byte for byte, its leading bytes kept.
  EXPECT_EQ(download_text(server.url("/bom")), "\xEF\xBB\xBFopenapi: 3.0.0");
  // A 204 with no body yields an empty string, not an error.
  EXPECT_EQ(download_text(server.url("/empty")), "");
  EXPECT_EQ(download_text(server.url("/cookie")), "none */*");

  struct Case {
    std::string url;
    const char* code;
    std::string message;
    std::optional<std::string> detail;
  };
  // Nothing listens on this port, so the connection is refused.
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::unused_port()) + "/x";
  const Case cases[] = {
      {"example.com/openapi.yaml", "invalid_url", "invalid URL", "relative URL without a base"},
      {"file:///etc/passwd", "invalid_url", "only http and https URLs are supported", std::nullopt},
      {server.url("/nope"), "download_failed", server.url("/nope") + " answered 404 Not Found", std::nullopt},
      {server.url("/teapot"), "download_failed", server.url("/teapot") + " answered 599 <unknown status code>",
       std::nullopt},
  };
  // Each case must fail with exactly its code, message and detail; a 599 has no reason phrase.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto got = download_text(c.url);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, c.code);
    EXPECT_EQ(got.error().message, c.message);
    EXPECT_EQ(got.error().detail, c.detail);
  }
  auto failed = download_text(refused);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "cannot download " + refused);
  ASSERT_TRUE(failed.error().detail);
  // Only a fragment is matched, so the check holds whichever case the detail gives connect.
  EXPECT_NE(failed.error().detail->find("onnect"), std::string::npos) << *failed.error().detail;
}

// The raw head promises 50 body bytes but only 5 follow, so reading the body fails with a detail.
TEST(DownloadText, ReportsABodyCutOff) {
  HttpServer server([](const ReceivedRequest&) {
    return Reply{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nshort"};
  });
  auto got = download_text(server.url("/"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "download_failed");
  EXPECT_EQ(got.error().message, "cannot read response body");
  EXPECT_TRUE(got.error().detail);
}

}  // namespace
}  // namespace korvane::http
