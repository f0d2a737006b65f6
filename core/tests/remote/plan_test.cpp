/*
 * Checks plan, which compares last-synced hashes (base), current local hashes and remote manifest
 * entries path by path, and sorts each path into incoming, outgoing or conflicts. It also checks
 * the JSON form of the result and fingerprint. The first test walks every combination of presence
 * and equality for a single path. The second pins ordering, attribution fields and exact hash
 * comparison. The third pins the string that fingerprint hashes.
 */
#include <gtest/gtest.h>

#include "remote/plan.hpp"
#include "text/json.hpp"

namespace korvane::remote::plan {
namespace {

using manifest::FileEntry;

// Each row gives the base, local and remote hash for one path, and equal strings stand for equal
// content. Edits that converge on the same hash, and deletions on both sides, produce no change at
// all.
TEST(Plan, EveryRowOfTheDecisionTable) {
  struct Case {
    const char* name;
    const char* b;  // nullptr: absent
    const char* l;
    const char* r;
    const char* expect;  // "in:kind", "out:kind", "conflict:kind" or ""
  };
  const Case cases[] = {
      {"added locally", nullptr, "1", nullptr, "out:added"},
      {"added remotely", nullptr, nullptr, "1", "in:added"},
      {"added both same", nullptr, "1", "1", ""},
      {"added both differ", nullptr, "1", "2", "conflict:bothChanged"},
      {"deleted both", "1", nullptr, nullptr, ""},
      {"remote deleted", "1", "1", nullptr, "in:deleted"},
      {"local changed remote deleted", "1", "2", nullptr, "conflict:localChangedRemoteDeleted"},
      {"local deleted", "1", nullptr, "1", "out:deleted"},
      {"local deleted remote changed", "1", nullptr, "2", "conflict:localDeletedRemoteChanged"},
      {"unchanged", "1", "1", "1", ""},
      {"remote modified", "1", "1", "2", "in:modified"},
      {"local modified", "1", "2", "1", "out:modified"},
      {"same change", "1", "2", "2", ""},
      {"both changed", "1", "2", "3", "conflict:bothChanged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    manifest::HashMap base, local;
    manifest::FileMap remote;
    const std::string p = "a/x.yaml";
    if (c.b) base[p] = c.b;
    if (c.l) local[p] = c.l;
    // Remote entries always carry an author here, so attribution can be checked below.
    if (c.r) remote[p] = FileEntry{c.r, 1, "u@h", "t"};
    auto got = plan(base, local, remote);
    std::string seen;
    // At most one list is non-empty, so the order in which these lines overwrite seen does not
    // matter.
    if (!got.incoming.empty()) seen = std::string("in:") + change_kind_name(got.incoming[0].kind);
    if (!got.outgoing.empty()) seen = std::string("out:") + change_kind_name(got.outgoing[0].kind);
    if (!got.conflicts.empty()) seen = std::string("conflict:") + conflict_kind_name(got.conflicts[0].kind);
    EXPECT_EQ(seen, c.expect);
    EXPECT_LE(got.incoming.size() + got.outgoing.size() + got.conflicts.size(), 1u);
    // Outgoing changes never name an author. Incoming ones name it only when a remote entry
    // exists, so a remote deletion has none.
    for (const auto& ch : got.outgoing) EXPECT_FALSE(ch.by);
    for (const auto& ch : got.incoming) EXPECT_EQ(ch.by.has_value(), c.r != nullptr);
  }
}

// Remote-only paths become incoming additions. a/z.yaml differs from base and local only in letter
// case, and hashes are compared exactly, so it counts as modified.
TEST(Plan, OrderAttributionAndExactHashes) {
  manifest::FileMap remote{{"a/z.yaml", FileEntry{"ABC", 1, std::nullopt, std::nullopt}},
                           {"a/b/c.yaml", FileEntry{"h", 1, "u@h", "2025-01-01T00:00:00Z"}},
                           {"B/x.yaml", FileEntry{"h", 1, std::nullopt, std::nullopt}}};
  manifest::HashMap base{{"a/z.yaml", "abc"}};
  manifest::HashMap local{{"a/z.yaml", "abc"}};
  auto got = plan(base, local, remote);
  // Changes come out sorted by byte value, B before a. by and at are written only when set,
  // committed is always written, and both revision strings stay empty.
  EXPECT_EQ(text::json_compact(to_json(got)),
            R"({"incoming":[{"path":"B/x.yaml","kind":"added","committed":false},)"
            R"({"path":"a/b/c.yaml","kind":"added","by":"u@h","at":"2025-01-01T00:00:00Z","committed":false},)"
            R"({"path":"a/z.yaml","kind":"modified","committed":false}],"outgoing":[],"conflicts":[],"remoteRev":"","localRev":""})");
  // Three empty inputs give a default Preview.
  EXPECT_EQ(plan({}, {}, {}), Preview{});
}

// fingerprint sorts by path, joins path:hash lines with newlines and no trailing newline, and
// hashes the result; an empty map therefore hashes the empty string.
TEST(Fingerprint, HashesTheJoinedLines) {
  EXPECT_EQ(fingerprint({}), manifest::sha256_hex(""));
  EXPECT_EQ(fingerprint({{"b/y.yaml", "h2"}, {"a/x.yaml", "h1"}}), manifest::sha256_hex("a/x.yaml:h1\nb/y.yaml:h2"));
  // A changed hash or an added file changes the fingerprint.
  EXPECT_NE(fingerprint({{"a/x.yaml", "h1"}}), fingerprint({{"a/x.yaml", "h2"}}));
  EXPECT_NE(fingerprint({{"a/x.yaml", "h1"}}), fingerprint({{"a/x.yaml", "h1"}, {"b/y.yaml", "h"}}));
}

}  // namespace
}  // namespace korvane::remote::plan
