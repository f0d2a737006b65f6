#include "files/paths.hpp"
#include "state.hpp"

#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace korvane::desktop {
namespace {

using testing::AppFolders;

// The system reads a path only up to a NUL byte: a root holding one must be refused whole, before
// any folder is made, instead of creating the folder named by the part before the NUL.
TEST(AppStateNew, RefusesACollectionsRootHoldingANul) {
  AppFolders f;
  const std::string cut = (f.tree / "roots").string();
  const std::string file = "{\"collectionsRoot\": \"" + cut + "\\u0000/rest\", \"onboardingComplete\": true}";
  f.write_settings(file);

  const auto state = AppState::new_(f.dirs());
  ASSERT_FALSE(state);
  const std::filesystem::path root(cut + std::string(1, '\0') + "/rest");
  EXPECT_EQ(state.error(), AppError::io(root, std::string(files::kNulInPath)));
  EXPECT_EQ(state.error().code, "io_error");
  EXPECT_FALSE(std::filesystem::exists(cut));
  EXPECT_EQ(f.settings_text(), file);
}

}  // namespace
}  // namespace korvane::desktop
