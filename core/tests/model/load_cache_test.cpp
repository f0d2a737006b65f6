#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "model/disk.hpp"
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
  const auto cached = load_collection(root);
  const auto fresh = load_collection_uncached(root);
  ASSERT_EQ(cached.has_value(), fresh.has_value()) << step;
  if (fresh) {
    EXPECT_TRUE(*cached == *fresh) << step;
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

// Random edits, each checked against a load that reads every file. Most loads follow an edit at
// once (within one tick); now and then the files are left to age so that entries get reused.
TEST_F(LoadCache, RandomEditsMatchAFreshLoad) {
  std::mt19937 rng(2108);
  tree.write("collection.yaml", "name: Demo\n");
  tree.write("environments/dev.yaml", "name: dev\nvariables:\n  host: h\n");
  std::vector<std::string> files;
  for (int i = 0; i < 12; ++i) {
    files.push_back("d" + std::to_string(i % 3) + "/r" + std::to_string(i) + ".yaml");
    tree.write(files.back(), request_yaml("r" + std::to_string(i), "p"));
  }
  const auto pick = [&]() -> std::string { return files[rng() % files.size()]; };
  const auto letter = [&] { return std::string(1, static_cast<char>('a' + rng() % 26)); };
  int made = 0;
  for (int step = 0; step < 300; ++step) {
    const std::string f = pick();
    std::error_code ec;
    std::string what;
    switch (rng() % 9) {
      case 0:  // same size, new text
        tree.write(f, request_yaml("n" + letter(), "p"));
        what = "rewrite " + f;
        break;
      case 1:  // another size
        tree.write(f, request_yaml("longer-" + letter(), "path/" + letter()));
        what = "resize " + f;
        break;
      case 2:
        tree.write(f, "name: [broken\n");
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
      default: {
        // Two loads around an edit that keeps size and modification time.
        ASSERT_TRUE(fs::exists(tree / "collection.yaml"));
        struct stat before;
        if (::stat((tree / f).c_str(), &before) != 0 || !S_ISREG(before.st_mode)) break;
        (void)load_collection(tree.root());
        std::string text = tree.read(f);
        if (!text.empty()) text[text.size() - 2] = static_cast<char>('a' + rng() % 26);
        tree.write(f, text);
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
      for (const auto& g : files) {
        std::error_code e2;
        if (fs::is_symlink(tree / g, e2) || tree.read(g).starts_with("name: [")) {
          fs::remove(tree / g, e2);
          tree.write(g, request_yaml("mended", "p"));
        }
      }
      expect_same_as_fresh(tree.root(), "step " + std::to_string(step) + ": mended");
    }
  }
  EXPECT_GT(load_cache::counts().reused, 0u);
}

}  // namespace
}  // namespace korvane::model::disk
