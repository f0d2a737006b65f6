/*
 * Runs the desktop sync commands end to end against a local S3-compatible server. The test spawns
 * s3rver on a free loopback port with a ready bucket, waits until the port listens, and keeps a
 * guard whose destructor stops and reaps the process. It then adds a workspace over a temporary
 * folder and drives the dispatch entry point with JSON arguments through each stage in turn:
 * connection test, configure, status, preview, push, diff and creating a workspace from the
 * remote. Each stage depends on the ones before it, because status and preview read the saved
 * configuration and the diff compares against the pushed copy.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "../app_fixture.hpp"
#include "dispatch.hpp"
#include "support/ports.hpp"
#include "support/secret_service.hpp"

// Passed to posix_spawn so the server process inherits the test's own environment.
extern char** environ;

namespace korvane::desktop {
namespace {

using korvane::testing::free_port;
using korvane::testing::listening;


TEST(SyncS3Commands, ConfigureTestReviewApplyAndDiffThroughABucket) {
  auto service = korvane::testing::use_private_secret_service();
  // Without a private secret service the keychain steps cannot run, so the test is skipped rather
  // than failed.
  if (!service) GTEST_SKIP() << service.error();
  const auto bin = std::filesystem::path(KORVANE_SOURCE_DIR) / "core/tests/remote/s3rver/node_modules/.bin/s3rver";
  if (!std::filesystem::exists(bin)) GTEST_SKIP() << "s3rver is not installed (scripts/setup.sh)";
  testing::AppFolders folders;
  const int port = free_port();
  std::vector<std::string> args{bin.string(), "--address", "127.0.0.1", "--port", std::to_string(port), "--directory",
                                (folders.tree / "bucket").string(), "--configure-bucket", "team", "--silent"};
  // Created before the spawn below, since the server is given this folder with --directory.
  folders.tree.mkdir("bucket");
  std::vector<char*> argv;
  // The pointers point into the strings of args, which must stay alive and unchanged until
  // posix_spawn has run; posix_spawn also needs the trailing null entry.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, bin.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  // Polls up to 200 times at 25 ms each, about five seconds in all; if the port never opens, the
  // loop just ends and the sync calls below fail instead.
  for (int i = 0; i < 200 && !listening(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // Declared right after a successful spawn, so every later exit from the test, including an
  // ASSERT returning early, sends SIGTERM and then waits for the child.
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  } stop{pid};

  auto state = folders.start();
  testing::RecordingApp app;
  auto call = [&](std::string_view command, const nlohmann::ordered_json& a) {
    return dispatch(*state, app, command, a.dump());
  };
  folders.tree.write("ws/api/collection.yaml", "name: api\n");
  folders.tree.write("ws/api/get.yaml", "v: 1\n");
  const std::string root = std::filesystem::canonical(folders.tree / "ws").string();
  ASSERT_TRUE(call("workspace_add", {{"name", "WS"}, {"root", root}}).ok);
  // The prefix is given with a slash on each side; the stored configuration keeps it as "shared".
  const nlohmann::ordered_json config = {{"auto", "check"}, {"kind", "s3"},
                                         {"endpoint", "http://127.0.0.1:" + std::to_string(port)},
                                         {"region", "us-east-1"}, {"bucket", "team"}, {"prefix", "/shared/"},
                                         {"accessKeyId", "S3RVER"}, {"pathStyle", true}};
  auto tested = call("sync_test", {{"root", root}, {"config", config}, {"secret", "S3RVER"}});
  EXPECT_TRUE(tested.ok) << tested.value.dump();
  // The bucket alone is tested; the folder plays no part.
  auto anywhere = call("sync_test", {{"root", "not/a/folder"}, {"config", config}, {"secret", "S3RVER"}});
  EXPECT_TRUE(anywhere.ok) << anywhere.value.dump();
  // No secret is passed and no configuration is saved yet, so the key is looked up in the keychain
  // and is not found.
  auto no_secret = call("sync_test", {{"root", root}, {"config", config}});
  EXPECT_EQ(no_secret.value["message"], "the S3 secret access key is missing from the keychain; configure sync again");
  auto configured = call("sync_configure", {{"root", root}, {"config", config}, {"secret", "S3RVER"}});
  ASSERT_TRUE(configured.ok) << configured.value.dump();
  // The keychain reference joins the bucket "team" and the access key id "S3RVER".
  EXPECT_EQ(configured.value["workspaces"].back()["sync"]["secretRef"], "korvane/sync/team/S3RVER");
  EXPECT_EQ(configured.value["workspaces"].back()["sync"]["prefix"], "shared");

  // Both files written above, collection.yaml and get.yaml, exist only locally so far.
  EXPECT_EQ(call("sync_status", {{"root", root}}).value.dump(), R"({"pendingLocal":2,"incoming":0,"conflicts":0})");
  auto preview = call("sync_preview", {{"root", root}});
  ASSERT_TRUE(preview.ok) << preview.value.dump();
  EXPECT_EQ(preview.value["outgoing"].size(), 2u);
  auto applied = call("sync_apply", {{"root", root}, {"preview", preview.value}, {"request", {{"push", true}}}});
  ASSERT_TRUE(applied.ok) << applied.value.dump();
  EXPECT_EQ(applied.value["pushed"].size(), 2u);
  EXPECT_EQ(call("sync_status", {{"root", root}}).value["pendingLocal"], 0);

  folders.tree.write("ws/api/get.yaml", "v: 2\n");
  auto diff = call("sync_diff", {{"root", root}, {"path", "api/get.yaml"}});
  ASSERT_TRUE(diff.ok) << diff.value.dump();
  // The local copy is the old side and the pushed copy the new one, so the edit shows as v: 2
  // removed and v: 1 added.
  EXPECT_EQ(diff.value, "--- local/api/get.yaml\n+++ remote/api/get.yaml\n@@ -1 +1 @@\n-v: 2\n+v: 1\n");

  auto made = call("workspace_from_remote", {{"name", "From S3"}, {"config", config}});
  ASSERT_TRUE(made.ok) << made.value.dump();
  // The folder name comes from "From S3", lowercased and with the space turned into a hyphen.
  EXPECT_EQ(std::filesystem::path(std::string(made.value["activeWorkspaceRoot"])).filename(), "from-s3");
}

}  // namespace
}  // namespace korvane::desktop
