/*
 * Inspects and drives windows on the X server named by $DISPLAY through Xlib and XTest. The
 * constructor opens one connection, kept as an untyped pointer that dpy casts back, and ignores X
 * errors; queries read window properties through property or walk the whole tree through collect.
 * Requests that change something flush the connection so they reach the server at once.
 */
#include "x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <stdexcept>
#include <vector>

namespace qv::test {
namespace {

Display* dpy(void* d) { return static_cast<Display*>(d); }

std::vector<unsigned char> property(Display* d, Window w, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned char> out;
  // Reads up to 65536 32-bit units from offset 0 without deleting the property; a failed request
  // or absent property gives an empty vector.
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1 << 16, False, type, &actual, &format, &items, &after,
                         &data) == Success &&
      data) {
    // Xlib returns format-32 items as C longs, so each takes sizeof(long) bytes, 8 on 64-bit
    // systems; formats 8 and 16 take 1 and 2.
    const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    out.assign(data, data + items * unit);
    XFree(data);
  }
  return out;
}

void collect(Display* d, Window w, std::vector<Window>& all) {
  all.push_back(w);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return;
  for (unsigned int i = 0; i < count; ++i) collect(d, children[i], all);
  if (children) XFree(children);
}

}  // namespace

X11::X11() {
  // A window may vanish between a query and the next (the shell closing):
  // such errors are expected, not fatal.
  XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
  display_ = XOpenDisplay(nullptr);
  if (!display_) throw std::runtime_error("no X display");
}

X11::~X11() { XCloseDisplay(dpy(display_)); }

Rect X11::screen() const {
  auto* d = dpy(display_);
  return {0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
}

bool X11::window_manager_running() const {
  auto* d = dpy(display_);
  // A window manager following the EWMH rules sets this on the root window, so its presence shows
  // one is running.
  return !property(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
}

std::optional<unsigned long> X11::window_of(pid_t pid) const {
  auto* d = dpy(display_);
  std::vector<Window> all;
  collect(d, DefaultRootWindow(d), all);
  for (const auto w : all) {
    const auto pids = property(d, w, "_NET_WM_PID", XA_CARDINAL);
    if (pids.size() < sizeof(long) || static_cast<pid_t>(*reinterpret_cast<const long*>(pids.data())) != pid) continue;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, w, &attributes) || attributes.map_state != IsViewable) continue;
    // The first match in the preorder walk of collect is returned.
    if (attributes.width > 100 && attributes.height > 100) return w;
  }
  return std::nullopt;
}

Rect X11::geometry(unsigned long window) const {
  auto* d = dpy(display_);
  XWindowAttributes attributes{};
  // Translating the window's own origin into root coordinates gives the client area's position,
  // even when a manager frame encloses it.
  XGetWindowAttributes(d, window, &attributes);
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  return {x, y, attributes.width, attributes.height};
}

std::string X11::title(unsigned long window) const {
  auto* d = dpy(display_);
  const auto name = property(d, window, "_NET_WM_NAME", XInternAtom(d, "UTF8_STRING", False));
  return {name.begin(), name.end()};
}

std::vector<std::pair<int, int>> X11::icon_sizes(unsigned long window) const {
  auto* d = dpy(display_);
  const auto raw = property(d, window, "_NET_WM_ICON", XA_CARDINAL);
  // Format-32 properties arrive as longs: width, height, then width * height pixels.
  const auto* values = reinterpret_cast<const long*>(raw.data());
  const std::size_t count = raw.size() / sizeof(long);
  std::vector<std::pair<int, int>> sizes;
  // Each image takes 2 + w*h longs: a 16x16 icon followed by a 32x32 one puts the second header at
  // index 258. A non-positive size, or too little data for another header, ends the walk.
  for (std::size_t i = 0; i + 2 <= count;) {
    const auto w = values[i], h = values[i + 1];
    if (w <= 0 || h <= 0) break;
    sizes.emplace_back(static_cast<int>(w), static_cast<int>(h));
    i += 2 + static_cast<std::size_t>(w * h);
  }
  return sizes;
}

void X11::request_resize(unsigned long window, int width, int height) const {
  auto* d = dpy(display_);
  XResizeWindow(d, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFlush(d);
}

void X11::click(int x, int y) const {
  auto* d = dpy(display_);
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XFlush(d);
}

void X11::request_close(unsigned long window) const {
  auto* d = dpy(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the message goes to the client that created the window, which is
  // where WM_DELETE_WINDOW is read.
  XSendEvent(d, window, False, NoEventMask, &event);
  XFlush(d);
}

}  // namespace qv::test
