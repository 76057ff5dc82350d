#pragma once

#include "../platform/platform.hpp"
#include "app_context.hpp"

namespace qv {

// Builds the application context on the start-up thread, then hands it to the
// backend. Returns the process exit status; aborts when the context cannot be
// built, as a broken build is the only way that happens.
int run_shell(const ContextInputs& inputs, platform::Backend& backend);

}  // namespace qv
