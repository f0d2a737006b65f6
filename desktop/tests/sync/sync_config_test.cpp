/*
 * Unit checks of the sync configuration helpers on plain settings values, with no repository or
 * network: normalising S3 remotes, finding a workspace's sync settings by path, and choosing the
 * secret store.
 */
#include <gtest/gtest.h>

#include "sync/sync_config.hpp"

namespace korvane::desktop::commands {
namespace {

// secret_ref starts out wrong on purpose, so the test shows normalize replaces it rather than
// keeping it.
S3Remote s3(std::string prefix) {
  S3Remote r;
  r.endpoint = "http://127.0.0.1:9000";
  r.region = "us-east-1";
  r.bucket = "team";
  r.access_key_id = "AK";
  r.secret_ref = "someone/else";
  r.prefix = std::move(prefix);
  return r;
}

TEST(SyncConfig, NormalizeRecomputesSecretRefAndTrimsPrefix) {
  // Outer slashes are trimmed ("/team/api/" gives "team/api", "///" gives empty) while an inner
  // "//" stays.
  const std::pair<const char*, const char*> prefixes[] = {{"/team/api/", "team/api"}, {"///", ""}, {"a//b", "a//b"}};
  for (const auto& [in, out] : prefixes) {
    RemoteConfig r = s3(in);
    normalize_sync_config(r);
    EXPECT_EQ(std::get<S3Remote>(r).prefix, out);
    EXPECT_EQ(std::get<S3Remote>(r).secret_ref, "korvane/sync/team/AK");
  }
}

// Roots match after path normalisation (trailing slash, "//" and "." fold away) but not across
// case; of two entries for /w/b the first wins, and an entry without sync counts as not
// configured.
TEST(SyncConfig, LooksUpTheFirstWorkspaceByPath) {
  AppSettings settings;
  settings.workspaces.push_back({"none", "/w/a", std::nullopt});
  settings.workspaces.push_back({"one", "/w/b", SyncConfigDto{AutoMode::Check, GitRemote{}}});
  settings.workspaces.push_back({"two", "/w/b", SyncConfigDto{AutoMode::Pull, GitRemote{}}});
  EXPECT_EQ(sync_config_for(settings, "/w/b/")->auto_mode, AutoMode::Check);
  EXPECT_EQ(sync_config_for(settings, "/w//b/.")->auto_mode, AutoMode::Check);
  for (const char* root : {"/w/a", "/w/c", "/W/b"}) {
    auto got = sync_config_for(settings, root);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), AppError::new_("sync_not_configured", "this workspace has no remote sync configured"));
  }
}

// Only an S3 remote with a non-empty typed secret gets a store holding it under the normalised
// ref; otherwise the keychain store is returned.
TEST(SyncConfig, TypedSecretOnlyForS3) {
  RemoteConfig r = s3("");
  normalize_sync_config(r);
  auto typed = secrets_for(r, std::string("sk"));
  EXPECT_EQ(typed->get("korvane/sync/team/AK").value(), std::optional<std::string>("sk"));
  EXPECT_NE(dynamic_cast<vars::secrets::KeychainStore*>(secrets_for(r, std::string()).get()), nullptr);
  EXPECT_NE(dynamic_cast<vars::secrets::KeychainStore*>(secrets_for(GitRemote{}, std::string("sk")).get()), nullptr);
}

}  // namespace
}  // namespace korvane::desktop::commands
