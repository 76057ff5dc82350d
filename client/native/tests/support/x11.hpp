#pragma once
// What the window tests and the benchmark need to see of a window on an X
// server: its geometry, title and size limits, and the ways a user or window
// manager acts on it (resize, close).

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

class X11 {
 public:
  X11();  // opens $DISPLAY; throws when there is none
  ~X11();
  X11(const X11&) = delete;
  X11& operator=(const X11&) = delete;

  [[nodiscard]] Rect screen() const;
  [[nodiscard]] bool window_manager_running() const;
  // The mapped top-level window of `pid` larger than 100 x 100 (GTK also
  // creates a small hidden leader window), if any.
  [[nodiscard]] std::optional<unsigned long> window_of(pid_t pid) const;
  // Inner (client area) geometry in root coordinates.
  [[nodiscard]] Rect geometry(unsigned long window) const;
  [[nodiscard]] std::string title(unsigned long window) const;
  // Width and height of each image in the window's _NET_WM_ICON.
  [[nodiscard]] std::vector<std::pair<int, int>> icon_sizes(unsigned long window) const;
  // Asks for a new inner size, as a user dragging the frame would.
  void request_resize(unsigned long window, int width, int height) const;
  // Presses and releases the first mouse button at a root position.
  void click(int x, int y) const;
  // Sends WM_DELETE_WINDOW, as the close button of the frame does.
  void request_close(unsigned long window) const;

 private:
  void* display_ = nullptr;
};

}  // namespace qv::test
