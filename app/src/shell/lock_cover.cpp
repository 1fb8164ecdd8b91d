#include "shell/lock_cover.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>

namespace ferrolanth {

namespace {

// How often the page is asked, and how long an answer may take before the page counts as hung: a
// page at work answers within a frame or two, and one busy with a large listing on a loaded
// machine within a second or two; one that has not answered in this long will not clear the
// screen by itself. The cover hides the screen meanwhile.
constexpr guint kAskEveryMs = 50;
constexpr gint64 kUnansweredUs = 3'000'000;

// The page's own background, so that the cover and the unlock screen that follows it look alike.
constexpr double kCoverRgb[] = {0x05 / 255.0, 0x07 / 255.0, 0x0a / 255.0};

gboolean draw_cover(GtkWidget* widget, cairo_t* cr, gpointer) {
  cairo_set_source_rgb(cr, kCoverRgb[0], kCoverRgb[1], kCoverRgb[2]);
  cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
  cairo_fill(cr);
  return TRUE;
}

}  // namespace

struct LockCover::State {
  WebKitWebView* view;
  std::string shown;
  std::string page_url;
  GtkWidget* overlay = nullptr;  // owned by its parent once added, kept alive by a reference here
  GtkWidget* cover = nullptr;
  guint timer = 0;
  // A question is out since asked_at (monotonic microseconds); answers to an older question, asked
  // of a web process that has since been ended, carry an older number and are dropped.
  bool asking = false;
  gint64 asked_at = 0;
  unsigned question = 0;

  struct Question {
    State* state;
    unsigned number;
  };

  void ask() {
    asking = true;
    asked_at = g_get_monotonic_time();
    webkit_web_view_evaluate_javascript(view, shown.c_str(), -1, nullptr, nullptr, nullptr, on_answer,
                                        new Question{this, ++question});
  }

  static void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Question> q(static_cast<Question*>(data));
    g_autoptr(JSCValue) value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    State& s = *q->state;
    if (q->number != s.question) return;
    s.asking = false;
    // An error (a page still loading, a script refused) is an answer too, only not a yes.
    if (value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value)) s.uncover();
  }

  static gboolean on_tick(gpointer data) {
    State& s = *static_cast<State*>(data);
    if (!s.asking) {
      s.ask();
    } else if (g_get_monotonic_time() - s.asked_at > kUnansweredUs) {
      // Whatever the hung page holds goes with its process; the next question goes to the new one.
      ++s.question;
      s.asking = false;
      webkit_web_view_terminate_web_process(s.view);
      webkit_web_view_load_uri(s.view, s.page_url.c_str());
    }
    return G_SOURCE_CONTINUE;
  }

  void uncover() {
    gtk_widget_hide(cover);
    if (timer != 0) g_source_remove(timer);
    timer = 0;
  }
};

LockCover::LockCover(std::unique_ptr<State> state) : state_(std::move(state)) {}

LockCover::~LockCover() {
  if (state_->timer != 0) g_source_remove(state_->timer);
  g_object_unref(state_->overlay);
}

std::unique_ptr<LockCover> LockCover::wrap(WebKitWebView* view, std::string shown, std::string page_url) {
  auto state = std::make_unique<State>(State{view, std::move(shown), std::move(page_url)});
  state->overlay = GTK_WIDGET(g_object_ref_sink(gtk_overlay_new()));
  gtk_container_add(GTK_CONTAINER(state->overlay), GTK_WIDGET(view));
  state->cover = gtk_drawing_area_new();
  g_signal_connect(state->cover, "draw", G_CALLBACK(draw_cover), nullptr);
  gtk_overlay_add_overlay(GTK_OVERLAY(state->overlay), state->cover);
  // Shown with the window but for the cover, which waits for a lock.
  gtk_widget_show(state->overlay);
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_set_no_show_all(state->cover, TRUE);
  return std::unique_ptr<LockCover>(new LockCover(std::move(state)));
}

GtkWidget* LockCover::widget() const { return state_->overlay; }

void LockCover::cover() {
  State& s = *state_;
  gtk_widget_show(s.cover);
  ++s.question;
  s.asking = false;
  if (s.timer == 0) s.timer = g_timeout_add(kAskEveryMs, State::on_tick, &s);
}

}  // namespace ferrolanth
