#pragma once
// Shared pieces of the workspace command tests: a started application state in throwaway folders,
// an application handle whose events may arrive from the watcher thread, and small builders for
// collection folders and command arguments.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../app_fixture.hpp"
#include "dispatch.hpp"
#include "text/json.hpp"

namespace korvane::desktop::testing {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Records events from any thread; tests wait for them.
struct EventLog : AppHandle {
  struct Seen {
    std::string event;
    ordered_json payload;
    std::chrono::steady_clock::time_point at;
  };

  void emit(std::string_view event, const ordered_json& payload) override {
    std::lock_guard lock(mutex);
    seen.push_back({std::string(event), payload, std::chrono::steady_clock::now()});
    arrived.notify_all();
  }
  void restart() override {}

  // The paths of "collection:changed" so far.
  std::vector<std::string> changed() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& s : seen) {
      if (s.event == "collection:changed") out.push_back(s.payload.at("path").get<std::string>());
    }
    return out;
  }
  // Waits until `pred(changed())` holds or `limit` passes; answers whether it held.
  template <class Pred>
  bool wait_changed(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (pred(changed())) return true;
      std::unique_lock lock(mutex);
      if (arrived.wait_until(lock, deadline) == std::cv_status::timeout) {
        lock.unlock();
        return pred(changed());
      }
    }
  }

  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Seen> seen;
};

// A started state whose collections root is `home/korvane-collections`, and the app handle it
// reports to (declared first, so it outlives the watcher threads that borrow both).
struct Workspace {
  AppFolders folders;
  EventLog app;
  std::shared_ptr<AppState> state = folders.start();

  fs::path tree(const fs::path& relative = {}) const { return folders.tree / relative; }
  // The canonical text of a path below the tree.
  std::string canonical(const fs::path& relative = {}) const { return fs::canonical(tree(relative)).string(); }

  // A collection folder with collection.yaml naming `name` and the given files.
  fs::path collection(const fs::path& relative, std::string_view name = "Demo",
                      const std::vector<std::pair<std::string, std::string>>& files = {}) const {
    folders.tree.write(relative / "collection.yaml", "name: " + std::string(name) + "\n");
    for (const auto& [path, text] : files) folders.tree.write(relative / path, text);
    return fs::canonical(tree(relative));
  }

  Reply call(std::string_view command, const ordered_json& args) {
    return dispatch(*state, app, command, text::json_compact(args));
  }
};

inline std::string request_yaml(std::string_view name, std::string_view url = "https://example.test/x") {
  return "name: " + std::string(name) + "\nmethod: GET\nurl: " + std::string(url) + "\n";
}

// The code and message of a refused command.
using Failure = std::pair<std::string, std::string>;
inline Failure failure(const Reply& reply) {
  if (reply.ok || !reply.value.is_object()) return {"<not an AppError>", text::json_compact(reply.value)};
  return {reply.value.value("code", ""), reply.value.value("message", "")};
}

// The request paths of a CollectionDto reply.
inline std::vector<std::string> request_paths(const ordered_json& dto) {
  std::vector<std::string> out;
  for (const auto& r : dto.at("requests")) out.push_back(r.at("path").get<std::string>());
  return out;
}

}  // namespace korvane::desktop::testing
