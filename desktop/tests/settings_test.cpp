/*
 * Tests reading and writing the app settings. The sync configuration reader is checked with its
 * flattened form and its exact refusal messages. The settings reader must accept records written
 * as arrays. The writer is checked for compact output in key order, for its file text and for its
 * escaping.
 */
#include "settings.hpp"

#include <gtest/gtest.h>

#include "json_form.hpp"
#include "text/json.hpp"

namespace korvane::desktop {
namespace {

// Parses the text and decodes it as a SyncConfigDto; a parse failure comes back as its message,
// just like a decode failure.
std::expected<SyncConfigDto, std::string> sync_from(std::string_view json) {
  auto node = text::parse_json(json, kJsonForm);
  if (!node) return std::unexpected(node.error());
  return text::decode<SyncConfigDto>(text::Source::Json, **node, decode_sync_config, kJsonForm);
}

TEST(SyncConfigReader, ReadsTheFlattenedFormOrRefusesWithTheReadersMessage) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: read, and written back as `written`
    const char* written;
  };
  // auto and kind sit beside the remote's fields in one object. Unknown keys are dropped, and a
  // git remote drops endpoint and bucket when written. kind also reads as a variant index, 0 for
  // git and 1 for s3, and auto reads as a one-key map, so {"check":null} means check. An s3 remote
  // read without secretRef is written with an empty one.
  const Case cases[] = {
      {R"({"auto":"off","kind":"git"})", nullptr, R"({"auto":"off","kind":"git"})"},
      {R"({"kind":"git","auto":"check","endpoint":"x","bucket":1})", nullptr, R"({"auto":"check","kind":"git"})"},
      {R"({"kind":1,"auto":"pull","endpoint":"e","region":"r","bucket":"b","prefix":"","accessKeyId":"k","pathStyle":true,"other":[1]})",
       nullptr,
       R"({"auto":"pull","kind":"s3","endpoint":"e","region":"r","bucket":"b","prefix":"","accessKeyId":"k","secretRef":"","pathStyle":true})"},
      {R"({"kind":0,"auto":"off"})", nullptr, R"({"auto":"off","kind":"git"})"},
      {R"({"auto":{"check":null},"kind":"git"})", nullptr, R"({"auto":"check","kind":"git"})"},
      {R"({})", "missing field `auto`", nullptr},
      {R"({"kind":"s3"})", "missing field `auto`", nullptr},
      {R"({"auto":"off"})", "missing field `kind`", nullptr},
      {R"({"auto":"Pull","kind":"git"})", "unknown variant `Pull`, expected one of `off`, `check`, `pull`", nullptr},
      {R"({"auto":"off","kind":"S3"})", "unknown variant `S3`, expected `git` or `s3`", nullptr},
      {R"({"auto":"off","kind":2})", "invalid value: integer `2`, expected variant index 0 <= i < 2", nullptr},
      {R"({"auto":"off","kind":-1})", "invalid type: integer `-1`, expected variant identifier", nullptr},
      {R"({"auto":"off","kind":null})", "invalid type: null, expected variant identifier", nullptr},
      {R"({"auto":"off","kind":"s3","region":"r"})", "missing field `endpoint`", nullptr},
      {R"({"auto":"off","kind":"s3","endpoint":"e","region":"r","bucket":"b","accessKeyId":"k"})",
       "missing field `prefix`", nullptr},
      {R"({"auto":"off","kind":"s3","endpoint":"e","region":"r","bucket":"b","prefix":"p","accessKeyId":"k","pathStyle":"yes"})",
       "invalid type: string \"yes\", expected a boolean", nullptr},
      {R"({"auto":"off","kind":"s3","endpoint":"e","region":"r","bucket":"b","prefix":"p","accessKeyId":"k","secretRef":null})",
       "invalid type: null, expected a string", nullptr},
      // The refusals of the remote come in key order, after `auto`.
      {R"({"region":5,"auto":"off","kind":"s3","endpoint":true})", "invalid type: boolean `true`, expected a string",
       nullptr},
      {R"([])", "invalid type: sequence, expected struct SyncConfigDto", nullptr},
      {R"("git")", "invalid type: string \"git\", expected struct SyncConfigDto", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Fields are checked in a fixed order, auto before kind, so an object holding only kind is
    // refused for auto.
    const auto got = sync_from(c.json);
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(text::json_compact(to_json(*got)), c.written);
    }
  }
}

TEST(SettingsReader, RecordsAlsoComeAsArraysOfTheirValues) {
  struct Case {
    const char* json;
    const char* error;
  };
  // A workspace array needs at least two values; its third is optional, and four are too many. A
  // TLS profile array likewise accepts three of its four values. The messages differ for a short
  // array and a long one.
  const Case cases[] = {
      {R"({"workspaces":[["A","/a"]]})", nullptr},
      {R"({"workspaces":[["A","/a",null]]})", nullptr},
      {R"({"workspaces":[["A"]]})", "invalid length 1, expected struct WorkspaceConfig with 3 elements"},
      {R"({"workspaces":[["A","/a",null,1]]})", "invalid length 4, expected fewer elements in array"},
      {R"({"tlsProfiles":[["d","/c","/k"]]})", nullptr},
      {R"({"tlsProfiles":[["d","/c"]]})", "invalid length 2, expected struct TlsProfile with 4 elements"},
      {R"({"workspaces":{}})", "invalid type: map, expected a sequence"},
      {R"({"workspaces":[1]})", "invalid type: integer `1`, expected struct WorkspaceConfig"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto got = parse_settings(c.json, nullptr);
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    } else {
      EXPECT_TRUE(got) << got.error();
    }
  }
}

TEST(SettingsWriter, TheResultFormIsCompactInTheFilesKeyOrder) {
  AppSettings s;
  s.collections_root = "/c";
  s.active_workspace_root = "/w";
  s.workspaces.push_back({"Personal", "/w", SyncConfigDto{AutoMode::Check, S3Remote{"e", "r", "b", "p", "k", "", false}}});
  s.tls_profiles.push_back({"api.test", "/c.pem", "/k.pem", "/ca.pem"});
  s.onboarding_complete = true;
  EXPECT_EQ(text::json_compact(to_json(s)),
            R"({"collectionsRoot":"/c","activeWorkspaceRoot":"/w","workspaces":[{"name":"Personal","root":"/w",)"
            R"("sync":{"auto":"check","kind":"s3","endpoint":"e","region":"r","bucket":"b","prefix":"p",)"
            R"("accessKeyId":"k","secretRef":"","pathStyle":false}}],"tlsProfiles":[{"domain":"api.test",)"
            R"("certificatePath":"/c.pem","privateKeyPath":"/k.pem","rootCaPath":"/ca.pem"}],"onboardingComplete":true})");
  const std::string file = settings_file_text(s);
  // The file text is the same on every call, has no final newline and reads back to settings equal
  // to those written.
  EXPECT_EQ(file, settings_file_text(s));
  EXPECT_NE(file.back(), '\n');
  auto back = parse_settings(file, nullptr);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(SettingsWriter, EscapesOnlyWhatJsonRequires) {
  AppSettings s;
  s.collections_root = std::string("a\"b\\c/d\te\nf\x01g\x1fh\x7f") + "ü€😀\b\f\r";
  const std::string expected =
      std::string(R"({"collectionsRoot":"a\"b\\c/d\te\nf\u0001g\u001fh)") + "\x7f" + "ü€😀\\b\\f\\r\",";
  EXPECT_EQ(text::json_compact(to_json(s)).substr(0, expected.size()), expected);
}

}  // namespace
}  // namespace korvane::desktop
