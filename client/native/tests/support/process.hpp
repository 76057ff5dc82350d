#pragma once
// Child processes for the window tests and the benchmark: start, watch, end.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

using Environment = std::vector<std::pair<std::string, std::string>>;

// Starts `argv` with the current environment plus `extra`; returns its pid.
pid_t spawn(const std::vector<std::string>& argv, const Environment& extra = {});
// Waits for `pid` to end; its exit status, or nothing on timeout.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout);
// Every live descendant of `pid` (children, their children, ...).
std::vector<pid_t> descendants(pid_t pid);
// True while `pid` exists and is not a zombie.
bool running(pid_t pid);
// Proportional and resident set sizes, in KiB (0 when unreadable).
struct Memory {
  long pss_kib = 0;
  long rss_kib = 0;
};
Memory memory_of(pid_t pid);
// Ends `pid` and its descendants (SIGKILL) and reaps `pid`.
void kill_tree(pid_t pid);

// Polls `condition` every 20 ms until it holds or `timeout` passes.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    struct timespec ts {0, 20'000'000};
    nanosleep(&ts, nullptr);
  }
}

}  // namespace qv::test
