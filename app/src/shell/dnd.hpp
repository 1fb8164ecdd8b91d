// shell/dnd.hpp
// Files dragged from other programs onto the web view become the page's drag-and-drop events, and
// the web view neither sees them as a drop of its own nor navigates to a dropped file. Drags that
// start inside the page are left to the web view.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

typedef struct _GtkWidget GtkWidget;

namespace ferrolanth {

class DragDropTarget {
 public:
  // Receives each event name of drag_drop.hpp with its JSON payload, on the main thread.
  using Sink = std::function<void(std::string_view event, std::string payload_json)>;

  // Takes over external file drags of `view` until the target is destroyed; `view` must outlive it.
  static std::unique_ptr<DragDropTarget> attach(GtkWidget* view, Sink sink);
  ~DragDropTarget();
  DragDropTarget(const DragDropTarget&) = delete;
  DragDropTarget& operator=(const DragDropTarget&) = delete;

  struct State;

 private:
  explicit DragDropTarget(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ferrolanth
