/*
 * Tests the cookie commands through dispatch. cookies_get lists the jar's cookies for a URL,
 * cookie_set and cookie_delete change a single cookie, and cookies_clear removes the cookies a URL
 * would send. CookieApp wraps one started app and turns JSON arguments into dispatch calls, while
 * record renders an expected CookieDto as compact JSON. The jar is filled either by cookie_set or
 * by request_send receiving Set-Cookie headers from a local HttpServer, and later sends carry what
 * is left. Errors from the cookie engine come back as AppError JSON, while malformed argument
 * shapes are refused by the bridge as plain text.
 */
#include "commands/cookie_commands.hpp"

#include <gtest/gtest.h>

#include "../app_fixture.hpp"
#include "dispatch.hpp"
#include "model/store.hpp"
#include "support/http_server.hpp"
#include "text/json.hpp"

namespace korvane::desktop {
namespace {

using korvane::testing::HttpServer;
using korvane::testing::ReceivedRequest;
using testing::AppFolders;
using testing::RecordingApp;
using testing::reply_value;

struct CookieApp {
  AppFolders folders;
  // Members are initialised in declaration order, so folders exists before start is called on it.
  std::shared_ptr<AppState> state = folders.start();
  RecordingApp app;

  // Serialises the arguments to the text form the page sends.
  Reply call(std::string_view command, const nlohmann::json& args) {
    return dispatch(*state, app, command, args.dump());
  }
  // Expects success and returns the compact JSON array, so results compare as strings.
  std::string list(const std::string& url) {
    const Reply r = call("cookies_get", {{"url", url}});
    EXPECT_TRUE(r.ok) << r.value;
    return text::json_compact(r.value);
  }
  // secure and httpOnly default to false, so most calls set a plain cookie.
  Reply set(const std::string& url, const std::string& name, const std::string& value, const std::string& path,
            bool secure = false, bool http_only = false) {
    return call("cookie_set", {{"url", url},
                               {"cookie", {{"name", name}, {"value", value}, {"path", path}, {"secure", secure},
                                           {"httpOnly", http_only}}}});
  }
};

// The last flag is session. In these tests it is true for cookies set without a lifetime and false
// for the server's Max-Age cookie.
std::string record(const std::string& name, const std::string& value, const std::string& domain,
                   const std::string& path, bool secure, bool http_only, bool session) {
  return text::json_compact(to_json(commands::CookieDto{name, value, domain, path, secure, http_only, session}));
}

TEST(CookieCommands, ACookieFromAServerIsListedAndDeleted) {
  // /login sets two cookies. Any other path answers with the Cookie header it received, so a later
  // send shows what the jar attached.
  HttpServer server([](const ReceivedRequest& r) {
    if (r.target == "/login") {
      return korvane::testing::Reply{.headers = {{"Set-Cookie", "sid=abc; Path=/; HttpOnly"},
                                                 {"Set-Cookie", "theme=dark; Path=/; Max-Age=3600"}}};
    }
    return korvane::testing::Reply{.body = r.header("cookie").value_or("")};
  });
  CookieApp c;
  const auto root = c.folders.tree / "col";
  ASSERT_TRUE(model::disk::create_collection(root, "Col"));
  // Each send is a bare GET against the collection root, with empty globals and runtime maps.
  const auto send = [&](const std::string& path) {
    return c.call("request_send", {{"root", root.string()},
                                   {"request", {{"name", "r"}, {"method", "GET"}, {"url", server.url(path)}}},
                                   {"globals", nlohmann::json::object()},
                                   {"runtime", nlohmann::json::object()},
                                   {"sendId", "s"}});
  };
  ASSERT_TRUE(send("/login").ok);

  const Reply listed = c.call("cookies_get", {{"url", server.url("/any")}});
  ASSERT_TRUE(listed.ok) << listed.value;
  ASSERT_EQ(listed.value.size(), 2u);
  const std::string sid = record("sid", "abc", "127.0.0.1", "/", false, true, true);
  const std::string theme = record("theme", "dark", "127.0.0.1", "/", false, false, false);
  // The test does not rely on listing order, so both sides are sorted before comparing.
  std::vector<std::string> got{text::json_compact(listed.value[0]), text::json_compact(listed.value[1])};
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{sid, theme}));
  std::vector<std::string> keys;
  // The key order inside each record is part of the reply.
  for (auto it = listed.value[0].begin(); it != listed.value[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "value", "domain", "path", "secure", "httpOnly", "session"}));

  // Only an exact domain, path and name removes a cookie; anything else answers null all the same.
  for (const auto& [domain, path] : {std::pair{"127.0.0.1", "//"}, {"127.0.0.2", "/"}, {"localhost", "/"}}) {
    // Each of these misses on path or domain, and still answers ok with null.
    const Reply r = c.call("cookie_delete", {{"domain", domain}, {"path", path}, {"name", "sid"}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value, nullptr);
  }
  // Both cookies survive the misses.
  EXPECT_EQ(c.call("cookies_get", {{"url", server.url("/")}}).value.size(), 2u);
  const Reply deleted = c.call("cookie_delete", {{"domain", "127.0.0.1"}, {"path", "/"}, {"name", "sid"}});
  ASSERT_TRUE(deleted.ok) << deleted.value;
  EXPECT_EQ(deleted.value, nullptr);
  // Only theme remains.
  EXPECT_EQ(c.list(server.url("/")), "[" + theme + "]");

  // The next send carries only what is left.
  const Reply echoed = send("/echo");
  // The echo body is the Cookie header the server received.
  ASSERT_TRUE(echoed.ok) << reply_value(echoed);
  EXPECT_EQ(reply_value(echoed)["body"], "theme=dark");

  // A fresh start begins with an empty jar.
  EXPECT_EQ(CookieApp{}.list(server.url("/")), "[]");
}

TEST(CookieCommands, SetListAndClearPerUrl) {
  CookieApp c;
  // A Secure, HttpOnly cookie for the https URL; success answers null.
  Reply r = c.set("https://shop.example/", "sid", "1", "/", true, true);
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, nullptr);
  // An empty value is accepted.
  ASSERT_TRUE(c.set("https://shop.example/", "empty", "", "/").ok);
  ASSERT_TRUE(c.set("https://shop.example/", "api", "2", "/api").ok);
  ASSERT_TRUE(c.set("https://other.example/", "o", "3", "/").ok);
  // A later set of the same domain, path and name replaces the cookie.
  ASSERT_TRUE(c.set("https://shop.example/", "empty", "", "/", false, true).ok);

  // For path / on shop.example, neither the /api cookie nor the other host's cookie is listed.
  const Reply listed = c.call("cookies_get", {{"url", "https://shop.example/"}});
  ASSERT_TRUE(listed.ok);
  std::vector<std::string> got;
  for (const auto& v : listed.value) got.push_back(text::json_compact(v));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{record("empty", "", "shop.example", "/", false, true, true),
                                           record("sid", "1", "shop.example", "/", true, true, true)}));
  // A Secure cookie is not listed for plain http of the same host.
  EXPECT_EQ(c.list("http://shop.example/"), "[" + record("empty", "", "shop.example", "/", false, true, true) + "]");

  // Clearing through plain http at / removes only what that URL would get, which here is the empty
  // cookie alone.
  r = c.call("cookies_clear", {{"url", "http://shop.example/"}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, nullptr);
  // The Secure cookie, the /api cookie and the other host's cookie are left.
  EXPECT_EQ(c.list("http://shop.example/"), "[]");
  EXPECT_EQ(c.list("https://shop.example/"), "[" + record("sid", "1", "shop.example", "/", true, true, true) + "]");
  // A deeper path sees both the / cookie and the /api cookie.
  EXPECT_EQ(c.call("cookies_get", {{"url", "https://shop.example/api/x"}}).value.size(), 2u);
  EXPECT_EQ(c.call("cookies_get", {{"url", "https://other.example/"}}).value.size(), 1u);
  // Clearing through https at / removes sid but still leaves the /api cookie.
  ASSERT_TRUE(c.call("cookies_clear", {{"url", "https://shop.example/"}}).ok);
  EXPECT_EQ(c.list("https://shop.example/api/"),
            "[" + record("api", "2", "shop.example", "/api", false, false, true) + "]");
}

TEST(CookieCommands, EngineErrorsAreAnsweredUnchanged) {
  CookieApp c;
  const auto error = [](const char* code, const char* message) {
    return text::json_compact(AppError::new_(code, message).to_json());
  };
  struct Case {
    const char* name;
    const char* command;
    nlohmann::json args;
    // An empty error means only the code and message fields are compared, using `code` and
    // `message`.
    std::string error;  // empty: only code and message are compared with `code`/`message`
    const char* code = "";
    const char* message = "";
  };
  const auto cookie = [](const char* name, const char* value, const char* path) {
    return nlohmann::json{{"name", name}, {"value", value}, {"path", path}, {"secure", false}, {"httpOnly", false}};
  };
  // Set with ftp fails on the URL even though its cookie is invalid too. A semicolon in the path
  // gets the same message as a missing leading slash.
  const Case cases[] = {
      {"ftp", "cookies_get", {{"url", "ftp://files.example/"}},
       error("invalid_url", "cookies require an HTTP or HTTPS URL")},
      {"no scheme", "cookies_get", {{"url", "files.example"}}, "", "invalid_url",
       "enter an absolute HTTP or HTTPS URL to manage cookies"},
      {"clear with ftp", "cookies_clear", {{"url", "ftp://files.example/"}},
       error("invalid_url", "cookies require an HTTP or HTTPS URL")},
      {"set: URL first", "cookie_set", {{"url", "ftp://x/"}, {"cookie", cookie("", ";", "")}},
       error("invalid_url", "cookies require an HTTP or HTTPS URL")},
      {"blank in name", "cookie_set", {{"url", "http://x.example/"}, {"cookie", cookie("a b", "1", "/")}},
       error("invalid_cookie", "cookie name contains invalid characters")},
      {"empty name", "cookie_set", {{"url", "http://x.example/"}, {"cookie", cookie("", "1", "/")}},
       error("invalid_cookie", "cookie name contains invalid characters")},
      {"semicolon in value", "cookie_set", {{"url", "http://x.example/"}, {"cookie", cookie("a", "1;2", "/")}},
       error("invalid_cookie", "cookie value contains invalid characters")},
      {"no leading slash", "cookie_set", {{"url", "http://x.example/"}, {"cookie", cookie("a", "1", "api")}},
       error("invalid_cookie", "cookie path must start with '/'")},
      {"semicolon in path", "cookie_set", {{"url", "http://x.example/"}, {"cookie", cookie("a", "1", "/a;b")}},
       error("invalid_cookie", "cookie path must start with '/'")},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const Reply r = c.call(k.command, k.args);
    ASSERT_FALSE(r.ok);
    // Most cases compare the whole JSON error. The no-scheme case also carries a string detail
    // whose text is not pinned.
    if (!k.error.empty()) {
      EXPECT_EQ(text::json_compact(r.value), k.error);
    } else {
      EXPECT_EQ(r.value["code"], k.code);
      EXPECT_EQ(r.value["message"], k.message);
      EXPECT_TRUE(r.value["detail"].is_string());
    }
  }
  // None of the refused sets stored anything.
  EXPECT_EQ(c.list("http://x.example/"), "[]");
  // A non-ASCII value is allowed.
  ASSERT_TRUE(c.set("http://x.example/", "a", "é", "/").ok);
  EXPECT_EQ(c.list("http://x.example/"), "[" + record("a", "é", "x.example", "/", false, false, true) + "]");
}

TEST(CookieCommands, TheBridgeRefusesMalformedCookieArguments) {
  CookieApp c;
  // A bridge refusal names the key and the command, then the reader's reason.
  const std::string prefix = "invalid args `cookie` for command `cookie_set`: ";
  struct Case {
    const char* args;
    std::string refusal;
  };
  // An object needs all five fields, duplicates are refused, and an array must hold exactly five
  // elements in field order.
  const Case cases[] = {
      {R"({"url":"http://x/","cookie":{"name":"a","value":"1","path":"/","secure":false}})",
       prefix + "missing field `httpOnly`"},
      {R"({"url":"http://x/","cookie":["a","1","/",false]})",
       prefix + "invalid length 4, expected struct CookieInput with 5 elements"},
      {R"({"url":"http://x/","cookie":["a","1","/",false,true,1]})",
       prefix + "invalid length 6, expected fewer elements in array"},
      {R"({"url":"http://x/","cookie":{"name":"a","value":null,"path":"/","secure":false,"httpOnly":false}})",
       prefix + "invalid type: null, expected a string"},
      {R"({"url":"http://x/","cookie":{"name":"a","value":"1","path":"/","secure":"yes","httpOnly":false}})",
       prefix + "invalid type: string \"yes\", expected a boolean"},
      {R"({"url":"http://x/","cookie":{"name":"a","name":"b","value":"1","path":"/","secure":false,"httpOnly":false}})",
       prefix + "duplicate field `name`"},
      {R"({"url":"http://x/"})", prefix + "command cookie_set missing required key cookie"},
      {R"({"cookie":{"name":"a","value":"1","path":"/","secure":false,"httpOnly":false}})",
       "invalid args `url` for command `cookie_set`: command cookie_set missing required key url"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.args);
    const Reply r = dispatch(*c.state, c.app, "cookie_set", k.args);
    ASSERT_FALSE(r.ok);
    // A bridge refusal is a bare string reply, not an AppError object.
    EXPECT_EQ(r.value, k.refusal);
  }
  // The array form and unknown keys are accepted.
  EXPECT_TRUE(dispatch(*c.state, c.app, "cookie_set", R"({"url":"http://x/","cookie":["a","1","/",false,true]})").ok);
  EXPECT_TRUE(dispatch(*c.state, c.app, "cookie_set",
                       R"({"url":"http://x/","cookie":{"name":"b","value":"","path":"/","secure":false,"httpOnly":false,"x":1}})")
                  .ok);
  // Both accepted sets stored a cookie: a from the array form and b from the object form.
  EXPECT_EQ(c.call("cookies_get", {{"url", "http://x/"}}).value.size(), 2u);
  // cookie_delete also requires name, and the refusal names it even though the other keys are
  // present.
  EXPECT_EQ(dispatch(*c.state, c.app, "cookie_delete", R"({"domain":"x","path":"/"})").value,
            "invalid args `name` for command `cookie_delete`: command cookie_delete missing required key name");
}

}  // namespace
}  // namespace korvane::desktop
