/*
 * Starts a private D-Bus session bus and a gnome-keyring-daemon that serves
 * org.freedesktop.secrets, both under a fresh temporary directory, and points this process's
 * session bus at them. use_private_secret_service runs start at most once and returns the cached
 * outcome. start spawns dbus-daemon, reads its address from a pipe, spawns the keyring with a
 * password on its stdin, polls until the secrets name has an owner, then opens the shared session
 * connection. Pids and the directory live in one static Daemons record, which stop_all, registered
 * with atexit, tears down.
 */
#include "support/secret_service.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <string_view>
#include <vector>

extern char** environ;

namespace korvane::testing {
namespace {

struct Daemons {
  std::filesystem::path dir;
  pid_t bus = -1;
  pid_t keyring = -1;
};

Daemons& daemons() {
  // Built on first use, which happens in start before stop_all is registered, so the record
  // outlives the handler.
  static Daemons d;
  return d;
}

void stop_child(pid_t& pid) {
  if (pid <= 0) return;
  // A negative pid signals the whole process group, since spawn made each child a group leader;
  // this reaches processes the daemon forked too.
  kill(-pid, SIGTERM);
  // A daemon that ignores SIGTERM for half a second is killed outright.
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

void stop_all() {
  auto& d = daemons();
  // The keyring goes down before the bus it is registered on.
  stop_child(d.keyring);
  stop_child(d.bus);
  if (!d.dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(d.dir, ec);
  }
}

// Starts `argv` in its own process group with `env` added to the environment; the child
// dies with this process. `stdin_fd`/`stdout_fd` replace the child's standard streams when >= 0.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdin_fd,
            int stdout_fd) {
  // Everything the child needs is built before fork: after it only async-signal-safe calls.
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    // The name keeps its '=', so an extra "HOME=…" replaces HOME but not HOMEDIR.
    const auto name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& extra : env) replaced = replaced || extra.starts_with(name);
    if (!replaced) environment.emplace_back(entry);
  }
  // The extras follow the inherited entries that were kept.
  environment.insert(environment.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Copied so that data() yields the mutable char* execvpe takes.
  std::vector<std::string> args_text = argv;
  std::vector<char*> args;
  for (auto& a : args_text) args.push_back(a.data());
  args.push_back(nullptr);

  // Read before fork so the child can tell whether its parent already died before PR_SET_PDEATHSIG
  // took effect, and exit at once.
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) {
    // Both sides set the group, so it exists whichever runs first.
    if (pid > 0) setpgid(pid, pid);
    return pid;
  }
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  int devnull = open("/dev/null", O_RDWR);
  dup2(stdin_fd >= 0 ? stdin_fd : devnull, 0);
  dup2(stdout_fd >= 0 ? stdout_fd : devnull, 1);
  dup2(devnull, 2);
  // Closes inherited descriptors 3 to 1023, so no stray pipe end stays open in the daemon.
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  execvpe(args[0], args.data(), envp.data());
  _exit(127);
}

// Bytes after the first newline are discarded; the poll timeout is the time left before the
// deadline.
std::expected<std::string, std::string> read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected("timed out waiting for dbus-daemon's address");
    pollfd p{fd, POLLIN, 0};
    // A poll timeout or interruption just loops, and the deadline check ends it.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return std::unexpected("dbus-daemon ended before printing its address");
    line.append(buf, static_cast<std::size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

// Any call error counts as not owned, so the caller keeps polling.
bool secrets_name_owned(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, &error);
  if (reply == nullptr) {
    g_error_free(error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

std::expected<void, std::string> start() {
  auto& d = daemons();
  char tmpl[] = "/tmp/korvane-secret-service-XXXXXX";
  // mkdtemp fills in the XXXXXX in place, so tmpl then holds the created path.
  if (mkdtemp(tmpl) == nullptr) return std::unexpected(std::string("mkdtemp: ") + std::strerror(errno));
  d.dir = tmpl;
  // Registered as soon as the directory exists, so cleanup runs even when a later step fails.
  std::atexit(stop_all);
  const auto home = d.dir / "home";
  const auto run = d.dir / "run";
  std::filesystem::create_directories(home / ".local/share");
  std::filesystem::create_directories(run);
  // owner_all leaves only the owner's rwx bits on the runtime directory.
  std::filesystem::permissions(run, std::filesystem::perms::owner_all);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::unexpected("pipe failed");
  // The bus listens on a socket inside the temp directory, and --print-address writes its full
  // address to the pipe.
  const std::string address = "unix:path=" + (d.dir / "bus").string();
  d.bus = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address, "--print-address"},
                {}, -1, out[1]);
  // Closing the parent's write end lets read_line see end of input if the daemon exits without
  // printing.
  close(out[1]);
  auto printed = read_line(out[0], std::chrono::seconds(10));
  close(out[0]);
  if (!printed) return std::unexpected(printed.error());

  // These variables put the keyring's home, data and config under the temp directory and hand it
  // the private bus.
  const std::vector<std::string> env = {
      "HOME=" + home.string(),
      "XDG_RUNTIME_DIR=" + run.string(),
      "XDG_DATA_HOME=" + (home / ".local/share").string(),
      "XDG_CONFIG_HOME=" + (home / ".config").string(),
      "DBUS_SESSION_BUS_ADDRESS=" + *printed,
  };
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) return std::unexpected("pipe failed");
  d.keyring = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, env, in[0], -1);
  close(in[0]);
  // --unlock reads the login keyring's password up to end of input and creates that
  // keyring with it; an empty password would leave no keyring to store into.
  constexpr std::string_view kPassword = "korvane-test";
  const bool written = write(in[1], kPassword.data(), kPassword.size()) == static_cast<ssize_t>(kPassword.size());
  close(in[1]);
  if (!written) return std::unexpected("cannot hand gnome-keyring-daemon its password");

  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      printed->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    std::string text = error->message;
    g_error_free(error);
    return std::unexpected("cannot connect to the private bus: " + text);
  }
  bool ready = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The loop ends when the name is owned, the deadline passes or the keyring exits; in the last
  // case its pid is reset so stop_all skips it.
  while (!(ready = secrets_name_owned(bus)) && std::chrono::steady_clock::now() < deadline) {
    if (waitpid(d.keyring, nullptr, WNOHANG) == d.keyring) {
      d.keyring = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // This probe connection is separate from the session singleton and is closed here.
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (!ready) return std::unexpected("gnome-keyring-daemon did not provide org.freedesktop.secrets");

  // Set before g_bus_get_sync so the singleton connects to the private bus.
  setenv("DBUS_SESSION_BUS_ADDRESS", printed->c_str(), 1);
  // The session connection is a process-wide singleton that the keychain code shares. By
  // default it raises SIGTERM when the bus goes away, which the teardown at exit does.
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (session == nullptr) {
    std::string text = error->message;
    g_error_free(error);
    return std::unexpected("cannot connect to the private session bus: " + text);
  }
  g_dbus_connection_set_exit_on_close(session, FALSE);
  return {};
}

}  // namespace

std::expected<void, std::string> use_private_secret_service() {
  static std::once_flag once;
  static std::expected<void, std::string> outcome;
  // Concurrent first callers wait for the one start; later calls return the same outcome, a
  // failure included, with no retry.
  std::call_once(once, [] { outcome = start(); });
  return outcome;
}

}  // namespace korvane::testing
