#include "dispatch.hpp"

#include <gtest/gtest.h>

namespace korvane::desktop {
struct AppState {};
namespace {

TEST(Dispatch, UnknownNamesAreRefusedWithTheNameAsSent) {
  AppState state;
  for (const char* name : {"no_such_command", "Settings_Get", "settings_get "}) {
    const Reply r = dispatch(state, name, "{}");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, std::string("Command ") + name + " not found");
  }
}

}  // namespace
}  // namespace korvane::desktop
