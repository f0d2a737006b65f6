// How much building and writing the page's collection record adds to loading a large collection:
// collection_open through the dispatcher, its reply's JSON text included, against the floor of
// load_collection alone, medians of 7 rounds at 1,000 and 10,000 request files.
//
//   korvane_collection_open_bench
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "model/load.hpp"
#include "records/collection_dto.hpp"
#include "support/measure.hpp"
#include "workspace/workspace_fixture.hpp"

namespace korvane::desktop {
namespace {

using testing::Workspace;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Builds the YAML of one request file with headers, params, a nested body and one example, so
// every loaded file carries the fields a real request has. Only the name, the url path and the
// example id change with i.
std::string request_text(int i) {
  return "name: Request " + std::to_string(i) +
         "\nmethod: POST\nurl: '{{base}}/items/" + std::to_string(i) +
         "'\nheaders:\n  Accept: application/json\n  X-Trace: '{{trace}}'\nauth: null\nparams:\n  page: '1'\n"
         "body:\n  name: item\n  tags:\n  - a\n  - b\n  count: 3\nexamples:\n- name: ok\n  status: 200\n  headers:\n"
         "    Content-Type: application/json\n  body:\n    id: " +
         std::to_string(i) + "\n    ok: true\ncapture: {}\n";
}

// Writes a collection of `files` requests spread over folders of about 100 each. It then times
// loading the collection and opening it, seven rounds each.
void measure(int files) {
  Workspace w;
  // The max keeps at least one folder, so a count below 100, such as 50 files, still has a folder
  // to go into instead of taking i % 0.
  const int folders = std::max(1, files / 100);
  w.folders.tree.write("c/collection.yaml", "name: Bench\nvariables:\n  base: http://127.0.0.1\n");
  for (int i = 0; i < files; ++i) {
    w.folders.tree.write("c/f" + std::to_string(i % folders) + "/r" + std::to_string(i) + ".yaml", request_text(i));
  }
  // canonical gives load_collection and the command's root argument the same absolute path.
  const fs::path root = fs::canonical(w.tree("c"));
  const std::string args = text::json_compact({{"root", root.string()}});
  std::vector<double> load, open;
  size_t bytes = 0;
  for (int round = 0; round < 7; ++round) {
    auto t0 = Clock::now();
    auto loaded = model::disk::load_collection(root);
    auto t1 = Clock::now();
    bench::require(loaded && loaded->requests.size() == static_cast<size_t>(files), "load");
    // Opening is timed from t1, after the load has finished, so `open` holds the dispatch and the
    // text of its reply and not the load before them.
    Reply reply = dispatch(*w.state, w.app, "collection_open", args);
    const std::string written = text::json_compact(reply.value);
    auto t2 = Clock::now();
    bench::require(reply.ok, "collection_open");
    // Each round overwrites this, so the size printed is the last round's.
    bytes = written.size();
    load.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    open.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  // Where the time goes, for the record.
  {
    // Runs once, outside the medians. It splits an open into loading the record, converting it to
    // JSON and writing the JSON text.
    auto t0 = Clock::now();
    auto dto = commands::load_dto(root);
    auto t1 = Clock::now();
    auto j = commands::to_json(*dto);
    auto t2 = Clock::now();
    auto s = text::json_compact(j);
    auto t3 = Clock::now();
    const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::printf("        load_dto %.1f ms, to_json %.1f ms, json_compact %.1f ms\n", ms(t1 - t0), ms(t2 - t1), ms(t3 - t2));
  }
  // With 7 samples, median sorts them and takes index 3, the fourth smallest.
  const double l = bench::median(load), o = bench::median(open);
  std::printf("%6d files: load_collection %8.1f ms, collection_open + JSON text %8.1f ms (%zu bytes), ratio %.2f\n",
              files, l, o, bytes, o / l);
}

}  // namespace
}  // namespace korvane::desktop

int main() {
  korvane::desktop::measure(1000);
  korvane::desktop::measure(10000);
  return 0;
}
