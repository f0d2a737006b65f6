#pragma once
#include <chrono>
#include <map>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"

// The runner of the `git` program for workspaces synced with a git remote.
namespace korvane::remote::git {

// The output of a finished git process.
struct Output {
  int exit_code = -1;  // -1 when ended by a signal
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// A child-process invocation: program, arguments and the complete environment.
struct Command {
  std::string program;
  std::vector<std::string> args;  // without the program
  std::vector<std::string> env;   // NAME=value
};

// One repository, named by its folder (borrowed).
class Git {
 public:
  explicit Git(const std::filesystem::path& root) : root_(root) {}
  const std::filesystem::path& root() const { return root_; }

  // git -C <root> -c core.quotePath=false -c core.autocrlf=false <args>, never prompting, in the
  // C locale, paths always literal, only the transports a user configures.
  Command command(const std::vector<std::string>& args) const;
  // Standard output for a success, else the classified error.
  static std::expected<std::string, AppError> finish(Output output, const std::vector<std::string>& args);

  std::expected<std::string, AppError> run_with(const std::vector<std::string>& args,
                                                std::chrono::milliseconds timeout) const;
  std::expected<std::string, AppError> run(const std::vector<std::string>& args) const;      // 30 s
  std::expected<std::string, AppError> run_net(const std::vector<std::string>& args) const;  // 60 s
  std::optional<std::string> try_run(const std::vector<std::string>& args) const;
  // `run` that keeps the standard output as the exact bytes (file contents).
  std::expected<std::string, AppError> run_bytes(const std::vector<std::string>& args) const;
  std::expected<std::string, AppError> run_with_stdin(const std::vector<std::string>& args, std::string_view input) const;

 private:
  const std::filesystem::path& root_;
};

// The time-outs of local and network commands; tests shorten them.
struct Timeouts {
  std::chrono::milliseconds local{30'000};
  std::chrono::milliseconds net{60'000};
};
Timeouts& timeouts();

AppError spawn_error(int errnum);
// Refuses URLs that could pass options to git ("-…", "ext::…").
std::expected<void, AppError> check_url(std::string_view url);
// Lists ".korvane-sync.json" in the workspace's .gitignore once.
std::expected<void, AppError> ensure_gitignore(const std::filesystem::path& root);
// Replaces the credentials before the host of every "scheme://user:pass@host" with "***@".
std::string mask_credentials(std::string_view text);

// One line of `git ls-tree -r`: (path, object id).
std::optional<std::pair<std::string, std::string>> parse_tree_line(std::string_view line);
bool index_reset_filter(std::string_view path, const std::set<std::string, std::less<>>& folders);
bool worktree_filter(std::string_view path, const std::set<std::string, std::less<>>& folders,
                     const std::set<std::string, std::less<>>& paths);

}  // namespace korvane::remote::git

#include "remote/manifest.hpp"
#include "remote/records.hpp"

namespace korvane::remote::git {

// Where the repository stands: full commit ids, each absent when there is none.
struct Repo {
  std::optional<std::string> head;
  std::optional<std::string> upstream;
  std::optional<std::string> merge_base;
};

// Only a repository whose top level is the workspace root itself, with an `origin` remote.
std::expected<Repo, AppError> inspect(const Git& git);
std::expected<manifest::HashMap, AppError> tree_hashes(const Git& git, const std::string& revision);
std::expected<manifest::HashMap, AppError> worktree_hashes(const Git& git);
std::expected<void, AppError> pin_line_endings(const Git& git);
std::expected<void, AppError> ensure_identity(const Git& git);

// Who last changed each path upstream: (author, author date) of the newest commit of
// merge_base..upstream (the whole upstream history without a merge base) that touched it.
using Attribution = std::map<std::string, std::pair<std::optional<std::string>, std::optional<std::string>>>;
std::expected<Attribution, AppError> attribution(const Git& git, const std::optional<std::string>& merge_base,
                                                 const std::string& upstream);

// Fetches and plans base (merge base), local (work tree) and remote (upstream); saves the
// state file's lastCheck and counts.
std::expected<Preview, AppError> preview(const std::filesystem::path& root);
// Carries out a reviewed preview: one sync commit built with plumbing, then an optional push.
std::expected<SyncReport, AppError> apply(const std::filesystem::path& root, const Preview& preview,
                                          const ApplyRequest& request);

}  // namespace korvane::remote::git
