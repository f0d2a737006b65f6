#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "remote/s3.hpp"
#include "support/ports.hpp"
#include "support/outcome.hpp"
#include "support/temp_tree.hpp"

extern char** environ;

namespace korvane::remote::s3 {
namespace {

using korvane::testing::failure;

using korvane::testing::free_port;
using korvane::testing::listening;


// A real S3-compatible server (s3rver, from the npm registry) on 127.0.0.1, with bucket "team".
class S3rver {
 public:
  S3rver() : port_(free_port()) {
    const auto bin = std::filesystem::path(KORVANE_SOURCE_DIR) / "core/tests/remote/s3rver/node_modules/.bin/s3rver";
    if (!std::filesystem::exists(bin)) return;
    const std::string port = std::to_string(port_);
    std::vector<std::string> args{bin.string(), "--address", "127.0.0.1", "--port", port, "--directory",
                                  dir_.root().string(), "--configure-bucket", "team", "--service-endpoint", "localhost", "--silent"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, bin.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
    for (int i = 0; pid_ && i < 200 && !listening(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ~S3rver() {
    if (pid_) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  bool running() const { return pid_ && listening(port_); }
  int port() const { return port_; }

 private:
  korvane::testing::TempTree dir_;
  int port_;
  pid_t pid_ = 0;
};

RemoteConfig config(const std::string& endpoint, bool path_style) {
  S3Remote r;
  r.endpoint = endpoint;
  r.region = "us-east-1";
  r.bucket = "team";
  r.prefix = path_style ? "path" : "vhost";
  r.access_key_id = "S3RVER";
  r.secret_ref = "korvane/sync/team/S3RVER";
  r.path_style = path_style;
  return r;
}

TEST(S3rverRoundTrip, PathStyleAndVirtualHost) {
  S3rver server;
  if (!server.running()) GTEST_SKIP() << "s3rver is not installed (scripts/setup.sh)";
  auto secrets = vars::secrets::MemorySecrets::with({{"korvane/sync/team/S3RVER", "S3RVER"}});
  const std::pair<std::string, bool> styles[] = {
      {"http://127.0.0.1:" + std::to_string(server.port()), true},
      {"http://s3.localhost:" + std::to_string(server.port()), false},
  };
  for (const auto& [endpoint, path_style] : styles) {
    SCOPED_TRACE(endpoint);
    auto client = Client::from_config(config(endpoint, path_style), *secrets);
    ASSERT_TRUE(client);
    auto empty = client->manifest();
    ASSERT_TRUE(empty) << empty.error().debug();
    EXPECT_FALSE(empty->second);
    auto tag = client->put("api/get.yaml", "v: 1\n", Client::Precondition::Absent);
    ASSERT_TRUE(tag) << tag.error().debug();
    ASSERT_TRUE(*tag);
    auto got = client->get("api/get.yaml");
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->bytes, "v: 1\n");
    EXPECT_EQ((*got)->etag, *tag);
    EXPECT_TRUE(*client->exists("api/get.yaml"));
    manifest::Manifest m;
    m.files["api/get.yaml"] = {manifest::sha256_hex("v: 1\n"), 5, "u@h", "2025-01-01T00:00:00Z"};
    ASSERT_TRUE(client->put(".korvane-manifest.json", manifest::manifest_text(m), Client::Precondition::None));
    auto read = client->manifest();
    ASSERT_TRUE(read) << read.error().debug();
    EXPECT_EQ(read->first, m);
    EXPECT_TRUE(read->second);
    ASSERT_TRUE(client->remove("api/get.yaml"));
    EXPECT_FALSE(*client->exists("api/get.yaml"));
  }
}

// s3rver checks the access key id of a presigned request but not its signature, so only an
// unknown key id can show the refusal of credentials against a real server.
TEST(S3rverRoundTrip, UnknownAccessKeyIsRefused) {
  S3rver server;
  if (!server.running()) GTEST_SKIP() << "s3rver is not installed (scripts/setup.sh)";
  auto remote = config("http://127.0.0.1:" + std::to_string(server.port()), true);
  std::get<S3Remote>(remote).access_key_id = "NOBODY";
  auto secrets = vars::secrets::MemorySecrets::with({{"korvane/sync/team/S3RVER", "S3RVER"}});
  auto client = Client::from_config(remote, *secrets);
  ASSERT_TRUE(client);
  for (const auto& got : std::vector<std::optional<AppError>>{
           failure(client->manifest()),
           failure(client->exists("api/get.yaml")),
           failure(client->put("api/get.yaml", "x", Client::Precondition::Absent)),
           failure(client->remove("api/get.yaml"))}) {
    ASSERT_TRUE(got);
    EXPECT_EQ(got->code, "sync_auth");
    EXPECT_EQ(got->message, "S3 rejected the credentials");
  }
}

TEST(S3rverSync, TwoWorkspacesExchangeThroughOneBucket) {
  S3rver server;
  if (!server.running()) GTEST_SKIP() << "s3rver is not installed (scripts/setup.sh)";
  auto secrets = vars::secrets::MemorySecrets::with({{"korvane/sync/team/S3RVER", "S3RVER"}});
  const auto remote = config("http://127.0.0.1:" + std::to_string(server.port()), true);
  korvane::testing::TempTree a, b;
  a.write("api/collection.yaml", "name: api\n");
  a.write("api/get.yaml", "v: 1\n");
  auto sync = [&](const korvane::testing::TempTree& w, bool push, Resolution r = Resolution::KeepTheirs) {
    auto p = preview(w.root(), remote, *secrets);
    EXPECT_TRUE(p) << p.error().debug();
    ApplyRequest req{push, {}, {}};
    for (const auto& c : p->conflicts) req.decisions.push_back({c.path, r});
    auto done = apply(w.root(), *secrets, remote, *p, req);
    EXPECT_TRUE(done) << done.error().debug();
    return done ? *done : SyncReport{};
  };
  EXPECT_EQ(sync(a, true).pushed, (std::vector<std::string>{"api/collection.yaml", "api/get.yaml"}));
  EXPECT_EQ(sync(b, false).pulled, (std::vector<std::string>{"api/collection.yaml", "api/get.yaml"}));
  EXPECT_EQ(b.read("api/get.yaml"), "v: 1\n");

  // A stale review is refused; the newer one goes through.
  auto old = preview(a.root(), remote, *secrets);
  ASSERT_TRUE(old);
  b.write("api/get.yaml", "v: b\n");
  EXPECT_EQ(sync(b, true).pushed, (std::vector<std::string>{"api/get.yaml"}));
  auto refused = apply(a.root(), *secrets, remote, *old, ApplyRequest{true, {}, {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the remote changed since the review; review again");

  // Both changed: keep mine and push wins on the remote.
  a.write("api/get.yaml", "v: a\n");
  auto p = preview(a.root(), remote, *secrets);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->conflicts.size(), 1u);
  EXPECT_EQ(p->conflicts[0].kind, ConflictKind::BothChanged);
  EXPECT_TRUE(p->conflicts[0].by);
  sync(a, true, Resolution::KeepMine);
  sync(b, false);
  EXPECT_EQ(b.read("api/get.yaml"), "v: a\n");
  // A writer that uploaded but has not written the manifest yet is never overwritten.
  auto racer = Client::from_config(remote, *secrets);
  ASSERT_TRUE(racer->put("api/get.yaml", "v: racer\n", Client::Precondition::None));
  a.write("api/get.yaml", "v: a2\n");
  auto raced = preview(a.root(), remote, *secrets);
  ASSERT_TRUE(raced);
  auto lost = apply(a.root(), *secrets, remote, *raced, ApplyRequest{true, {}, {}});
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().code, "sync_stale");
  EXPECT_EQ((*racer->get("api/get.yaml"))->bytes, "v: racer\n");
  EXPECT_EQ(racer->manifest()->second, raced->remote_rev);

  auto st = s3::status(b.root());
  ASSERT_TRUE(st);
  EXPECT_EQ(st->pending_local, 0u);
  EXPECT_TRUE(st->last_sync);
}

}  // namespace
}  // namespace korvane::remote::s3
