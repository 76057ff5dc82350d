#pragma once
// Diagnostics of the core go through one replaceable sink so that each
// platform can route them to its own logging facility.

#include <functional>
#include <string_view>

namespace qv::log {

enum class Level { debug, info, warning, error };

using Sink = std::function<void(Level, std::string_view)>;

// The default sink writes info and above to standard error.
void set_sink(Sink sink);
void write(Level level, std::string_view message);

}  // namespace qv::log
