#include "platform/foreground.hpp"

#ifdef ZS_HAVE_X11

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <mutex>

namespace zs::platform {

namespace {

// A window that vanished between the two property reads raises BadWindow; Xlib's default
// handler would end the process. The reads check their own results instead.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

struct X11Session {
  Display* display = nullptr;
  Atom active_window = None;
  Atom wm_pid = None;
};

std::mutex g_x11_mutex;

// Opened on first use and kept; without DISPLAY nothing is tried.
X11Session* session() {
  static X11Session s;
  static bool tried = false;
  if (!tried) {
    tried = true;
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return nullptr;
    XSetErrorHandler(ignore_x_error);
    s.display = XOpenDisplay(name);
    if (s.display == nullptr) return nullptr;
    s.active_window = XInternAtom(s.display, "_NET_ACTIVE_WINDOW", True);
    s.wm_pid = XInternAtom(s.display, "_NET_WM_PID", True);
  }
  return s.display != nullptr ? &s : nullptr;
}

// The first 32-bit item of a window property, when it has the expected type.
std::optional<unsigned long> read_cardinal(Display* d, Window w, Atom property, Atom type) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long items = 0, bytes_after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(d, w, property, 0, 1, False, type, &actual_type,
                                        &actual_format, &items, &bytes_after, &data);
  std::optional<unsigned long> value;
  if (status == Success && data != nullptr && actual_type == type && actual_format == 32 &&
      items >= 1) {
    // Xlib hands 32-bit items back as longs.
    value = *reinterpret_cast<unsigned long*>(data);
  }
  if (data != nullptr) XFree(data);
  return value;
}

}  // namespace

std::optional<std::int64_t> foreground_process_id() noexcept {
  try {
    std::lock_guard lock(g_x11_mutex);
    X11Session* s = session();
    if (s == nullptr || s->active_window == None || s->wm_pid == None) return std::nullopt;
    const auto window = read_cardinal(s->display, DefaultRootWindow(s->display), s->active_window,
                                      XA_WINDOW);
    if (!window || *window == 0) return std::nullopt;
    const auto pid =
        read_cardinal(s->display, static_cast<Window>(*window), s->wm_pid, XA_CARDINAL);
    if (!pid || *pid == 0) return std::nullopt;
    return static_cast<std::int64_t>(*pid);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace zs::platform

#else

namespace zs::platform {

std::optional<std::int64_t> foreground_process_id() noexcept { return std::nullopt; }

}  // namespace zs::platform

#endif
