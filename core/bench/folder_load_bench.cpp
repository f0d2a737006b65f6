// Loads generated collections of 1,000 and 10,000 request files and prints the median load time of
// several runs and the peak memory of a process that only loads.
//
//   korvane_folder_load_bench [runs]
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "model/disk.hpp"

// Handed to posix_spawn so the child gets this process's environment unchanged.
extern char** environ;

namespace fs = std::filesystem;
using namespace korvane::model;

namespace {

Request sample_request(size_t i) {
  Request r;
  r.name = "Request " + std::to_string(i);
  r.notes = "Generated for the load benchmark.";
  // Every third request, counting from 0, is a POST.
  r.method = i % 3 == 0 ? Method::POST : Method::GET;
  r.url = "{{baseUrl}}/api/v1/items/" + std::to_string(i) + "?expand=owner";
  r.headers["Accept"] = "application/json";
  r.headers["X-Trace"] = "{{$guid}}";
  r.params["page"] = "1";
  r.body = Value::map();
  r.body->add("id", Value::of_int(static_cast<std::int64_t>(i)));
  r.body->add("title", Value::of_string("item number " + std::to_string(i)));
  r.body->add("tags", Value::seq({Value::of_string("a"), Value::of_string("b")}));
  Example ok;
  ok.name = "ok";
  ok.status = 200;
  ok.headers["Content-Type"] = "application/json";
  ok.body = Value::of_string("{\"id\": " + std::to_string(i) + ", \"ok\": true}");
  r.examples.push_back(ok);
  r.capture["itemId"] = "body.id";
  return r;
}

// `count` request files, 50 per folder, two folder levels deep.
void generate(const fs::path& root, size_t count) {
  if (!disk::create_collection(root, "Benchmark")) std::exit(2);
  for (size_t i = 0; i < count; ++i) {
    // Request 1234 goes to group-2/part-4/request-1234.yaml: 1234 / 500 = 2, and 1234 / 50 = 24,
    // 24 % 10 = 4. So each part folder holds 50 files and each group holds 10 parts.
    const fs::path rel = fs::path("group-" + std::to_string(i / 500)) / ("part-" + std::to_string(i / 50 % 10)) /
                         ("request-" + std::to_string(i) + ".yaml");
    // Any failed save prints the error's display text and ends the process with status 2.
    if (auto saved = disk::save_request_unlocked(root, rel, sample_request(i)); !saved) {
      std::fprintf(stderr, "%s\n", saved.error().display().c_str());
      std::exit(2);
    }
  }
}

// Child mode: load `root` `runs` times, print the median in milliseconds.
int load_runs(const fs::path& root, int runs, size_t expected) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto loaded = disk::load_collection(root);
    const auto end = std::chrono::steady_clock::now();
    // A load that succeeds but returns a different number of requests than were written also fails
    // the run.
    if (!loaded || loaded->requests.size() != expected) {
      std::fprintf(stderr, "load failed: %s\n", loaded ? "wrong count" : loaded.error().display().c_str());
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(ms.begin(), ms.end());
  // The median is the upper middle for an even count: with 4 runs it is ms[2]. The line "median
  // min max" is what the parent parses. The child is only spawned with runs of at least 1, so ms
  // is not empty here.
  std::printf("%.1f %.1f %.1f\n", ms[ms.size() / 2], ms.front(), ms.back());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Child mode, as spawned below: --load <root> <runs> <expected count>.
  if (argc == 5 && std::string(argv[1]) == "--load") {
    return load_runs(argv[2], std::atoi(argv[3]), std::strtoul(argv[4], nullptr, 10));
  }
  // Seven runs by default. A non-numeric, zero or negative argument gives 1.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;

  std::string pattern = (fs::temp_directory_path() / "korvane-bench-XXXXXX").string();
  // mkdtemp fills in the XXXXXX inside pattern's buffer, so pattern names the created folder
  // afterwards.
  if (!::mkdtemp(pattern.data())) return 2;
  const fs::path base = pattern;

  std::printf("collection load (%d runs per size; peak memory of a process that only loads)\n", runs);
  // Each size gets its own folder under the one temporary base, generated before its child starts.
  for (const size_t count : {size_t{1000}, size_t{10000}}) {
    const fs::path root = base / std::to_string(count);
    generate(root, count);

    // A fresh process per size, so its peak resident set is the load's alone.
    int out[2];
    // The child's standard output goes to the pipe's write end, and the child closes its copy of
    // the read end.
    if (::pipe(out) != 0) return 2;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string runs_text = std::to_string(runs), count_text = std::to_string(count), root_text = root.string();
    char* child_argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>("--load"), root_text.data(),
                          runs_text.data(), count_text.data(), nullptr};
    pid_t pid;
    // /proc/self/exe re-runs this same binary on Linux, which lands in the --load branch of main.
    if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, child_argv, environ) != 0) return 2;
    ::close(out[1]);
    char buf[256] = {};
    // A single read of at most 255 bytes, enough for the child's one short line. The buffer is
    // zeroed and one byte is kept back, so it stays NUL-terminated for sscanf.
    const ssize_t n = ::read(out[0], buf, sizeof buf - 1);
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    double median = 0, best = 0, worst = 0;
    if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(buf, "%lf %lf %lf", &median, &best, &worst) != 3) {
      std::fprintf(stderr, "load of %zu files failed\n", count);
      return 1;
    }
    std::printf("%6zu request files: median %8.1f ms (min %.1f, max %.1f), peak memory %.1f MiB\n", count,
                median, best, worst, static_cast<double>(usage.ru_maxrss) / 1024.0);
  }
  std::error_code ec;
  // Removal errors are collected in ec and ignored.
  fs::remove_all(base, ec);
  return 0;
}
