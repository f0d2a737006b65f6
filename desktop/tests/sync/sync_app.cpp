// A stand-in for the running application in the sync crash tests: starts the application state
// from the given folders, runs one command through the dispatcher and prints the reply as
// {"ok":…,"value":…} on standard output. The tests kill it at random points.
//
//   korvane_sync_app <config dir> <data dir> <home> <command> <file with the JSON arguments>
#include <fstream>
#include <iostream>
#include <sstream>

#include "app_handle.hpp"
#include "dispatch.hpp"
#include "state.hpp"

namespace {

struct SilentApp : korvane::desktop::AppHandle {
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
  void restart() override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: korvane_sync_app <config> <data> <home> <command> <args file>\n";
    return 2;
  }
  std::ifstream in(argv[5], std::ios::binary);
  std::ostringstream args;
  args << in.rdbuf();
  auto state = korvane::desktop::AppState::new_(korvane::desktop::AppDirs{std::filesystem::path(argv[1]), std::filesystem::path(argv[2]), std::filesystem::path(argv[3])});
  if (!state) {
    std::cerr << state.error().debug() << "\n";
    return 3;
  }
  SilentApp app;
  auto reply = korvane::desktop::dispatch(**state, app, argv[4], args.str());
  nlohmann::ordered_json out = {{"ok", reply.ok}, {"value", reply.value}};
  std::cout << out.dump() << std::flush;
  return 0;
}
