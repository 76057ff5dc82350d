/*
 * Runs a callable on a new pthread with a chosen stack size and joins it, so the caller blocks
 * until the work ends. It also reports the calling thread's stack size through the non-portable
 * GNU attribute query.
 */
#include <pthread.h>

#include <cstring>

#include "startup_thread.hpp"

namespace qv {
namespace {

void* trampoline(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

Result<Ok> run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& work) {
  pthread_attr_t attr;
  if (const int rc = pthread_attr_init(&attr); rc != 0) return Error{std::strerror(rc)};
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread{};
  // The thread is created only if setting the stack size succeeded. The const_cast is needed only
  // for pthread_create's void* argument, and the work outlives the thread because it is joined
  // below.
  if (rc == 0) rc = pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attr);
  if (rc != 0) return Error{std::strerror(rc)};
  if (const int joined = pthread_join(thread, nullptr); joined != 0) return Error{std::strerror(joined)};
  return Ok{};
}

std::size_t current_thread_stack_size() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  std::size_t size = 0;
  if (pthread_attr_getstacksize(&attr, &size) != 0) size = 0;
  pthread_attr_destroy(&attr);
  return size;
}

}  // namespace qv
