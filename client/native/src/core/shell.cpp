/*
 * Builds the application context on a thread with a fixed 8 MiB stack and aborts if that thread or
 * the build fails. Otherwise it hands the finished context to the backend's event loop and maps
 * the outcome to the process exit status.
 */
#include "shell.hpp"

#include <cstdlib>
#include <optional>

#include "log.hpp"
#include "startup_thread.hpp"

namespace qv {

int run_shell(const ContextInputs& inputs, platform::Backend& backend) {
  std::optional<Result<AppContext>> built;
  const auto started = run_on_thread_with_stack(k_startup_stack_size, [&] { built.emplace(build_app_context(inputs)); });
  if (!started) {
    log::write(log::Level::error, "unable to create thread with 8MiB stack");
    std::abort();
  }
  if (!built || !built->ok()) {
    log::write(log::Level::error, "the generated application context failed during creation: " +
                                      (built ? built->error() : std::string("no result")));
    std::abort();
  }
  // Reached only after both checks above, so value() is never taken from an empty or failed
  // result.
  const AppContext context = std::move(*built).value();
  if (auto ran = backend.run(context); !ran) {
    log::write(log::Level::error, "error while running the application: " + ran.error());
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}

}  // namespace qv
