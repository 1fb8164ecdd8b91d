/*
 * Tests has_render_node by creating empty files with chosen names in temporary folders. The result
 * depends on the entry names alone, so a render-node entry counts even without a display card
 * entry. A missing folder, or a plain file in the folder's place, gives false.
 */
#include "shell/render_device.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace ferrolanth {
namespace {

TEST(RenderNode, IsFoundOnlyAsARenderNodeEntry) {
  struct Case {
    const char* what;
    std::vector<std::string> entries;
    bool found;
  };
  const Case cases[] = {
      {"empty device folder", {}, false},
      {"display card only, as a headless virtual machine has", {"card0", "by-path"}, false},
      {"a render node", {"card0", "renderD128"}, true},
      {"a second render node only", {"renderD129"}, true},
  };
  for (const Case& c : cases) {
    test::TempDir dri;
    // Entries are empty files, because only their names matter to the lookup.
    for (const std::string& entry : c.entries) test::write_bytes(dri / entry, "");
    EXPECT_EQ(has_render_node(dri.path()), c.found) << c.what;
  }
}

TEST(RenderNode, IsNotFoundWithoutADeviceFolder) {
  test::TempDir root;
  EXPECT_FALSE(has_render_node(root / "dri"));
  test::write_bytes(root / "file", "");
  EXPECT_FALSE(has_render_node(root / "file"));
}

}  // namespace
}  // namespace ferrolanth
