#pragma once
// A loopback HTTP server for the window tests and the start-up benchmark: it
// serves one page at "/", an empty service worker at "/sw.js", and queues the
// body of every POST to "/report".

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace qv::test {

class ProbeServer {
 public:
  // Binds 127.0.0.1:port; throws std::runtime_error when the port is taken.
  explicit ProbeServer(std::uint16_t port);
  ~ProbeServer();
  ProbeServer(const ProbeServer&) = delete;
  ProbeServer& operator=(const ProbeServer&) = delete;

  void set_page(std::string html);
  // The next report body, or nothing when none arrives within `timeout`.
  std::optional<std::string> next_report(std::chrono::milliseconds timeout);
  [[nodiscard]] std::string origin() const;

 private:
  void serve();
  void answer(int fd);

  std::uint16_t port_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::mutex mutex_;
  std::condition_variable reported_;
  std::deque<std::string> reports_;
  std::string page_;
  std::thread thread_;
};

}  // namespace qv::test
