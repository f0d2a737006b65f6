// One client's kept transfer handles carry one request after another: nothing of a request may
// reach the next one that the same handle sends.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "http/engine.hpp"
#include "support/http_server.hpp"
#include "support/temp_tree.hpp"

namespace korvane::http {
namespace {

using testing::HttpServer;
using testing::ReceivedRequest;
using testing::Reply;

HttpClient client() {
  auto engine = HttpProtocol::new_({});
  EXPECT_TRUE(engine) << engine.error().debug();
  return engine->client();
}

WireRequest wire(std::string method, const std::string& url, HeaderList headers = {},
                 std::optional<WireBody> body = std::nullopt) {
  auto parsed = url::parse(url);
  EXPECT_TRUE(parsed) << url;
  return WireRequest{.method = std::move(method), .url = parsed.value_or(url::Url{}), .headers = std::move(headers),
                     .body = std::move(body)};
}

WireBody bytes(std::string text) { return WireBody{{std::move(text)}}; }

TEST(HandleReuse, EachRequestReachesTheServerAsItsOwn) {
  testing::TempTree tree;
  tree.write("upload.bin", "file body");
  HttpServer server([](const ReceivedRequest& r) {
    if (r.target == "/see-other") return Reply{.status = 303, .headers = {{"Location", "/after-303"}}};
    return Reply{.body = r.method + " " + r.body};
  });
  const auto at = [&](std::string_view path) { return server.url(path); };
  const auto file = tree / "upload.bin";

  struct Step {
    const char* name;
    WireRequest request;
    // What the server must have received for it (the last request when the step is redirected).
    const char* method;
    const char* target;
    const char* body;
    std::optional<std::string> content_length;
    std::optional<std::string> transfer_encoding = std::nullopt;
    std::optional<std::string> content_type = std::nullopt;
    std::optional<std::string> authorization = std::nullopt;
    std::optional<std::string> custom = std::nullopt;  // x-custom
  };
  // Each step follows one that set what it must not have: a body, another method, NOBODY, a
  // header, credentials.
  Step steps[] = {
      {"HEAD", wire("HEAD", at("/head")), "HEAD", "/head", "", std::nullopt},
      {"GET after HEAD", wire("GET", at("/get")), "GET", "/get", "", std::nullopt},
      {"POST with a body",
       wire("POST", at("/post"), {{"content-type", "text/plain"}, {"x-custom", "1"}}, bytes("payload")), "POST",
       "/post", "payload", "7", std::nullopt, "text/plain", std::nullopt, "1"},
      {"GET after a POST", wire("GET", at("/get2")), "GET", "/get2", "", std::nullopt},
      {"PUT with a file", wire("PUT", at("/put"), {}, WireBody{{WireBody::File{file, 9}}}), "PUT", "/put",
       "file body", "9"},
      {"DELETE after a PUT", wire("DELETE", at("/delete")), "DELETE", "/delete", "", std::nullopt},
      {"POST of unknown length", wire("POST", at("/chunked"), {}, WireBody{{WireBody::File{file, std::nullopt}}}),
       "POST", "/chunked", "file body", std::nullopt, "chunked"},
      {"GET after a chunked POST", wire("GET", at("/get3")), "GET", "/get3", "", std::nullopt},
      {"POST turned into a GET by a 303", wire("POST", at("/see-other"), {}, bytes("gone")), "GET", "/after-303", "",
       std::nullopt},
      {"PATCH without a body", wire("PATCH", at("/patch")), "PATCH", "/patch", "", "0"},
      {"credentials in the URL",
       wire("GET", "http://user:pw@127.0.0.1:" + std::to_string(server.port()) + "/private"), "GET", "/private", "",
       std::nullopt, std::nullopt, std::nullopt, "Basic dXNlcjpwdw=="},
      {"GET after credentials", wire("GET", at("/public")), "GET", "/public", "", std::nullopt},
      {"HEAD after a GET", wire("HEAD", at("/head2")), "HEAD", "/head2", "", std::nullopt},
      {"POST after a HEAD", wire("POST", at("/post2"), {}, bytes("again")), "POST", "/post2", "again", "5"},
  };
  const HttpClient c = client();
  for (auto& step : steps) {
    SCOPED_TRACE(step.name);
    const std::size_t before = server.requests().size();
    auto got = c.execute(step.request, "probe", {});
    ASSERT_TRUE(got) << got.error().debug();
    ASSERT_FALSE(got->error) << *got->error;
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, std::string(step.method) == "HEAD" ? "" : std::string(step.method) + " " + step.body);
    const auto seen = server.requests();
    ASSERT_GT(seen.size(), before);
    const ReceivedRequest& r = seen.back();
    EXPECT_EQ(r.method, step.method);
    EXPECT_EQ(r.target, step.target);
    EXPECT_EQ(r.body, step.body);
    EXPECT_EQ(r.header("content-length"), step.content_length);
    EXPECT_EQ(r.header("transfer-encoding"), step.transfer_encoding);
    EXPECT_EQ(r.header("content-type"), step.content_type);
    EXPECT_EQ(r.header("authorization"), step.authorization);
    EXPECT_EQ(r.header("x-custom"), step.custom);
    EXPECT_EQ(r.header("expect"), std::nullopt);
    EXPECT_EQ(r.count("host"), 1u);
    EXPECT_EQ(r.header("accept"), "*/*");
  }
  // One kept connection carried them all, so one kept handle did too.
  EXPECT_EQ(server.connections(), 1);
}

// A server that drops each kept connection when the next request arrives on it: every send finds
// its connection dead and repeats itself on a new one, however many sends came before.
TEST(HandleReuse, EverySendMayRetryOnAFreshConnection) {
  std::mutex lock;
  std::map<int, int> served;
  HttpServer server([&](const ReceivedRequest& r) {
    std::lock_guard guard(lock);
    if (served[r.connection]++ > 0) return Reply{.raw = ""};
    return Reply{.body = "ok"};
  });
  const HttpClient c = client();
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    auto got = c.execute(wire("GET", server.url("/again")), "probe", {});
    ASSERT_TRUE(got) << got.error().debug();
    ASSERT_FALSE(got->error) << *got->error;
    EXPECT_EQ(got->body, "ok");
  }
  EXPECT_EQ(server.connections(), 12);
}

}  // namespace
}  // namespace korvane::http
