/*
 * Sync commands for a workspace, with one branch for a git remote and one for every other remote
 * kind, which goes to the S3 code. Most commands start with configured, which canonicalises the
 * root and reads its workspace's sync settings from a snapshot, and then branch on whether the
 * remote holds GitRemote. Preview and apply hold state.sync_lock for their whole run, so only one
 * of them runs at a time; status, diff and test do not take that lock. sync_configure and
 * workspace_from_remote store the secret first and do the git work next. They change the settings
 * through change_settings only at the end, so a failed git step leaves the settings as they were.
 */
#include "commands/sync_commands.hpp"

#include <fstream>
#include <mutex>
#include <sstream>

#include "command_table.hpp"
#include "folders.hpp"
#include "paths.hpp"
#include "remote/apply.hpp"
#include "remote/diff.hpp"
#include "remote/git.hpp"
#include "remote/manifest.hpp"
#include "remote/s3.hpp"
#include "sync/sync_config.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace korvane::desktop::commands {
namespace {

namespace fs = std::filesystem;
using remote::git::Git;

template <class T>
using Result = std::expected<T, AppError>;

// Evaluates expr into var and returns its error from the enclosing function. Because the macro
// declares var, later lines can use *var, and each use in one scope needs its own name.
#define KV_SYNC_TRY(var, expr) \
  auto var = (expr);           \
  if (!var) return std::unexpected(std::move(var.error()))

// The root, canonical, and the sync settings of its workspace.
Result<std::pair<fs::path, SyncConfigDto>> configured(AppState& state, const std::string& root) {
  // sync_config_for receives the canonical folder, not the text the page sent.
  KV_SYNC_TRY(dir, existing_dir(root));
  KV_SYNC_TRY(snapshot, state.settings_snapshot());
  KV_SYNC_TRY(config, sync_config_for(*snapshot, *dir));
  return std::pair{*dir, *config};
}

// The file as UTF-8 text; absent when it cannot be read or is not UTF-8.
std::optional<std::string> read_text(const fs::path& file) {
  // Binary mode passes the bytes to the diff unchanged, with no newline translation.
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream b;
  b << in.rdbuf();
  if (!in.good() && !in.eof()) return std::nullopt;
  std::string text = std::move(b).str();
  // Invalid UTF-8 gives nullopt, so a binary file is treated like an unreadable one.
  if (!text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::string trimmed(const std::optional<std::string>& text) {
  // An absent text and one of only white space both become empty, which callers take as no URL
  // given.
  return text ? std::string(text::trim_white_space(*text)) : std::string();
}

// Joins the folder to a git remote: creates the repository when there is none, sets `origin`,
// fetches, and takes the remote branch into a folder that has nothing of its own yet.
Result<void> connect(const fs::path& root, const std::string& url) {
  // The URL is checked before any git command runs, so a refused URL leaves the folder untouched.
  KV_SYNC_TRY(checked, remote::git::check_url(url));
  Git git(root);
  // A folder inside another repository gets one of its own: setting `origin` of the outer
  // repository would change the user's other project, and sync only works on a repository
  // whose top level is the workspace.
  auto top = git.try_run({"rev-parse", "--show-toplevel"});
  // A failed rev-parse (no repository at all) also leads to init, as does a top level elsewhere.
  if (!top || !same_lexical_path(fs::path(*top), root)) {
    // A new repository starts on main, the same branch the fallback below uses.
    KV_SYNC_TRY(made, git.run({"init", "-q", "-b", "main"}));
  }
  KV_SYNC_TRY(pinned, remote::git::pin_line_endings(git));
  // Whether get-url succeeds decides between set-url and add, because add fails when origin exists
  // and set-url fails when it is missing.
  if (git.try_run({"remote", "get-url", "origin"})) {
    KV_SYNC_TRY(set, git.run({"remote", "set-url", "origin", url}));
  } else {
    KV_SYNC_TRY(added, git.run({"remote", "add", "origin", url}));
  }
  KV_SYNC_TRY(fetched, git.run_net({"fetch", "-q", "origin"}));
  // A detached HEAD has no branch name, so the branch falls back to main.
  std::string branch = git.try_run({"symbolic-ref", "--short", "-q", "HEAD"}).value_or("");
  if (branch.empty()) branch = "main";
  const std::string ref = "origin/" + branch;
  // The folder takes something from the remote only when the remote has this branch; otherwise it
  // is left as it is.
  if (git.try_run({"rev-parse", "--verify", "-q", ref})) {
    // The folder has content of its own when it has a commit, or, without one, any file that sync
    // would carry.
    bool own = git.try_run({"rev-parse", "--verify", "-q", "HEAD"}).has_value();
    if (!own) {
      KV_SYNC_TRY(files, remote::manifest::sync_files(root));
      own = !files->empty();
    }
    if (own) {
      return std::unexpected(AppError::new_(
          "sync_unrelated",
          "the remote already has content; use New workspace from remote to clone it into a new folder"));
    }
    // -B creates or resets the branch at the remote commit and checks it out. This line is reached
    // only without a local commit or synced file, so none of the user's is replaced.
    KV_SYNC_TRY(taken, git.run({"checkout", "-q", "-B", branch, ref}));
  }
  // Reached whether or not the remote branch was taken, so each successful connect ends with the
  // ignore rules in place.
  return remote::git::ensure_gitignore(root);
}

}  // namespace

// configured runs before the lock is taken, so a bad root or missing workspace fails without
// waiting on a running sync.
Result<remote::Preview> sync_preview(AppState& state, const std::string& root) {
  KV_SYNC_TRY(found, configured(state, root));
  const auto& [dir, config] = *found;
  std::lock_guard hold(state.sync_lock);
  // Every remote that is not a GitRemote goes to the S3 code, which reads its secret from the OS
  // keychain.
  if (!std::holds_alternative<GitRemote>(config.remote)) {
    vars::secrets::KeychainStore keychain;
    return remote::s3::preview(dir, config.remote, keychain);
  }
  return remote::git::preview(dir);
}

Result<remote::SyncStatus> sync_status(AppState& state, const std::string& root) {
  KV_SYNC_TRY(found, configured(state, root));
  const auto& [dir, config] = *found;
  // For S3, status comes from the s3 module alone; the porcelain count and the state file below
  // are used only for git.
  if (!std::holds_alternative<GitRemote>(config.remote)) return remote::s3::status(dir);
  Git git(dir);
  // Any failure here is reported as an unconfigured workspace, whatever git's own error was.
  auto porcelain = git.run({"status", "--porcelain", "-z", "--untracked-files=all", "--", "."});
  if (!porcelain) {
    return std::unexpected(AppError::new_("sync_not_configured", "this workspace is not a git repository"));
  }
  remote::SyncStatus status;
  // Entries "XY path\0"; a rename or copy carries its original path as the next entry.
  const std::string& out = *porcelain;
  // Example: "R  new.json\0old.json\0 M a.json\0" gives the entry "R  new.json", whose path is
  // counted if is_sync_path accepts it. The rename skips "old.json", and " M a.json" is read next.
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t end = out.find('\0', pos);
    if (end == std::string::npos) end = out.size();
    std::string entry = out.substr(pos, end - pos);
    pos = end + 1;
    // Requiring size > 3 leaves at least one path character after the two status letters and the
    // space.
    if (entry.size() > 3 && remote::manifest::is_sync_path(std::string_view(entry).substr(3))) ++status.pending_local;
    if (!entry.empty() && (entry[0] == 'R' || entry[0] == 'C')) {
      std::size_t skip = out.find('\0', pos);
      pos = skip == std::string::npos ? out.size() : skip + 1;
    }
  }
  // Commits not yet on the upstream add to pending_local. Without an upstream the command fails,
  // and a non-numeric answer is dropped by the empty catch, so the count stays as it was.
  if (auto ahead = git.try_run({"rev-list", "--count", "@{u}..HEAD"})) {
    try {
      status.pending_local += std::stoull(*ahead);
    } catch (...) {
    }
  }
  // incoming, conflicts and both times come from the state file loaded from the workspace folder,
  // not from the remote.
  KV_SYNC_TRY(state_file, remote::manifest::LocalState::load(dir));
  status.incoming = state_file->incoming;
  status.conflicts = state_file->conflicts;
  status.last_check = state_file->last_check;
  status.last_sync = state_file->synced_at;
  return status;
}

Result<std::string> sync_diff(AppState& state, const std::string& root, const std::string& path) {
  KV_SYNC_TRY(found, configured(state, root));
  const auto& [dir, config] = *found;
  // The path is checked before any file or remote access, so only sync paths are read from the
  // folder or fetched.
  if (!remote::manifest::is_sync_path(path)) return std::unexpected(AppError::new_("invalid_path", "not a synced file"));
  std::optional<std::string> theirs;
  if (!std::holds_alternative<GitRemote>(config.remote)) {
    vars::secrets::KeychainStore keychain;
    KV_SYNC_TRY(client, remote::s3::Client::from_config(config.remote, keychain));
    KV_SYNC_TRY(object, client->get(path));
    // A missing object leaves theirs empty; a present one is decoded lossily, so non-UTF-8 bytes
    // do not fail the diff.
    if (*object) theirs = text::lossy_utf8((*object)->bytes);
  } else {
    Git git(dir);
    KV_SYNC_TRY(repo, remote::git::inspect(git));
    // With no upstream, or when git show fails (for example, the file exists only locally), theirs
    // stays empty.
    if (repo->upstream) {
      if (auto shown = git.run({"show", *repo->upstream + ":" + path})) theirs = std::move(*shown);
    }
  }
  // read_text passes an unreadable or non-UTF-8 local file as absent, in the same way as a missing
  // remote side.
  return remote::diff::unified_diff(path, read_text(dir / path), theirs);
}

Result<remote::SyncReport> sync_apply(AppState& state, const std::string& root, const remote::Preview& preview,
                                      const remote::ApplyRequest& request) {
  KV_SYNC_TRY(found, configured(state, root));
  const auto& [dir, config] = *found;
  // The same lock as sync_preview, held across the whole apply.
  std::lock_guard hold(state.sync_lock);
  vars::secrets::KeychainStore keychain;
  return remote::apply(dir, config.remote, keychain, preview, request);
}

Result<void> sync_test(AppState&, const std::string& root, SyncConfigDto config, const std::optional<std::string>& secret,
                       const std::optional<std::string>& remote_url) {
  // Normalised before the remote kind is checked, as sync_configure and workspace_from_remote also
  // do.
  normalize_sync_config(config.remote);
  const std::string url = trimmed(remote_url);
  // A git remote with a URL is tested by ls-remote from the current directory, so the workspace
  // folder is not needed; "--" stops the URL from being read as an option.
  if (std::holds_alternative<GitRemote>(config.remote) && !url.empty()) {
    KV_SYNC_TRY(checked, remote::git::check_url(url));
    const fs::path here(".");
    KV_SYNC_TRY(answered, Git(here).run_net({"ls-remote", "-q", "--", url, "HEAD"}));
    return {};
  }
  if (!std::holds_alternative<GitRemote>(config.remote)) {
    // The S3 check reads the bucket only; the folder plays no part.
    auto secrets = secrets_for(config.remote, secret);
    return remote::test(fs::path("."), config.remote, *secrets);
  }
  // A git remote without a URL is tested against the workspace's own repository, so only this case
  // needs the root to exist.
  KV_SYNC_TRY(dir, existing_dir(root));
  vars::secrets::KeychainStore keychain;
  return remote::test(*dir, config.remote, keychain);
}

Result<AppSettings> sync_configure(AppState& state, const std::string& root, std::optional<SyncConfigDto> config,
                                   const std::optional<std::string>& secret,
                                   const std::optional<std::string>& remote_url) {
  // The root must exist even when config is absent; an absent config clears the workspace's sync
  // settings below.
  KV_SYNC_TRY(dir, existing_dir(root));
  if (config) {
    normalize_sync_config(config->remote);
    // The secret is stored before any git work, so it stays stored if connecting fails.
    KV_SYNC_TRY(stored, store_secret(config->remote, secret));
    if (std::holds_alternative<GitRemote>(config->remote)) {
      if (const std::string url = trimmed(remote_url); !url.empty()) {
        KV_SYNC_TRY(joined, connect(*dir, url));
      }
      // Runs even when no URL was given, so a git config without a URL still gets the ignore
      // rules.
      KV_SYNC_TRY(ignored, remote::git::ensure_gitignore(*dir));
    }
  }
  return change_settings(state, [&](AppSettings& s) -> Result<void> {
    for (auto& w : s.workspaces) {
      // Matched lexically against the canonical root; only the first matching workspace changes.
      if (same_lexical_path(w.root, *dir)) {
        w.sync = config;
        return {};
      }
    }
    return std::unexpected(AppError::new_("workspace_not_found", "workspace not found"));
  });
}

Result<AppSettings> workspace_from_remote(AppState& state, const std::string& name, SyncConfigDto config,
                                          const std::optional<std::string>& secret,
                                          const std::optional<std::string>& remote_url) {
  // The name and URL are checked before the secret, folder or settings are written, so these
  // errors leave nothing behind.
  const std::string workspace_name(text::trim_white_space(name));
  if (workspace_name.empty()) {
    return std::unexpected(AppError::new_("invalid_workspace", "workspace name is required"));
  }
  normalize_sync_config(config.remote);
  const bool git_remote = std::holds_alternative<GitRemote>(config.remote);
  const std::string url = trimmed(remote_url);
  if (git_remote && url.empty()) return std::unexpected(AppError::new_("invalid_workspace", "git URL is required"));
  KV_SYNC_TRY(stored, store_secret(config.remote, secret));
  KV_SYNC_TRY(snapshot, state.settings_snapshot());
  KV_SYNC_TRY(parent, existing_dir(snapshot->collections_root));
  KV_SYNC_TRY(folder, create_unique_dir(*parent, workspace_name, "workspace"));
  if (git_remote) {
    // The folder is our own new one, so removing it after a failed clone loses nothing of the user's.
    auto cloned = [&]() -> Result<void> {
      KV_SYNC_TRY(checked, remote::git::check_url(url));
      if (!folder->has_parent_path()) {
        return std::unexpected(AppError::new_("invalid_path", "clone destination needs a parent folder"));
      }
      if (!folder->has_filename()) return std::unexpected(AppError::new_("invalid_path", "clone destination needs a name"));
      const fs::path where = folder->parent_path();
      // The clone runs from the parent with the folder's name as its target; git clone accepts an
      // existing empty directory, so the folder just made is filled in place.
      KV_SYNC_TRY(done, Git(where).run_net({"clone", "-q", "--", url, folder->filename().string()}));
      KV_SYNC_TRY(pinned, remote::git::pin_line_endings(Git(*folder)));
      return remote::git::ensure_gitignore(*folder);
    }();
    if (!cloned) {
      std::error_code ec;
      // An error from the removal is ignored; the clone's error is the one returned.
      fs::remove_all(*folder, ec);
      return std::unexpected(std::move(cloned.error()));
    }
  }
  // For a non-git remote nothing is fetched here: the new folder is listed with its S3 config as
  // it is.
  const std::string folder_text = text::lossy_utf8(folder->string());
  return change_settings(state, [&](AppSettings& s) -> Result<void> {
    // The trimmed name is stored, and the new workspace becomes active at once.
    s.workspaces.push_back(WorkspaceConfig{workspace_name, folder_text, config});
    s.active_workspace_root = folder_text;
    return {};
  });
}

// Each entry reads its arguments with KV_ARG and calls the command. sync_test answers null on
// success, and sync_diff answers its text as a JSON string.
Commands sync_command_entries() {
  return {
      {"sync_preview",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(root, args.text("root"));
         return json_answer(sync_preview(state, *root));
       }},
      {"sync_status",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(root, args.text("root"));
         return json_answer(sync_status(state, *root));
       }},
      {"sync_diff",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(root, args.text("root"));
         KV_ARG(path, args.text("path"));
         return answer(sync_diff(state, *root, *path),
                       [](const std::string& text) { return nlohmann::ordered_json(text); });
       }},
      {"sync_apply",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(root, args.text("root"));
         KV_ARG(preview, args.required<remote::Preview>("preview", &remote::decode_preview));
         KV_ARG(request, args.required<remote::ApplyRequest>("request", &remote::decode_apply_request));
         return json_answer(sync_apply(state, *root, *preview, *request));
       }},
      {"sync_test",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(root, args.text("root"));
         KV_ARG(config, args.required<SyncConfigDto>("config", &decode_sync_config));
         KV_ARG(secret, args.optional_text("secret"));
         KV_ARG(url, args.optional_text("remoteUrl"));
         return null_answer(sync_test(state, *root, *config, *secret, *url));
       }},
      {"sync_configure",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(root, args.text("root"));
         // config is optional only here; sending none removes the workspace's sync settings.
         KV_ARG(config, args.optional<SyncConfigDto>("config", &decode_sync_config));
         KV_ARG(secret, args.optional_text("secret"));
         KV_ARG(url, args.optional_text("remoteUrl"));
         return json_answer(sync_configure(state, *root, *config, *secret, *url));
       }},
      {"workspace_from_remote",
       [](AppState& state, AppHandle&, const Args& args) {
         KV_ARG(name, args.text("name"));
         KV_ARG(config, args.required<SyncConfigDto>("config", &decode_sync_config));
         KV_ARG(secret, args.optional_text("secret"));
         KV_ARG(url, args.optional_text("remoteUrl"));
         return json_answer(workspace_from_remote(state, *name, *config, *secret, *url));
       }},
  };
}

}  // namespace korvane::desktop::commands
