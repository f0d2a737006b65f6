#include "dispatch.hpp"

#include "app_handle.hpp"
#include "state.hpp"

#include <gtest/gtest.h>

namespace korvane::desktop {
namespace {

TEST(Dispatch, UnknownNamesAreRefusedWithTheNameAsSent) {
  AppState state;
  struct NoApp : AppHandle {
    void emit(std::string_view, const nlohmann::ordered_json&) override {}
    void restart() override {}
  } app;
  for (const char* name : {"no_such_command", "Settings_Get", "settings_get "}) {
    const Reply r = dispatch(state, app, name, "{}");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, std::string("Command ") + name + " not found");
  }
}

}  // namespace
}  // namespace korvane::desktop
