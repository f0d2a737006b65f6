/*
 * Tests software_rendering_only, which takes a Mesa software-rendering setting (nullptr when
 * unset) and a DRI folder. With no setting, software is chosen unless the folder holds a renderD
 * entry; card nodes, subfolders and a missing folder do not count. A yes-like setting forces
 * software even when a render node exists.
 */
#include "shell/painting.hpp"

#include <gtest/gtest.h>

#include "support/temp_tree.hpp"

namespace korvane::desktop::shell {
namespace {

TEST(SoftwareRenderingOnly, WithoutARenderNodeNoGpuCanDraw) {
  korvane::testing::TempTree t;
  t.mkdir("dri/by-path");
  t.write("dri/card0", "");
  EXPECT_TRUE(software_rendering_only(nullptr, t / "dri"));
  EXPECT_TRUE(software_rendering_only(nullptr, t / "missing"));
  t.write("dri/renderD128", "");
  EXPECT_FALSE(software_rendering_only(nullptr, t / "dri"));
}

TEST(SoftwareRenderingOnly, MesaToldToRenderInSoftwareWinsOverARenderNode) {
  korvane::testing::TempTree t;
  t.write("dri/renderD128", "");
  struct Case {
    const char* value;
    bool software;
  };
  // Only these spellings mean yes; "2", the empty text and the negatives leave the decision to the
  // render node.
  const Case cases[] = {
      {"1", true},  {"true", true},   {"TRUE", true}, {"yes", true}, {"y", true},   {"t", true},
      {"0", false}, {"false", false}, {"no", false},  {"", false},   {"2", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(software_rendering_only(c.value, t / "dri"), c.software) << c.value;
  }
}

}  // namespace
}  // namespace korvane::desktop::shell
