#pragma once
// The application context is built on a thread whose stack size we choose
// instead of inheriting the launcher's limits; the caller blocks until the
// thread ends and then owns what it produced.

#include <cstddef>
#include <functional>

#include "result.hpp"

namespace qv {

inline constexpr std::size_t k_startup_stack_size = std::size_t{8} * 1024 * 1024;

// Runs `work` on a new thread with a stack of `stack_size` bytes and joins it.
// Fails only when the thread cannot be created.
[[nodiscard]] Result<Ok> run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& work);

// Stack size of the calling thread, 0 when the platform cannot tell.
[[nodiscard]] std::size_t current_thread_stack_size();

}  // namespace qv
