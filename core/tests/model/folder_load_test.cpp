/*
 * Checks how a collection folder is read: load_collection, load_request and collect_requests run
 * against trees built in a TempTree. The helpers write minimal request and environment YAML and
 * pull the relative paths out of a loaded collection. The cases cover which files count as
 * requests or environments, the order entries come back in, following folder and file links, the
 * 32-level depth limit, link loops, and the exact error returned for each failure. listing_order
 * walks a tree in the platform's own listing order, so a test can predict which failure the loader
 * must report first when it parses many files at once.
 */
#include <dirent.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "model/load.hpp"
#include "support/temp_tree.hpp"

namespace korvane::model::disk {
namespace {

using korvane::testing::TempTree;
namespace fs = std::filesystem;

std::string request_yaml(std::string_view name) {
  return "name: " + std::string(name) + "\nmethod: GET\nurl: https://example.test/" + std::string(name) + "\n";
}

// One plain variable is enough for the file to parse as an environment; the name field decides
// sort order, not the file name.
std::string environment_yaml(std::string_view name) {
  return "name: " + std::string(name) + "\nvariables:\n  host: h\n";
}

// A collection folder holding collection.yaml and the given request files.
void make_collection(const TempTree& tree, std::initializer_list<const char*> requests) {
  tree.write("collection.yaml", "name: Demo\n");
  // Each request is named after its file's stem, so "a/b/c.yaml" holds a request named "c".
  for (const char* path : requests) tree.write(path, request_yaml(fs::path(path).stem().string()));
}

std::vector<std::string> request_paths(const Collection& c) {
  std::vector<std::string> out;
  // Entry paths are relative to the collection folder, so the comparisons below need no
  // temporary-folder prefix.
  for (const auto& r : c.requests) out.push_back(r.path.string());
  return out;
}

fs::path nested(size_t levels) {
  fs::path p;
  // nested(3) is "d1/d2/d3"; nested(0) is an empty path.
  for (size_t i = 1; i <= levels; ++i) p /= "d" + std::to_string(i);
  return p;
}

TEST(LoadCollection, OnlyMetadataGivesAnEmptyCollection) {
  TempTree tree;
  tree.write("collection.yaml", "name: Demo\n");
  const auto got = load_collection(tree.root());
  ASSERT_TRUE(got) << got.error().debug();
  EXPECT_EQ(got->meta.name, "Demo");
  EXPECT_TRUE(got->requests.empty());
  EXPECT_TRUE(got->environments.empty());
}

TEST(LoadCollection, SortsRequestsComponentByComponent) {
  TempTree tree;
  make_collection(tree, {"a-b.yaml", "a.yaml", "a/x.yaml", "a/b/c.yaml", "B.yaml"});
  const auto got = load_collection(tree.root());
  ASSERT_TRUE(got) << got.error().debug();
  // Paths are compared one component at a time, by bytes. "B" (0x42) sorts before "a" (0x61).
  // Under "a", the folder "a" is a prefix of "a-b.yaml" and "a.yaml", so its contents come first,
  // and '-' (0x2D) sorts before '.' (0x2E). Comparing whole path strings would instead put
  // "a-b.yaml" before "a/..." because '-' is below '/' (0x2F).
  EXPECT_EQ(request_paths(*got),
            (std::vector<std::string>{"B.yaml", "a/b/c.yaml", "a/x.yaml", "a-b.yaml", "a.yaml"}));
  // Index 1 is "a/b/c.yaml", so this checks that after sorting each entry still carries the
  // request parsed from its own file.
  EXPECT_EQ(got->requests[1].request.name, "c");
  EXPECT_EQ(got->requests[1].request.url, "https://example.test/c");
}

TEST(LoadCollection, KeepsToTheLayout) {
  TempTree tree;
  // Only the top-level collection.yaml is metadata, and only the top-level environments folder
  // holds environments. Nested copies of those names, hidden files and folders, and folders that
  // merely start with "environments" all hold requests.
  make_collection(tree, {"sub/collection.yaml", "api/environments/x.yaml", ".x.yaml", ".git/hooks/h.yaml",
                         "environments-old/e.yaml"});
  tree.write("environments/dev.yaml", environment_yaml("dev"));
  // A .yaml file one level down inside environments is neither an environment nor a request, and
  // so is a non-YAML file there.
  tree.write("environments/old/x.yaml", request_yaml("nested-env"));
  tree.write("environments/notes.txt", "x");
  // The extension must be exactly ".yaml" in lower case, and a bare ".yaml" with no stem is
  // skipped too.
  tree.write("x.YAML", "not: read");
  tree.write("x.yml", "not: read");
  tree.write(".yaml", "not: read");
  tree.write("readme.md", "x");
  tree.write(".git/config", "x");
  const auto got = load_collection(tree.root());
  ASSERT_TRUE(got) << got.error().debug();
  EXPECT_EQ(request_paths(*got),
            (std::vector<std::string>{".git/hooks/h.yaml", ".x.yaml", "api/environments/x.yaml",
                                      "environments-old/e.yaml", "sub/collection.yaml"}));
  ASSERT_EQ(got->environments.size(), 1u);
  EXPECT_EQ(got->environments[0].name, "dev");
}

TEST(LoadCollection, AFileNamedEnvironmentsIsNeither) {
  TempTree tree;
  make_collection(tree, {});
  // A plain file named environments is neither parsed as a request nor treated as the environments
  // folder.
  tree.write("environments", "name: x\nmethod: GET\nurl: /\n");
  const auto got = load_collection(tree.root());
  ASSERT_TRUE(got) << got.error().debug();
  EXPECT_TRUE(got->requests.empty());
  EXPECT_TRUE(got->environments.empty());
}

TEST(LoadCollection, SortsEnvironmentsByNameBytes) {
  TempTree tree;
  make_collection(tree, {});
  tree.write("environments/a.yaml", environment_yaml("staging"));
  tree.write("environments/b.yaml", environment_yaml("Prod"));
  tree.write("environments/c.yaml", environment_yaml("dev"));
  tree.write("environments/d.yaml", environment_yaml("de"));
  const auto got = load_collection(tree.root());
  ASSERT_TRUE(got) << got.error().debug();
  std::vector<std::string> names;
  for (const auto& e : got->environments) names.push_back(e.name);
  // Sorting ignores file names (a to d) and compares the name fields by bytes: uppercase "Prod"
  // comes first, and "de" comes before "dev" because it is a prefix of it.
  EXPECT_EQ(names, (std::vector<std::string>{"Prod", "de", "dev", "staging"}));
}

TEST(LoadCollection, FollowsLinks) {
  TempTree tree;
  make_collection(tree, {"a/x.yaml"});
  TempTree elsewhere;
  elsewhere.write("shared/s.yaml", request_yaml("s"));
  fs::create_directory_symlink(tree / "a", tree / "b");
  fs::create_directory_symlink(elsewhere / "shared", tree / "shared");
  fs::create_symlink(tree / "a/x.yaml", tree / "file-link.yaml");
  const auto got = load_collection(tree.root());
  ASSERT_TRUE(got) << got.error().debug();
  // Each link is listed under its own path inside the collection. The folder link "b" makes the
  // same file appear twice, once as "a/x.yaml" and once as "b/x.yaml", and a link pointing outside
  // the collection is still read.
  EXPECT_EQ(request_paths(*got),
            (std::vector<std::string>{"a/x.yaml", "b/x.yaml", "file-link.yaml", "shared/s.yaml"}));
}

TEST(LoadCollection, LoadsThirtyTwoLevelsAndRefusesTheThirtyThird) {
  TempTree tree;
  make_collection(tree, {});
  tree.write(nested(32) / "deep.yaml", request_yaml("deep"));
  const auto ok = load_collection(tree.root());
  ASSERT_TRUE(ok) << ok.error().debug();
  ASSERT_EQ(ok->requests.size(), 1u);
  EXPECT_EQ(ok->requests[0].path, nested(32) / "deep.yaml");

  // The 33rd level fails even when it is empty.
  tree.mkdir(nested(33));
  const auto too_deep = load_collection(tree.root());
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), AppError::new_("path_too_deep", "request nesting exceeds 32 levels at " +
                                                                  (tree / nested(33)).string()));
}

TEST(LoadCollection, LinkLoopsEndAtOnce) {
  struct Case {
    const char* name;
    const char* link;    // created inside the collection
    const char* target;  // relative to the collection folder
  };
  const Case cases[] = {
      {"link to the collection folder", "a/loop", "."},
      {"link to its own folder", "a/b/self", "a/b"},
      {"link to a parent folder", "a/b/up", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    make_collection(tree, {"a/b/x.yaml"});
    // The link target is made canonical so that the link points at the real folder, not at a
    // relative path.
    fs::create_directory_symlink(fs::weakly_canonical(tree / c.target), tree / c.link);
    const auto start = std::chrono::steady_clock::now();
    const auto got = load_collection(tree.root());
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), AppError::new_("path_too_deep", "folder link loops back at " + (tree / c.link).string()));
    // Each link is an ancestor of itself or is its own folder; the load must report the loop at
    // the link within 500 ms rather than run long. The error code is the same "path_too_deep" as
    // the depth limit, with a different message.
    EXPECT_LT(took, std::chrono::milliseconds(500));
  }
}

TEST(LoadCollection, TheFirstFailureInLoadOrderWins) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> files;
    const char* code;
    const char* failing;  // the file named in the message
  };
  const std::string bad_yaml = "name: [unclosed\n";
  const std::string not_a_request = "just: a mapping\n";
  // The loader reads collection.yaml first, then environments, then requests, so an earlier
  // stage's error hides later ones. Valid YAML that lacks request fields still counts as
  // "yaml_invalid", while bytes that are not UTF-8 count as "io_error".
  const Case cases[] = {
      {"no collection.yaml", {{"a.yaml", request_yaml("a")}}, "io_error", "collection.yaml"},
      {"metadata before requests",
       {{"collection.yaml", bad_yaml}, {"a.yaml", bad_yaml}},
       "yaml_invalid",
       "collection.yaml"},
      {"environments before requests",
       {{"collection.yaml", "name: c\n"}, {"environments/e.yaml", bad_yaml}, {"a.yaml", bad_yaml}},
       "yaml_invalid",
       "environments/e.yaml"},
      {"one bad request deep down",
       {{"collection.yaml", "name: c\n"}, {"a.yaml", request_yaml("a")}, {"x/y/z.yaml", not_a_request}},
       "yaml_invalid",
       "x/y/z.yaml"},
      {"request not UTF-8",
       {{"collection.yaml", "name: c\n"}, {"bad.yaml", "name: caf\xE9\nmethod: GET\nurl: /\n"}},
       "io_error",
       "bad.yaml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    for (const auto& [path, content] : c.files) tree.write(path, content);
    const auto got = load_collection(tree.root());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, c.code);
    // The message prefix follows the code, and every such error carries a detail.
    const std::string verb = std::string(c.code) == "io_error" ? "cannot access " : "invalid YAML in ";
    EXPECT_EQ(got.error().message, verb + (tree / c.failing).string());
    EXPECT_TRUE(got.error().detail.has_value());
  }
}

TEST(LoadCollection, ReportsUnreadableEntries) {
  TempTree tree;
  make_collection(tree, {});
  // A link to a missing file fails the whole load with the OS error text (errno 2); a folder named
  // like a .yaml file in environments fails with errno 21.
  fs::create_symlink(tree / "missing.yaml", tree / "broken.yaml");
  auto got = load_collection(tree.root());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), AppError::io(tree / "broken.yaml", "No such file or directory (os error 2)"));

  TempTree envs;
  make_collection(envs, {});
  envs.mkdir("environments/folder.yaml");
  got = load_collection(envs.root());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), AppError::io(envs / "environments/folder.yaml", "Is a directory (os error 21)"));
}

TEST(LoadCollection, InvalidUtf8DetailIsTheStreamText) {
  TempTree tree;
  make_collection(tree, {});
  // A lone 0xFF byte is not UTF-8, and the detail is exactly kInvalidUtf8Stream.
  tree.write("bad.yaml", "\xFF");
  const auto got = load_collection(tree.root());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), AppError::io(tree / "bad.yaml", std::string(kInvalidUtf8Stream)));
}

TEST(LoadCollection, UsesTheFolderPathAsGiven) {
  TempTree tree;
  make_collection(tree, {"a/x.yaml"});
  tree.write("a/bad.yaml", "nope: 1\n");
  // Error messages are built on the path exactly as passed, "./" and trailing "/" included, not on
  // a canonical form.
  const fs::path given = tree.root().string() + "/./";
  const auto got = load_collection(given);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "invalid YAML in " + (given / "a/bad.yaml").string());
}

// The request files below `folder` in the order a walk lists them (the platform's listing order);
// a folder nested too deep ends the list with an empty path, as it ends the walk.
bool listing_order(const fs::path& folder, const fs::path& relative, size_t depth, std::vector<fs::path>& out) {
  // Depth 0 is the collection folder itself, so nested(33) is the first folder over the limit. An
  // empty path stands for "walk ended here", matching how the loader stops.
  if (depth > 32) {
    out.emplace_back();
    return false;
  }
  DIR* dir = ::opendir(folder.c_str());
  EXPECT_NE(dir, nullptr);
  bool go_on = true;
  // readdir returns entries in the platform's own order, unsorted; that order, not the sorted
  // result, decides which failure the loader reports first.
  while (const dirent* e = dir ? ::readdir(dir) : nullptr) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // fs::is_directory follows links, so linked folders are walked just as the loader follows
    // them.
    if (fs::is_directory(folder / name)) {
      // A false result from a deeper level breaks every enclosing loop, so nothing after the
      // too-deep folder is listed.
      if (!(go_on = listing_order(folder / name, relative / name, depth + 1, out))) break;
    } else if (name.ends_with(".yaml") && !(relative.empty() && name == "collection.yaml")) {
      out.push_back(relative / name);
    }
  }
  if (dir) ::closedir(dir);
  return go_on;
}

// Enough files that a load parses them on several threads.
TEST(LoadCollection, ManyFilesLoadEachIntoItsOwnEntry) {
  TempTree tree;
  tree.write("collection.yaml", "name: Many\n");
  std::vector<std::string> paths;
  // 600 files spread over seven folders, f0 to f6. Each file's notes hold its own path, so an
  // entry filled from the wrong file would show up below.
  for (int i = 0; i < 600; ++i) {
    const std::string path = "f" + std::to_string(i % 7) + "/r" + std::to_string(i) + ".yaml";
    tree.write(path, request_yaml("n" + std::to_string(i)) + "notes: " + path + "\n");
    paths.push_back(path);
  }
  // A plain string sort matches component order here, because every folder name has the same
  // length and no '-' or '.' comes before the '/'.
  std::sort(paths.begin(), paths.end());
  const auto got = load_collection(tree.root());
  ASSERT_TRUE(got) << got.error().debug();
  ASSERT_EQ(request_paths(*got), paths);
  for (const auto& entry : got->requests) EXPECT_EQ(entry.request.notes, entry.path.string());
}

TEST(LoadCollection, ManyFilesStillReportTheFirstFailureInListingOrder) {
  // A fixed seed makes every round build the same tree on each run.
  std::mt19937 rng(21);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    TempTree tree;
    tree.write("collection.yaml", "name: Many\n");
    for (int i = 0; i < 250; ++i) {
      // Some files beside the folders, listed among them.
      const std::string folder = i % 6 == 5 ? std::string() : "f" + std::to_string(i % 6) + "/";
      const std::string path = folder + "r" + std::to_string(i) + ".yaml";
      // A few files of each kind of failure: a syntax error, a missing field, bytes that are not UTF-8.
      const unsigned kind = rng() % 100;
      tree.write(path, kind == 0   ? std::string("name: [\n")
                       : kind == 1 ? std::string("name: x\n")
                       : kind == 2 ? std::string("name: caf\xE9\nmethod: GET\nurl: /\n")
                                   : request_yaml("r"));
    }
    // In odd rounds a too-deep folder fails the walk itself; it may come before or after the first
    // bad file in listing order.
    if (round % 2) tree.mkdir(nested(33));  // a walk failure after some of the files
    std::vector<fs::path> order;
    listing_order(tree.root(), {}, 0, order);

    std::optional<AppError> first;
    for (const auto& relative : order) {
      if (relative.empty()) {
        first = AppError::new_("path_too_deep", "request nesting exceeds 32 levels at " + (tree / nested(33)).string());
        break;
      }
      // Loading the files one by one in listing order gives the error the parallel load must
      // match.
      if (auto one = load_request(tree / relative); !one) {
        first = one.error();
        break;
      }
    }
    ASSERT_TRUE(first);
    const auto got = load_collection(tree.root());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), *first);
  }
}

TEST(LoadRequest, ReadsOneFile) {
  TempTree tree;
  tree.write("r.yaml", request_yaml("one"));
  const auto got = load_request(tree / "r.yaml");
  ASSERT_TRUE(got) << got.error().debug();
  EXPECT_EQ(got->name, "one");
  // A missing file is an "io_error", not a parse failure.
  EXPECT_EQ(load_request(tree / "none.yaml").error().code, "io_error");
}

TEST(CollectRequests, WalksFromAnyDepth) {
  TempTree tree;
  make_collection(tree, {"a/b/x.yaml"});
  std::vector<RequestEntry> found;
  // The walk starts at "a" at depth 1, yet entry paths stay relative to the collection folder
  // rather than to the starting folder.
  ASSERT_TRUE(collect_requests(tree.root(), tree / "a", found, 1));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, fs::path("a/b/x.yaml"));

  found.clear();
  // Starting "a" at depth 32 puts "a/b" at 33, one past the limit.
  const auto refused = collect_requests(tree.root(), tree / "a", found, 32);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "path_too_deep");
}

}  // namespace
}  // namespace korvane::model::disk
