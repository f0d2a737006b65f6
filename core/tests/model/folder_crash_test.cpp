#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "model/load.hpp"
#include "model/store.hpp"
#include "support/temp_tree.hpp"

namespace korvane::model::disk {
namespace {

using korvane::testing::TempTree;

Request large_request(char fill) {
  Request r;
  r.name = std::string("large ") + fill;
  r.method = Method::POST;
  r.url = "https://example.test/upload";
  // Several megabytes, so that a kill usually lands in the middle of a write.
  r.notes = std::string(4 * 1024 * 1024, fill) + "\nend";
  return r;
}

// A process killed while it saves leaves the old or the new file, never a truncated one.
TEST(FolderCrashSafety, AKilledSaveLeavesAWholeFile) {
  TempTree tree;
  ASSERT_TRUE(create_collection(tree.root(), "Crash"));
  const Request a = large_request('a');
  const Request b = large_request('b');
  ASSERT_TRUE(save_request(tree.root(), "big.yaml", a));
  const std::string text_a = request::write_request_yaml(a);
  const std::string text_b = request::write_request_yaml(b);

  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) {
        if (!save_request(tree.root(), "big.yaml", i % 2 ? a : b)) ::_exit(3);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + 37 * round));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child ended on its own";

    const std::string now = tree.read("big.yaml");
    EXPECT_TRUE(now == text_a || now == text_b) << "file of " << now.size() << " bytes is neither version";
    // A temporary file the kill left behind is no request of the collection.
    const auto loaded = load_collection(tree.root());
    ASSERT_TRUE(loaded) << loaded.error().debug();
    ASSERT_EQ(loaded->requests.size(), 1u);
    EXPECT_EQ(loaded->requests[0].path, std::filesystem::path("big.yaml"));
    // and the load removed it.
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tree.root())) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"big.yaml", "collection.yaml", "environments"}));
  }
}

// Loading clears leftovers of ended processes in the collection's own folders, and never touches
// what lies behind a folder link, nor files of a living process.
TEST(FolderCrashSafety, LoadingRemovesOnlyLeftoversInsideTheCollection) {
  TempTree tree;
  TempTree outside;
  ASSERT_TRUE(create_collection(tree.root(), "Leftovers"));
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  const std::string dead = std::to_string(child);
  const std::string gone = ".a.yaml." + dead + ".0.tmp";
  tree.write("users/" + gone, "x");
  tree.write("environments/.dev.yaml." + dead + ".1.tmp", "x");
  tree.write(".collection.yaml." + dead + ".2.tmp", "x");
  tree.write(".b.yaml.1.0.tmp", "x");  // init lives
  outside.write(gone, "x");
  std::filesystem::create_directory_symlink(outside.root(), tree.root() / "linked");

  ASSERT_TRUE(load_collection(tree.root()));
  EXPECT_FALSE(std::filesystem::exists(tree.root() / "users" / gone));
  EXPECT_FALSE(std::filesystem::exists(tree.root() / "environments" / (".dev.yaml." + dead + ".1.tmp")));
  EXPECT_FALSE(std::filesystem::exists(tree.root() / (".collection.yaml." + dead + ".2.tmp")));
  EXPECT_TRUE(std::filesystem::exists(tree.root() / ".b.yaml.1.0.tmp"));
  EXPECT_TRUE(std::filesystem::exists(outside.root() / gone));
}

}  // namespace
}  // namespace korvane::model::disk
