// The synced files of a workspace: selection, digests, writes and deletes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "files/atomic.hpp"
#include "remote/manifest.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

extern char** environ;

namespace korvane::remote::manifest {
namespace fs = std::filesystem;
namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string entry_name(const fs::path& p) {
  std::string name = p.filename().string();
  return text::is_valid_utf8(name) ? name : std::string();
}

// Whether `inner` lies inside `outer` (both canonical), compared component by component.
bool inside(const fs::path& outer, const fs::path& inner) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) break;  // trailing separator
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

using FolderId = std::pair<dev_t, ino_t>;

struct Walker {
  fs::path boundary;             // canonical workspace root
  std::set<FolderId> on_path;    // folders from the root down to the current one

  // A linked entry is followed only while its target stays inside the workspace.
  bool link_stays_inside(const fs::path& p) const {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return true;
    auto target = fs::weakly_canonical(p, ec);
    return !ec && inside(boundary, target);
  }

  std::expected<void, AppError> walk(const fs::path& folder, const std::string& relative,
                                     std::vector<std::string>& out) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::unexpected(AppError::io(folder, os_error_text(errno)));
    FolderId id{st.st_dev, st.st_ino};
    if (!on_path.insert(id).second) return {};  // a link back to an ancestor: the loop ends here
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
      on_path.erase(id);
      return std::unexpected(AppError::io(folder, ec));
    }
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) entries.push_back(it->path());
    if (ec) {
      on_path.erase(id);
      return std::unexpected(AppError::io(folder, ec));
    }
    for (const auto& p : entries) {
      const std::string name = entry_name(p);
      if (name.starts_with(".")) continue;
      if (!link_stays_inside(p)) continue;
      const std::string rel = relative + "/" + name;
      if (fs::is_directory(p, ec)) {
        if (auto done = walk(p, rel, out); !done) {
          on_path.erase(id);
          return done;
        }
      } else if (is_sync_path(rel)) {
        out.push_back(rel);
      }
    }
    on_path.erase(id);
    return {};
  }
};

std::expected<std::string, AppError> read_whole(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(AppError::io(path, os_error_text(errno)));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(AppError::io(path, os_error_text(err)));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// The folder that holds a synced file, checked after resolving links: a remote path never leads
// a write or a delete out of the workspace.
std::expected<bool, AppError> parent_inside_root(const fs::path& root, const fs::path& parent) {
  std::error_code ec;
  auto canon_root = fs::canonical(root, ec);
  if (ec) return std::unexpected(AppError::io(root, ec));
  auto canon_parent = fs::canonical(parent, ec);
  if (ec) return std::unexpected(AppError::io(parent, ec));
  return inside(canon_root, canon_parent);
}

AppError not_synced() { return AppError::new_("invalid_path", "not a synced file"); }

}  // namespace

namespace detail {
bool is_collection_file_key(std::string_view path, std::string* folder) {
  constexpr std::string_view tail = "/collection.yaml";
  if (!ends_with(path, tail)) return false;
  auto d = path.substr(0, path.size() - tail.size());
  if (d.find('/') != std::string_view::npos) return false;
  *folder = std::string(d);
  return true;
}
std::string_view first_component(std::string_view path) { return path.substr(0, path.find('/')); }
}  // namespace detail

bool is_sync_path(std::string_view path) {
  if (path.find('/') == std::string_view::npos) return false;
  if (!ends_with(path, ".yaml")) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find('/', start);
    auto part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part.front() == '.' || part.find('\\') != std::string_view::npos ||
        part.find(':') != std::string_view::npos) {
      return false;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

std::expected<void, AppError> walk(const fs::path& folder, const std::string& relative, std::vector<std::string>& out) {
  std::error_code ec;
  Walker w{fs::canonical(folder, ec), {}};
  if (ec) return std::unexpected(AppError::io(folder, ec));
  return w.walk(folder, relative, out);
}

std::expected<std::vector<std::string>, AppError> sync_files(const fs::path& root) {
  std::error_code ec;
  Walker w{fs::canonical(root, ec), {}};
  if (ec) return std::unexpected(AppError::io(root, ec));
  struct stat st {};
  if (::stat(root.c_str(), &st) == 0) w.on_path.insert({st.st_dev, st.st_ino});
  fs::directory_iterator it(root, ec);
  if (ec) return std::unexpected(AppError::io(root, ec));
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) entries.push_back(it->path());
  if (ec) return std::unexpected(AppError::io(root, ec));
  std::vector<std::string> out;
  for (const auto& p : entries) {
    const std::string name = entry_name(p);
    if (name.empty() || name.starts_with(".")) continue;
    if (!fs::is_directory(p, ec) || !fs::is_regular_file(p / "collection.yaml", ec)) continue;
    if (!w.link_stays_inside(p)) continue;
    if (auto done = w.walk(p, name, out); !done) return std::unexpected(std::move(done.error()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  return text::hex_lower(std::string_view(reinterpret_cast<const char*>(digest), len));
}

std::expected<FileMap, AppError> hash_workspace(const fs::path& root) {
  auto list = sync_files(root);
  if (!list) return std::unexpected(std::move(list.error()));
  FileMap out;
  for (const auto& rel : *list) {
    auto bytes = read_whole(root / rel);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    out.emplace(rel, FileEntry{sha256_hex(*bytes), bytes->size(), std::nullopt, std::nullopt});
  }
  return out;
}

std::expected<void, AppError> write_file(const fs::path& root, std::string_view path, std::string_view bytes) {
  if (!is_sync_path(path)) return std::unexpected(not_synced());
  const fs::path file = root / fs::path(std::string(path));
  const fs::path parent = file.parent_path();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(AppError::io(parent, ec));
  auto ok = parent_inside_root(root, parent);
  if (!ok) return std::unexpected(std::move(ok.error()));
  if (!*ok) return std::unexpected(not_synced());
  // The rename replaces a link at the file's own name instead of writing through it.
  if (int err = files::write_atomically(file, bytes)) return std::unexpected(AppError::io(file, os_error_text(err)));
  return {};
}

std::expected<std::optional<std::string>, AppError> read_if_present(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return std::nullopt;
  auto bytes = read_whole(file);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return std::move(*bytes);
}

std::expected<void, AppError> remove_file(const fs::path& root, std::string_view path) {
  if (!is_sync_path(path)) return std::unexpected(not_synced());
  const fs::path file = root / fs::path(std::string(path));
  fs::path folder = file.parent_path();
  std::error_code ec;
  if (fs::exists(fs::symlink_status(folder, ec))) {
    auto ok = parent_inside_root(root, folder);
    if (!ok) return std::unexpected(std::move(ok.error()));
    if (!*ok) return std::unexpected(not_synced());
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(AppError::io(file, os_error_text(errno)));
    }
  }
  const fs::path base = root.lexically_normal();
  while (true) {
    const fs::path f = folder.lexically_normal();
    if (f == base || !inside(base, f)) break;
    if (::rmdir(f.c_str()) != 0) break;
    folder = f.parent_path();
  }
  return {};
}

std::string rfc3339(std::int64_t seconds, std::uint32_t nanoseconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return {};
  const long year = static_cast<long>(tm.tm_year) + 1900;
  if (year < 0 || year > 9999) return {};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04ld-%02d-%02dT%02d:%02d:%02d", year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  std::string out = buf;
  if (nanoseconds != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, "%09u", nanoseconds);
    std::string f = frac;
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out + "Z";
}

std::string now_rfc3339() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::floor<std::chrono::seconds>(now);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - secs).count();
  return rfc3339(secs.count(), static_cast<std::uint32_t>(nanos));
}

std::string identity() {
  std::string user = "user";
  if (const char* u = std::getenv("USER"); u && text::is_valid_utf8(u)) {
    user = u;
  } else if (const char* n = std::getenv("USERNAME"); n && text::is_valid_utf8(n)) {
    user = n;
  }
  std::string host;
  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char prog[] = "hostname";
    char* argv[] = {prog, nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "hostname", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    if (rc == 0) {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        host.append(buf, static_cast<std::size_t>(n));
      }
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      host = text::lossy_utf8(host);
      auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
      while (!host.empty() && is_space(host.back())) host.pop_back();
      std::size_t s = 0;
      while (s < host.size() && is_space(host[s])) ++s;
      host.erase(0, s);
    }
    ::close(out_pipe[0]);
  }
  if (host.empty()) host = "host";
  return user + "@" + host;
}

}  // namespace korvane::remote::manifest
