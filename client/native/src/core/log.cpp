/*
 * One process-wide sink, guarded by a mutex, receives every message; the default drops debug. The
 * sink runs under that lock, so it must not call write or set_sink.
 */
#include "log.hpp"

#include <cstdio>
#include <mutex>

namespace qv::log {
namespace {

std::mutex g_mutex;

void default_sink(Level level, std::string_view message) {
  if (level == Level::debug) return;
  std::fprintf(stderr, "quorvane: %.*s\n", static_cast<int>(message.size()), message.data());
}

Sink& sink() {
  static Sink s = default_sink;
  return s;
}

}  // namespace

void set_sink(Sink s) {
  std::lock_guard lock(g_mutex);
  sink() = s ? std::move(s) : Sink{default_sink};
}

void write(Level level, std::string_view message) {
  std::lock_guard lock(g_mutex);
  sink()(level, message);
}

}  // namespace qv::log
