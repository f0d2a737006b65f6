// The S3 apply against a small in-memory bucket on 127.0.0.1 that keeps entity tags and honours
// "if-match" / "if-none-match", so the order of requests and every precondition can be checked.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>

#include "remote/s3.hpp"
#include "support/http_server.hpp"
#include "support/temp_tree.hpp"

namespace korvane::remote::s3 {
namespace {

using korvane::testing::HttpServer;
using korvane::testing::ReceivedRequest;
using korvane::testing::Reply;
using manifest::FileEntry;
using manifest::sha256_hex;

// The manifest key is the config's prefix ws, a slash, then the manifest file name.
constexpr const char* kManifestKey = "ws/.korvane-manifest.json";

// Serves path-style requests for bucket team from a map of key to bytes and tag. Every write takes
// a fresh tag from a counter, and conditional PUTs are checked against the stored tag. Each
// request is logged before the hook or the map sees it.
class FakeBucket {
 public:
  struct Object {
    std::string bytes;
    std::string etag;
  };
  // Runs before a request is served; a reply given here is sent instead.
  std::function<std::optional<Reply>(const std::string& method, const std::string& key)> hook;
  bool manifest_put_etag = true;  // false: a manifest PUT is answered without an ETag

  // The server hands every request it receives to serve.
  FakeBucket()
      : server_([this](const ReceivedRequest& r) { return serve(r); }) {}

  // Path-style addressing with bucket team matches the /team/ prefix that serve strips, and
  // secret_ref is the name secrets() stores the key under.
  RemoteConfig config() const {
    S3Remote r;
    r.endpoint = server_.url("/");
    r.region = "us-east-1";
    r.bucket = "team";
    r.prefix = "ws";
    r.access_key_id = "AK";
    r.secret_ref = "korvane/sync/team/AK";
    r.path_style = true;
    return r;
  }
  // Every put bumps the counter, even for identical bytes, so a rewrite always shows up as a new
  // tag.
  void put(const std::string& key, std::string bytes) {
    std::lock_guard lock(m_);
    objects_[key] = {std::move(bytes), "\"e" + std::to_string(++counter_) + "\""};
  }
  void put_manifest(const manifest::Manifest& m) { put(kManifestKey, manifest::manifest_text(m)); }
  std::optional<Object> get(const std::string& key) const {
    std::lock_guard lock(m_);
    auto o = objects_.find(key);
    return o == objects_.end() ? std::nullopt : std::optional<Object>(o->second);
  }
  // Requires the manifest object to exist and parse; the tests call it only after a manifest was
  // written.
  manifest::Manifest manifest() const { return *manifest::parse_manifest(get(kManifestKey)->bytes); }
  // "METHOD key[ if-match=…][ if-none-match=…]" of every request so far.
  std::vector<std::string> log() const {
    std::lock_guard lock(m_);
    return log_;
  }
  // Tests clear the log after preview, so the log then shows only the apply's requests.
  void clear_log() {
    std::lock_guard lock(m_);
    log_.clear();
  }

 private:
  // The key is the request target up to any query, with /team/ removed: /team/ws/api/a.yaml?x
  // gives ws/api/a.yaml.
  Reply serve(const ReceivedRequest& r) {
    std::string key = r.target.substr(0, r.target.find('?'));
    key = key.substr(std::string("/team/").size());
    {
      std::lock_guard lock(m_);
      std::string line = r.method + " " + key;
      if (auto v = r.header("if-match")) line += " if-match=" + *v;
      if (auto v = r.header("if-none-match")) line += " if-none-match=" + *v;
      log_.push_back(line);
    }
    // The hook runs without the lock held, because a hook may call put, which takes the same
    // non-recursive mutex.
    if (hook) {
      if (auto reply = hook(r.method, key)) return *reply;
    }
    std::lock_guard lock(m_);
    auto o = objects_.find(key);
    // A missing key gives 404 with a NoSuchKey body; HEAD returns the tag with an empty body.
    if (r.method == "GET" || r.method == "HEAD") {
      if (o == objects_.end()) return Reply{.status = 404, .body = "<Error><Code>NoSuchKey</Code></Error>"};
      return Reply{.status = 200, .headers = {{"ETag", o->second.etag}}, .body = r.method == "GET" ? o->second.bytes : ""};
    }
    // DELETE answers 204 whether or not the key existed.
    if (r.method == "DELETE") {
      if (o != objects_.end()) objects_.erase(o);
      return Reply{.status = 204};
    }
    // Every other method is stored as a PUT. if-none-match * refuses an existing key, and if-match
    // refuses a missing key or a different tag, both with 412; for example, if-match "e3" against
    // a stored "e4" fails.
    if (r.header("if-none-match") == "*" && o != objects_.end()) return Reply{.status = 412};
    if (auto tag = r.header("if-match"); tag && (o == objects_.end() || o->second.etag != *tag)) {
      return Reply{.status = 412};
    }
    auto& stored = objects_[key];
    stored = {r.body, "\"e" + std::to_string(++counter_) + "\""};
    // With manifest_put_etag off, the reply has no ETag, so the client must read the manifest back
    // to learn its tag.
    if (key == kManifestKey && !manifest_put_etag) return Reply{.status = 200};
    return Reply{.status = 200, .headers = {{"ETag", stored.etag}}};
  }

  // mutable, so the const readers can lock it.
  mutable std::mutex m_;
  std::map<std::string, Object> objects_;
  std::vector<std::string> log_;
  int counter_ = 0;
  HttpServer server_;  // last: stops before the members its handler uses go away
};

// Holds the secret under the config's secret_ref name.
std::unique_ptr<vars::secrets::MemorySecrets> secrets() {
  return vars::secrets::MemorySecrets::with({{"korvane/sync/team/AK", "SK"}});
}

// Hash and size come from the bytes, so expected entries can be compared with the ones apply
// records.
FileEntry entry(const std::string& bytes, std::optional<std::string> by = {}, std::optional<std::string> at = {}) {
  return FileEntry{sha256_hex(bytes), bytes.size(), std::move(by), std::move(at)};
}

std::vector<std::string> paths(const std::vector<Change>& changes) {
  std::vector<std::string> out;
  for (const auto& c : changes) out.push_back(c.path);
  return out;
}

// The remote lists collection and get, and back is in the bucket but unlisted. The base has
// collection, get at v1, old and back. So back and old look remotely deleted, get is remotely
// modified, and mine is a local addition.
TEST(S3Apply, PullOnlyDownloadsAndDeletesByHeadAndWritesNothingRemote) {
  FakeBucket bucket;
  manifest::Manifest m;
  m.files["api/collection.yaml"] = entry("c");
  m.files["api/get.yaml"] = entry("v2", "bob@h", "2025-02-01T00:00:00Z");
  m.files["other/x.yaml"] = entry("x");  // outside any synced collection: carried along
  bucket.put_manifest(m);
  bucket.put("ws/api/collection.yaml", "c");
  bucket.put("ws/api/get.yaml", "v2");
  bucket.put("ws/api/back.yaml", "b");  // unlisted, but still in the bucket

  korvane::testing::TempTree w;
  w.write("api/collection.yaml", "c");
  w.write("api/get.yaml", "v1");
  w.write("api/old.yaml", "o");
  w.write("api/back.yaml", "b");
  w.write("api/mine.yaml", "m");
  manifest::LocalState s;
  for (const auto& [p, b] : {std::pair{"api/collection.yaml", "c"}, {"api/get.yaml", "v1"}, {"api/old.yaml", "o"},
                             {"api/back.yaml", "b"}}) {
    s.files[p] = entry(b);
  }
  ASSERT_TRUE(s.save(w.root()));

  auto store = secrets();
  // Preview reads the manifest and stores the review time in the state file.
  auto p = preview(w.root(), bucket.config(), *store);
  ASSERT_TRUE(p) << p.error().debug();
  ASSERT_EQ(paths(p->incoming), (std::vector<std::string>{"api/back.yaml", "api/get.yaml", "api/old.yaml"}));
  ASSERT_EQ(paths(p->outgoing), (std::vector<std::string>{"api/mine.yaml"}));
  // Kept to show that apply leaves last_check unchanged.
  const auto checked = manifest::LocalState::load(w.root())->last_check;
  bucket.clear_log();

  // push is false, so nothing is written to the bucket and mine stays outgoing.
  auto done = apply(w.root(), *store, bucket.config(), *p, ApplyRequest{false, {}, {}});
  ASSERT_TRUE(done) << done.error().debug();
  // back was listed as remotely deleted, but a HEAD finds it, so it is downloaded instead of
  // removed. old gets 404 from its HEAD and is deleted here.
  EXPECT_EQ(done->pulled, (std::vector<std::string>{"api/back.yaml", "api/get.yaml"}));
  EXPECT_EQ(done->deleted_local, (std::vector<std::string>{"api/old.yaml"}));
  EXPECT_TRUE(done->pushed.empty());
  EXPECT_TRUE(done->deleted_remote.empty());
  // The manifest once, a HEAD before every unlisted path, and no write at all.
  EXPECT_EQ(bucket.log(), (std::vector<std::string>{"GET ws/.korvane-manifest.json", "HEAD ws/api/back.yaml",
                                                    "GET ws/api/back.yaml", "GET ws/api/get.yaml",
                                                    "HEAD ws/api/old.yaml"}));
  EXPECT_EQ(w.read("api/get.yaml"), "v2");
  EXPECT_FALSE(std::filesystem::exists(w / "api/old.yaml"));

  // The new base records the manifest tag, the remote entry for get with its author and time, and
  // a hashed entry for the unlisted back. It holds neither the deleted old, the unpushed mine, nor
  // the path outside any collection. Both counts are reset and synced_at is set.
  auto state = manifest::LocalState::load(w.root());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->etag, bucket.get(kManifestKey)->etag);
  EXPECT_EQ(state->files.at("api/get.yaml"), entry("v2", "bob@h", "2025-02-01T00:00:00Z"));
  EXPECT_EQ(state->files.at("api/back.yaml"), entry("b"));
  EXPECT_FALSE(state->files.contains("api/old.yaml"));
  EXPECT_FALSE(state->files.contains("api/mine.yaml"));
  EXPECT_FALSE(state->files.contains("other/x.yaml"));  // listed remotely, never here
  EXPECT_EQ(state->incoming, 0u);
  EXPECT_EQ(state->conflicts, 0u);
  EXPECT_TRUE(state->synced_at);
  EXPECT_EQ(state->last_check, checked);

  // Because mine never entered the base, the next review still shows it as outgoing.
  auto next = preview(w.root(), bucket.config(), *store);
  ASSERT_TRUE(next);
  EXPECT_EQ(paths(next->outgoing), (std::vector<std::string>{"api/mine.yaml"}));
}

// Empty bucket: every local file is a local addition, and there is no manifest to match.
TEST(S3Apply, PushCreatesTheManifestAndExcludedFilesStayOutgoing) {
  FakeBucket bucket;
  korvane::testing::TempTree w;
  w.write("api/collection.yaml", "c");
  w.write("api/a.yaml", "a");
  w.write("api/b.yaml", "b");
  auto store = secrets();
  auto p = preview(w.root(), bucket.config(), *store);
  ASSERT_TRUE(p);
  bucket.clear_log();
  // b is excluded from the push.
  auto done = apply(w.root(), *store, bucket.config(), *p, ApplyRequest{true, {"api/b.yaml"}, {}});
  ASSERT_TRUE(done) << done.error().debug();
  EXPECT_EQ(done->pushed, (std::vector<std::string>{"api/a.yaml", "api/collection.yaml"}));
  // Each upload first reads the object, finds none, and creates it with if-none-match *. The
  // manifest is created the same way, last, after every upload.
  EXPECT_EQ(bucket.log(), (std::vector<std::string>{
                              "GET ws/.korvane-manifest.json",
                              "GET ws/api/a.yaml",
                              "PUT ws/api/a.yaml if-none-match=*",
                              "GET ws/api/collection.yaml",
                              "PUT ws/api/collection.yaml if-none-match=*",
                              "PUT ws/.korvane-manifest.json if-none-match=*",
                          }));
  EXPECT_FALSE(bucket.get("ws/api/b.yaml"));
  const auto m = bucket.manifest();
  // The new manifest holds only the two pushed files, at version 1, with the identity() value as
  // author.
  EXPECT_EQ(m.version, 1);
  ASSERT_EQ(m.files.size(), 2u);
  const auto& a = m.files.at("api/a.yaml");
  const auto& c = m.files.at("api/collection.yaml");
  EXPECT_EQ(a.sha256, sha256_hex("a"));
  EXPECT_EQ(a.updated_by, manifest::identity());
  ASSERT_TRUE(a.updated_at);
  EXPECT_EQ(a.updated_by, c.updated_by);
  EXPECT_EQ(a.updated_at, c.updated_at);  // one identity and one time per apply
  auto state = manifest::LocalState::load(w.root());
  EXPECT_EQ(state->etag, bucket.get(kManifestKey)->etag);
  EXPECT_EQ(state->files.at("api/a.yaml"), a);
  // The excluded file stays out of the base, so it is still outgoing below.
  EXPECT_FALSE(state->files.contains("api/b.yaml"));

  // Nothing left to push but the excluded file: the manifest is still written, on its tag.
  auto again = preview(w.root(), bucket.config(), *store);
  ASSERT_TRUE(again);
  EXPECT_EQ(paths(again->outgoing), (std::vector<std::string>{"api/b.yaml"}));
  const auto tag = bucket.get(kManifestKey)->etag;
  bucket.clear_log();
  bucket.manifest_put_etag = false;  // the new tag then comes from reading the manifest again
  ASSERT_TRUE(apply(w.root(), *store, bucket.config(), *again, ApplyRequest{true, {"api/b.yaml"}, {}}));
  // Even with nothing to upload, the manifest is rewritten on the tag seen at review. It is then
  // read again because the PUT reply carried no tag.
  EXPECT_EQ(bucket.log(), (std::vector<std::string>{"GET ws/.korvane-manifest.json",
                                                    "PUT ws/.korvane-manifest.json if-match=" + tag,
                                                    "GET ws/.korvane-manifest.json"}));
  // The state takes its tag from that second read.
  EXPECT_EQ(manifest::LocalState::load(w.root())->etag, bucket.get(kManifestKey)->etag);
  EXPECT_NE(bucket.get(kManifestKey)->etag, tag);
}

// both and kept changed differently on each side, and gone was changed here but deleted remotely,
// which gives three conflicts.
TEST(S3Apply, ConflictDecisions) {
  FakeBucket bucket;
  manifest::Manifest m;
  m.files["api/collection.yaml"] = entry("c");
  m.files["api/both.yaml"] = entry("theirs", "bob@h", "2025-02-01T00:00:00Z");
  m.files["api/kept.yaml"] = entry("their kept", "bob@h", "2025-02-01T00:00:00Z");
  bucket.put_manifest(m);
  bucket.put("ws/api/collection.yaml", "c");
  bucket.put("ws/api/both.yaml", "theirs");
  bucket.put("ws/api/kept.yaml", "their kept");
  korvane::testing::TempTree w;
  w.write("api/collection.yaml", "c");
  w.write("api/both.yaml", "mine");
  w.write("api/kept.yaml", "my kept");
  w.write("api/gone.yaml", "changed here");  // deleted remotely
  manifest::LocalState s;
  s.files["api/collection.yaml"] = entry("c");
  s.files["api/both.yaml"] = entry("base");
  s.files["api/kept.yaml"] = entry("base");
  s.files["api/gone.yaml"] = entry("base");
  ASSERT_TRUE(s.save(w.root()));
  auto store = secrets();
  auto p = preview(w.root(), bucket.config(), *store);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->conflicts.size(), 3u);

  // Without a decision for every conflict nothing happens.
  bucket.clear_log();
  // Only one of the three conflicts has a decision.
  auto refused = apply(w.root(), *store, bucket.config(), *p,
                       ApplyRequest{false, {}, {{"api/both.yaml", Resolution::KeepTheirs}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "sync_error");
  EXPECT_TRUE(refused.error().message.starts_with("no decision for conflict api/"));
  // Refused after reading the manifest and before any transfer.
  EXPECT_EQ(bucket.log().size(), 1u);

  // Theirs for a remote deletion: HEAD answers 404 and the file goes. Mine without pushing: the
  // base becomes the remote's entry. The last decision for a path counts.
  ApplyRequest req{false,
                   {},
                   {{"api/both.yaml", Resolution::KeepMine},
                    {"api/both.yaml", Resolution::KeepTheirs},
                    {"api/gone.yaml", Resolution::KeepTheirs},
                    {"api/kept.yaml", Resolution::KeepMine}}};
  // both is decided twice and the later KeepTheirs wins, so it is downloaded. gone is deleted
  // locally after its HEAD finds nothing. kept keeps the local file.
  auto done = apply(w.root(), *store, bucket.config(), *p, req);
  ASSERT_TRUE(done) << done.error().debug();
  EXPECT_EQ(done->pulled, (std::vector<std::string>{"api/both.yaml"}));
  EXPECT_EQ(done->deleted_local, (std::vector<std::string>{"api/gone.yaml"}));
  EXPECT_EQ(w.read("api/both.yaml"), "theirs");
  EXPECT_EQ(w.read("api/kept.yaml"), "my kept");
  EXPECT_FALSE(std::filesystem::exists(w / "api/gone.yaml"));
  auto state = manifest::LocalState::load(w.root());
  // A file kept but not pushed takes the remote entry as its base, so the next review sees only a
  // local change and no conflict.
  EXPECT_EQ(state->files.at("api/kept.yaml"), m.files.at("api/kept.yaml"));
  EXPECT_EQ(state->files.at("api/both.yaml"), m.files.at("api/both.yaml"));
  auto next = preview(w.root(), bucket.config(), *store);
  ASSERT_TRUE(next);
  EXPECT_EQ(paths(next->outgoing), (std::vector<std::string>{"api/kept.yaml"}));
  EXPECT_TRUE(next->conflicts.empty());
}

// Every refused apply must leave the state file as the review wrote it.
TEST(S3Apply, StaleReviewsAndRacesLeaveTheStateFile) {
  FakeBucket bucket;
  korvane::testing::TempTree w;
  w.write("api/collection.yaml", "c");
  w.write("api/a.yaml", "a");
  auto store = secrets();
  auto p = preview(w.root(), bucket.config(), *store);
  ASSERT_TRUE(p);
  // Preview has already written a state file; it is read here before any apply.
  const auto state_before = w.read(".korvane-sync.json");

  // The manifest appeared after the review: refused before any transfer.
  bucket.put_manifest(manifest::Manifest{});
  bucket.clear_log();
  // The review saw no manifest, so finding one now fails the check on the very first request.
  auto stale = apply(w.root(), *store, bucket.config(), *p, ApplyRequest{true, {}, {}});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code, "sync_stale");
  EXPECT_EQ(stale.error().message, "the remote changed since the review; review again");
  EXPECT_EQ(bucket.log(), (std::vector<std::string>{"GET ws/.korvane-manifest.json"}));

  // Another writer replaces the manifest while this apply uploads: the uploads stay, the
  // manifest write fails and the state file is as it was.
  p = preview(w.root(), bucket.config(), *store);
  ASSERT_TRUE(p);
  const auto state_reviewed = w.read(".korvane-sync.json");
  bool replaced = false;
  // On the first manifest PUT, another manifest is written just ahead of it with a new tag, so the
  // conditional PUT gets 412.
  bucket.hook = [&](const std::string& method, const std::string& key) -> std::optional<Reply> {
    if (method == "PUT" && key == kManifestKey && !replaced) {
      replaced = true;
      bucket.put_manifest(manifest::Manifest{});
    }
    return std::nullopt;
  };
  auto lost = apply(w.root(), *store, bucket.config(), *p, ApplyRequest{true, {}, {}});
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().code, "sync_stale");
  EXPECT_EQ(lost.error().message, "the remote changed since the review; review again");
  // The upload already done is not rolled back, and the other writer's empty manifest stays in
  // place.
  EXPECT_EQ(bucket.get("ws/api/a.yaml")->bytes, "a");
  EXPECT_TRUE(bucket.manifest().files.empty());
  EXPECT_EQ(w.read(".korvane-sync.json"), state_reviewed);
  EXPECT_NE(state_before, "");

  // The retry finds its own upload in the bucket and writes it again on its tag.
  auto retry = preview(w.root(), bucket.config(), *store);
  ASSERT_TRUE(retry);
  // a.yaml is in the bucket but unlisted, so the retry overwrites it on its current tag instead of
  // creating it.
  const auto own = bucket.get("ws/api/a.yaml")->etag;
  bucket.clear_log();
  auto done = apply(w.root(), *store, bucket.config(), *retry, ApplyRequest{true, {}, {}});
  ASSERT_TRUE(done) << done.error().debug();
  // Index 2 comes after the manifest GET and the GET of a.yaml.
  EXPECT_EQ(bucket.log().at(2), "PUT ws/api/a.yaml if-match=" + own);

  // A listed object that someone else rewrote is neither overwritten nor deleted.
  bucket.put("ws/api/a.yaml", "racer");
  // Someone rewrote the listed a.yaml, giving it a new tag and bytes that no longer match the
  // manifest; a local change must not overwrite it.
  w.write("api/a.yaml", "a2");
  auto raced = preview(w.root(), bucket.config(), *store);
  ASSERT_TRUE(raced);
  auto refused = apply(w.root(), *store, bucket.config(), *raced, ApplyRequest{true, {}, {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "sync_stale");
  // A local deletion must not delete it either, and the other writer's bytes survive.
  std::filesystem::remove(w / "api/a.yaml");
  raced = preview(w.root(), bucket.config(), *store);
  ASSERT_TRUE(raced);
  refused = apply(w.root(), *store, bucket.config(), *raced, ApplyRequest{true, {}, {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "sync_stale");
  EXPECT_EQ(bucket.get("ws/api/a.yaml")->bytes, "racer");

  // A listed object gone at download time.
  korvane::testing::TempTree other;
  // A fresh workspace sees every listed file as incoming.
  auto pull = preview(other.root(), bucket.config(), *store);
  ASSERT_TRUE(pull);
  // Every object GET now answers 404, while the manifest still reads normally.
  bucket.hook = [&](const std::string& method, const std::string& key) -> std::optional<Reply> {
    if (method == "GET" && key != kManifestKey) return Reply{.status = 404, .body = "<Code>NoSuchKey</Code>"};
    return std::nullopt;
  };
  auto missing = apply(other.root(), *store, bucket.config(), *pull, ApplyRequest{false, {}, {}});
  bucket.hook = nullptr;
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "the remote changed since the review (object missing); review again");
}

// A preview altered to carry an escaping path must be refused.
TEST(S3Apply, RefusesPathsThatAreNotSyncedFiles) {
  FakeBucket bucket;
  korvane::testing::TempTree w;
  auto store = secrets();
  auto p = preview(w.root(), bucket.config(), *store);
  ASSERT_TRUE(p);
  Change escape;
  escape.path = "../escape.yaml";
  p->incoming.push_back(escape);
  bucket.clear_log();
  auto refused = apply(w.root(), *store, bucket.config(), *p, ApplyRequest{true, {}, {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "invalid_path");
  EXPECT_EQ(refused.error().message, "not a synced file");
  // Only the manifest GET comes before the refusal, so nothing was transferred.
  EXPECT_EQ(bucket.log().size(), 1u);
}

// keep_mine and keep_theirs look up the conflict's path in the decisions. push_mine holds for
// KeepMine unless the path is excluded, and never for KeepTheirs.
TEST(S3Apply, PredicatesOverConflicts) {
  const Decisions d{{"api/a.yaml", Resolution::KeepMine}, {"api/b.yaml", Resolution::KeepTheirs}};
  Conflict a, b;
  a.path = "api/a.yaml";
  b.path = "api/b.yaml";
  EXPECT_TRUE(keep_mine(a, d));
  EXPECT_FALSE(keep_theirs(a, d));
  EXPECT_TRUE(keep_theirs(b, d));
  EXPECT_TRUE(push_mine(a, d, {}));
  EXPECT_FALSE(push_mine(a, d, {"api/a.yaml"}));
  EXPECT_FALSE(push_mine(b, d, {}));
}

}  // namespace
}  // namespace korvane::remote::s3
