// Inspection, hashing, preview and apply of a workspace synced with a git remote.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <tuple>

#include "files/atomic.hpp"
#include "remote/git.hpp"
#include "remote/plan.hpp"

namespace korvane::remote::git {
namespace {

using PathSet = std::set<std::string, std::less<>>;

template <class T>
using Result = std::expected<T, AppError>;

#define KV_TRY(var, expr)                                        \
  auto var = (expr);                                             \
  if (!var) return std::unexpected(std::move(var.error()))

std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t nl = out.find('\n', start);
    std::string line = out.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

// Paths printed with -z: the real names, never git's quoted form.
std::vector<std::string> z_paths(const std::string& out) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\0', start);
    if (end == std::string::npos) end = out.size();
    if (end > start) paths.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

AppError stale_remote() { return AppError::new_("sync_stale", "the remote changed since the review; review again"); }
AppError stale_local() {
  return AppError::new_("sync_stale", "your local files changed since the review; review again");
}

std::string first_component(const std::string& path) { return path.substr(0, path.find('/')); }

}  // namespace

Result<Repo> inspect(const Git& git) {
  auto top = git.run({"rev-parse", "--show-toplevel"});
  std::error_code ec;
  const auto root = std::filesystem::canonical(git.root(), ec);
  std::string top_text = top ? *top : std::string();
  while (!top_text.empty() && (top_text.back() == '\n' || top_text.back() == '\r')) top_text.pop_back();
  // A workspace inside someone else's repository is not a synced repository of its own.
  if (!top || ec || std::filesystem::path(top_text) != root) {
    return std::unexpected(AppError::new_("sync_not_configured", "this workspace is not a git repository"));
  }
  if (!git.run({"remote", "get-url", "origin"})) {
    return std::unexpected(AppError::new_("sync_not_configured", "no 'origin' remote configured"));
  }
  Repo repo;
  repo.head = git.try_run({"rev-parse", "--verify", "-q", "HEAD"});
  repo.upstream = git.try_run({"rev-parse", "--verify", "-q", "@{u}"});
  if (!repo.upstream) {
    if (auto branch = git.try_run({"symbolic-ref", "--short", "-q", "HEAD"}); branch && !branch->empty()) {
      const std::string ref = "origin/" + *branch;
      repo.upstream = git.try_run({"rev-parse", "--verify", "-q", ref});
      if (repo.upstream && repo.head) {
        KV_TRY(linked, git.run({"branch", "-q", "--set-upstream-to", ref}));
      }
    }
  }
  if (repo.head && repo.upstream) {
    repo.merge_base = git.try_run({"merge-base", *repo.head, *repo.upstream});
    if (repo.merge_base && repo.merge_base->empty()) repo.merge_base.reset();
  }
  return repo;
}

Result<manifest::HashMap> tree_hashes(const Git& git, const std::string& revision) {
  KV_TRY(out, git.run({"ls-tree", "-r", "-z", revision, "--", "."}));
  manifest::HashMap map;
  for (const auto& entry : z_paths(*out)) {
    if (auto pair = parse_tree_line(entry)) map[pair->first] = pair->second;
  }
  return manifest::filter_collections(map);
}

Result<manifest::HashMap> worktree_hashes(const Git& git) {
  KV_TRY(paths, manifest::sync_files(git.root()));
  if (paths->empty()) return manifest::HashMap{};
  std::string input;
  for (const auto& p : *paths) input += p + "\n";
  KV_TRY(out, git.run_with_stdin({"hash-object", "--stdin-paths"}, input));
  auto ids = lines_of(*out);
  if (ids.size() != paths->size()) {
    return std::unexpected(AppError::new_("sync_error", "cannot hash the local files of this workspace"));
  }
  manifest::HashMap map;
  for (std::size_t i = 0; i < ids.size(); ++i) map[(*paths)[i]] = ids[i];
  return manifest::filter_collections(map);
}

Result<void> pin_line_endings(const Git& git) {
  KV_TRY(out, git.run({"config", "core.autocrlf", "false"}));
  return {};
}

Result<void> ensure_identity(const Git& git) {
  auto name = git.try_run({"config", "user.name"});
  auto email = git.try_run({"config", "user.email"});
  if (!email || email->empty() || !name || name->empty()) {
    return std::unexpected(AppError::new_(
        "git_identity_missing",
        "git needs your identity: run `git config --global user.name \"Your Name\"` and "
        "`git config --global user.email you@example.com`"));
  }
  return {};
}

Result<Attribution> attribution(const Git& git, const std::optional<std::string>& merge_base,
                                const std::string& upstream) {
  const std::string range = merge_base ? *merge_base + ".." + upstream : upstream;
  KV_TRY(out, git.run({"log", "-z", "--relative", "--name-only", "--format=%x01%an%x02%aI", range, "--", "."}));
  Attribution map;
  std::optional<std::string> author, date;
  // With -z every header and every name ends in NUL; the names of a commit follow its header
  // after one line feed.
  for (auto& token : z_paths(*out)) {
    if (token.starts_with('\x01')) {
      const auto sep = token.find('\x02');
      author = token.substr(1, sep == std::string::npos ? std::string::npos : sep - 1);
      date = sep == std::string::npos ? std::string() : token.substr(sep + 1);
      continue;
    }
    if (token.starts_with('\n')) token.erase(0, 1);
    if (token.empty()) continue;
    // Newest first: the first commit that names a path is its latest change.
    map.try_emplace(std::move(token), author, date);
  }
  return map;
}

Result<Preview> preview(const std::filesystem::path& root) {
  Git git(root);
  KV_TRY(first, inspect(git));
  KV_TRY(fetched, git.run_net({"fetch", "-q", "origin"}));
  KV_TRY(repo, inspect(git));
  KV_TRY(local, worktree_hashes(git));
  manifest::HashMap base;
  if (repo->merge_base) {
    KV_TRY(b, tree_hashes(git, *repo->merge_base));
    base = std::move(*b);
  }
  manifest::FileMap remote;
  if (repo->upstream) {
    KV_TRY(by, attribution(git, repo->merge_base, *repo->upstream));
    KV_TRY(r, tree_hashes(git, *repo->upstream));
    for (const auto& [path, id] : *r) {
      manifest::FileEntry entry{id, 0, std::nullopt, std::nullopt};
      if (auto a = by->find(path); a != by->end()) std::tie(entry.updated_by, entry.updated_at) = a->second;
      remote.emplace(path, std::move(entry));
    }
  }
  Preview out = plan::plan(base, *local, remote);
  if (repo->merge_base && repo->head) {
    // Paths of local commits the upstream does not have yet.
    KV_TRY(listed, git.run({"diff", "--no-renames", "--relative", "--name-only", "-z", *repo->merge_base,
                                    *repo->head, "--", "."}));
    const auto names = z_paths(*listed);
    const PathSet committed(names.begin(), names.end());
    for (auto& c : out.outgoing) c.committed = committed.contains(c.path);
  }
  out.remote_rev = repo->upstream.value_or("");
  out.local_rev = plan::fingerprint(*local);
  KV_TRY(state, manifest::LocalState::load(root));
  state->last_check = manifest::now_rfc3339();
  state->incoming = out.incoming.size();
  state->conflicts = out.conflicts.size();
  KV_TRY(saved, state->save(root));
  return out;
}

namespace {

namespace fs = std::filesystem;

// Writes the file at `path` as `revision` holds it, converted as a checkout would, through a
// temporary file renamed over it: a crash leaves the old or the new bytes, never a part.
Result<void> write_from(const Git& git, const fs::path& root, const std::string& revision, const std::string& path) {
  KV_TRY(bytes, git.run_bytes({"cat-file", "--filters", revision + ":" + path}));
  return manifest::write_file(root, path, *bytes);
}

// Whether git may bring the file outside the sync set at `path` up to date: every folder on the
// way is a real folder or still missing (git then never writes through a link), and a path that
// HEAD did not hold is taken only while nothing lies there (an untracked or ignored file of the
// user keeps its bytes).
bool free_to_check_out(const fs::path& root, const std::string& path, bool in_head) {
  const fs::path rel(path);
  fs::path at = root;
  for (auto it = rel.begin(); std::next(it) != rel.end(); ++it) {
    at /= *it;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return false;
  }
  if (in_head) return true;
  struct stat st {};
  return ::lstat((root / rel).c_str(), &st) != 0 && errno == ENOENT;
}

// What the apply changes before HEAD moves, kept so that a failure up to that point puts the
// workspace back as it was: the index file, the old bytes of each synced file written or removed,
// and the files outside the sync set that git checked out.
class Undo {
 public:
  Undo(const Git& git, const std::optional<std::string>& head) : git_(git), head_(head) {}

  Result<void> keep_index() {
    auto where = git_.try_run({"rev-parse", "--git-path", "index"});
    if (!where || where->empty()) return std::unexpected(AppError::new_("sync_error", "cannot find the git index"));
    index_path_ = fs::path(*where).is_absolute() ? fs::path(*where) : git_.root() / *where;
    KV_TRY(bytes, manifest::read_if_present(index_path_));
    index_ = std::move(*bytes);
    return {};
  }
  Result<void> keep_synced(const std::string& path) {
    KV_TRY(bytes, manifest::read_if_present(git_.root() / path));
    synced_.emplace_back(path, std::move(*bytes));
    return {};
  }
  void keep_outside(const std::string& path, bool in_head) { outside_.emplace_back(path, in_head); }

  // Newest change first; the index last, since putting files back goes through it.
  Result<void> run() const {
    for (auto it = outside_.rbegin(); it != outside_.rend(); ++it) {
      const auto& [path, in_head] = *it;
      if (in_head) {
        KV_TRY(r, git_.run({"checkout", *head_, "--", path}));
      } else {
        KV_TRY(r, git_.run({"rm", "-q", "-f", "--ignore-unmatch", "--", path}));
      }
    }
    for (auto it = synced_.rbegin(); it != synced_.rend(); ++it) {
      const auto& [path, bytes] = *it;
      KV_TRY(r, bytes ? manifest::write_file(git_.root(), path, *bytes) : manifest::remove_file(git_.root(), path));
    }
    if (index_) {
      if (int e = files::write_atomically(index_path_, *index_)) {
        return std::unexpected(AppError::io(index_path_, os_error_text(e)));
      }
    } else if (::unlink(index_path_.c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(AppError::io(index_path_, os_error_text(errno)));
    }
    return {};
  }

 private:
  const Git& git_;
  const std::optional<std::string>& head_;
  fs::path index_path_;
  std::optional<std::string> index_;
  std::vector<std::pair<std::string, std::optional<std::string>>> synced_;
  std::vector<std::pair<std::string, bool>> outside_;
};

// The error of a step, told with what became of the workspace.
AppError told(AppError cause, std::string outcome) {
  cause.detail = cause.detail && !cause.detail->empty() ? *cause.detail + "\n" + outcome : std::move(outcome);
  return cause;
}

AppError undone(AppError cause, const Result<void>& undo) {
  if (undo) return told(std::move(cause), "nothing was synced: the workspace is as it was before");
  return told(std::move(cause), "the sync could not be undone (" + undo.error().display() +
                                    "); review again, the next sync brings the workspace level");
}

struct SyncCommit {
  std::vector<std::string> pulls, keep_mine_push, to_push;
  PathSet kept, remote_deleted;
  std::optional<std::string> target;  // the commit HEAD is to hold; none in an empty repository
};

// Builds the index of the sync commit and the commit itself, touching neither HEAD nor the
// working tree.
Result<SyncCommit> build_commit(const Git& git, const Preview& preview, const ApplyRequest& request, const Repo& repo,
                               const PathSet& collections, const std::map<std::string, Resolution>& decisions,
                               const PathSet& skip) {
  SyncCommit commit;
  for (const auto& c : preview.incoming) commit.pulls.push_back(c.path);
  for (const auto& c : preview.conflicts) {
    if (decisions.at(c.path) == Resolution::KeepTheirs) {
      commit.pulls.push_back(c.path);
    } else if (request.push && !skip.contains(c.path)) {
      commit.keep_mine_push.push_back(c.path);
    } else {
      commit.kept.insert(c.path);
      commit.pulls.push_back(c.path);
    }
  }
  if (repo.upstream) {
    KV_TRY(r, git.run({"read-tree", *repo.upstream}));
  } else if (repo.head) {
    KV_TRY(r, git.run({"read-tree", "HEAD"}));
  } else {
    KV_TRY(r, git.run({"read-tree", "--empty"}));
  }
  if (repo.merge_base && repo.head) {
    KV_TRY(listed, git.run({"diff", "--no-renames", "--name-only", "-z", "--relative", *repo.merge_base, *repo.head,
                            "--", "."}));
    for (const auto& p : z_paths(*listed)) {
      if (index_reset_filter(p, collections)) {
        KV_TRY(r, git.run({"reset", "-q", "HEAD", "--", p}));
      }
    }
  }
  for (const auto& c : preview.incoming) {
    if (c.kind == ChangeKind::Deleted) commit.remote_deleted.insert(c.path);
  }
  for (const auto& c : preview.conflicts) {
    if (c.kind == ConflictKind::LocalChangedRemoteDeleted) commit.remote_deleted.insert(c.path);
  }
  if (repo.upstream) {
    // The commit takes the upstream's version of every pulled path, a removal included.
    for (const auto& p : commit.pulls) {
      KV_TRY(r, git.run({"reset", "-q", *repo.upstream, "--", p}));
    }
  }
  std::vector<std::string> pushes, committed_paths;
  for (const auto& c : preview.outgoing) {
    if (c.committed) {
      committed_paths.push_back(c.path);
    } else if (!skip.contains(c.path)) {
      pushes.push_back(c.path);
    }
  }
  for (const auto* list : {&pushes, &commit.keep_mine_push}) {
    for (const auto& p : *list) {
      KV_TRY(r, git.run({"add", "-A", "--", p}));
    }
  }
  for (const auto& p : committed_paths) {
    KV_TRY(r, git.run({"reset", "-q", "HEAD", "--", p}));
  }
  commit.to_push = pushes;
  commit.to_push.insert(commit.to_push.end(), committed_paths.begin(), committed_paths.end());
  commit.to_push.insert(commit.to_push.end(), commit.keep_mine_push.begin(), commit.keep_mine_push.end());

  KV_TRY(tree_out, git.run({"write-tree"}));
  std::string tree = *tree_out;
  while (!tree.empty() && (tree.back() == '\n' || tree.back() == ' ')) tree.pop_back();
  std::vector<std::string> parents;
  if (repo.head && repo.upstream) {
    if (repo.merge_base == repo.head) {
      parents = {*repo.upstream};
    } else if (repo.merge_base == repo.upstream) {
      parents = {*repo.head};
    } else {
      parents = {*repo.head, *repo.upstream};
    }
  } else if (repo.head) {
    parents = {*repo.head};
  } else if (repo.upstream) {
    parents = {*repo.upstream};
  }
  if (parents.size() == 1 && git.try_run({"rev-parse", parents[0] + "^{tree}"}) == tree) {
    commit.target = parents[0];  // a fast-forward, or no move at all
    return commit;
  }
  if (parents.empty() && commit.to_push.empty()) return commit;
  KV_TRY(who, ensure_identity(git));
  std::vector<std::string> args{"commit-tree", tree};
  for (const auto& p : parents) {
    args.push_back("-p");
    args.push_back(p);
  }
  args.push_back("-m");
  args.push_back("korvane: sync from " + manifest::identity());
  KV_TRY(made, git.run(args));
  std::string id = *made;
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  commit.target = std::move(id);
  return commit;
}

// Brings the working tree to the commit about to become HEAD: the pulled synced files, then the
// files outside the sync set that the sync changed and that the user has not changed.
Result<void> update_worktree(const Git& git, const Repo& repo, const SyncCommit& commit, const PathSet& collections,
                             const PathSet& dirty, Undo& undo, SyncReport& report) {
  const fs::path& root = git.root();
  if (repo.upstream) {
    for (const auto& p : commit.pulls) {
      // A kept file stays as it is on disk, so no moment of the apply holds only a copy of the
      // user's bytes in memory.
      if (commit.kept.contains(p)) continue;
      KV_TRY(kept, undo.keep_synced(p));
      if (commit.remote_deleted.contains(p)) {
        KV_TRY(removed, manifest::remove_file(root, p));
        report.deleted_local.push_back(p);
      } else {
        KV_TRY(written, write_from(git, root, *repo.upstream, p));
        report.pulled.push_back(p);
      }
    }
  }
  if (!commit.target) return {};
  // (added-or-changed, path) of every file the sync brings; a file the new commit lacks stays.
  std::vector<std::pair<bool, std::string>> changed;
  if (repo.head) {
    KV_TRY(out, git.run({"diff", "--no-renames", "--name-status", "-z", "--relative", *repo.head, *commit.target,
                         "--", "."}));
    const auto tokens = z_paths(*out);
    for (std::size_t i = 0; i + 1 < tokens.size(); i += 2) {
      if (tokens[i] == "D") continue;
      changed.emplace_back(tokens[i] != "A", tokens[i + 1]);
    }
  } else {
    KV_TRY(out, git.run({"ls-tree", "-r", "-z", "--name-only", *commit.target, "--", "."}));
    for (auto& p : z_paths(*out)) changed.emplace_back(false, std::move(p));
  }
  for (const auto& [in_head, p] : changed) {
    if (p == manifest::kStateFileName || !worktree_filter(p, collections, dirty)) continue;
    if (!free_to_check_out(root, p, in_head)) continue;
    // git's own checkout, not the synced-file writer: these files are no synced files.
    undo.keep_outside(p, in_head);
    KV_TRY(r, git.run({"checkout", *commit.target, "--", p}));
  }
  return {};
}

Result<SyncReport> build_and_push(const Git& git, const Preview& preview, const ApplyRequest& request,
                                  const Repo& repo, const PathSet& collections, const PathSet& dirty,
                                  const std::map<std::string, Resolution>& decisions, const PathSet& skip) {
  Undo undo(git, repo.head);
  KV_TRY(index_kept, undo.keep_index());
  auto commit = build_commit(git, preview, request, repo, collections, decisions, skip);
  if (!commit) return std::unexpected(undone(std::move(commit.error()), undo.run()));
  SyncReport report;
  if (auto updated = update_worktree(git, repo, *commit, collections, dirty, undo, report); !updated) {
    return std::unexpected(undone(std::move(updated.error()), undo.run()));
  }
  if (commit->target) {
    // HEAD moves last, and only from where the apply found it: a commit made meanwhile in the
    // same repository is never dropped.
    auto moved = git.run({"update-ref", "HEAD", *commit->target, repo.head.value_or("")});
    if (!moved) return std::unexpected(undone(std::move(moved.error()), undo.run()));
  }
  if (request.push) {
    auto pushed = git.run_net({"push", "-q", "-u", "origin", "HEAD"});
    if (!pushed) {
      return std::unexpected(told(std::move(pushed.error()),
                                  "the sync is done in this workspace; its commit is not pushed yet"));
    }
    const PathSet keep_push(commit->keep_mine_push.begin(), commit->keep_mine_push.end());
    for (const auto& p : commit->to_push) {
      bool deletion = false;
      for (const auto& c : preview.outgoing) {
        if (c.path == p && c.kind == ChangeKind::Deleted) deletion = true;
      }
      std::error_code ec;
      if (keep_push.contains(p) && !fs::exists(fs::symlink_status(git.root() / p, ec))) deletion = true;
      (deletion ? report.deleted_remote : report.pushed).push_back(p);
    }
  }
  return report;
}

}  // namespace

Result<SyncReport> apply(const std::filesystem::path& root, const Preview& preview, const ApplyRequest& request) {
  Git git(root);
  KV_TRY(first, inspect(git));
  KV_TRY(fetched, git.run_net({"fetch", "-q", "origin"}));
  KV_TRY(repo, inspect(git));
  if (repo->upstream.value_or("") != preview.remote_rev) return std::unexpected(stale_remote());
  KV_TRY(local, worktree_hashes(git));
  if (plan::fingerprint(*local) != preview.local_rev) return std::unexpected(stale_local());
  manifest::HashMap base, remote;
  if (repo->merge_base) {
    KV_TRY(b, tree_hashes(git, *repo->merge_base));
    base = std::move(*b);
  }
  if (repo->upstream) {
    KV_TRY(r, tree_hashes(git, *repo->upstream));
    remote = std::move(*r);
  }
  PathSet collections;
  for (const auto* m : {&remote, &base, &*local}) {
    for (const auto& [p, id] : *m) collections.insert(first_component(p));
  }
  PathSet dirty;
  KV_TRY(untracked, git.run({"ls-files", "-z", "--others", "--exclude-standard", "--", "."}));
  for (auto& p : z_paths(*untracked)) dirty.insert(std::move(p));
  if (repo->head) {
    KV_TRY(changed, git.run({"diff", "--no-renames", "--name-only", "-z", "--relative", *repo->head, "--", "."}));
    for (auto& p : z_paths(*changed)) dirty.insert(std::move(p));
  }
  std::map<std::string, Resolution> decisions;
  for (const auto& d : request.decisions) decisions[d.path] = d.resolution;
  for (const auto& c : preview.conflicts) {
    if (!decisions.contains(c.path)) {
      return std::unexpected(AppError::new_("sync_error", "no decision for conflict " + c.path));
    }
  }
  PathSet skip;
  if (request.push) {
    skip.insert(request.exclude.begin(), request.exclude.end());
  } else {
    for (const auto& c : preview.outgoing) skip.insert(c.path);
  }
  KV_TRY(report, build_and_push(git, preview, request, *repo, collections, dirty, decisions, skip));
  auto recorded = [&]() -> Result<void> {
    KV_TRY(state, manifest::LocalState::load(root));
    state->synced_at = manifest::now_rfc3339();
    state->incoming = 0;
    state->conflicts = 0;
    return state->save(root);
  }();
  if (!recorded) {
    return std::unexpected(told(std::move(recorded.error()),
                                "the sync is done; only the time of the last sync could not be recorded"));
  }
  return std::move(*report);
}

}  // namespace korvane::remote::git
