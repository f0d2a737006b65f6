#pragma once
// A throwaway set of application folders (configuration, data, home) for starting AppState
// without a window, and a recording stand-in for the shell's application handle.
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_handle.hpp"
#include "dispatch.hpp"
#include "state.hpp"
#include "support/temp_tree.hpp"

namespace korvane::desktop::testing {

// A reply's value as JSON, whether the command built it or wrote it as text.
inline nlohmann::ordered_json reply_value(const Reply& reply) {
  if (reply.written.empty()) return reply.value;
  return nlohmann::ordered_json::parse(reply.written_value());
}

struct RecordingApp : AppHandle {
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
  int restarts = 0;
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    events.emplace_back(std::string(event), payload);
  }
  void restart() override { ++restarts; }
};

struct AppFolders {
  korvane::testing::TempTree tree;

  std::filesystem::path config() const { return tree / "config/app.korvane.test"; }
  std::filesystem::path data() const { return tree / "data/app.korvane.test"; }
  std::filesystem::path home() const { return tree / "home"; }
  std::filesystem::path settings_file() const { return config() / "settings.json"; }
  std::string home_text() const { return home().string(); }

  AppDirs dirs() const { return AppDirs{config(), data(), home()}; }
  void write_settings(std::string_view text) const { tree.write("config/app.korvane.test/settings.json", text); }
  std::string settings_text() const { return tree.read("config/app.korvane.test/settings.json"); }

  std::shared_ptr<AppState> start() const {
    auto state = AppState::new_(dirs());
    if (!state) throw std::runtime_error("start failed: " + state.error().debug());
    return *state;
  }
};

}  // namespace korvane::desktop::testing
