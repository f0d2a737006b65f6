/*
 * Checks the local sync state file and the workspace file helpers of the manifest module.
 * LocalState::load and save run against a temporary tree to pin the exact JSON written, which
 * inputs the reader accepts, and which error codes it returns. sync_files, hash_workspace and
 * filter_collections are checked for which paths count as synced, including hidden directories and
 * symbolic links. write_file and remove_file are checked for staying inside the root and pruning
 * emptied directories. The last test pins timestamp formatting and how identity() joins a user
 * name and a host name, by replacing PATH and the user variables while it runs.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "remote/manifest.hpp"
#include "support/temp_tree.hpp"

namespace korvane::remote::manifest {
namespace {

using korvane::testing::TempTree;

// Loading from a tree without the state file succeeds with a default-constructed state and does
// not create the file; only save writes it.
TEST(SyncState, MissingFileGivesTheDefaultStateAndSavesRoundTrip) {
  TempTree t;
  auto loaded = LocalState::load(t.root());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, LocalState{});
  EXPECT_FALSE(t.exists(".korvane-sync.json"));

  LocalState s;
  // The etag keeps its own quotation marks, so the written JSON has to escape them.
  s.etag = "\"e1\"";
  s.last_check = "2025-01-31T09:15:02.5Z";
  s.incoming = 2;
  // Two paths that differ only in letter case are distinct keys; in the output the upper-case one
  // comes first because keys are ordered by byte value.
  s.files["b/collection.yaml"] = FileEntry{"h2", 5, "u@h", std::nullopt};
  s.files["B/collection.yaml"] = FileEntry{"h1", 4, std::nullopt, std::nullopt};
  ASSERT_TRUE(s.save(t.root()));
  // Expected layout: two-space indentation, keys in a fixed order, and version written as 1.
  // Absent optional entry fields are left out rather than written as null: both are missing on the
  // B entry, and the last one is missing on the b entry.
  EXPECT_EQ(t.read(".korvane-sync.json"),
            "{\n  \"version\": 1,\n  \"etag\": \"\\\"e1\\\"\",\n  \"lastCheck\": \"2025-01-31T09:15:02.5Z\",\n"
            "  \"incoming\": 2,\n  \"conflicts\": 0,\n  \"files\": {\n"
            "    \"B/collection.yaml\": {\n      \"sha256\": \"h1\",\n      \"size\": 4\n    },\n"
            "    \"b/collection.yaml\": {\n      \"sha256\": \"h2\",\n      \"size\": 5,\n      \"updatedBy\": \"u@h\"\n    }\n"
            "  }\n}");
  // Reading the written file back must give a state equal to the one saved.
  auto again = LocalState::load(t.root());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, s);
  // A default state writes neither etag nor lastCheck, but it still writes version, both counts
  // and an empty files object.
  ASSERT_TRUE(LocalState{}.save(t.root()));
  EXPECT_EQ(t.read(".korvane-sync.json"),
            "{\n  \"version\": 1,\n  \"incoming\": 0,\n  \"conflicts\": 0,\n  \"files\": {}\n}");
}

// Each case writes its text as the state file and says whether load must succeed; every failure
// must carry sync_error and name the full file path.
TEST(SyncState, ReaderRules) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
  };
  // Unknown keys are skipped even when nested, and a null etag is accepted. A path repeated inside
  // files is allowed, but a repeated top-level key is not. Trailing text, a version of 65536 and a
  // negative count are all refused.
  const Case cases[] = {
      {"empty object", "{}", true},
      {"null etag", R"({"etag":null})", true},
      {"extra key", R"({"x":{"y":[1]},"incoming":1})", true},
      {"entry without size", R"({"files":{"a/b.yaml":{"sha256":"h"}}})", false},
      {"version twice", R"({"version":1,"version":2})", false},
      {"path twice", R"({"files":{"a/b.yaml":{"sha256":"1","size":1},"a/b.yaml":{"sha256":"2","size":2}}})", true},
      {"text after", "{} x", false},
      {"version too big", R"({"version":65536})", false},
      {"negative count", R"({"incoming":-1})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree t;
    t.write(".korvane-sync.json", c.text);
    auto got = LocalState::load(t.root());
    // On an unexpected failure, the error's debug text is printed to explain it.
    ASSERT_EQ(got.has_value(), c.ok) << (got ? "" : got.error().debug());
    if (!c.ok) {
      EXPECT_EQ(got.error().code, "sync_error");
      EXPECT_EQ(got.error().message, "invalid " + (t.root() / ".korvane-sync.json").string());
    }
  }
  // For a repeated path the later entry wins, so sha256 holds the second value.
  TempTree t;
  t.write(".korvane-sync.json", R"({"files":{"a/b.yaml":{"sha256":"1","size":1},"a/b.yaml":{"sha256":"2","size":2}}})");
  EXPECT_EQ(LocalState::load(t.root())->files.at("a/b.yaml").sha256, "2");
  // A file with no version key loads with version 0, unlike the 1 that save writes.
  EXPECT_EQ(LocalState::load(t.root())->version, 0);
  // A string holding a byte that cannot occur in UTF-8 is reported as io_error, not the sync_error
  // used for malformed content.
  t.write(".korvane-sync.json", "{\"etag\":\"\xff\"}");
  EXPECT_EQ(LocalState::load(t.root()).error().code, "io_error");
}

// A synced path has a collection directory plus at least one more segment and ends in lower-case
// .yaml. It has no leading slash, no empty segment, no segment starting with a dot, and no colon
// or backslash.
TEST(SyncFiles, PathRule) {
  for (const char* ok : {"Shop/collection.yaml", "Shop/environments/dev.yaml", "Shop/a/b/c.yaml"}) {
    EXPECT_TRUE(is_sync_path(ok)) << ok;
  }
  for (const char* bad : {"collection.yaml", "Shop/a.yml", "Shop/a.YAML", "/Shop/a.yaml", "Shop//a.yaml",
                          "Shop/.git/x.yaml", "Shop/../x.yaml", "Shop/a:b.yaml", "Shop/sub\\a.yaml"}) {
    EXPECT_FALSE(is_sync_path(bad)) << bad;
  }
}

// sync_files lists the .yaml files under directories that hold collection.yaml at their top,
// sorted by byte value. Hidden directories, top-level files, other extensions and the state file
// are skipped, as are links that lead out of the tree.
TEST(SyncFiles, SelectsCollectionsSkipsHiddenAndLinksOutside) {
  TempTree t;
  TempTree outside;
  outside.write("secret.yaml", "s");
  outside.write("col/collection.yaml", "c");
  t.write("a/collection.yaml", "name: a");
  t.write("a/r.yaml", "x");
  t.write("a/r.yml", "x");
  t.write("a/r.json", "x");
  t.write("a/.hidden/r.yaml", "x");
  t.write("a/sub/deep.yaml", "x");
  t.write("B/collection.yaml", "name: B");
  t.write("nocol/r.yaml", "x");
  t.write(".hid/collection.yaml", "x");
  t.write("top.yaml", "x");
  t.write(".korvane-sync.json", "{}");
  // Four links: one to a file outside, one to a directory outside, one looping back to a, and one
  // dangling inside a.
  std::filesystem::create_symlink(outside / "secret.yaml", t / "a/leak.yaml");
  std::filesystem::create_symlink(outside / "col", t / "linked");
  std::filesystem::create_symlink(t / "a", t / "a/sub/loop");
  std::filesystem::create_symlink(t / "a/nowhere", t / "a/dangling.yaml");
  auto files = sync_files(t.root());
  ASSERT_TRUE(files) << files.error().debug();
  // The dangling link is still listed, while the loop contributes no path under a/sub/loop.
  EXPECT_EQ(*files, (std::vector<std::string>{"B/collection.yaml", "a/collection.yaml", "a/dangling.yaml", "a/r.yaml",
                                              "a/sub/deep.yaml"}));
  // Hashing has to read every listed file, so the dangling link makes it fail with io_error until
  // the link is removed.
  auto hashed = hash_workspace(t.root());
  ASSERT_FALSE(hashed);
  EXPECT_EQ(hashed.error().code, "io_error");
  std::filesystem::remove(t / "a/dangling.yaml");
  hashed = hash_workspace(t.root());
  ASSERT_TRUE(hashed);
  // Entries from hashing carry only the hash and the byte count (1 for "x"); the author and time
  // fields stay empty.
  EXPECT_EQ(hashed->at("a/r.yaml"), (FileEntry{sha256_hex("x"), 1, std::nullopt, std::nullopt}));
  // Pins sha256_hex to the standard digest of empty input, in lower-case hex.
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// filter_collections keeps an entry only when its first directory holds collection.yaml directly
// and the path itself is synced. Web/sub/collection.yaml does not qualify Web, Shop has no
// collection file, and Api/n.txt is dropped even though Api qualifies.
TEST(SyncFiles, FilterCollectionsNeedsTheCollectionFile) {
  std::map<std::string, int> in{{"Shop/a.yaml", 1}, {"Api/collection.yaml", 2}, {"Api/x/y.yaml", 3},
                                {"Web/sub/collection.yaml", 4}, {"Api/n.txt", 5}};
  EXPECT_EQ(filter_collections(in), (std::map<std::string, int>{{"Api/collection.yaml", 2}, {"Api/x/y.yaml", 3}}));
}

TEST(SyncFiles, WriteAndRemoveStayInsideAndPrune) {
  TempTree t;
  TempTree outside;
  // Missing parent directories are created on the way.
  ASSERT_TRUE(write_file(t.root(), "Shop/new/deep/x.yaml", "v1"));
  EXPECT_EQ(t.read("Shop/new/deep/x.yaml"), "v1");
  // A path that is not a synced file is refused with this message.
  EXPECT_EQ(write_file(t.root(), "../x.yaml", "v").error().message, "not a synced file");
  // A link inside the root points to a directory outside it; writing through it must fail with
  // invalid_path and create nothing outside.
  std::filesystem::create_symlink(outside.root(), t / "Out");
  auto through = write_file(t.root(), "Out/x.yaml", "v");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().code, "invalid_path");
  EXPECT_FALSE(outside.exists("x.yaml"));
  // Removing the only file prunes every parent it emptied, up to and including Shop, but never the
  // root itself.
  ASSERT_TRUE(remove_file(t.root(), "Shop/new/deep/x.yaml"));
  EXPECT_FALSE(t.exists("Shop"));
  EXPECT_TRUE(std::filesystem::exists(t.root()));
  // Removing a file that does not exist still succeeds, and a directory that still holds a file is
  // kept.
  t.write("K/a/b/keep.yaml", "k");
  ASSERT_TRUE(remove_file(t.root(), "K/a/b/gone.yaml"));
  EXPECT_TRUE(t.exists("K/a/b/keep.yaml"));
}

TEST(SyncFiles, TimesAndIdentity) {
  // rfc3339 takes seconds and nanoseconds. The fraction drops trailing zeros, so 500000000 ns
  // prints as .5 and 123456000 prints as .123456, while a zero fraction prints no fraction at all.
  EXPECT_EQ(rfc3339(1738314902, 0), "2025-01-31T09:15:02Z");
  EXPECT_EQ(rfc3339(1738314902, 500000000), "2025-01-31T09:15:02.5Z");
  EXPECT_EQ(rfc3339(1738314902, 123456000), "2025-01-31T09:15:02.123456Z");
  EXPECT_EQ(now_rfc3339().back(), 'Z');

  // A small hostname script is placed alone on PATH so that identity() sees a known host name.
  TempTree bin;
  bin.write("hostname", "#!/bin/sh\nprintf 'box\\n'\n");
  ::chmod((bin / "hostname").c_str(), 0755);
  // The environment is changed for the whole process and put back at the end of the test.
  const std::string old_path = ::getenv("PATH");
  const char* old_user = ::getenv("USER");
  const std::string saved_user = old_user ? old_user : "";
  ::setenv("PATH", bin.root().c_str(), 1);
  ::unsetenv("USER");
  ::setenv("USERNAME", "dev1", 1);
  // With USER unset, USERNAME supplies the user part.
  EXPECT_EQ(identity(), "dev1@box");
  ::setenv("USER", "", 1);
  // A USER that is set but empty is used as it is rather than falling back to USERNAME.
  EXPECT_EQ(identity(), "@box");
  ::setenv("PATH", "/nonexistent", 1);
  // When no hostname program can be found, the host part falls back to host.
  EXPECT_EQ(identity(), "@host");
  ::setenv("PATH", old_path.c_str(), 1);
  ::unsetenv("USERNAME");
  if (old_user) ::setenv("USER", saved_user.c_str(), 1);
}

}  // namespace
}  // namespace korvane::remote::manifest
