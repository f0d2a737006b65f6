#include "remote/git.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "files/atomic.hpp"
#include "remote/manifest.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

extern char** environ;

namespace korvane::remote::git {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trim(std::string s) {
  while (!s.empty() && is_space(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && is_space(s[i])) ++i;
  return s.substr(i);
}

AppError timed_out() { return AppError::new_("sync_offline", "git timed out talking to the remote"); }

struct Pipe {
  int fd[2] = {-1, -1};
  bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
  ~Pipe() {
    close_end(0);
    close_end(1);
  }
};

// Runs the command to its end or to the deadline. The child leads its own process group, so
// a time-out kills git together with the helpers it started (ssh, remote-http), and reaps it.
std::expected<Output, AppError> execute(const Command& cmd, const std::string* input, std::chrono::milliseconds timeout) {
  Pipe in, out, err;
  if (!out.open() || !err.open() || (input && !in.open())) return std::unexpected(spawn_error(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input) {
    posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &def);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(cmd.program.c_str()));
  for (const auto& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : cmd.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, cmd.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(spawn_error(rc));
  out.close_end(1);
  err.close_end(1);
  in.close_end(0);

  Output result;
  std::size_t written = 0;
  if (input) {
    ::fcntl(in.fd[1], F_SETFL, O_NONBLOCK);
    if (input->empty()) in.close_end(1);
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timed = false;
  while (out.fd[0] >= 0 || err.fd[0] >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out.fd[0] >= 0) fds[n++] = {out.fd[0], POLLIN, 0};
    if (err.fd[0] >= 0) fds[n++] = {err.fd[0], POLLIN, 0};
    if (in.fd[1] >= 0) fds[n++] = {in.fd[1], POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed = true;
      break;
    }
    int ready = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in.fd[1]) {
        ssize_t w = ::write(in.fd[1], input->data() + written, input->size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if (w < 0 && errno != EAGAIN && errno != EINTR) in.close_end(1);  // git stopped reading
        if (written == input->size()) in.close_end(1);
        continue;
      }
      char buf[65536];
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      std::string& sink = fds[i].fd == out.fd[0] ? result.stdout_bytes : result.stderr_bytes;
      if (r <= 0) {
        if (fds[i].fd == out.fd[0]) out.close_end(0); else err.close_end(0);
      } else {
        sink.append(buf, static_cast<std::size_t>(r));
      }
    }
  }
  in.close_end(1);
  if (timed) {
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(timed_out());
  }
  int status = 0;
  // Both streams are at their end; the exit follows at once (a daemonised grandchild aside).
  for (;;) {
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) return std::unexpected(spawn_error(errno));
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return std::unexpected(timed_out());
    }
    ::usleep(2000);
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace

Timeouts& timeouts() {
  static Timeouts t;
  return t;
}

Command Git::command(const std::vector<std::string>& args) const {
  Command c;
  c.program = "git";
  c.args = {"-C", root_.string(), "-c", "core.quotePath=false", "-c", "core.autocrlf=false"};
  c.args.insert(c.args.end(), args.begin(), args.end());
  const std::pair<const char*, const char*> fixed[] = {
      {"GIT_TERMINAL_PROMPT", "0"},
      {"GIT_SSH_COMMAND", "ssh -o BatchMode=yes"},
      {"LC_ALL", "C"},
      // A path from a remote (a file named `*`) must never act as a pattern.
      {"GIT_LITERAL_PATHSPECS", "1"},
      // Only transports a user configures; no ext::, fd:: or helper protocols.
      {"GIT_ALLOW_PROTOCOL", "file:git:ssh:http:https"},
  };
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : fixed) {
      if (entry.starts_with(std::string(name) + "=")) replaced = true;
    }
    if (!replaced) c.env.emplace_back(entry);
  }
  for (const auto& [name, value] : fixed) c.env.push_back(std::string(name) + "=" + value);
  return c;
}

std::expected<std::string, AppError> Git::finish(Output output, const std::vector<std::string>& args) {
  if (output.exit_code == 0) return text::lossy_utf8(output.stdout_bytes);
  const std::string message = trim(text::lossy_utf8(output.stderr_bytes));
  const std::string test = text::ascii_lowercase(message);
  static const std::pair<const char*, const char*> kRules[] = {
      {"authentication failed", "sync_auth"},
      {"permission denied", "sync_auth"},
      {"could not read username", "sync_auth"},
      {"publickey", "sync_auth"},
      {"could not resolve host", "sync_offline"},
      {"connection refused", "sync_offline"},
      {"timed out", "sync_offline"},
      {"network is unreachable", "sync_offline"},
      // What git prints through current curl.
      {"couldn't connect to server", "sync_offline"},
      {"failed to connect to", "sync_offline"},
      {"please tell me who you are", "git_identity_missing"},
      {"empty ident", "git_identity_missing"},
      {"rejected", "sync_stale"},
      {"fetch first", "sync_stale"},
      {"non-fast-forward", "sync_stale"},
  };
  std::string code = "sync_error";
  for (const auto& [needle, c] : kRules) {
    if (test.find(needle) != std::string::npos) {
      code = c;
      break;
    }
  }
  return std::unexpected(AppError::with_detail(code, "git " + (args.empty() ? std::string() : args[0]) + " failed",
                                               mask_credentials(message)));
}

std::expected<std::string, AppError> Git::run_with(const std::vector<std::string>& args,
                                                   std::chrono::milliseconds timeout) const {
  auto out = execute(command(args), nullptr, timeout);
  if (!out) return std::unexpected(std::move(out.error()));
  return finish(std::move(*out), args);
}

std::expected<std::string, AppError> Git::run(const std::vector<std::string>& args) const {
  return run_with(args, timeouts().local);
}

std::expected<std::string, AppError> Git::run_net(const std::vector<std::string>& args) const {
  return run_with(args, timeouts().net);
}

std::expected<std::string, AppError> Git::run_bytes(const std::vector<std::string>& args) const {
  auto out = execute(command(args), nullptr, timeouts().local);
  if (!out) return std::unexpected(std::move(out.error()));
  if (out->exit_code == 0) return std::move(out->stdout_bytes);
  return finish(std::move(*out), args);
}

std::optional<std::string> Git::try_run(const std::vector<std::string>& args) const {
  auto out = run(args);
  if (!out) return std::nullopt;
  return trim(std::move(*out));
}

std::expected<std::string, AppError> Git::run_with_stdin(const std::vector<std::string>& args,
                                                         std::string_view input) const {
  const std::string buffer(input);
  auto out = execute(command(args), &buffer, timeouts().local);
  if (!out) return std::unexpected(std::move(out.error()));
  return finish(std::move(*out), args);
}

AppError spawn_error(int errnum) {
  if (errnum == ENOENT) {
    return AppError::new_("git_missing", "git is not installed or not in PATH (https://git-scm.com/downloads)");
  }
  return AppError::with_detail("sync_error", "cannot run git", os_error_text(errnum));
}

std::expected<void, AppError> check_url(std::string_view url) {
  if ((!url.empty() && url.front() == '-') || url.starts_with("ext::")) {
    return std::unexpected(AppError::new_("invalid_workspace", "unsupported git URL"));
  }
  return {};
}

std::string mask_credentials(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t s = text.find("://", pos);
    if (s == std::string_view::npos) break;
    const std::size_t start = s + 3;
    std::size_t end = start;
    while (end < text.size() && !is_space(text[end]) && text[end] != '/') ++end;
    out.append(text.substr(pos, start - pos));
    auto authority = text.substr(start, end - start);
    auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
      out += "***@";
      out.append(authority.substr(at + 1));
    } else {
      out.append(authority);
    }
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

std::expected<void, AppError> ensure_gitignore(const std::filesystem::path& root) {
  const auto path = root / ".gitignore";
  std::string content;
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream b;
      b << in.rdbuf();
      content = std::move(b).str();
    }
  }
  // Lines are compared as bytes, so a file that is not UTF-8 keeps every byte it holds.
  std::size_t start = 0;
  while (start <= content.size()) {
    std::size_t nl = content.find('\n', start);
    std::string line = content.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (trim(line) == manifest::kStateFileName) return {};
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  if (!content.empty() && content.back() != '\n') content += '\n';
  content += std::string(manifest::kStateFileName) + "\n";
  if (int e = files::write_atomically(path, content)) return std::unexpected(AppError::io(path, os_error_text(e)));
  return {};
}

std::optional<std::pair<std::string, std::string>> parse_tree_line(std::string_view line) {
  auto tab = line.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  auto head = line.substr(0, tab);
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  while (i < head.size()) {
    while (i < head.size() && is_space(head[i])) ++i;
    std::size_t j = i;
    while (j < head.size() && !is_space(head[j])) ++j;
    if (j > i) pieces.push_back(head.substr(i, j - i));
    i = j;
  }
  if (pieces.size() < 3) return std::nullopt;
  return std::pair{std::string(line.substr(tab + 1)), std::string(pieces[2])};
}

bool index_reset_filter(std::string_view path, const std::set<std::string, std::less<>>& folders) {
  if (manifest::is_sync_path(path) && folders.contains(path.substr(0, path.find('/')))) return false;
  return true;
}

bool worktree_filter(std::string_view path, const std::set<std::string, std::less<>>& folders,
                     const std::set<std::string, std::less<>>& paths) {
  if (!index_reset_filter(path, folders)) return false;
  return !paths.contains(path);
}

}  // namespace korvane::remote::git
