#include "lib/usb_watcher.hpp"

#include <gtest/gtest.h>

namespace ferrolanth {
namespace {

TEST(SameFolder, ComparesComponentByComponent) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/media/key", "/media/key", true},
      {"/media/key", "/media/key/", true},
      {"/media//key", "/media/key", true},
      {"/media/./key/.", "/media/key", true},
      {"media/key", "media/key/", true},
      {"./media/key", "./media/key/", true},
      {"./media/key", "media/key", false},
      {"/media/key", "media/key", false},
      {"/media/key", "/media/Key", false},
      {"/media/key", "/media/key/..", false},
      {"/media/key", "/media/other/../key", false},
      {"/media/key ", "/media/key", false},
      {"", ".", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_folder(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(same_folder(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace ferrolanth
