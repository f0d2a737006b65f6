/*
 * Round-trip checks on randomly built records. A seeded generator assembles text from pieces that
 * YAML writers find awkward and uses it to build requests, collection metadata and environments.
 * Each record is written and read back through YAML and through the JSON bridge, and must come
 * back equal to its saved form. A written request must also give identical YAML when written
 * again. Fixed seeds make every run repeat the same records, so a failing round can be reproduced.
 */
#include <random>

#include <gtest/gtest.h>

#include "model/collection.hpp"

namespace korvane::model {
namespace {

// Texts built from pieces that trip YAML writers: indicators, null/bool/number look-alikes,
// line breaks, blanks at the ends, control and non-ASCII characters.
class TextGenerator {
 public:
  // mt19937 with a fixed seed yields the same sequence on every platform, so the records are the
  // same from run to run.
  explicit TextGenerator(unsigned seed) : rng_(seed) {}
  std::string next() {
    static const std::vector<std::string> atoms = {
        "a", "Z", " ", "\n", "\t", "#", ": ", "- ", "'", "\"", "\\", "{", "[", ",", "!", "&", "*", "|", ">", "%",
        "~", "null", "true", "0", "-4", "1e3", ".inf", "0x1F", "\xC3\xA9", "\xE2\x80\xA8", "\xC2\x85", "\r", "\x01",
        "---", "{{var}}", "\xF0\x9F\x98\x80", "  "};
    std::string s;
    // Zero to five pieces, so empty text comes up about one time in six.
    const unsigned parts = rng_() % 6;
    for (unsigned i = 0; i < parts; ++i) s += atoms[rng_() % atoms.size()];
    return s;
  }
  TextMap map() {
    TextMap m;
    const unsigned n = rng_() % 3;
    // Keys that are generated twice overwrite each other, so a map can hold fewer than n entries.
    for (unsigned i = 0; i < n; ++i) m[next()] = next();
    return m;
  }
  // n must be above zero, since the result is taken modulo n.
  unsigned pick(unsigned n) { return rng_() % n; }

 private:
  std::mt19937 rng_;
};

Request generated_request(TextGenerator& g) {
  Request r;
  r.name = g.next();
  r.notes = g.next();
  // Enum values come from casting the numbers 0 to n-1 that pick returns.
  r.method = static_cast<Method>(g.pick(7));
  r.url = g.next();
  r.headers = g.map();
  r.params = g.map();
  switch (g.pick(4)) {
    case 0: r.auth = Auth{Auth::Basic{g.next(), g.next()}}; break;
    case 1: r.auth = Auth{Auth::Bearer{g.next()}}; break;
    case 2: r.auth = Auth{Auth::ApiKey{g.next(), g.next(), static_cast<ApiKeyLocation>(g.pick(2))}}; break;
    default: break;
  }
  if (g.pick(2)) r.body = Value::map().add(g.next(), Value::seq({Value::of_string(g.next()), Value::of_int(-3)}));
  r.body_mode = static_cast<BodyMode>(g.pick(5));
  if (g.pick(2)) {
    r.form_data.push_back({g.next(), g.next(), static_cast<FormDataKind>(g.pick(2)),
                           g.pick(2) ? std::optional<std::string>(g.next()) : std::nullopt});
  }
  Example e;
  e.name = g.next();
  // Status covers the whole range 0 to 65535.
  e.status = static_cast<std::uint16_t>(g.pick(65536));
  e.headers = g.map();
  if (g.pick(2)) e.body = Value::of_string(g.next());
  if (g.pick(2)) e.when = When{g.map(), g.map()};
  r.examples.push_back(e);
  r.capture = g.map();
  r.script = Script{g.next(), g.next()};
  r.mock = static_cast<RequestMock>(g.pick(2));
  return r;
}

// A script written as blanks is not written at all: it reads back as two empty texts.
Request as_saved(Request r) {
  if (r.script.is_empty()) r.script = Script{};
  return r;
}

// Each of the 400 rounds requires that the YAML read matches the saved form, that the YAML written
// again is identical, and that the JSON bridge gives the same record.
TEST(RecordRoundTrip, GeneratedRequestsSurviveBothTextForms) {
  TextGenerator g(2024);
  for (int round = 0; round < 400; ++round) {
    const Request r = generated_request(g);
    const std::string yaml = request::write_request_yaml(r);
    auto back = request::read_request_yaml(yaml);
    ASSERT_TRUE(back) << yaml << "\n" << back.error();
    ASSERT_EQ(*back, as_saved(r)) << yaml;
    EXPECT_EQ(request::write_request_yaml(*back), yaml);
    auto from_json = request::read_request_json(nlohmann::json::parse(request::request_to_json(r).dump()));
    ASSERT_TRUE(from_json) << from_json.error();
    EXPECT_EQ(*from_json, as_saved(r));
  }
}

// The script's second part is always empty, and a blank script is reset before writing, so m is
// already its own saved form.
TEST(RecordRoundTrip, GeneratedMetadataAndEnvironmentsSurvive) {
  TextGenerator g(7);
  for (int round = 0; round < 300; ++round) {
    CollectionMeta m;
    m.name = g.next();
    m.notes = g.next();
    m.variables[g.next()] = VariableValue::plain(g.next());
    m.variables[g.next()] = VariableValue::secret(g.next());
    if (g.pick(2)) m.auth = Auth{Auth::Bearer{g.next()}};
    // Two independent values from 0 to 999, in either order, so the range is only checked to
    // survive, not to be ordered.
    if (g.pick(2)) m.mock.latency_ms = Latency{Latency::Range{g.pick(1000), g.pick(1000)}};
    if (g.pick(2)) m.mock.chaos = static_cast<std::uint8_t>(g.pick(256));
    if (g.pick(2)) m.mock.upstream = g.next();
    if (g.pick(2)) m.openapi_url = g.next();
    m.script = Script{g.next(), ""};
    if (m.script.is_empty()) m.script = Script{};
    const std::string yaml = collection::write_meta_yaml(m);
    auto back = collection::read_meta_yaml(yaml);
    ASSERT_TRUE(back) << yaml << "\n" << back.error();
    ASSERT_EQ(*back, m) << yaml;
    auto from_json = collection::read_meta_json(nlohmann::json::parse(collection::meta_to_json(m).dump()));
    ASSERT_TRUE(from_json) << from_json.error();
    EXPECT_EQ(*from_json, m);

    // The environment reuses the metadata variables, secret ones included.
    Environment env{g.next(), m.variables};
    auto env_back = environment::read_environment_yaml(environment::write_environment_yaml(env));
    ASSERT_TRUE(env_back) << env_back.error();
    EXPECT_EQ(*env_back, env);
  }
}

}  // namespace
}  // namespace korvane::model
