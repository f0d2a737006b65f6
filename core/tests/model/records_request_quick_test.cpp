// Request files are read straight from the parser's events where that can be done, and by the
// reference reader over the node tree otherwise; whichever way, the result must be the reference
// reader's, record or message.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "import/import.hpp"
#include "model/request.hpp"
#include "support/corpus.hpp"

namespace korvane::model {
namespace {

namespace fs = std::filesystem;
using request::read_request_yaml;
using request::read_request_yaml_quick;
using request::read_request_yaml_reference;
using request::write_request_yaml;

// read_request_yaml gives the reference reader's record or message, and the quick way alone never
// reads a record the reference refuses or reads otherwise.
::testing::AssertionResult as_reference(std::string_view text) {
  // All three readers see the same text. Any quick refusal is allowed, since it only means falling
  // back. A quick record that the reference refuses, or one that differs from the reference's
  // record, is a failure.
  const auto want = read_request_yaml_reference(text);
  const auto got = read_request_yaml(text);
  const auto quick = read_request_yaml_quick(text);
  if (quick && !want) return ::testing::AssertionFailure() << "read quickly, the reference says " << want.error();
  if (quick && !(*quick == *want)) return ::testing::AssertionFailure() << "read quickly into another record";
  if (got.has_value() != want.has_value()) return ::testing::AssertionFailure() << "accepted by one reader only";
  // The messages are compared only when both readers refuse. The combined reader must give the
  // reference's exact wording and position.
  if (!want && got.error() != want.error()) {
    return ::testing::AssertionFailure() << "message " << got.error() << ", the reference's " << want.error();
  }
  if (want && !(*got == *want)) return ::testing::AssertionFailure() << "another record than the reference's";
  return ::testing::AssertionSuccess();
}

std::string read_file(const fs::path& path) {
  // Binary mode keeps line endings and any byte order mark as they are. A file that cannot be
  // opened yields an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// About what a real collection's request holds: headers, params, a structured body, two examples
// with conditions, captures and a test script.
Request full_request() {
  Request r;
  r.name = "Get item";
  r.notes = "Lists one item with its owner.\nThe second example answers an unknown id.\n";
  r.method = Method::POST;
  r.url = "{{baseUrl}}/api/v1/items/7?expand=owner";
  r.headers = {{"Accept", "application/json"}, {"Authorization", "Bearer {{token}}"}, {"X-Count", "5"}};
  r.auth = Auth{Auth::ApiKey{"X-Key", "{{key}}", ApiKeyLocation::Query}};
  r.params = {{"page", "1"}, {"per_page", "50"}};
  r.body = Value::map();
  r.body->add("id", Value::of_int(7));
  // The values cover a negative float, a title containing ": ", and a sequence mixing text, null
  // and a boolean.
  r.body->add("ratio", Value::of_float(-0.5));
  r.body->add("title", Value::of_string("item: seven"));
  r.body->add("tags", Value::seq({Value::of_string("a"), Value::null(), Value::of_bool(true)}));
  r.body_mode = BodyMode::Formdata;
  r.form_data = {FormDataPart{"file", "/tmp/a.txt", FormDataKind::File, "text/plain"},
                 FormDataPart{"note", "x", FormDataKind::Text, std::nullopt}};
  Example ok;
  ok.name = "ok";
  ok.status = 200;
  ok.headers["Content-Type"] = "application/json";
  // The body is a string that happens to contain JSON text, and it must stay a string when written
  // and read back.
  ok.body = Value::of_string("{\"id\": 7, \"ok\": true}");
  Example missing;
  missing.name = "not found";
  missing.status = 404;
  missing.when = When{{{"id", "missing"}}, {{"X-Mode", "strict"}}};
  r.examples = {ok, missing};
  r.capture["itemId"] = "body.id";
  r.script.pre_request = "pm.variables.set('a', 1);\n";
  // The scripts are multi-line texts ending in a newline, with quotes inside.
  r.script.post_response = "pm.test(\"status is 200\", () => {\n  pm.expect(pm.response.code).to.equal(200);\n});\n";
  r.mock = RequestMock::Passthrough;
  return r;
}

TEST(QuickRequestFile, ReadsOrdinaryFilesAsTheReferenceDoes) {
  struct Case { const char* name; std::string yaml; };
  // The cases cover unknown keys (folder), keys in any order, flow maps, empty values, non-text
  // scalars read as text, a repeated header, a byte order mark and document markers. The quick
  // reader must take every one of them itself.
  const Case cases[] = {
      {"minimal", "name: a\nmethod: GET\nurl: http://x\n"},
      {"written whole", write_request_yaml(full_request())},
      {"keys in another order", "url: u\nmethod: PUT\nname: n\nfolder: [1, {a: b}]\n"},
      {"flow maps", "{name: a, method: GET, url: x, headers: {b: 1, A: 2, a: 3}, params: {}}\n"},
      {"empty values", "name:\nmethod: GET\nurl:\nheaders:\nparams:\ncapture:\nscript:\nexamples:\nform_data:\n"},
      {"scalars as texts", "name: 123\nnotes: null\nmethod: GET\nurl: true\nheaders: {X: 5, Y: ~, Z: 0x1F}\n"},
      {"header given twice", "name: a\nmethod: GET\nurl: x\nheaders:\n  A: 1\n  A: 2\n"},
      {"null bodies", "name: a\nmethod: GET\nurl: x\nbody: ~\nexamples:\n- name: e\n  status: 0\n  body: null\n"},
      {"quoted null body", "name: a\nmethod: GET\nurl: x\nbody: 'null'\n"},
      {"scalar bodies", "name: a\nmethod: GET\nurl: x\nbody: -12\nexamples:\n- {name: e, status: 65535, body: .inf}\n"},
      {"large body map", [] {
         // The body map has forty entries, k0: 0 through k39: 39.
         std::string y = "name: a\nmethod: GET\nurl: x\nbody:\n";
         for (int i = 0; i < 40; ++i) y += "  k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
         return y;
       }()},
      {"collection keys", "name: a\nmethod: GET\nurl: x\nbody:\n  ? [1, 2]\n  : a\n  ? {b: c}\n  : d\n"},
      {"basic auth, type last", "name: a\nmethod: GET\nurl: x\nauth: {username: u, password: 'p', type: basic}\n"},
      {"bearer with an unknown key", "name: a\nmethod: GET\nurl: x\nauth: {type: bearer, token: t, extra: 1}\n"},
      {"when left empty", "name: a\nmethod: GET\nurl: x\nexamples:\n- name: e\n  status: 1\n  when:\n"},
      {"when with nothing in it", "name: a\nmethod: GET\nurl: x\nexamples:\n- name: e\n  status: 1\n  when: {}\n"},
      {"content type null", "name: a\nmethod: GET\nurl: x\nform_data:\n- {name: f, value: v, content_type: ~}\n"},
      {"literal blocks", "name: a\nmethod: GET\nurl: x\nnotes: |+\n  one\n\n\nscript:\n  pre_request: |\n    x\n"},
      {"byte order mark", "\xEF\xBB\xBFname: a\nmethod: GET\nurl: x\n"},
      {"document markers", "---\nname: a\nmethod: GET\nurl: x\n...\n"},
      {"header beginning with !", "name: a\nmethod: GET\nurl: x\nheaders:\n  '!x': y\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(as_reference(c.yaml));
    EXPECT_TRUE(read_request_yaml_quick(c.yaml)) << "left to the reference";
  }
}

TEST(QuickRequestFile, LeavesTheRestToTheReference) {
  struct Case { const char* name; const char* yaml; };
  // Each of these texts must be declined by the quick reader, so read_request_yaml falls back to
  // the reference. as_reference still requires the final record or message to equal the
  // reference's.
  const Case cases[] = {
      {"empty file", ""},
      {"comments only", "# nothing\n"},
      {"document start only", "---\n"},
      {"two documents", "name: a\nmethod: GET\nurl: x\n---\nname: b\n"},
      {"scalar root", "a\n"},
      {"sequence root", "- a\n"},
      {"missing name", "method: GET\nurl: x\n"},
      {"missing method and url", "name: a\n"},
      {"duplicate field", "name: a\nmethod: GET\nurl: x\nheaders: {}\nheaders: {}\n"},
      {"headers null", "name: a\nmethod: GET\nurl: x\nheaders: null\n"},
      {"script null", "name: a\nmethod: GET\nurl: x\nscript: null\n"},
      {"lower-case method", "name: a\nmethod: get\nurl: x\n"},
      {"unknown body mode", "name: a\nmethod: GET\nurl: x\nbody_mode: json\n"},
      {"body repeats a key", "name: a\nmethod: GET\nurl: x\nbody: {a: 1, a: 2}\n"},
      {"large body repeats a key", "name: a\nmethod: GET\nurl: x\nbody: {a: 1, b: 1, c: 1, d: 1, e: 1, f: 1, g: 1, h: 1, "
                                   "i: 1, j: 1, k: 1, l: 1, m: 1, n: 1, o: 1, p: 1, q: 1, r: 1, b: 2}\n"},
      {"anchor and alias", "name: &n a\nmethod: GET\nurl: *n\n"},
      {"alias in a skipped key", "name: a\nmethod: GET\nurl: x\nx: &a [1]\nbody: *a\n"},
      {"tag", "name: !!str a\nmethod: GET\nurl: x\n"},
      {"local tag in a body", "name: a\nmethod: GET\nurl: x\nbody: !point {x: 1}\n"},
      {"auth as a sequence", "name: a\nmethod: GET\nurl: x\nauth: [bearer, t]\n"},
      {"auth without type", "name: a\nmethod: GET\nurl: x\nauth: {token: t}\n"},
      {"auth type twice", "name: a\nmethod: GET\nurl: x\nauth: {type: bearer, type: bearer, token: t}\n"},
      {"auth token a number", "name: a\nmethod: GET\nurl: x\nauth: {type: bearer, token: 5}\n"},
      {"auth key twice", "name: a\nmethod: GET\nurl: x\nauth: {type: bearer, token: a, token: b}\n"},
      {"auth location unknown", "name: a\nmethod: GET\nurl: x\nauth: {type: apikey, key: k, value: v, in: body}\n"},
      {"status quoted", "name: a\nmethod: GET\nurl: x\nexamples:\n- {name: e, status: '200'}\n"},
      {"status too large", "name: a\nmethod: GET\nurl: x\nexamples:\n- {name: e, status: 65536}\n"},
      {"status negative", "name: a\nmethod: GET\nurl: x\nexamples:\n- {name: e, status: -1}\n"},
      {"empty example", "name: a\nmethod: GET\nurl: x\nexamples:\n-\n"},
      {"syntax error", "name: a\nmethod: GET\nurl: [x\n"},
      {"syntax error after the root", "name: a\nmethod: GET\nurl: x\n]\n"},
      {"header value a map", "name: a\nmethod: GET\nurl: x\nheaders: {A: {b: c}}\n"},
      {"name a sequence", "name: [a]\nmethod: GET\nurl: x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(as_reference(c.yaml));
    EXPECT_FALSE(read_request_yaml_quick(c.yaml)) << "read quickly";
  }
}

TEST(QuickRequestFile, NestingDeepInABodyIsLeftToTheReference) {
  // The body is depth brackets around 1, so depth 3 gives [[[1]]]. Only agreement with the
  // reference is checked, not whether the quick reader accepted, so any depth limit must give the
  // same record or message either way.
  for (const std::size_t depth : {10, 63, 64, 65, 127, 128, 129, 200}) {
    SCOPED_TRACE(depth);
    const std::string body = std::string(depth, '[') + "1" + std::string(depth, ']');
    EXPECT_TRUE(as_reference("name: a\nmethod: GET\nurl: x\nbody: " + body + "\n"));
  }
}

// Every line left out, cut short or doubled, and every byte replaced by one that YAML gives a
// meaning to: texts that both readers must take, or refuse, alike.
TEST(QuickRequestFile, DamagedFilesReadAsTheReferenceReadsThem) {
  // The second base uses flow maps and nested sequences inside the auth and body.
  const std::string bases[] = {write_request_yaml(full_request()),
                               "name: a\nmethod: GET\nurl: x\nauth: {type: basic, username: u, password: p}\n"
                               "body: {a: [1, {b: c}], d: 'e'}\nexamples:\n- name: e\n  status: 1\n"};
  for (const auto& base : bases) {
    std::vector<std::string> lines;
    std::istringstream in(base);
    // Each line keeps its newline, so joining the unchanged lines rebuilds the base exactly.
    for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // join rebuilds the text with line i replaced; an empty replacement drops the line.
      const auto join = [&](const std::string& replacement) {
        std::string out;
        for (std::size_t j = 0; j < lines.size(); ++j) out += j == i ? replacement : lines[j];
        return out;
      };
      SCOPED_TRACE(lines[i]);
      EXPECT_TRUE(as_reference(join("")));
      // This cuts the line to half its length, rounded down. For "url: x\n" (7 bytes), substr(0,
      // 3) gives "url", and the line becomes "url\n".
      EXPECT_TRUE(as_reference(join(lines[i].substr(0, lines[i].size() / 2) + "\n")));
      EXPECT_TRUE(as_reference(join(lines[i] + lines[i])));
    }
    // Every byte position is tried with each of the ten characters in the list. ASSERT stops at
    // the first disagreement and prints the text, keeping the output short across so many
    // variants.
    for (std::size_t at = 0; at < base.size(); ++at) {
      for (const char c : std::string_view(":- \n'\"[&!#")) {
        std::string text = base;
        text[at] = c;
        ASSERT_TRUE(as_reference(text)) << text;
      }
    }
  }
}

TEST(QuickRequestFile, FuzzSeedsReadAsTheReferenceReadsThem) {
  // KORVANE_SOURCE_DIR comes from the build. directory_iterator throws if a seed folder does not
  // exist.
  const fs::path seeds = fs::path(KORVANE_SOURCE_DIR) / "core/tests/fuzz/seeds";
  std::size_t files = 0;
  for (const char* folder : {"records", "yaml"}) {
    for (const auto& entry : fs::directory_iterator(seeds / folder)) {
      const std::string text = read_file(entry.path());
      SCOPED_TRACE(entry.path().string());
      EXPECT_TRUE(as_reference(text));
      // A records seed begins with the byte that picks the record.
      if (!text.empty()) {
        // For a records seed this is the text without its selector byte. For a YAML seed it is
        // simply one more damaged text.
        EXPECT_TRUE(as_reference(std::string_view(text).substr(1)));
      }
      ++files;
    }
  }
  // This guards against the loops finding no seeds and passing without checking anything.
  EXPECT_GT(files, 0u);
}

// The requests that the importers make of the corpus, written as files; and the corpus's YAML
// documents as the body of a request.
TEST(QuickRequestFile, CorpusReadsAsTheReferenceReadsIt) {
  // Without the corpus, the whole test returns early and passes.
  if (korvane::testing::corpus_missing()) return;
  std::size_t requests = 0, quick = 0, bodies = 0;
  // Each imported request is written out and must read as the reference reads it. The quick
  // reader's acceptances are counted against the total.
  const auto check_request = [&](const Request& request) {
    const std::string text = write_request_yaml(request);
    EXPECT_TRUE(as_reference(text)) << text;
    ++requests;
    quick += read_request_yaml_quick(text).has_value();
  };
  for (const auto& entry : fs::recursive_directory_iterator(korvane::testing::corpus_dir())) {
    const fs::path& path = entry.path();
    SCOPED_TRACE(path.string());
    // A folder holding bruno.json is imported as a whole. continue skips only this entry, and the
    // recursive iterator still visits the files inside.
    if (entry.is_directory() && fs::exists(path / "bruno.json")) {
      if (auto imported = import::import_bruno_dir(path)) {
        for (const auto& e : imported->requests) check_request(e.request);
      }
      continue;
    }
    // SOURCES.md is skipped, along with anything that is not a regular file.
    if (!entry.is_regular_file() || path.filename() == "SOURCES.md") continue;
    const std::string text = read_file(path);
    // Texts whose format cannot be detected, or that fail to import, are skipped without a
    // failure.
    if (const auto format = import::detect_format(text)) {
      if (auto imported = import::import_collection(*format, text)) {
        for (const auto& e : imported->requests) check_request(e.request);
      }
    }
    // Each line of a YAML file is indented two spaces under "body:", making the whole document one
    // request's body.
    if (path.extension() == ".yaml" || path.extension() == ".yml") {
      std::string yaml = "name: a\nmethod: GET\nurl: x\nbody:\n";
      std::istringstream in(text);
      for (std::string line; std::getline(in, line);) yaml += "  " + line + "\n";
      EXPECT_TRUE(as_reference(yaml));
      ++bodies;
    }
  }
  // These thresholds show that the corpus was really walked and produced requests and bodies.
  EXPECT_GT(requests, 100u);
  EXPECT_GT(bodies, 10u);
  // Files the system wrote itself take the quick way.
  EXPECT_EQ(quick, requests);
}

}  // namespace
}  // namespace korvane::model
