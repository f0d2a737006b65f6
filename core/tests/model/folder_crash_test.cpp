#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "model/disk.hpp"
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
  }
}

}  // namespace
}  // namespace korvane::model::disk
