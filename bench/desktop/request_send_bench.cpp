// request_send through the command dispatcher (and the bridge's reply text) beside a bare libcurl
// send with one kept easy handle to the same loopback server, runs interleaved, medians per run:
//
//   1. a request in a collection holding only collection.yaml;
//   2. the same in a collection of 1,000 request files (~1 KB each), with the load cache's folder
//      watches, and with file identities alone (no watches);
//   3. a 50 MB JSON response: time and peak memory, each side in a child process of its own
//      (this program run again), peak memory being the rise of the child's peak resident set
//      (VmHWM, reset through /proc/self/clear_refs just before the exchange) over its resident set
//      at that moment.
//
//   korvane_request_send_bench [runs [small|files|large]]   (the last: only that part)
//
// The start-up and memory benchmark of the whole window is bench/ui/run.sh.
#include <curl/curl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "app_fixture.hpp"
#include "dispatch.hpp"
#include "model/load_cache.hpp"
#include "model/store.hpp"
#include "shell/bridge.hpp"
#include "support/bare_curl.hpp"
#include "support/http_server.hpp"
#include "support/measure.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace korvane;

using bench::BareCurl;
using bench::median_us;

// A started app (no window) and the arguments of one send.
struct App {
  desktop::testing::AppFolders folders;
  std::shared_ptr<desktop::AppState> state = folders.start();
  desktop::testing::RecordingApp app;

  std::string args(const fs::path& root, const std::string& url) const {
    return nlohmann::json{{"root", root.string()},
                          {"request", {{"name", "bench"}, {"method", "GET"}, {"url", url}}},
                          {"environment", nullptr},
                          {"globals", nlohmann::json::object()},
                          {"runtime", nlohmann::json::object()},
                          {"sendId", "bench"}}
        .dump();
  }
  // The command as the shell runs it: dispatch, then the reply's text for the page. `dispatched`
  // gets the time of the dispatch alone.
  std::size_t send(const std::string& args, Clock::duration* dispatched = nullptr) {
    const auto start = Clock::now();
    desktop::Reply reply = desktop::dispatch(*state, app, "request_send", args);
    if (dispatched) *dispatched = Clock::now() - start;
    if (!reply.ok || !reply.written_value().starts_with(R"({"status":200,)")) {
      std::fprintf(stderr, "send failed: %s\n", desktop::shell::reply_envelope(reply).substr(0, 300).c_str());
      std::exit(1);
    }
    return desktop::shell::reply_envelope(std::move(reply)).size();
  }
};

void write_collection(const fs::path& root, int files) {
  if (!model::disk::create_collection(root, "Bench")) std::exit(1);
  const std::string filler(900, 'x');
  for (int i = 0; i < files; ++i) {
    const fs::path file = root / ("f" + std::to_string(i % 20)) / ("r" + std::to_string(i) + ".yaml");
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "name: r" << i << "\nmethod: GET\nurl: https://example.test/" << i << "\ndocs: " << filler
                        << "\n";
  }
}

// Sends through request_send and through the floor, alternately; gives (ours, floor) medians in µs.
std::pair<double, double> interleaved(App& app, const std::string& args, BareCurl& bare, int sends) {
  std::vector<Clock::duration> ours, floor;
  for (int i = 0; i < 50; ++i) {
    bare.send();
    app.send(args);
  }
  for (int i = 0; i < sends; ++i) {
    auto start = Clock::now();
    if (bare.send() != 200) std::exit(1);
    floor.push_back(Clock::now() - start);
    start = Clock::now();
    app.send(args);
    ours.push_back(Clock::now() - start);
  }
  return {median_us(ours), median_us(floor)};
}

long status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  }
  return -1;
}

// In the child: one 50 MB exchange on `side` ("floor" or "ours"); prints "<µs> <peak rise KiB>".
int child(const std::string& side, const std::string& url) {
  std::unique_ptr<App> app;
  std::unique_ptr<BareCurl> bare;
  std::string args;
  if (side == "ours") {
    app = std::make_unique<App>();
    const fs::path root = app->folders.tree / "col";
    write_collection(root, 0);
    args = app->args(root, url);
  } else {
    bare = std::make_unique<BareCurl>(url);
  }
  std::ofstream("/proc/self/clear_refs") << "5";
  const long base = status_kib("VmRSS:");
  const auto start = Clock::now();
  std::size_t got = 0;
  Clock::duration dispatched{};
  if (app) {
    got = app->send(args, &dispatched);
  } else {
    if (bare->send() != 200) return 1;
    got = bare->body.size();
  }
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
  const long peak = status_kib("VmHWM:");
  const auto dispatch_us = std::chrono::duration_cast<std::chrono::microseconds>(dispatched).count();
  std::printf("%lld %ld %lld %zu\n", static_cast<long long>(us), peak - base, static_cast<long long>(dispatch_us), got);
  return 0;
}

std::tuple<long, long, long> run_child(const std::string& side, const std::string& url) {
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string exe = fs::read_symlink("/proc/self/exe");
  std::string flag = "--child";
  char* argv[] = {exe.data(), flag.data(), const_cast<char*>(side.c_str()), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ) != 0) std::exit(1);
  close(out[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  long us = -1, kib = -1, dispatch_us = -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(text.c_str(), "%ld %ld %ld", &us, &kib, &dispatch_us) != 3) {
    std::fprintf(stderr, "child %s failed\n", side.c_str());
    std::exit(1);
  }
  return {us, kib, dispatch_us};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child") return child(argv[2], argv[3]);
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::string only = argc > 2 ? argv[2] : "";
  const auto part = [&](const char* name) { return only.empty() || only == name; };
  curl_global_init(CURL_GLOBAL_DEFAULT);

  testing::HttpServer small([](const testing::ReceivedRequest&) { return testing::Reply{.body = "ok"}; });
  App app;
  const fs::path empty_root = app.folders.tree / "small";
  const fs::path big_root = app.folders.tree / "big";
  write_collection(empty_root, 0);
  write_collection(big_root, 1000);
  BareCurl bare(small.url("/bench"));
  const std::string small_args = app.args(empty_root, small.url("/bench"));
  const std::string big_args = app.args(big_root, small.url("/bench"));

  std::printf("request_send vs bare libcurl (kept handle), loopback, medians of 2000 sends per run\n");
  for (int r = 0; r < runs && part("small"); ++r) {
    const auto [a, b] = interleaved(app, small_args, bare, 2000);
    std::printf("  small collection: %.1f us / %.1f us = %.2fx\n", a, b, a / b);
  }
  for (int r = 0; r < runs && part("files"); ++r) {
    model::load_cache::set_watching_for_tests(true);
    const auto [a, b] = interleaved(app, big_args, bare, 1000);
    model::load_cache::set_watching_for_tests(false);
    model::load_cache::clear();
    const auto [c, d] = interleaved(app, big_args, bare, 300);
    model::load_cache::set_watching_for_tests(true);
    model::load_cache::clear();
    std::printf("  1,000 files: watched %.1f us / %.1f us = %.2fx; identities only %.1f us / %.1f us = %.1fx\n", a, b,
                a / b, c, d, c / d);
  }

  std::string json = "[";
  while (part("large") && json.size() < 50'000'000) json += "{\"id\":12345,\"name\":\"item\",\"tags\":[\"a\",\"b\"]},";
  json.back() = ']';
  testing::HttpServer big([&](const testing::ReceivedRequest&) {
    return testing::Reply{.headers = {{"Content-Type", "application/json"}}, .body = json};
  });
  std::printf("50 MB JSON response, one child process per side and run\n");
  for (int r = 0; r < runs && part("large"); ++r) {
    const auto [fus, fkib, unused] = run_child("floor", big.url("/big"));
    const auto [ous, okib, dus] = run_child("ours", big.url("/big"));
    (void)unused;
    std::printf("  time %ld us / %ld us = %.2fx (dispatch alone %.2fx, reply text %.2fx); peak rise %ld KiB / %ld KiB = %.2fx\n",
                ous, fus, double(ous) / double(fus), double(dus) / double(fus), double(ous - dus) / double(fus), okib,
                fkib, double(okib) / double(fkib));
  }
  return 0;
}
