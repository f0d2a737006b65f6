/*
 * Checks the record readers decode_preview and decode_apply_request through the JSON reader, and
 * the JSON that to_json writes for Preview, SyncReport and SyncStatus. read parses the text and
 * then decodes the root node, turning either failure into a string. The first test matches only a
 * fragment of that error string. The second covers defaults, repeated keys, and optional fields
 * that are written only when present.
 */
#include <gtest/gtest.h>

#include "remote/records.hpp"
#include "text/json.hpp"

namespace korvane::remote {
namespace {

// Duplicate keys are allowed, so the later one wins, and null is spelled null in type messages.
const text::JsonOptions kBridge{.duplicate_key_is_error = false, .null_found = "null"};

// Stops at a parse error; otherwise decodes the root node with fn, using the same options.
template <class T>
std::expected<T, std::string> read(std::string_view json, T (*fn)(text::Reader&, const text::Node&)) {
  auto node = text::parse_json(json, kBridge);
  if (!node) return std::unexpected(node.error());
  return text::decode<T>(text::Source::Json, **node, fn, kBridge);
}

// Each bad input must fail with a message containing the expected text. The error may hold more
// context, so only a substring is matched.
TEST(SyncRecords, ReadersReportTheFirstFaultWithTheReadersMessages) {
  struct Case {
    const char* name;
    const char* json;
    const char* message;
  };
  // When path and kind are both wrong, the error about kind is the one reported. A change written
  // as an array needs all 5 elements.
  const Case previews[] = {
      {"both lists missing", R"({"outgoing":[]})", "missing field `incoming`"},
      {"remoteRev null", R"({"incoming":[],"outgoing":[],"conflicts":[],"remoteRev":null})",
       "invalid type: null, expected a string"},
      {"kind capitalised", R"({"incoming":[{"path":"a/b.yaml","kind":"Added"}],"outgoing":[],"conflicts":[]})",
       "unknown variant `Added`, expected one of `added`, `modified`, `deleted`"},
      {"kind sorts before path", R"({"incoming":[{"path":5,"kind":"x"}],"outgoing":[],"conflicts":[]})",
       "unknown variant `x`, expected one of `added`, `modified`, `deleted`"},
      {"conflict kind", R"({"incoming":[],"outgoing":[],"conflicts":[{"path":"a/b.yaml","kind":"both"}]})",
       "unknown variant `both`, expected one of `bothChanged`, `localChangedRemoteDeleted`, "
       "`localDeletedRemoteChanged`"},
      {"not an object", R"(5)", "invalid type: integer `5`, expected struct Preview"},
      {"short change array", R"({"incoming":[["a/b.yaml"]],"outgoing":[],"conflicts":[]})",
       "invalid length 1, expected struct Change with 5 elements"},
  };
  for (const auto& c : previews) {
    SCOPED_TRACE(c.name);
    auto got = read<Preview>(c.json, &decode_preview);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find(c.message), std::string::npos) << got.error();
  }
  // An apply request needs push. Written as an array, it takes at most three elements.
  const Case requests[] = {
      {"empty object", R"({})", "missing field `push`"},
      {"exclude null", R"({"push":true,"exclude":null})", "invalid type: null, expected a sequence"},
      {"push as text", R"({"push":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {"resolution", R"({"push":true,"decisions":[{"path":"a/b.yaml","resolution":"mine"}]})",
       "unknown variant `mine`, expected `keepMine` or `keepTheirs`"},
      {"too many", R"([true,[],[],1])", "invalid length 4, expected fewer elements in array"},
  };
  for (const auto& c : requests) {
    SCOPED_TRACE(c.name);
    auto got = read<ApplyRequest>(c.json, &decode_apply_request);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find(c.message), std::string::npos) << got.error();
  }
}

TEST(SyncRecords, ReadsDefaultsAndWritesOptionalTextsOnlyWhenPresent) {
  // remoteRev appears twice and the later r2 is kept. A null by reads as absent, the unknown zz
  // key is ignored, and a conflict kind may be given as an object with the variant as its only
  // key.
  auto preview = read<Preview>(
      R"({"remoteRev":"r1","incoming":[{"path":"a/b.yaml","kind":"added","by":null,"zz":[1]}],)"
      R"("outgoing":[],"conflicts":[{"path":"a/c.yaml","kind":{"bothChanged":null},"at":"t"}],"remoteRev":"r2"})",
      &decode_preview);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->remote_rev, "r2");
  // A missing localRev defaults to empty, and committed defaults to false.
  EXPECT_EQ(preview->local_rev, "");
  ASSERT_EQ(preview->incoming.size(), 1u);
  EXPECT_FALSE(preview->incoming[0].by);
  EXPECT_FALSE(preview->incoming[0].committed);
  // When written back, by is left out because it is unset. committed is written for changes but
  // not for conflicts, and at appears because it was given.
  EXPECT_EQ(text::json_compact(to_json(*preview)),
            R"({"incoming":[{"path":"a/b.yaml","kind":"added","committed":false}],"outgoing":[],)"
            R"("conflicts":[{"path":"a/c.yaml","kind":"bothChanged","at":"t"}],"remoteRev":"r2","localRev":""})");

  // Only push is required; with push false, the request equals the default.
  auto request = read<ApplyRequest>(R"({"push":false})", &decode_apply_request);
  ASSERT_TRUE(request);
  EXPECT_EQ(*request, ApplyRequest{});

  EXPECT_EQ(text::json_compact(to_json(Preview{})),
            R"({"incoming":[],"outgoing":[],"conflicts":[],"remoteRev":"","localRev":""})");
  EXPECT_EQ(text::json_compact(to_json(SyncReport{})), R"({"pulled":[],"pushed":[],"deletedLocal":[],"deletedRemote":[]})");
  // With its optional fields unset, a status writes only its three counts.
  EXPECT_EQ(text::json_compact(to_json(SyncStatus{3, 1, 2, std::nullopt, std::nullopt, std::nullopt})),
            R"({"pendingLocal":3,"incoming":1,"conflicts":2})");
}

}  // namespace
}  // namespace korvane::remote
