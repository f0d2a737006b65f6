// Imports a generated OpenAPI document of 5,000 operations and reports time and peak memory as
// ratios to a floor measured in the same run: reading the same text with the YAML reader alone.
//
//   korvane_openapi_import_bench
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "import/openapi.hpp"
#include "support/measure.hpp"
#include "text/decode.hpp"

namespace korvane::import {
namespace {

// Builds an OpenAPI text with `paths` paths, each with a path parameter and a get and a post
// operation, so 2,500 paths give 5,000 operations. Tags cycle over 50 groups (`i % 50`); only the
// post has a request body; both responses of each operation are the same, and the 200 response
// refers to the shared schema.
std::string generated_document(int paths) {
  std::string doc =
      "openapi: 3.0.3\ninfo:\n  title: Generated\nservers:\n  - url: https://api.example.com/v1\npaths:\n";
  for (int i = 0; i < paths; ++i) {
    const std::string n = std::to_string(i);
    doc += "  /things" + n + "/{id}:\n    parameters:\n      - {name: id, in: path, required: true, schema: {type: string}}\n";
    for (const char* m : {"get", "post"}) {
      doc += std::string("    ") + m + ":\n      operationId: " + m + "Thing" + n + "\n      tags: [group" +
             std::to_string(i % 50) + "]\n      parameters:\n        - {name: limit, in: query, example: 10}\n"
             "        - {name: X-Trace, in: header, schema: {example: abc}}\n";
      if (std::string(m) == "post") {
        doc += "      requestBody:\n        content:\n          application/json:\n            schema: {$ref: '#/components/schemas/Thing'}\n";
      }
      doc += "      responses:\n        '200':\n          description: ok\n          content:\n            application/json:\n"
             "              schema: {type: array, items: {$ref: '#/components/schemas/Thing'}}\n        '404': {description: missing}\n";
    }
  }
  // The one shared schema refers to itself through `parent`, so every operation's body and
  // response lead to a recursive reference.
  doc += "components:\n  schemas:\n    Thing:\n      type: object\n      properties:\n"
         "        id: {type: string, format: uuid}\n        name: {type: string}\n        created: {type: string, format: date-time}\n"
         "        tags: {type: array, items: {type: string}}\n        parent: {$ref: '#/components/schemas/Thing'}\n";
  return doc;
}

// Peak resident size of a child, taken from `ru_maxrss`, which Linux reports in KiB.
struct ChildRun {
  long peak_kib = 0;
};

// Runs `work` in a child process, so its peak resident size is its own.
template <class Work>
ChildRun in_child(Work work) {
  // The child runs `work` and leaves with `_exit`, status 0 on true and 1 on false, skipping the
  // exit handlers it inherited; the parent collects the child's own usage through `wait4` and
  // stops the benchmark through `require` unless the child exited normally with 0.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::_exit(work() ? 0 : 1);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  bench::require(WIFEXITED(status) && WEXITSTATUS(status) == 0, "child run");
  return ChildRun{usage.ru_maxrss};
}

}  // namespace
}  // namespace korvane::import

int main() {
  using namespace korvane;
  using namespace korvane::import;
  // 2,500 paths with two operations each: the 5,000 operations the import is checked against.
  const std::string doc = generated_document(2500);
  std::printf("document: %zu bytes, 5000 operations\n", doc.size());
  // Memory first, before this process holds any results: each child's peak is the text plus its work.
  const ChildRun idle = in_child([&] { return !doc.empty(); });
  const ChildRun floor = in_child([&] { return text::parse_yaml(doc, false).has_value(); });
  const ChildRun import = in_child([&] { return openapi::parse(doc).has_value(); });
  std::printf("peak memory above an idle child (%ld KiB): floor %ld KiB, import %ld KiB, ratio %.2f\n", idle.peak_kib,
              floor.peak_kib - idle.peak_kib, import.peak_kib - idle.peak_kib,
              static_cast<double>(import.peak_kib - idle.peak_kib) / static_cast<double>(floor.peak_kib - idle.peak_kib));
  // Three timed rounds in this process, each a YAML read followed by an import of the same text;
  // each round is printed on its own, with no median.
  for (int round = 0; round < 3; ++round) {
    using Clock = std::chrono::steady_clock;
    auto t0 = Clock::now();
    auto floor_read = text::parse_yaml(doc, false);
    const double floor_s = std::chrono::duration<double>(Clock::now() - t0).count();
    bench::require(floor_read.has_value(), "YAML read");
    t0 = Clock::now();
    auto imported = openapi::parse(doc);
    const double import_s = std::chrono::duration<double>(Clock::now() - t0).count();
    // One request is expected per operation, so anything other than 5,000 fails the run.
    bench::require(imported && imported->requests.size() == 5000u, "import");
    std::printf("round %d: floor (YAML read) %.3f s, import %.3f s, ratio %.2f\n", round, floor_s, import_s,
                import_s / floor_s);
  }
  return 0;
}
