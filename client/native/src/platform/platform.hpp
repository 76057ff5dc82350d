#pragma once
// The one seam between the shell's logic and a web-view platform. A backend
// turns the finished context into a window with its web view, serves the
// application scheme through serve_asset, answers permission requests through
// decide_permission, and runs the event loop until the window closes. It
// decides nothing about the product itself.

#include <memory>

#include "../core/app_context.hpp"
#include "../core/result.hpp"

namespace qv::platform {

class Backend {
 public:
  virtual ~Backend() = default;
  // Returns when the window has closed; an error when the application, the
  // window or the web view cannot be created or the loop fails.
  virtual Result<Ok> run(const AppContext& context) = 0;
};

// The backend of the platform this executable was built for.
[[nodiscard]] std::unique_ptr<Backend> make_backend();

}  // namespace qv::platform
