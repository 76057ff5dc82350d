// Load generator for the broadcast benchmark (server/bench/bench.mjs drives
// it). On a two-core machine the generator and the server under test each
// get about one core, so a generator that spends microseconds of script
// runtime per received chunk becomes the thing measured. This one is a
// single epoll loop over raw sockets: it counts frames by walking their
// headers and decodes only the sampled receivers' send stamps.
//
// Protocol on stdin/stdout, one JSON object per line:
//   in:  {"port":P,"sampled":20,"clients":[{"path":"/ws?..","setup":[["text","reply substring"],..]},..]}
//   out: {"ready":true}          (every client upgraded and set up)
//   in:  {"rate":R,"seconds":S,"warmup":W,"drain":D}   (R messages/s per client)
//   out: {"offered":..,"rate":..,"p50":..,"p99":..,"samples":..}
//   in:  {"quit":true}
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

namespace {

const Clock::time_point kStart = Clock::now();
double now_ms() { return std::chrono::duration<double, std::milli>(Clock::now() - kStart).count(); }

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + (errno ? std::string(": ") + std::strerror(errno) : std::string()));
}

// One client frame: text, final, masked with a zero key (the payload bytes
// stay as they are).
std::string frame(std::string_view text) {
  std::string f;
  f.push_back(static_cast<char>(0x81));
  std::size_t n = text.size();
  if (n < 126) {
    f.push_back(static_cast<char>(0x80 | n));
  } else if (n < 65536) {
    f.push_back(static_cast<char>(0x80 | 126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 0xff));
  } else {
    f.push_back(static_cast<char>(0x80 | 127));
    for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xff));
  }
  f.append(4, '\0');
  f.append(text);
  return f;
}

struct Client {
  int fd = -1;
  std::string in;  // bytes not yet parsed
  bool sampled = false;
};

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 1000);
    } else {
      fail("send");
    }
  }
}

// Walks the complete frames at the front of c.in; calls on_text(payload)
// per text frame and drops what it consumed.
template <typename F>
void scan(Client& c, F&& on_text) {
  std::size_t at = 0;
  const auto* b = reinterpret_cast<const unsigned char*>(c.in.data());
  std::size_t size = c.in.size();
  while (size - at >= 2) {
    unsigned op = b[at] & 0x0f;
    std::uint64_t len = b[at + 1] & 0x7f;
    std::size_t head = 2;
    if (len == 126) {
      if (size - at < 4) break;
      len = (std::uint64_t{b[at + 2]} << 8) | b[at + 3];
      head = 4;
    } else if (len == 127) {
      if (size - at < 10) break;
      len = 0;
      for (int i = 0; i < 8; ++i) len = (len << 8) | b[at + 2 + i];
      head = 10;
    }
    if (size - at < head + len) break;
    if (op == 1 || op == 0) on_text(std::string_view(c.in.data() + at + head, static_cast<std::size_t>(len)));
    at += head + static_cast<std::size_t>(len);
  }
  c.in.erase(0, at);
}

// Reads once from a non-blocking socket into c.in; false when nothing came.
bool read_some(Client& c) {
  char buf[65536];
  ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
  if (n > 0) {
    c.in.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  if (n == 0) fail("server closed a connection");
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return false;
  fail("recv");
}

void wait_readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 30000) <= 0) fail("timed out waiting for the server");
}

Client open_client(int port, const std::string& path, std::mt19937& rng) {
  Client c;
  c.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (c.fd < 0) fail("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(c.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("connect");
  int one = 1;
  ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL) | O_NONBLOCK);
  static const char* kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string key;
  for (int i = 0; i < 22; ++i) key.push_back(kB64[rng() % 64]);
  key += "==";
  write_all(c.fd, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
                      "Sec-WebSocket-Key: " + key + "\r\nSec-WebSocket-Version: 13\r\n\r\n");
  for (;;) {
    auto end = c.in.find("\r\n\r\n");
    if (end != std::string::npos) {
      if (c.in.compare(0, 12, "HTTP/1.1 101") != 0) fail("upgrade refused: " + c.in.substr(0, end));
      c.in.erase(0, end + 4);
      return c;
    }
    wait_readable(c.fd);
    read_some(c);
  }
}

// Sends `text` and waits for a text frame containing `reply`.
void exchange(Client& c, std::string_view text, std::string_view reply) {
  write_all(c.fd, frame(text));
  bool found = false;
  while (!found) {
    wait_readable(c.fd);
    while (read_some(c)) {
    }
    scan(c, [&](std::string_view t) {
      if (t.find(reply) != std::string_view::npos) found = true;
    });
  }
}

json::value percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return nullptr;
  auto i = static_cast<std::size_t>(p / 100.0 * static_cast<double>(sorted.size()));
  return sorted[std::min(sorted.size() - 1, i)];
}

json::object run(std::vector<Client>& clients, int ep, double rate, double seconds, double warmup, double drain) {
  constexpr std::string_view kStamp = "\"content\":\"t=";
  const double total = rate * static_cast<double>(clients.size());
  const double begin = now_ms();
  const double start = begin + warmup * 1000;
  const double send_end = start + seconds * 1000;
  const double end = send_end + drain * 1000;
  std::uint64_t sent = 0, sent_counted = 0, delivered = 0;
  std::size_t next = 0;
  std::vector<double> latencies;
  std::vector<epoll_event> events(1024);
  char text[96];
  for (;;) {
    double now = now_ms();
    if (now >= end) break;
    if (now < send_end) {
      // Behind schedule, at most 2 ms worth of sends go out before the
      // sockets are read again: a generator that stops reading while it
      // catches up would make the server queue (and drop) its frames.
      auto due = static_cast<std::uint64_t>((now - begin) / 1000.0 * total);
      due = std::min<std::uint64_t>(due, sent + std::max<std::uint64_t>(1, static_cast<std::uint64_t>(total / 500)));
      while (sent < due) {
        int n = std::snprintf(text, sizeof text, "{\"type\":\"chat\",\"content\":\"t=%.3f\"}", now_ms());
        write_all(clients[next].fd, frame(std::string_view(text, static_cast<std::size_t>(n))));
        next = (next + 1) % clients.size();
        ++sent;
        if (now >= start) ++sent_counted;
      }
    }
    int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 1);
    if (n < 0 && errno != EINTR) fail("epoll_wait");
    bool counting = now_ms() >= start;
    for (int i = 0; i < n; ++i) {
      Client& c = clients[events[static_cast<std::size_t>(i)].data.u64];
      while (read_some(c)) {
      }
      scan(c, [&](std::string_view t) {
        if (!counting) return;
        ++delivered;
        if (!c.sampled) return;
        auto at = t.find(kStamp);
        if (at == std::string_view::npos) return;
        double stamp = std::strtod(std::string(t.substr(at + kStamp.size(), 24)).c_str(), nullptr);
        if (stamp > 0) latencies.push_back(now_ms() - stamp);
      });
    }
  }
  double elapsed = (send_end - start) / 1000.0;
  std::sort(latencies.begin(), latencies.end());
  return json::object{{"offered", static_cast<double>(sent_counted) * static_cast<double>(clients.size()) / elapsed},
                      {"rate", static_cast<double>(delivered) / elapsed},
                      {"p50", percentile(latencies, 50)},
                      {"p99", percentile(latencies, 99)},
                      {"samples", latencies.size()}};
}

}  // namespace

int main() {
  try {
    std::string line;
    if (!std::getline(std::cin, line)) return 2;
    auto spec = json::parse(line).as_object();
    int port = static_cast<int>(spec.at("port").to_number<std::int64_t>());
    auto sampled = static_cast<std::size_t>(spec.at("sampled").to_number<std::int64_t>());
    std::mt19937 rng(std::random_device{}());
    std::vector<Client> clients;
    int ep = ::epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0) fail("epoll_create1");
    for (const auto& v : spec.at("clients").as_array()) {
      const auto& o = v.as_object();
      Client c = open_client(port, std::string(o.at("path").as_string()), rng);
      if (auto it = o.find("setup"); it != o.end())
        for (const auto& step : it->value().as_array())
          exchange(c, step.as_array().at(0).as_string(), step.as_array().at(1).as_string());
      c.sampled = clients.size() < sampled;
      clients.push_back(std::move(c));
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
      epoll_event e{};
      e.events = EPOLLIN;
      e.data.u64 = i;
      if (::epoll_ctl(ep, EPOLL_CTL_ADD, clients[i].fd, &e) != 0) fail("epoll_ctl");
    }
    std::cout << "{\"ready\":true}" << std::endl;
    while (std::getline(std::cin, line)) {
      auto cmd = json::parse(line).as_object();
      if (cmd.contains("quit")) break;
      // Whatever arrived between runs is not part of the next one.
      for (auto& c : clients) {
        while (read_some(c)) {
        }
        scan(c, [](std::string_view) {});
      }
      auto num = [&](const char* k) { return cmd.at(k).to_number<double>(); };
      std::cout << json::serialize(run(clients, ep, num("rate"), num("seconds"), num("warmup"), num("drain"))) << std::endl;
    }
    for (auto& c : clients) ::close(c.fd);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "qv-loadgen: " << e.what() << "\n";
    return 1;
  }
}
