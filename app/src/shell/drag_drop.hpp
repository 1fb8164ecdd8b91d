// shell/drag_drop.hpp
// Files dragged onto the window, as the page's drag-and-drop events see them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ferrolanth {

// The page events, in the order a drag produces them: enter (with paths), over, drop (with paths),
// or leave when the drag goes away without a drop.
inline constexpr std::string_view kDragEnterEvent = "ferrolanth://drag-enter";
inline constexpr std::string_view kDragOverEvent = "ferrolanth://drag-over";
inline constexpr std::string_view kDragDropEvent = "ferrolanth://drag-drop";
inline constexpr std::string_view kDragLeaveEvent = "ferrolanth://drag-leave";

// The local paths of a text/uri-list (RFC 2483): one URI a line, "#" lines are comments; only file
// URIs without a remote host count, percent-escapes decoded.
std::vector<std::string> paths_of_uri_list(std::string_view uri_list);

// The JSON payloads of the events: {"paths":[...],"position":{"x":X,"y":Y}} for enter and drop,
// {"position":{...}} for over.
std::string drag_paths_payload(const std::vector<std::string>& paths, double x, double y);
std::string drag_position_payload(double x, double y);

}  // namespace ferrolanth
