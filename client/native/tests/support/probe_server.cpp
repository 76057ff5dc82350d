/*
 * A minimal HTTP/1.1 server on a loopback port for the window tests: a background thread accepts
 * one connection at a time, answers it and closes it. GET / serves the page given to set_page, and
 * POST /report queues its body for next_report. next_report blocks on a condition variable until a
 * report arrives or the timeout passes. /sw.js and /favicon.ico get fixed answers, and any other
 * request gets 404. The mutex guards the page and the report queue shared by the test and server
 * threads, and a self-pipe wakes the server thread so the destructor can join it.
 */
#include "probe_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace qv::test {

ProbeServer::ProbeServer(std::uint16_t port) : port_(port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_fd_, 16) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port_) + ": " + std::strerror(errno));
  }
  // The stop pipe exists before the thread starts, so serve always has both descriptors to poll.
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  thread_ = std::thread([this] { serve(); });
}

ProbeServer::~ProbeServer() {
  // The byte wakes serve's poll so it returns and the join completes; a connection being answered
  // finishes first, bounded by answer's 5-second read wait.
  const char byte = 0;
  (void)!::write(stop_pipe_[1], &byte, 1);
  thread_.join();
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

std::string ProbeServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ProbeServer::set_page(std::string html) {
  std::lock_guard lock(mutex_);
  page_ = std::move(html);
}

std::optional<std::string> ProbeServer::next_report(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate covers reports that arrived before the call and spurious wakeups; false after
  // the timeout means the queue stayed empty.
  if (!reported_.wait_for(lock, timeout, [&] { return !reports_.empty(); })) return std::nullopt;
  auto report = std::move(reports_.front());
  reports_.pop_front();
  return report;
}

void ProbeServer::serve() {
  for (;;) {
    // Waits without a timeout for either a connection or the stop byte.
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stop is checked before accept, so a pending connection is not answered once stopping has
    // begun.
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    answer(fd);
    ::close(fd);
  }
}

// Reads until the headers and Content-Length bytes of body have arrived, giving up on a connection
// silent for 5 seconds or closed early. Header names match case-insensitively through a lowered
// copy. The 17 skipped characters are the length of "\r\ncontent-length:", and stoul skips the
// spaces after the colon.
void ProbeServer::answer(int fd) {
  std::string request;
  char buffer[8192];
  std::size_t header_end = std::string::npos;
  std::size_t content_length = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return;
    const auto n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
    if (header_end == std::string::npos && (header_end = request.find("\r\n\r\n")) != std::string::npos) {
      std::string lower = request.substr(0, header_end);
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (const auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
        content_length = std::stoul(lower.substr(at + 17));
    }
    // For example, with headers ending at offset 100 and a length of 5, the request is complete at
    // 109 bytes: 100, 4 for the blank line and 5 of body.
    if (header_end != std::string::npos && request.size() >= header_end + 4 + content_length) break;
  }
  const auto line_end = request.find("\r\n");
  const auto line = request.substr(0, line_end);
  std::string status = "404 Not Found", type = "text/plain", body = "not found";
  // Only the exact targets / and /? serve the page; the trailing space ends the request target.
  if (line.starts_with("GET / ") || line.starts_with("GET /? ")) {
    std::lock_guard lock(mutex_);
    status = "200 OK";
    type = "text/html; charset=utf-8";
    body = page_;
  } else if (line.starts_with("POST /report ")) {
    {
      std::lock_guard lock(mutex_);
      // The body is exactly content_length bytes after the blank line; anything past it is
      // dropped.
      reports_.push_back(request.substr(header_end + 4, content_length));
    }
    // Notified after the lock is released, so the woken test thread can take it at once.
    reported_.notify_all();
    status = "204 No Content";
    body.clear();
  } else if (line.starts_with("GET /sw.js ")) {
    status = "200 OK";
    type = "text/javascript";
    body = "self.addEventListener('fetch', () => {});\n";
  } else if (line.starts_with("GET /favicon.ico ")) {
    status = "204 No Content";
    body.clear();
  }
  // Connection: close matches serve closing every socket after one answer; no-store keeps the page
  // from being cached between launches.
  const std::string response = "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                               "\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body;
  std::size_t sent = 0;
  while (sent < response.size()) {
    // MSG_NOSIGNAL turns a peer that hung up into an error return instead of a SIGPIPE that would
    // end the test process.
    const auto n = ::send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace qv::test
