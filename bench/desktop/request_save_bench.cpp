// request_save, collection_reload and request_send through the command dispatcher (and the bridge's
// reply text) with a large JSON body, each beside a floor measured in the same run, medians per run:
//
//   save:   parsing the arguments with nlohmann::json and writing the saved file's bytes atomically;
//   reload: reading the saved file's bytes and parsing the body as JSON with nlohmann::json;
//   send:   parsing the arguments with nlohmann::json and a bare libcurl POST of the body's JSON text
//           to the same loopback server.
//
//   korvane_request_save_bench [runs [MB...]]   (default: 5 runs, bodies of 1 and 10 MB)
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app_fixture.hpp"
#include "dispatch.hpp"
#include "files/atomic.hpp"
#include "model/request.hpp"
#include "model/store.hpp"
#include "shell/bridge.hpp"
#include "support/bare_curl.hpp"
#include "support/http_server.hpp"
#include "support/measure.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace korvane;

using korvane::bench::BareCurl;
using korvane::bench::median_us;

// The body the page sends when a large JSON document sits in the body editor.
nlohmann::json body_of(double megabytes) {
  // size starts at 1 for the opening bracket, and each item adds its dumped length plus one for
  // the comma or closing bracket after it. So size always equals the length of body.dump(). The
  // loop checks the target before adding an item, so the body ends at or just past it: for 1 MB it
  // stops at the first item that brings the length to 1,000,000 bytes or more.
  nlohmann::json body = nlohmann::json::array();
  std::size_t size = 1;
  for (int i = 0; size < megabytes * 1e6; ++i) {
    nlohmann::json item = {{"i", i}, {"name", "item " + std::to_string(i)}, {"tags", {"x", "y"}}, {"v", i + 0.5}};
    size += item.dump().size() + 1;
    body.push_back(std::move(item));
  }
  return body;
}

// state is initialised from folders.start(), so folders must stay declared before it. run sends
// one command through the dispatcher and returns the reply's envelope text, so the bridge's text
// is part of each timed call.
struct App {
  desktop::testing::AppFolders folders;
  std::shared_ptr<desktop::AppState> state = folders.start();
  desktop::testing::RecordingApp app;

  std::string run(const char* command, const std::string& args) {
    desktop::Reply reply = desktop::dispatch(*state, app, command, args);
    if (!reply.ok) {
      // A failed reply ends the program and prints the first 300 characters of its envelope, since
      // the timings of a failing command would mean nothing.
      std::fprintf(stderr, "%s failed: %s\n", command, desktop::shell::reply_envelope(reply).substr(0, 300).c_str());
      std::exit(1);
    }
    return desktop::shell::reply_envelope(std::move(reply));
  }
};

// Reads the whole file as bytes, with no newline translation, for the reload floor and the final
// check.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Times one call of f on the steady clock.
template <class F>
Clock::duration timed(F&& f) {
  const auto start = Clock::now();
  f();
  return Clock::now() - start;
}

// Runs `ours` and `floor` alternately `times` times; gives (ours, floor) medians in µs.
template <class Ours, class Floor>
std::pair<double, double> interleaved(int times, Ours&& ours, Floor&& floor) {
  // The floor runs first in each pair. Both sides therefore alternate through the same conditions,
  // and neither side takes all of its samples before the other.
  std::vector<Clock::duration> a, b;
  for (int i = 0; i < times; ++i) {
    b.push_back(timed(floor));
    a.push_back(timed(ours));
  }
  return {median_us(a), median_us(b)};
}

// Prints ours and the floor in microseconds, with their ratio. A ratio of 1.20 means the command
// took 20% longer than its floor.
void report(const char* what, std::pair<double, double> t) {
  std::printf("  %-7s %10.0f us / %10.0f us = %.2fx\n", what, t.first, t.second, t.first / t.second);
}

}  // namespace

int main(int argc, char** argv) {
  // With no arguments this gives 5 runs with bodies of 1 and 10 MB. Sizes given on the command
  // line replace the defaults rather than being added to them. A non-numeric run count gives 0
  // runs, which skips the timed loop but still prints the steps.
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  std::vector<double> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atof(argv[i]));
  if (sizes.empty()) sizes = {1, 10};
  // Called once, before the first easy handle is made by BareCurl.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  testing::HttpServer server([](const testing::ReceivedRequest&) { return testing::Reply{.body = "ok"}; });

  App app;
  for (const double mb : sizes) {
    // Each size gets its own collection folder, named from the size in thousandths of a MB: 1 MB
    // gives col1000 and 0.5 MB gives col500.
    const fs::path root = app.folders.tree / ("col" + std::to_string(static_cast<int>(mb * 1000)));
    if (!model::disk::create_collection(root, "Bench")) return 1;
    const nlohmann::json body = body_of(mb);
    const std::string body_text = body.dump();
    const nlohmann::json request = {{"name", "big body"}, {"method", "POST"}, {"url", server.url("/big")},
                                    {"body", body}};
    const std::string save_args =
        nlohmann::json{{"root", root.string()}, {"requestPath", "big-body.yaml"}, {"request", request},
                        {"expectedExamples", nlohmann::json::array()}}
            .dump();
    const std::string reload_args = nlohmann::json{{"root", root.string()}}.dump();
    const std::string send_args = nlohmann::json{{"root", root.string()},
                                                 {"request", request},
                                                 {"environment", nullptr},
                                                 {"globals", nlohmann::json::object()},
                                                 {"runtime", nlohmann::json::object()},
                                                 {"sendId", "bench"}}
                                      .dump();
    // The first save creates big-body.yaml, so the timed saves overwrite an existing file.
    app.run("request_save",
            nlohmann::json{{"root", root.string()}, {"requestPath", "big-body.yaml"}, {"request", request}}.dump());
    // As in the window: the collection is open, so its watcher sees every write.
    app.run("collection_open", reload_args);
    const fs::path file = root / "big-body.yaml";
    // These bytes are what the save floor writes, and they are what the file must still hold after
    // all runs.
    const std::string saved = read_file(file);
    const fs::path floor_file = root / "floor.bin";
    BareCurl bare(server.url("/big"));
    // libcurl does not copy CURLOPT_POSTFIELDS, so body_text must outlive bare, which it does
    // within this iteration. The explicit size spares libcurl a strlen over the body.
    curl_easy_setopt(bare.easy, CURLOPT_POSTFIELDS, body_text.c_str());
    curl_easy_setopt(bare.easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_text.size()));
    // Bodies of 5 MB or more take 5 samples per median, and smaller bodies take 15.
    const int times = mb >= 5 ? 5 : 15;

    {
      // Where a save's time goes: each step alone, medians.
      const auto step = [&](const char* what, auto&& f) {
        std::vector<Clock::duration> t;
        for (int i = 0; i < times; ++i) t.push_back(timed(f));
        std::printf("  step %-28s %10.0f us\n", what, median_us(t));
      };
      // parsed and decoded are built once, outside the steps, so each step times only its own work
      // on them.
      const nlohmann::json parsed = nlohmann::json::parse(save_args);
      const auto decoded = model::request::read_request_json(parsed["request"]);
      if (!decoded) return 1;
      step("nlohmann parse of the args", [&] { const auto again = nlohmann::json::parse(save_args); (void)again; });
      step("request from JSON", [&] { (void)model::request::read_request_json(parsed["request"]); });
      step("request clone", [&] { (void)decoded->clone(); });
      step("request to YAML", [&] { (void)model::request::write_request_yaml(*decoded); });
      step("request from YAML", [&] { (void)model::request::read_request_yaml(saved); });
      step("request to JSON", [&] { (void)model::request::request_to_json(*decoded); });
      step("dump of that JSON", [&] { (void)model::request::request_to_json(*decoded).dump(); });
    }
    std::printf("%.0f MB JSON body (%zu bytes as JSON, file %zu bytes), medians of %d, ours / floor\n", mb,
                body_text.size(), saved.size(), times);
    for (int r = 0; r < runs; ++r) {
      // Each run prints three lines, for save, reload and send, each made from `times` interleaved
      // pairs.
      report("save", interleaved(
                         times, [&] { app.run("request_save", save_args); },
                         [&] {
                           const auto parsed = nlohmann::json::parse(save_args);
                           // The save floor is the same argument parse the command needs plus an
                           // atomic write of the bytes a save produces. Any nonzero result ends
                           // the program.
                           if (files::write_atomically(floor_file, saved) != 0) std::exit(1);
                         }));
      report("reload", interleaved(
                           times, [&] { app.run("collection_reload", reload_args); },
                           [&] {
                             // The reload floor reads the saved YAML but parses body_text as JSON,
                             // as the header describes.
                             const std::string text = read_file(file);
                             const auto parsed = nlohmann::json::parse(body_text);
                             if (text.empty() || parsed.empty()) std::exit(1);
                           }));
      report("send", interleaved(
                         times, [&] { app.run("request_send", send_args); },
                         [&] {
                           // The send floor parses the send arguments and posts the body on the
                           // kept handle. Any status other than 200 ends the program.
                           const auto parsed = nlohmann::json::parse(send_args);
                           if (bare.send() != 200) std::exit(1);
                         }));
    }
    // After all runs the file must still hold the first save's bytes. Otherwise the timed saves
    // did different work from the floor, and the program fails.
    if (read_file(file) != saved) {
      std::fprintf(stderr, "the saved file changed between saves\n");
      return 1;
    }
  }
  return 0;
}
