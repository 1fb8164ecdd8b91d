// shell/lock_cover.hpp
// What a window shows after a lock does not depend on its page: the window itself covers the web
// view with an opaque cover at once, on the GTK thread, and takes the cover away only once the page
// says that it shows what it must show after a lock. A page that does not answer (its web process
// hung, in a decoder or a script) has its web process ended and is loaded afresh.
#pragma once

#include <memory>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace ferrolanth {

class LockCover {
 public:
  // Puts `view` under a cover that is hidden until cover() is called. `shown` is a script (its value
  // that of its last expression) that is true in the page once it shows its screen after a lock; `page_url` is where a page that has been ended is loaded again. The
  // view must outlive the cover; add widget() to the window in the view's place.
  static std::unique_ptr<LockCover> wrap(WebKitWebView* view, std::string shown, std::string page_url);
  ~LockCover();
  LockCover(const LockCover&) = delete;
  LockCover& operator=(const LockCover&) = delete;

  // The view with its cover above it.
  GtkWidget* widget() const;

  // GTK thread. Shows the cover now, then asks the page every few frames whether it shows its
  // screen after a lock, hiding the cover at the first yes. When an answer has been awaited for
  // longer than 3 s, the page's web process is ended and `page_url` loaded in the view;
  // the cover stays until the new page says yes. Covering an already covered window starts asking
  // again.
  void cover();

  struct State;

 private:
  explicit LockCover(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ferrolanth
