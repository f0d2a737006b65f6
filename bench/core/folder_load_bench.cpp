// Loads generated collections of 1,000 and 10,000 request files and prints the median time of a
// first load (load cache emptied) and of a cached load over several runs, beside the floor measured
// in the same process, runs interleaved: walking the folders, reading every request file and running
// libyaml's event parser over it (no nodes, no records), on as many threads as the load reads on.
// The load timed is the one the app's commands pay for: the shared collection the load cache keeps
// (`load_collection_shared`), which the page form is written from without a copy.
// Also the peak memory of a process that only loads (and runs the floor).
//
//   korvane_folder_load_bench [runs]
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <yaml.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model/load.hpp"
#include "model/load_cache.hpp"
#include "model/store.hpp"
#include "support/measure.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace korvane::model;
using korvane::bench::median;

namespace {

Request sample_request(size_t i) {
  Request r;
  r.name = "Request " + std::to_string(i);
  r.notes = "Generated for the load benchmark.";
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
  // About 1 KB a file, as a real collection's requests with a test script and a second example.
  r.headers["Authorization"] = "Bearer {{token}}";
  r.params["per_page"] = "50";
  r.notes = "Generated for the load benchmark.\nLists one item with its owner; the second example is the\n"
            "answer for an unknown id.\n";
  Example missing;
  missing.name = "not found";
  missing.status = 404;
  missing.headers["Content-Type"] = "application/json";
  missing.body = Value::of_string("{\"error\": \"not_found\", \"id\": " + std::to_string(i) + "}");
  missing.when = When{{{"id", "missing"}}, {}};
  r.examples.push_back(missing);
  r.script.post_response = "pm.test(\"status is 200\", () => {\n  pm.expect(pm.response.code).to.equal(200);\n});\n"
                           "pm.environment.set(\"itemId\", pm.response.json().id);\n";
  return r;
}

// `count` request files, 50 per folder, two folder levels deep.
void generate(const fs::path& root, size_t count) {
  if (!disk::create_collection(root, "Benchmark")) std::exit(2);
  for (size_t i = 0; i < count; ++i) {
    const fs::path rel = fs::path("group-" + std::to_string(i / 500)) / ("part-" + std::to_string(i / 50 % 10)) /
                         ("request-" + std::to_string(i) + ".yaml");
    if (auto saved = disk::save_request_unlocked(root, rel, sample_request(i)); !saved) {
      std::fprintf(stderr, "%s\n", saved.error().display().c_str());
      std::exit(2);
    }
  }
}

// The floor: every event of one file, nothing kept. Returns the number of events, or 0 on a failure.
size_t parse_events(const std::string& text) {
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return 0;
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  size_t events = 0;
  while (true) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) {
      events = 0;
      break;
    }
    ++events;
    const bool end = event.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&event);
    if (end) break;
  }
  yaml_parser_delete(&parser);
  return events;
}

std::string read_file(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  struct stat st;
  if (::fstat(fd, &st) == 0) text.resize(static_cast<size_t>(st.st_size));
  size_t used = 0;
  while (used < text.size()) {
    const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  text.resize(used);
  ::close(fd);
  return text;
}

// Walks `folder` (skipping the top-level collection.yaml and environments) and lists every .yaml file.
void floor_walk(const std::string& folder, bool top, std::vector<std::string>& files) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string full = folder + "/" + std::string(name);
    if (e->d_type == DT_DIR) {
      if (!(top && name == "environments")) floor_walk(full, false, files);
      continue;
    }
    if (!name.ends_with(".yaml") || (top && name == "collection.yaml")) continue;
    files.push_back(std::move(full));
  }
  ::closedir(dir);
}

// The threads the load reads and parses on for `files` request files: the calling one and up to
// three helpers, one for each 64 files, as many as the cores allow.
std::size_t load_threads(std::size_t files) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return 1 + std::min<std::size_t>({files / 64, cores - 1, 3});
}

// The floor of a load of `folder`: the walk, then reading and parsing every file on as many threads
// as the load takes, files handed out in order. Returns the number of files parsed.
size_t floor_load(const std::string& folder) {
  std::vector<std::string> files;
  floor_walk(folder, true, files);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> parsed{0};
  const auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < files.size();) {
      if (parse_events(read_file(files[i])) > 0) parsed.fetch_add(1, std::memory_order_relaxed);
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t t = load_threads(files.size()); t > 1; --t) helpers.emplace_back(work);
  work();
  for (auto& t : helpers) t.join();
  return parsed.load();
}

// Processor time of the whole process (every thread, user and system) in milliseconds: unlike the
// wall clock it does not grow when other work shares the machine.
double cpu_ms() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// Child mode: load `root` `runs` times, each run beside one of the floor, and print the medians in
// milliseconds: first load, floor, best first load, worst first load, first-load processor time,
// floor processor time, cached load. A first load starts with the load cache emptied; the cached
// load repeats it at once, as a command does on an unchanged collection.
int load_runs(const fs::path& root, int runs, size_t expected) {
  std::vector<double> load_ms, floor_ms, load_cpu, floor_cpu, cached_ms;
  // Checked once the clock is stopped: every generated request, in order, each as it was saved.
  const auto loaded_all = [&](const std::expected<std::shared_ptr<const Collection>, korvane::AppError>& loaded) {
    if (!loaded) {
      std::fprintf(stderr, "load failed: %s\n", loaded.error().display().c_str());
      return false;
    }
    const Collection& c = **loaded;
    const char* wrong = c.requests.size() != expected ? "wrong count" : c.meta.name != "Benchmark" ? "wrong name" : nullptr;
    for (std::size_t i = 0; !wrong && i < c.requests.size(); ++i) {
      if (c.requests[i].request.examples.size() != 2 || !c.requests[i].request.name.starts_with("Request ")) {
        wrong = "a request unlike the one saved";
      }
    }
    if (!wrong && c.requests.front().path != fs::path("group-0/part-0/request-0.yaml")) wrong = "wrong order";
    if (wrong) std::fprintf(stderr, "load failed: %s\n", wrong);
    return wrong == nullptr;
  };
  for (int i = 0; i < runs; ++i) {
    double cpu = cpu_ms();
    auto start = std::chrono::steady_clock::now();
    const size_t parsed = floor_load(root.string());
    auto end = std::chrono::steady_clock::now();
    floor_cpu.push_back(cpu_ms() - cpu);
    if (parsed != expected) {
      std::fprintf(stderr, "floor parsed %zu files\n", parsed);
      return 1;
    }
    floor_ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());

    load_cache::clear();
    // The dropped watches are closed on a thread of their own: not part of the next load.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A load ends when the caller has the collection: freeing it later is the caller's part (and the
    // cache's, which keeps it until the next clear).
    cpu = cpu_ms();
    start = std::chrono::steady_clock::now();
    auto first = disk::load_collection_shared(root);
    end = std::chrono::steady_clock::now();
    load_cpu.push_back(cpu_ms() - cpu);
    load_ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    if (!loaded_all(first)) return 1;

    start = std::chrono::steady_clock::now();
    auto again = disk::load_collection_shared(root);
    end = std::chrono::steady_clock::now();
    cached_ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    if (!loaded_all(again)) return 1;
  }
  std::printf("%.1f %.1f %.1f %.1f %.1f %.1f %.1f\n", median(load_ms), median(floor_ms),
              *std::min_element(load_ms.begin(), load_ms.end()), *std::max_element(load_ms.begin(), load_ms.end()),
              median(load_cpu), median(floor_cpu), median(cached_ms));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--load") {
    return load_runs(argv[2], std::atoi(argv[3]), std::strtoul(argv[4], nullptr, 10));
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;

  // KORVANE_BENCH_DIR keeps the generated collections there for later runs (and for profiling with
  // --load); otherwise they are made in a fresh temporary folder and removed at the end.
  const char* kept = std::getenv("KORVANE_BENCH_DIR");
  std::string pattern = (fs::temp_directory_path() / "korvane-bench-XXXXXX").string();
  if (!kept && !::mkdtemp(pattern.data())) return 2;
  const fs::path base = kept ? fs::path(kept) : fs::path(pattern);

  std::printf("collection load (%d runs per size, each beside a floor run: walk + read + libyaml events)\n", runs);
  for (const size_t count : {size_t{1000}, size_t{10000}}) {
    const fs::path root = base / std::to_string(count);
    if (!kept || !fs::exists(root / "collection.yaml")) generate(root, count);

    // A fresh process per size, so its peak resident set is the load's alone.
    int out[2];
    if (::pipe(out) != 0) return 2;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string runs_text = std::to_string(runs), count_text = std::to_string(count), root_text = root.string();
    char* child_argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>("--load"), root_text.data(),
                          runs_text.data(), count_text.data(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, child_argv, environ) != 0) return 2;
    ::close(out[1]);
    char buf[256] = {};
    const ssize_t n = ::read(out[0], buf, sizeof buf - 1);
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    double load = 0, floor = 0, best = 0, worst = 0, load_cpu = 0, floor_cpu = 0, cached = 0;
    if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(buf, "%lf %lf %lf %lf %lf %lf %lf", &load, &floor, &best, &worst, &load_cpu, &floor_cpu,
                    &cached) != 7) {
      std::fprintf(stderr, "load of %zu files failed\n", count);
      return 1;
    }
    std::printf("%6zu request files (%zu threads): first load median %7.1f ms (min %.1f, max %.1f), floor median %7.1f ms: "
                "load/floor %.2fx; processor time load %.1f ms, floor %.1f ms: %.2fx; cached load %.1f ms: "
                "%.2fx; peak memory %.1f MiB\n",
                count, load_threads(count), load, best, worst, floor, load / floor, load_cpu, floor_cpu, load_cpu / floor_cpu, cached,
                cached / floor, static_cast<double>(usage.ru_maxrss) / 1024.0);
  }
  std::error_code ec;
  if (!kept) fs::remove_all(base, ec);
  return 0;
}
