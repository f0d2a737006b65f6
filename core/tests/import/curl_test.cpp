// The curl command importer.
#include <gtest/gtest.h>

#include "import/curl.hpp"
#include "import/support.hpp"
#include "text/yaml.hpp"

namespace korvane::import::curl {
namespace {

using model::Auth;
using model::BodyMode;
using model::FormDataKind;
using model::FormDataPart;
using model::Method;

// One line per request: "METHOD url | body | mode", then the headers, params, notes when not empty.
std::string summary(const ImportedCollection& c) {
  // Builds the compact text the table cases compare against: one line per imported request, in
  // import order.
  std::string out;
  for (const auto& e : c.requests) {
    const auto& r = e.request;
    out += std::string(model::request::method_name(r.method)) + " " + r.url;
    // A string body is shown as is, a body of any other kind as "?", and a missing body as "-".
    out += r.body ? " | body " + (r.body->kind == text::Value::Kind::String ? r.body->text : std::string("?")) : " | -";
    out += " | " + std::string(model::request::body_mode_name(r.body_mode));
    // Headers and parameters follow the order of their maps, which the expected lines show sorted
    // by key.
    for (const auto& [k, v] : r.headers) out += " | H " + k + "=" + v;
    for (const auto& [k, v] : r.params) out += " | Q " + k + "=" + v;
    if (!r.notes.empty()) out += " | notes " + r.notes;
    out += "\n";
  }
  return out;
}

// Each command line is reduced with summary() and compared with the expected lines, one line per
// request.
TEST(CurlImport, CommandLinesToRequests) {
  struct Case {
    const char* name;
    std::string command;
    std::string requests;
  };
  // Headers set before two URLs apply to both, but --next and -: start an empty segment. -d
  // implies POST unless -X or -G says otherwise. -G splits data at "&" and "=", dropping "=x",
  // which has no name. Data read from a file leaves the method GET and adds a note.
  // --data-urlencode encodes only the part after "=". --json adds Content-Type and Accept unless a
  // header of that name exists in any case. Cookie values are appended to an existing Cookie
  // header with "; ", while a -b value without "=" counts as a cookie file.
  const Case cases[] = {
      {"two URLs", "curl https://a/1 https://a/2 -H 'X: 1'", "GET https://a/1 | - | auto | H X=1\nGET https://a/2 | - | auto | H X=1\n"},
      {"next segments start afresh", "curl -H 'X: 1' https://a --next -X POST https://b -d x=1",
       "GET https://a | - | auto | H X=1\nPOST https://b | body x=1 | raw\n"},
      {"-: separates too", "curl https://a -: -I https://b", "GET https://a | - | auto\nHEAD https://b | - | auto\n"},
      {"cluster with method", "curl -XPOST https://a", "POST https://a | - | auto\n"},
      // U+04E0 ends in byte 0xA0, which alone would be U+00A0, a blank.
      {"unquoted non-ASCII stays whole", "curl https://a/\xd3\xa0x", "GET https://a/\xd3\xa0x | - | auto\n"},
      {"cluster of flags", "curl -sSLk https://a", "GET https://a | - | auto\n"},
      {"cluster then value word", "curl -sX PUT https://a", "PUT https://a | - | auto\n"},
      {"two data options", "curl -d a=1 -d b=2 https://a", "POST https://a | body a=1&b=2 | raw\n"},
      {"-G moves data to the query", "curl -G -d a=1 -d 'b=2&c' -d =x https://a", "GET https://a | - | auto | Q a=1 | Q b=2 | Q c=\n"},
      {"data with PUT", "curl -X PUT -d x https://a", "PUT https://a | body x | raw\n"},
      {"head", "curl -I https://a", "HEAD https://a | - | auto\n"},
      {"upload", "curl -T f.txt https://a",
       "PUT https://a | - | auto | notes upload of 'f.txt' (-T) is not supported; body left empty\n"},
      {"urlencode q=a b/c", "curl --data-urlencode 'q=a b/c' https://a", "POST https://a | body q=a%20b%2Fc | raw\n"},
      {"urlencode =a b", "curl --data-urlencode '=a b' https://a", "POST https://a | body a%20b | raw\n"},
      {"urlencode without equals", "curl --data-urlencode 'a b' https://a", "POST https://a | body a%20b | raw\n"},
      {"urlencode from a file", "curl --data-urlencode name@file.txt https://a",
       "GET https://a | - | auto | notes data from file 'name@file.txt' is not supported; paste its content\n"},
      {"data from a file", "curl -d @body.json https://a",
       "GET https://a | - | auto | notes data from file '@body.json' is not supported; paste its content\n"},
      {"data-raw keeps the at sign", "curl --data-raw @x https://a", "POST https://a | body @x | raw\n"},
      {"json", "curl --json '{}' -H 'Accept: text/plain' https://a",
       "POST https://a | body {} | raw | H Accept=text/plain | H Content-Type=application/json\n"},
      {"json keeps a lower-case content type", "curl --json '{}' -H 'content-type: text/x' https://a",
       "POST https://a | body {} | raw | H Accept=application/json | H content-type=text/x\n"},
      {"cookies", "curl -b a=1 --cookie b=2 -H 'Cookie: c=3' https://a", "GET https://a | - | auto | H Cookie=c=3; a=1; b=2\n"},
      {"cookie file", "curl -b jar.txt https://a", "GET https://a | - | auto | notes cookie file 'jar.txt' was not imported\n"},
      {"header forms", "curl -H 'X-Empty;' -H 'X-Drop:' -H '@file' -H '  Y :  v  ' https://a",
       "GET https://a | - | auto | H X-Empty= | H Y=v\n"},
      {"user agent and referer", "curl -A 'UA 1' -e ' https://r/; auto' https://a",
       "GET https://a | - | auto | H Referer=https://r/ | H User-Agent=UA 1\n"},
      {"url-query", "curl --url-query +a=1 --url-query b --url https://a", "GET https://a | - | auto | Q a=1 | Q b=\n"},
      {"ignored options", "curl --no-progress-meter --no-location --no-get --compressed -v -o out https://a",
       "GET https://a | - | auto\n"},
      {"dash alone is a URL", "curl -", "GET - | - | auto\n"},
      {"Windows carets", "curl ^\"https://a/x^\" ^\n  -H ^\"X: 1^\" ^\n  --data-raw ^\"a^^b^\"",
       "POST https://a/x | body a^b | raw | H X=1\n"},
      {"backslash continuation", "curl https://a \\\n  -H 'X: 1'", "GET https://a | - | auto | H X=1\n"},
      {"ANSI-C string", "curl $'https://a/\\x41\\'x'", "GET https://a/A'x | - | auto\n"},
      {"backslash in double quotes", "curl \"https://a/\\q\\\"\"", "GET https://a/q\" | - | auto\n"},
      {"backslash kept in single quotes", "curl 'https://a/\\q'", "GET https://a/\\q | - | auto\n"},
      {"quoted pieces join", "curl 'https://'a\"/b\"", "GET https://a/b | - | auto\n"},
      {"Unicode white space separates", "curl\u00a0https://a\u3000-I", "HEAD https://a | - | auto\n"},
      {"form file part", "curl -F 'name=@photo.png;type=image/png' https://a", "POST https://a | - | formdata\n"},
      {"form with -G stays GET", "curl -G -F a=b https://a", "GET https://a | - | formdata\n"},
  };
  // Every command must import and be named "curl-import", whatever its requests are.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse(c.command);
    ASSERT_TRUE(got) << got.error().debug();
    EXPECT_EQ(got->name, "curl-import");
    EXPECT_EQ(summary(*got), c.requests);
  }
}

// Each refused command must fail with code import_error and the exact message in the table.
TEST(CurlImport, Refusals) {
  struct Case {
    const char* name;
    std::string command;
    std::string message;
  };
  // "--data=x" is not split at "=", so it is refused whole, and "--" is refused too. A segment
  // after --next without a URL fails the whole command, even though the first segment had one.
  const Case cases[] = {
      {"curl alone", "curl", "curl command without URL"},
      {"empty", "", "curl command must start with 'curl'"},
      {"other command", "wget https://a", "curl command must start with 'curl'"},
      {"empty quoted data eats the URL", "curl -d '' https://a", "curl command without URL"},
      {"open quote", "curl 'https://a", "unterminated quote in curl command"},
      {"open double quote", "curl \"https://a", "unterminated quote in curl command"},
      {"open ANSI-C string", "curl $'abc", "unterminated quote in curl command"},
      {"ANSI-C lone backslash", "curl $'abc\\", "unterminated quote in curl command"},
      {"value missing", "curl https://a -H", "flag '-H' requires a value"},
      {"long value missing", "curl https://a --header", "flag '--header' requires a value"},
      {"equals form", "curl --data=x https://a", "unsupported curl flag '--data=x'"},
      {"two dashes alone", "curl -- https://a", "unsupported curl flag '--'"},
      {"unknown long", "curl --frobnicate https://a", "unsupported curl flag '--frobnicate'"},
      {"non-ASCII short", "curl -\u00e9 https://a", "unsupported curl flag '-\u00e9'"},
      {"unknown short", "curl -W https://a", "unsupported curl flag '-W'"},
      {"invalid header", "curl -H 'NoColon' https://a", "invalid header 'NoColon' (expected 'Name: value')"},
      {"method refused", "curl -X FETCH https://a", "unsupported method 'FETCH'"},
      {"second segment without URL", "curl https://a --next -v", "curl command without URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse(c.command);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, "import_error");
    EXPECT_EQ(got.error().message, c.message);
  }
}

// In the first segment the later -u wins, and the password is everything after the first colon
// ("p:w"). -u without a colon gives an empty password.
TEST(CurlImport, AuthFormsAndPaths) {
  auto got = parse("curl -u alice https://a -u 'bob:p:w' https://a --next --user x:y --oauth2-bearer T https://b");
  ASSERT_TRUE(got) << got.error().debug();
  ASSERT_EQ(got->requests.size(), 3u);
  EXPECT_EQ(got->requests[0].request.auth, (Auth{Auth::Basic{"bob", "p:w"}}));
  EXPECT_EQ(got->requests[0].request.name, "GET https://a");
  // Names are "METHOD url", and their slug turns ':' and '/' into '-'. The second request with the
  // same name is numbered -2.
  EXPECT_EQ(got->requests[0].path, "get-https---a.yaml");
  EXPECT_EQ(got->requests[1].path, "get-https---a-2.yaml");
  EXPECT_EQ(got->requests[2].request.auth, (Auth{Auth::Bearer{"T"}}));
  auto user = parse("curl -u alice https://a");
  EXPECT_EQ(user->requests[0].request.auth, (Auth{Auth::Basic{"alice", ""}}));
}

// ";type=" sets a part's content type, while ";filename=" is dropped. Names and values are trimmed
// and unquoted. "@" and "<" both make file parts. A word without "=" becomes an empty text part.
// --form-string keeps "@kept;type=x" literally.
TEST(CurlImport, FormParts) {
  auto got = parse(
      "curl -F 'photo=@photo.png;type=image/png' -F ' text = \"quoted\" ;filename=x; type=\"text/x\"' "
      "-F 'doc=<notes.txt' -F bare --form-string 'raw=@kept;type=x' https://a");
  ASSERT_TRUE(got) << got.error().debug();
  const auto& r = got->requests[0].request;
  EXPECT_EQ(r.method, Method::POST);
  EXPECT_EQ(r.body_mode, BodyMode::Formdata);
  EXPECT_FALSE(r.body);
  EXPECT_EQ(r.form_data, (std::vector<FormDataPart>{
                             {"photo", "photo.png", FormDataKind::File, "image/png"},
                             {"text", "quoted", FormDataKind::Text, "text/x"},
                             {"doc", "notes.txt", FormDataKind::File, std::nullopt},
                             {"bare", "", FormDataKind::Text, std::nullopt},
                             {"raw", "@kept;type=x", FormDataKind::Text, std::nullopt},
                         }));
}

// The Windows copy form uses ^ as its escape and ^ before CRLF as a line continuation. It must
// produce exactly the same collection as the plain quoting, including the JSON body.
TEST(CurlImport, WindowsCopyEqualsPlainCommand) {
  auto windows = parse("curl ^\"https://a/x^\" ^\r\n  -H ^\"Accept: */*^\" ^\r\n  --data-raw ^\"^{^\\^\"a^\\^\":1^}^\"");
  auto plain = parse("curl \"https://a/x\" -H \"Accept: */*\" --data-raw \"{\\\"a\\\":1}\"");
  ASSERT_TRUE(windows) << windows.error().debug();
  ASSERT_TRUE(plain) << plain.error().debug();
  EXPECT_EQ(*windows, *plain);
  EXPECT_EQ(plain->requests[0].request.body, text::Value::of_string("{\"a\":1}"));
}

// Unreserved ASCII is kept. The space, the slash and each UTF-8 byte of ü become %XX in upper-case
// hex.
TEST(PercentEncode, KeepsUnreservedBytes) {
  EXPECT_EQ(percent_encode("aZ09-_.~ /ü"), "aZ09-_.~%20%2F%C3%BC");
}

// Skipped without a corpus. Every sample must be detected as curl and import at least one request
// that writes and loads back.
TEST(CurlCorpus, EveryCommandImportsOrIsRefused) {
  if (testing::corpus_missing()) return;
  const auto files = testing::corpus_entries("curl");
  ASSERT_GE(files.size(), 24u);
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::string text = testing::read_file(file);
    auto format = detect_format(text);
    ASSERT_TRUE(format) << format.error().debug();
    EXPECT_EQ(*format, ImportFormat::Curl);
    auto got = import_collection(*format, text);
    ASSERT_TRUE(got) << got.error().debug();
    EXPECT_FALSE(got->requests.empty());
    testing::expect_writes_and_loads(*got);
  }
}

}  // namespace
}  // namespace korvane::import::curl
