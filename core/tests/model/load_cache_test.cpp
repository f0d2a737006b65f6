#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "model/load.hpp"
#include "model/load_cache.hpp"
#include "support/temp_tree.hpp"

namespace korvane::model::disk {
namespace {

using korvane::testing::TempTree;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Longer than the kernel's coarse clock step (at most 10 ms), so the same-tick rule is exercised
// for real while files left alone for a little longer are reused.
constexpr std::int64_t kTestTickNs = 30'000'000;

class LoadCache : public ::testing::Test {
 protected:
  void SetUp() override {
    load_cache::clear();
    load_cache::set_tick_for_tests(kTestTickNs);
  }
  void TearDown() override {
    load_cache::set_tick_for_tests(2'000'000'000);
    load_cache::clear();
  }
  TempTree tree;
};

std::string request_yaml(std::string_view name, std::string_view path) {
  return "name: " + std::string(name) + "\nmethod: GET\nurl: https://example.test/" + std::string(path) + "\n";
}

void expect_same_as_fresh(const fs::path& root, const std::string& step) {
  // What the watches hand out without the path being resolved is what a fresh load gives.
  if (const auto quick = load_cache::quiet_collection_at(fs::canonical(root).string())) {
    const auto fresh = load_collection_uncached(root);
    ASSERT_TRUE(fresh) << step;
    EXPECT_TRUE(*quick == *fresh) << step << " (unresolved path)";
  }
  const auto cached = load_collection(root);
  const auto fresh = load_collection_uncached(root);
  ASSERT_EQ(cached.has_value(), fresh.has_value()) << step;
  if (fresh) {
    EXPECT_TRUE(*cached == *fresh) << step;
    if (!(*cached == *fresh)) {
      std::string diff = "meta " + std::to_string(cached->meta == fresh->meta) + " envs " +
                         std::to_string(cached->environments == fresh->environments) + "\n";
      for (const auto& r : cached->requests) diff += " c " + r.path.string() + " " + r.request.name + "\n";
      for (const auto& r : fresh->requests) diff += " f " + r.path.string() + " " + r.request.name + "\n";
      ADD_FAILURE() << diff;
    }
  } else {
    EXPECT_EQ(cached.error(), fresh.error()) << step << ": " << fresh.error().debug();
  }
}

TEST_F(LoadCache, UnchangedFilesAreNotReadAgain) {
  tree.write("collection.yaml", "name: Demo\n");
  for (int i = 0; i < 20; ++i) tree.write("f" + std::to_string(i % 3) + "/r" + std::to_string(i) + ".yaml", request_yaml("r", "x"));
  ASSERT_TRUE(load_collection(tree.root()));
  std::this_thread::sleep_for(std::chrono::nanoseconds(2 * kTestTickNs));
  // Read again: the first load's entries were taken within a tick of the files' writes.
  ASSERT_TRUE(load_collection(tree.root()));
  load_cache::clear();
  ASSERT_TRUE(load_collection(tree.root()));
  ASSERT_TRUE(load_collection(tree.root()));
  EXPECT_EQ(load_cache::counts().reused, 20u);
  EXPECT_EQ(load_cache::counts().read, 20u);

  // A rewrite of the same size that puts the old modification time back still changes the change time.
  struct stat before;
  ASSERT_EQ(::stat((tree / "f0/r0.yaml").c_str(), &before), 0);
  tree.write("f0/r0.yaml", request_yaml("s", "x"));
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (tree / "f0/r0.yaml").c_str(), times, 0), 0);
  const auto loaded = load_collection(tree.root());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->requests.front().request.name, "s");
}

TEST_F(LoadCache, AnEditWithinOneTickOfTheReadIsSeen) {
  tree.write("collection.yaml", "name: Demo\n");
  tree.write("a.yaml", request_yaml("one", "x"));
  for (const char* name : {"two", "six", "ten"}) {
    // Same size, same second, usually the same coarse clock step: only the racy rule catches it.
    ASSERT_TRUE(load_collection(tree.root()));
    tree.write("a.yaml", request_yaml(name, "x"));
    const auto loaded = load_collection(tree.root());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->requests.front().request.name, name);
  }
}

TEST_F(LoadCache, CachedErrorsMatchAFreshLoad) {
  tree.write("collection.yaml", "name: Demo\n");
  tree.write("a.yaml", request_yaml("a", "x"));
  tree.write("b.yaml", "name: [unclosed\n");
  tree.write("c.yaml", "name: c\nmethod: 7\n");
  std::this_thread::sleep_for(std::chrono::nanoseconds(2 * kTestTickNs));
  for (int i = 0; i < 3; ++i) expect_same_as_fresh(tree.root(), "load " + std::to_string(i));
  EXPECT_GT(load_cache::counts().reused, 0u);
  // Reached through another spelling of the folder, the error names that path.
  expect_same_as_fresh(tree.root() / "." / "", "other spelling");
}

TEST_F(LoadCache, ChangesWithinOneTickOfTheReadMakeAnEntryUnfitForReuse) {
  const std::int64_t read_at = 1'000'000'000'000;
  struct Row {
    std::int64_t modified, changed;
    bool racy;
  };
  for (const Row row : std::initializer_list<Row>{
           {read_at - 2 * kTestTickNs, read_at - 2 * kTestTickNs, false},
           {read_at - kTestTickNs - 1, read_at - kTestTickNs - 1, false},
           {read_at - kTestTickNs, read_at - 2 * kTestTickNs, true},
           {read_at - 2 * kTestTickNs, read_at - kTestTickNs + 1, true},
           {read_at, read_at, true},
           {read_at + kTestTickNs * 100, read_at - 2 * kTestTickNs, true},  // a time in the future
       }) {
    load_cache::FileIdentity id;
    id.modified_ns = row.modified;
    id.changed_ns = row.changed;
    EXPECT_EQ(load_cache::is_racy(id, read_at), row.racy) << row.modified << " " << row.changed;
  }
}

// How a load may find out what changed: the watches, the file identities alone, or watches that
// run out after a couple of folders (as at the system's limit), leaving the identities.
enum class Mode { Watching, IdentitiesOnly, WatchLimitHit };

class RandomEdits : public LoadCache, public ::testing::WithParamInterface<Mode> {
 protected:
  void SetUp() override {
    LoadCache::SetUp();
    load_cache::set_watching_for_tests(GetParam() != Mode::IdentitiesOnly);
    if (GetParam() == Mode::WatchLimitHit) load_cache::set_watch_limit_for_tests(2);
  }
  void TearDown() override {
    load_cache::set_watching_for_tests(true);
    load_cache::set_watch_limit_for_tests(SIZE_MAX);
    LoadCache::TearDown();
  }
};

// Random edits, each checked against a load that reads every file. Most loads follow an edit at
// once (within one tick); now and then the files are left to age so that entries get reused.
TEST_P(RandomEdits, MatchAFreshLoad) {
  std::mt19937 rng(2108);
  tree.write("collection.yaml", "name: Demo\n");
  tree.write("environments/dev.yaml", "name: dev\nvariables:\n  host: h\n");
  std::vector<std::string> files;
  for (int i = 0; i < 12; ++i) {
    files.push_back("d" + std::to_string(i % 3) + "/r" + std::to_string(i) + ".yaml");
    tree.write(files.back(), request_yaml("r" + std::to_string(i), "p"));
  }
  TempTree outside;
  const auto pick = [&]() -> std::string { return files[rng() % files.size()]; };
  const auto letter = [&] { return std::string(1, static_cast<char>('a' + rng() % 26)); };
  // A write through a link whose target's folder is gone fails; the step is then only a failed edit.
  const auto put = [&](const TempTree& where, const std::string& relative, const std::string& text) {
    try {
      where.write(relative, text);
    } catch (const std::runtime_error&) {
    }
  };
  int made = 0;
  for (int step = 0; step < 400; ++step) {
    const std::string f = pick();
    std::error_code ec;
    std::string what;
    switch (rng() % 15) {
      case 0:  // same size, new text
        put(tree, f, request_yaml("n" + letter(), "p"));
        what = "rewrite " + f;
        break;
      case 1:  // another size
        put(tree, f, request_yaml("longer-" + letter(), "path/" + letter()));
        what = "resize " + f;
        break;
      case 2:
        put(tree, f, "name: [broken\n");
        what = "break " + f;
        break;
      case 3: {
        const std::string to = "d" + std::to_string(rng() % 4) + "/m" + std::to_string(made++) + ".yaml";
        fs::create_directories((tree / to).parent_path(), ec);
        fs::rename(tree / f, tree / to, ec);
        if (!ec) files.push_back(to);
        what = "rename " + f + " to " + to;
        break;
      }
      case 4:
        fs::remove(tree / f, ec);
        what = "delete " + f;
        break;
      case 5: {
        const std::string to = "new" + std::to_string(made++) + "/inner/n.yaml";
        tree.write(to, request_yaml("fresh", "q"));
        files.push_back(to);
        what = "new folder " + to;
        break;
      }
      case 6: {
        // Replaced by a link to another request file (or to nothing).
        const std::string target = pick();
        fs::remove(tree / f, ec);
        fs::create_symlink(tree / target, tree / f, ec);
        what = "link " + f + " to " + target;
        break;
      }
      case 7:
        std::this_thread::sleep_for(std::chrono::nanoseconds(kTestTickNs + 5'000'000));
        what = "wait";
        break;
      case 8: {
        // A whole folder moves into another one, or away.
        const fs::path from = fs::path(f).parent_path();
        const std::string to = rng() % 2 ? "d" + std::to_string(rng() % 4) + "/moved" + std::to_string(made++)
                                         : "gone" + std::to_string(made++);
        fs::create_directories((tree / to).parent_path(), ec);
        fs::rename(tree / from, tree / to, ec);
        what = "move folder " + from.string() + " to " + to;
        if (ec || to.starts_with("gone")) break;
        for (auto& g : files) {
          if (g.starts_with(from.string() + "/")) g = to + g.substr(from.string().size());
        }
        break;
      }
      case 9: {
        const fs::path folder = fs::path(f).parent_path();
        fs::remove_all(tree / folder, ec);
        what = "remove folder " + folder.string();
        break;
      }
      case 10: {
        // A second name outside the collection, then an edit through it.
        const std::string name = "h" + std::to_string(made++) + ".yaml";
        struct stat st;
        if (::lstat((tree / f).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) break;
        if (::link((tree / f).c_str(), (outside / name).c_str()) != 0) break;
        put(outside, name, request_yaml("via-" + letter(), "p"));  // truncates in place: same inode
        what = "edit " + f + " through a second name";
        break;
      }
      case 11:
        tree.write("environments/dev.yaml", "name: dev\nvariables:\n  host: " + letter() + "\n");
        what = "environment edit";
        break;
      case 12:
        tree.write("collection.yaml", rng() % 5 ? "name: Demo " + letter() + "\n" : "name: [\n");
        what = "collection.yaml edit";
        break;
      case 13: {
        // Only the times change: the records stay as they were.
        const struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
        ::utimensat(AT_FDCWD, (tree / f).c_str(), times, 0);
        what = "touch " + f;
        break;
      }
      default: {
        // Two loads around an edit that keeps size and modification time.
        struct stat before;
        if (::stat((tree / f).c_str(), &before) != 0 || !S_ISREG(before.st_mode)) break;
        (void)load_collection(tree.root());
        std::string text = tree.read(f);
        if (!text.empty()) text[text.size() - 2] = static_cast<char>('a' + rng() % 26);
        put(tree, f, text);
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ::utimensat(AT_FDCWD, (tree / f).c_str(), times, AT_SYMLINK_NOFOLLOW);
        what = "same-size same-time edit " + f;
        break;
      }
    }
    expect_same_as_fresh(tree.root(), "step " + std::to_string(step) + ": " + what);
    if (HasFatalFailure() || HasNonfatalFailure()) return;
    // Mend breakage now and then so that later steps load whole collections again.
    if (rng() % 4 == 0) {
      if (tree.read("collection.yaml").starts_with("name: [")) tree.write("collection.yaml", "name: Demo\n");
      for (const auto& g : files) {
        std::error_code e2;
        struct stat st;
        const bool other_names = ::lstat((tree / g).c_str(), &st) == 0 && st.st_nlink > 1;
        if (fs::is_symlink(tree / g, e2) || other_names || tree.read(g).starts_with("name: [")) {
          fs::remove(tree / g, e2);
          put(tree, g, request_yaml("mended", "p"));
        }
      }
      expect_same_as_fresh(tree.root(), "step " + std::to_string(step) + ": mended");
      // A load with nothing changed since the last one.
      expect_same_as_fresh(tree.root(), "step " + std::to_string(step) + ": again");
    }
  }
  EXPECT_GT(load_cache::counts().reused, 0u);
  if (GetParam() == Mode::Watching) {
    EXPECT_GT(load_cache::counts().quiet, 0u);
  } else {
    EXPECT_EQ(load_cache::counts().quiet, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, RandomEdits,
                         ::testing::Values(Mode::Watching, Mode::IdentitiesOnly, Mode::WatchLimitHit),
                         [](const auto& info) {
                           switch (info.param) {
                             case Mode::Watching: return std::string("Watching");
                             case Mode::IdentitiesOnly: return std::string("IdentitiesOnly");
                             default: return std::string("WatchLimitHit");
                           }
                         });

std::shared_ptr<const Collection> shared_load(const fs::path& root) {
  auto loaded = load_collection_shared(root);
  EXPECT_TRUE(loaded) << loaded.error().debug();
  return loaded ? *loaded : nullptr;
}

TEST_F(LoadCache, AQuietCollectionIsHandedOutAsItWasAndAnyChangeIsSeenAtOnce) {
  tree.write("collection.yaml", "name: Demo\n");
  tree.write("environments/dev.yaml", "name: dev\n");
  for (int i = 0; i < 5; ++i) tree.write("f" + std::to_string(i % 2) + "/r" + std::to_string(i) + ".yaml", request_yaml("r", "x"));
  // Files just written: the watches vouch for them even within the tick of their writes.
  const auto first = shared_load(tree.root());
  ASSERT_TRUE(first);
  EXPECT_EQ(shared_load(tree.root()), first);
  EXPECT_EQ(load_cache::counts().quiet, 1u);

  // Each change right after a quiet load, within the same tick, is in the next load.
  const struct {
    const char* what;
    std::function<void()> change;
  } changes[] = {
      {"edit", [&] { tree.write("f0/r0.yaml", request_yaml("s", "x")); }},
      {"new file in a subfolder", [&] { tree.write("f1/new.yaml", request_yaml("n", "x")); }},
      {"environment", [&] { tree.write("environments/dev.yaml", "name: dev\nvariables:\n  a: b\n"); }},
      {"metadata", [&] { tree.write("collection.yaml", "name: Other\n"); }},
      {"folder renamed", [&] { fs::rename(tree / "f1", tree / "g1"); }},
      {"mode changed", [&] { ::chmod((tree / "f0/r2.yaml").c_str(), 0600); }},
      {"new folder", [&] { tree.write("h/deep/x.yaml", request_yaml("deep", "x")); }},
      {"file in the new folder", [&] { tree.write("h/deep/y.yaml", "name: [\n"); }},
  };
  for (const auto& c : changes) {
    (void)load_collection_shared(tree.root());
    c.change();
    expect_same_as_fresh(tree.root(), c.what);
    expect_same_as_fresh(tree.root(), std::string(c.what) + ", again");
  }
}

// Writes `text` over `file`, in place (the same inode, whatever name it has).
void write_in_place(const fs::path& file, const std::string& text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

// The name of the request at `file` in a cached load of `root`; empty when it has none.
std::string name_loaded(const fs::path& root, const std::string& file) {
  const auto loaded = load_collection_shared(root);
  if (!loaded) return {};
  for (const RequestEntry& e : (*loaded)->requests) {
    if (e.path == fs::path(file)) return e.request.name;
  }
  return {};
}

// A large collection is read on several threads, each watching the files it reads: a change that
// only a file's own watch hears of (a second name made outside, then a write through it) is seen
// whichever thread read the file.
TEST_F(LoadCache, AChangeThroughASecondNameIsSeenInALargeCollection) {
  tree.write("collection.yaml", "name: Demo\n");
  constexpr int kFiles = 600;
  for (int i = 0; i < kFiles; ++i) {
    tree.write("f" + std::to_string(i % 6) + "/r" + std::to_string(i) + ".yaml", request_yaml("r", "x"));
  }
  TempTree outside;
  int made = 0;
  for (const int i : {0, 1, 150, 299, 300, 451, 598, 599}) {
    const auto first = shared_load(tree.root());
    ASSERT_TRUE(first);
    ASSERT_EQ(first->requests.size(), static_cast<std::size_t>(kFiles));
    const auto before = load_cache::counts().quiet;
    ASSERT_EQ(shared_load(tree.root()), first) << "nothing changed yet";
    ASSERT_EQ(load_cache::counts().quiet, before + 1);
    const std::string file = "f" + std::to_string(i % 6) + "/r" + std::to_string(i) + ".yaml";
    const std::string twin = "twin" + std::to_string(made++) + ".yaml";
    ASSERT_EQ(::link((tree / file).c_str(), (outside / twin).c_str()), 0);
    // Written in place through the other name: the same file, no event in any watched folder.
    write_in_place(outside / twin, request_yaml("changed", "x"));
    EXPECT_EQ(name_loaded(tree.root(), file), "changed") << file;
    expect_same_as_fresh(tree.root(), "edit of " + file + " through a second name");
  }
}

TEST_F(LoadCache, AFailedLoadKeepsWhatItParsed) {
  tree.write("collection.yaml", "name: Demo\n");
  for (int i = 0; i < 6; ++i) tree.write("r" + std::to_string(i) + ".yaml", request_yaml("r", "x"));
  tree.write("bad.yaml", "name: [unclosed\n");
  std::this_thread::sleep_for(std::chrono::nanoseconds(2 * kTestTickNs));
  ASSERT_FALSE(load_collection(tree.root()));
  const auto first = load_cache::counts();
  EXPECT_GT(first.read, 0u);
  // The same files are reached again, up to the same failure: none of them is read twice.
  ASSERT_FALSE(load_collection(tree.root()));
  EXPECT_EQ(load_cache::counts().read, first.read);
  EXPECT_EQ(load_cache::counts().reused, first.read);
  tree.write("bad.yaml", request_yaml("fixed", "x"));
  expect_same_as_fresh(tree.root(), "fixed");
}

TEST_F(LoadCache, AnEarlierCollectionIsReleasedOnceAReloadReplacesIt) {
  tree.write("collection.yaml", "name: Demo\n");
  for (int i = 0; i < 6; ++i) tree.write("f" + std::to_string(i % 2) + "/r" + std::to_string(i) + ".yaml", request_yaml("r", "x"));
  std::this_thread::sleep_for(std::chrono::nanoseconds(2 * kTestTickNs));
  std::weak_ptr<const Collection> first = shared_load(tree.root());
  ASSERT_FALSE(first.expired());
  // The unchanged files' records are reused, yet the cache holds them through the new collection.
  tree.write("f0/r0.yaml", request_yaml("s", "x"));
  std::this_thread::sleep_for(std::chrono::nanoseconds(2 * kTestTickNs));
  std::weak_ptr<const Collection> second = shared_load(tree.root());
  ASSERT_FALSE(second.expired());
  EXPECT_EQ(load_cache::counts().reused, 5u);
  EXPECT_TRUE(first.expired());

  // So it is when only the metadata changed and every record is the last load's.
  tree.write("collection.yaml", "name: Renamed\n");
  const auto third = shared_load(tree.root());
  ASSERT_TRUE(third);
  EXPECT_EQ(third->meta.name, "Renamed");
  EXPECT_TRUE(second.expired());
  expect_same_as_fresh(tree.root(), "after the metadata");
}

TEST_F(LoadCache, NamesTheWatchesCannotVouchForAreCheckedEveryTime) {
  tree.write("collection.yaml", "name: Demo\n");
  tree.write("a.yaml", request_yaml("a", "x"));
  TempTree outside;
  outside.write("target.yaml", request_yaml("t", "x"));
  // A link to a file outside, and a second name of a file made outside: edits there are in no
  // watched folder.
  fs::create_symlink(outside / "target.yaml", tree / "linked.yaml");
  outside.write("twin.yaml", request_yaml("w", "x"));
  ASSERT_EQ(::link((outside / "twin.yaml").c_str(), (tree / "twin.yaml").c_str()), 0);
  for (const char* name : {"one", "two", "six"}) {
    (void)load_collection(tree.root());
    (void)load_collection(tree.root());
    outside.write("target.yaml", request_yaml(name, "x"));
    outside.write("twin.yaml", request_yaml(name, "y"));
    const auto loaded = load_collection(tree.root());
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->requests.size(), 3u);
    EXPECT_EQ(loaded->requests[1].request.name, name);
    EXPECT_EQ(loaded->requests[2].request.name, name);
  }
  EXPECT_EQ(load_cache::counts().quiet, 0u);
}

TEST_F(LoadCache, ACollectionFolderReplacedUnderItsPathIsSeen) {
  TempTree parent;
  parent.write("col/collection.yaml", "name: First\n");
  parent.write("col/a.yaml", request_yaml("a", "x"));
  parent.write("other/collection.yaml", "name: Second\n");
  ASSERT_TRUE(load_collection_shared(parent / "col"));
  ASSERT_TRUE(load_collection_shared(parent / "col"));
  // The folder above moves away and another takes its place: nothing watched sees a change.
  fs::rename(parent.root(), parent.root().string() + "-moved");
  fs::create_directories(parent.root());
  fs::rename(parent.root().string() + "-moved/other", parent / "col");
  const auto loaded = load_collection_shared(parent / "col");
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)->meta.name, "Second");
  EXPECT_TRUE((*loaded)->requests.empty());
  fs::remove_all(parent.root().string() + "-moved");
}

TEST_F(LoadCache, AResolvedFolderSharesTheCacheOfItsPathAndSeesEveryChange) {
  tree.write("collection.yaml", "name: Demo\n");
  tree.write("f/a.yaml", request_yaml("a", "x"));
  const fs::path real = fs::canonical(tree.root());
  const auto first = shared_load(real);
  ASSERT_TRUE(first);
  auto resolved = load_collection_shared_resolved(real);
  ASSERT_TRUE(resolved) << resolved.error().debug();
  EXPECT_EQ(*resolved, first);
  EXPECT_EQ(load_cache::counts().quiet, 1u);
  tree.write("f/a.yaml", request_yaml("b", "x"));
  resolved = load_collection_shared_resolved(real);
  ASSERT_TRUE(resolved);
  const auto fresh = load_collection_uncached(real);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(**resolved == *fresh);
  EXPECT_EQ((*resolved)->requests.at(0).request.name, "b");
  // A path that is not a resolved one is resolved after all.
  const auto relative = load_collection_shared_resolved(fs::path("no-such-relative-folder"));
  EXPECT_FALSE(relative);
}

TEST_F(LoadCache, AQuietCollectionIsHandedOutByItsPathOnlyWhileTheWayToItIsUnchanged) {
  TempTree parent;
  parent.write("a/col/collection.yaml", "name: Demo\n");
  parent.write("a/col/r.yaml", request_yaml("r", "x"));
  const std::string path = fs::canonical(parent / "a/col").string();
  const auto first = shared_load(path);
  ASSERT_TRUE(first);
  ASSERT_EQ(load_cache::quiet_collection_at(path), first);
  // Other entries of the folders on the way come and go without a change to the way itself.
  parent.write("a/other.txt", "x");
  parent.mkdir("sibling");
  fs::rename(parent / "sibling", parent / "sibling2");
  EXPECT_EQ(load_cache::quiet_collection_at(path), first);
  EXPECT_EQ(load_cache::quiet_collection_at(path + "/"), nullptr) << "only the canonical form is known";

  const std::string moved = parent.root().string() + "/b";
  const struct {
    const char* what;
    std::function<void()> change;
    std::function<void()> undo;
  } changes[] = {
      {"a folder on the way moved, a link to it in its place",
       [&] {
         fs::rename(parent / "a", moved);
         fs::create_directory_symlink(moved, parent / "a");
       },
       [&] {
         fs::remove(parent / "a");
         fs::rename(moved, parent / "a");
       }},
      {"permissions of a folder on the way", [&] { ::chmod((parent / "a").c_str(), 0700); },
       [&] { ::chmod((parent / "a").c_str(), 0755); }},
      {"the collection folder renamed and back",
       [&] {
         fs::rename(parent / "a/col", parent / "a/col2");
         fs::rename(parent / "a/col2", parent / "a/col");
       },
       [] {}},
      {"the collection folder's permissions", [&] { ::chmod(path.c_str(), 0700); }, [&] { ::chmod(path.c_str(), 0755); }},
      {"a file of the collection", [&] { parent.write("a/col/r.yaml", request_yaml("s", "x")); }, [] {}},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(shared_load(path));
    ASSERT_NE(load_cache::quiet_collection_at(path), nullptr);
    c.change();
    EXPECT_EQ(load_cache::quiet_collection_at(path), nullptr);
    // A load through the resolved path answers, and arms the watches again.
    const auto reloaded = shared_load(fs::canonical(path));
    ASSERT_TRUE(reloaded);
    c.undo();
    expect_same_as_fresh(path, c.what);
  }
  ASSERT_TRUE(shared_load(path));
  fs::remove_all(parent / "a");
  EXPECT_EQ(load_cache::quiet_collection_at(path), nullptr) << "removed";
}

}  // namespace
}  // namespace korvane::model::disk
