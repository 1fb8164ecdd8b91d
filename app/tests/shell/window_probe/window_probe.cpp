// The X server's view of a window, for the end-to-end tests: what the display shows, not what the
// page believes it drew (a page's animation frames keep ticking while the window's own thread is
// held and nothing reaches the screen).
//   ferrolanth_window_probe watch WINDOW X Y   samples the screen pixel at (X, Y) of the window
//       (decimal X id) until its standard input ends, then prints one JSON line:
//       {"samples":N,"start":MS,"end":MS,"changes":[MS,...]} (unix milliseconds of each change)
//   ferrolanth_window_probe close WINDOW       asks the window to close, as a window manager's
//       close button does (WM_DELETE_WINDOW)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool stdin_ended(int timeout_ms) {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  if (poll(&in, 1, timeout_ms) <= 0) return false;
  char buffer[256];
  return read(STDIN_FILENO, buffer, sizeof buffer) <= 0;
}

int watch(Display* display, Window window, int x, int y) {
  const Window root = DefaultRootWindow(display);
  int at_x = 0, at_y = 0;
  Window child;
  if (!XTranslateCoordinates(display, window, root, x, y, &at_x, &at_y, &child)) return 1;
  std::vector<long long> changes;
  long long samples = 0;
  unsigned long last = 0;
  const long long start = now_ms();
  for (;;) {
    XImage* image = XGetImage(display, root, at_x, at_y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 1;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    if (samples++ > 0 && pixel != last) changes.push_back(now_ms());
    last = pixel;
    if (stdin_ended(1)) break;
  }
  std::string out = "{\"samples\":" + std::to_string(samples) + ",\"start\":" + std::to_string(start) +
                    ",\"end\":" + std::to_string(now_ms()) + ",\"changes\":[";
  for (std::size_t i = 0; i < changes.size(); ++i) out += (i ? "," : "") + std::to_string(changes[i]);
  out += "]}\n";
  std::fputs(out.c_str(), stdout);
  return 0;
}

int close_window(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  if (!XSendEvent(display, window, False, NoEventMask, &event)) return 1;
  XFlush(display);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  const Window window = std::strtoul(argv[2], nullptr, 10);
  const std::string command = argv[1];
  int status = 2;
  if (command == "watch" && argc == 5) status = watch(display, window, std::atoi(argv[3]), std::atoi(argv[4]));
  if (command == "close" && argc == 3) status = close_window(display, window);
  XCloseDisplay(display);
  return status;
}
