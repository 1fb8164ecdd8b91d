/*
 * Tests turning a dropped text/uri-list into local file paths and the JSON payloads sent for drag
 * events.
 */
#include "shell/drag_drop.hpp"

#include <gtest/gtest.h>

namespace ferrolanth {
namespace {

TEST(PathsOfUriList, KeepsLocalFilesDecoded) {
  // Comment lines are skipped, CRLF and LF both end a line, and percent escapes are decoded into
  // raw bytes.
  EXPECT_EQ(paths_of_uri_list("file:///home/u/a%20b.jpg\r\n# comment\r\nfile:///tmp/c.mp4\r\n"),
            (std::vector<std::string>{"/home/u/a b.jpg", "/tmp/c.mp4"}));
  EXPECT_EQ(paths_of_uri_list("file://localhost/x/y.png\n"), (std::vector<std::string>{"/x/y.png"}));
  EXPECT_EQ(paths_of_uri_list("file:///%C3%A9t%C3%A9.png"), (std::vector<std::string>{"/\xC3\xA9t\xC3\xA9.png"}));
}

TEST(PathsOfUriList, SkipsRemoteAndOtherUris) {
  // Only file URIs with no host or "localhost" are kept.
  EXPECT_TRUE(paths_of_uri_list("http://example.org/a.jpg\r\nfile://otherhost/a.jpg\r\nnot a uri\r\n").empty());
  EXPECT_TRUE(paths_of_uri_list("").empty());
}

TEST(DragPayloads, CarryPathsAndPosition) {
  // Coordinates are always written as floating-point numbers, so 10 becomes 10.0.
  EXPECT_EQ(drag_paths_payload({"/a", "/b c"}, 10, 20.5), R"({"paths":["/a","/b c"],"position":{"x":10.0,"y":20.5}})");
  EXPECT_EQ(drag_position_payload(3, 4), R"({"position":{"x":3.0,"y":4.0}})");
}

}  // namespace
}  // namespace ferrolanth
