#include "transport.hpp"

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <array>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>

namespace qv {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

namespace {

// Frames above this are refused with an `error`; above the hard limit the
// socket itself is closed, since it would have to be buffered whole.
constexpr std::size_t kHardFrameLimit = 1024 * 1024;
// A client that does not read: past this many queued bytes it is dropped.
constexpr std::size_t kMaxQueuedBytes = 8 * 1024 * 1024;
// Frames gathered into one write; well under IOV_MAX (two buffers each).
constexpr std::size_t kFramesPerWrite = 256;
// Least time between two write passes under sustained load (see WritePass):
// at 1,000 sockets in one room it lets several messages share each send,
// and it is far below what a person notices.
constexpr std::chrono::microseconds kWriteGap{6000};
constexpr std::size_t kWidePass = 64;
// A peer that does not answer our close frame is cut off after this.
constexpr auto kCloseWait = std::chrono::seconds(5);

// RFC 6455 close codes we send.
constexpr std::uint16_t kCloseNormal = 1000;
constexpr std::uint16_t kCloseProtocol = 1002;
constexpr std::uint16_t kCloseTooBig = 1009;

class WsSession;

// Sessions with frames queued since the last write pass. Frames produced by
// one turn of the event loop (a whole broadcast, or a batch released after
// a disk sync) are queued first and written afterwards, so each socket gets
// one gathered write per turn instead of one system call per frame.
//
// Under sustained load a wide pass is followed by a pause of at least `gap`
// before the next: at broadcast fan-out the cost is one send per socket per
// pass, whatever the number of frames it carries, so waiting a moment lets
// several messages share each send. A pass after a quiet spell, or after a
// narrow pass, runs at once.
class WritePass {
 public:
  WritePass(asio::io_context& io, std::chrono::microseconds gap) : timer_(io), gap_(gap) {}

  template <typename Session>
  void add(std::shared_ptr<Session> s) {
    due_.push_back(std::move(s));
    if (armed_) return;
    armed_ = true;
    auto at = last_ + gap_;
    if (at <= std::chrono::steady_clock::now()) {
      asio::post(timer_.get_executor(), [this] { run(); });
    } else {
      timer_.expires_at(at);
      timer_.async_wait([this](const beast::error_code&) { run(); });
    }
  }

 private:
  void run();

  asio::steady_timer timer_;
  std::chrono::microseconds gap_;
  std::chrono::steady_clock::time_point last_{};
  std::vector<std::shared_ptr<WsSession>> due_;
  bool armed_ = false;
};

// Server side of the WebSocket protocol after Beast's handshake: Beast's
// stream writes one message per operation, which at broadcast fan-out
// means one system call per frame per socket; here queued frames (each
// shared between all recipients) go out in gathered writes.
class WsSession : public Sink, public std::enable_shared_from_this<WsSession> {
 public:
  // `early` holds bytes the client sent right behind its upgrade request,
  // read along with it.
  WsSession(tcp::socket socket, Service& svc, WritePass& pass, std::string_view early)
      : socket_(std::move(socket)), svc_(svc), pass_(pass), in_(early.begin(), early.end()) {}

  awaitable<void> run(std::string target) {
    auto self = shared_from_this();
    id_ = svc_.ws_open(this, target);
    try {
      co_await read_loop();
    } catch (const boost::system::system_error&) {
      // Peer gone or socket closed by drop().
    }
    reading_done_ = true;
    svc_.ws_close(id_);
    // A close frame still queued (an echo, or ours after a protocol fault)
    // is written first; the writer then ends the connection.
    if (!closing_ || close_sent_) drop();
  }

  void send_text(std::shared_ptr<const std::string> frame) override {
    if (closed_ || closing_) return;
    queued_bytes_ += frame->size();
    if (queued_bytes_ > kMaxQueuedBytes) {
      drop();
      return;
    }
    Out out;
    out.head_len = header(out.head, 0x81, frame->size());
    out.data = std::move(frame);
    queue_.push_back(std::move(out));
    schedule();
  }

  // Sends what is queued, then a close frame.
  void close() override { begin_close(kCloseNormal); }

  // A peer that does not keep up is cut off without ceremony.
  void drop() {
    if (closed_) return;
    closed_ = true;
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

  void write_pass() {
    scheduled_ = false;
    if (!writing_) start_write();
  }

 private:
  struct Out {
    std::shared_ptr<const std::string> data;  // null for a control frame
    std::array<unsigned char, 10> head{};
    std::uint8_t head_len = 0;
    std::string control;  // a control frame's payload
  };

  static std::uint8_t header(std::array<unsigned char, 10>& h, unsigned char op, std::size_t len) {
    h[0] = op;
    if (len < 126) {
      h[1] = static_cast<unsigned char>(len);
      return 2;
    }
    if (len < 65536) {
      h[1] = 126;
      h[2] = static_cast<unsigned char>(len >> 8);
      h[3] = static_cast<unsigned char>(len);
      return 4;
    }
    h[1] = 127;
    for (int i = 0; i < 8; ++i) h[2 + i] = static_cast<unsigned char>(static_cast<std::uint64_t>(len) >> (56 - 8 * i));
    return 10;
  }

  void schedule() {
    if (writing_ || scheduled_) return;
    scheduled_ = true;
    pass_.add(shared_from_this());
  }

  void queue_control(unsigned char op, std::string payload) {
    Out out;
    out.head_len = header(out.head, op, payload.size());
    out.control = std::move(payload);
    queue_.push_back(std::move(out));
    schedule();
  }

  void begin_close(std::uint16_t code) {
    if (closed_ || closing_) return;
    std::string payload{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
    queue_control(0x88, std::move(payload));
    closing_ = true;
  }

  void start_write() {
    if (closed_ || queue_.empty()) return;
    writing_ = true;
    buffers_.clear();
    in_flight_ = std::min(queue_.size(), kFramesPerWrite);
    for (std::size_t i = 0; i < in_flight_; ++i) {
      const Out& o = queue_[i];
      buffers_.emplace_back(o.head.data(), o.head_len);
      if (o.data)
        buffers_.emplace_back(o.data->data(), o.data->size());
      else if (!o.control.empty())
        buffers_.emplace_back(o.control.data(), o.control.size());
    }
    asio::async_write(socket_, buffers_, [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
      self->wrote(ec);
    });
  }

  void wrote(const beast::error_code& ec) {
    writing_ = false;
    if (ec || closed_) {
      drop();
      return;
    }
    bool sent_close = false;
    for (std::size_t i = 0; i < in_flight_; ++i) {
      const Out& o = queue_.front();
      if (o.data) queued_bytes_ -= o.data->size();
      if (o.head[0] == 0x88) sent_close = true;
      queue_.pop_front();
    }
    in_flight_ = 0;
    if (sent_close) {
      // Our close frame is out: nothing more is sent. The read loop ends
      // when the peer answers or closes, or the timer cuts it off.
      close_sent_ = true;
      queue_.clear();
      beast::error_code ignored;
      socket_.shutdown(tcp::socket::shutdown_send, ignored);
      if (reading_done_) {
        drop();
        return;
      }
      auto timer = std::make_shared<asio::steady_timer>(socket_.get_executor(), kCloseWait);
      timer->async_wait([self = shared_from_this(), timer](const beast::error_code&) { self->drop(); });
      return;
    }
    if (!queue_.empty()) start_write();
  }

  // Parses client frames out of `in_`: masked, no extensions, control
  // frames short and unfragmented. Text messages go to the service; binary
  // ones are ignored; a ping is answered, a close is echoed.
  awaitable<void> read_loop() {
    std::size_t have = in_.size();
    in_.resize(std::max<std::size_t>(2048, have));
    for (bool first = true;; first = false) {
      if (!first || have == 0) {
        if (have == in_.size()) in_.resize(std::min(in_.size() * 2, kHardFrameLimit + 16));
        have += co_await socket_.async_read_some(asio::buffer(in_.data() + have, in_.size() - have), use_awaitable);
      }
      std::size_t at = 0;
      for (;;) {
        auto* b = reinterpret_cast<unsigned char*>(in_.data() + at);
        std::size_t avail = have - at;
        if (avail < 2) break;
        bool fin = b[0] & 0x80;
        unsigned op = b[0] & 0x0f;
        bool masked = b[1] & 0x80;
        std::uint64_t len = b[1] & 0x7f;
        std::size_t head = 2;
        if ((b[0] & 0x70) || !masked || (op >= 3 && op <= 7) || op > 10 || (op >= 8 && (!fin || len > 125))) {
          begin_close(kCloseProtocol);
          co_return;
        }
        if (len == 126) {
          if (avail < 4) break;
          len = (std::uint64_t{b[2]} << 8) | b[3];
          head = 4;
        } else if (len == 127) {
          if (avail < 10) break;
          len = 0;
          for (int i = 0; i < 8; ++i) len = (len << 8) | b[2 + i];
          head = 10;
        }
        if (len + message_.size() > kHardFrameLimit) {
          begin_close(kCloseTooBig);
          co_return;
        }
        if (avail < head + 4 + len) {
          // Make room for the whole frame, then read on.
          std::size_t need = head + 4 + static_cast<std::size_t>(len);
          if (need > in_.size() - at) {
            std::memmove(in_.data(), in_.data() + at, avail);
            have = avail;
            at = 0;
            if (need > in_.size()) in_.resize(need);
          }
          break;
        }
        const unsigned char* mask = b + head;
        char* payload = in_.data() + at + head + 4;
        for (std::size_t i = 0; i < len; ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i & 3]);
        std::string_view data(payload, static_cast<std::size_t>(len));
        at += head + 4 + static_cast<std::size_t>(len);

        if (op == 0x8) {
          // Echo the peer's status code, then stop reading.
          std::string code(data.substr(0, 2));
          if (!closing_) {
            queue_control(0x88, std::move(code));
            closing_ = true;
          }
          co_return;
        }
        if (op == 0x9) {
          queue_control(0x8a, std::string(data));
          continue;
        }
        if (op == 0xa) continue;
        if (op == 0x0 ? !in_message_ : in_message_) {
          begin_close(kCloseProtocol);
          co_return;
        }
        if (op != 0x0) message_text_ = op == 0x1;
        if (!fin) {
          in_message_ = true;
          message_.append(data);
          continue;
        }
        std::string_view whole = data;
        if (in_message_) {
          message_.append(data);
          whole = message_;
        }
        in_message_ = false;
        if (message_text_ && !closed_) {
          if (whole.size() > svc_.config().max_frame_bytes)
            svc_.ws_frame_too_large(id_);
          else
            svc_.ws_message(id_, whole);
        }
        message_.clear();
      }
      if (at > 0) {
        std::memmove(in_.data(), in_.data() + at, have - at);
        have -= at;
      }
      // A burst may have grown the buffer; an idle socket keeps a small one.
      if (have == 0 && in_.size() > 16 * 1024) {
        in_.resize(2048);
        in_.shrink_to_fit();
      }
    }
  }

  tcp::socket socket_;
  Service& svc_;
  WritePass& pass_;
  ConnId id_ = 0;
  std::vector<char> in_;
  std::string message_;  // a fragmented message being assembled
  bool in_message_ = false;
  bool message_text_ = false;
  std::deque<Out> queue_;
  std::vector<asio::const_buffer> buffers_;
  std::size_t in_flight_ = 0;
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool scheduled_ = false;
  bool closing_ = false;
  bool close_sent_ = false;
  bool reading_done_ = false;
  bool closed_ = false;
};

void WritePass::run() {
  armed_ = false;
  // Only wide passes (a broadcast) space the next one: a reply to one
  // socket, or a small room's traffic, is not worth delaying.
  last_ = due_.size() >= kWidePass ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  auto due = std::move(due_);
  due_.clear();
  for (auto& s : due) s->write_pass();
}

// Starts `work` on the pool; `done` is posted back to its own executor.
template <typename Handler>
void post_work(asio::thread_pool& pool, std::shared_ptr<std::function<void()>> work, Handler handler) {
  asio::post(pool, [work = std::move(work), handler = std::move(handler)]() mutable {
    try {
      (*work)();
    } catch (const std::exception& e) {
      std::cerr << "[http] background work failed: " << e.what() << "\n";
    }
    auto ex = asio::get_associated_executor(handler);
    asio::post(ex, std::move(handler));
  });
}

struct WorkInitiation {
  asio::thread_pool* pool;
  std::shared_ptr<std::function<void()>> work;
  template <typename Handler>
  void operator()(Handler handler) const {
    post_work(*pool, work, std::move(handler));
  }
};

awaitable<void> send_too_large(beast::tcp_stream& stream) {
  http::response<http::string_body> res{http::status::payload_too_large, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = "Requête trop volumineuse.";
  res.keep_alive(false);
  res.prepare_payload();
  co_await http::async_write(stream, res, use_awaitable);
}

std::string header(const http::request<http::string_body>& req, http::field f) {
  auto it = req.find(f);
  return it == req.end() ? std::string() : std::string(it->value());
}

awaitable<void> http_session(tcp::socket socket, Service& svc, asio::thread_pool& pool, WritePass& pass) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  std::string remote;
  {
    beast::error_code ec;
    auto ep = stream.socket().remote_endpoint(ec);
    if (!ec) remote = ep.address().to_string();
    stream.socket().set_option(tcp::no_delay(true), ec);
  }
  try {
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(16 * 1024);
      // The parser checks Content-Length against the limit while reading the
      // header, before the target is known: start from the largest limit.
      parser.body_limit(svc.body_limit("/api/upload"));
      stream.expires_after(std::chrono::seconds(60));
      beast::error_code ec;
      co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
      if (ec == http::error::body_limit) {
        co_await send_too_large(stream);
        break;
      }
      if (ec) throw boost::system::system_error(ec);
      std::string target(parser.get().target());
      parser.body_limit(svc.body_limit(target));
      stream.expires_after(std::chrono::seconds(300));
      co_await http::async_read(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
      if (ec == http::error::body_limit) {
        co_await send_too_large(stream);
        break;
      }
      if (ec) throw boost::system::system_error(ec);
      auto req = parser.release();
      std::string_view path = std::string_view(target).substr(0, target.find('?'));

      if (websocket::is_upgrade(req) && path == "/ws") {
        // Beast answers the handshake (and refuses bad ones); the frames
        // are ours from then on.
        stream.expires_after(std::chrono::seconds(30));
        websocket::stream<beast::tcp_stream> ws(std::move(stream));
        co_await ws.async_accept(req, use_awaitable);
        tcp::socket socket = ws.next_layer().release_socket();
        auto early = buffer.cdata();
        auto session = std::make_shared<WsSession>(std::move(socket), svc, pass,
                                                   std::string_view(static_cast<const char*>(early.data()), early.size()));
        co_await session->run(target);
        co_return;
      }

      HttpRequest hr;
      hr.method = std::string(req.method_string());
      hr.target = target;
      hr.authorization = header(req, http::field::authorization);
      hr.content_type = header(req, http::field::content_type);
      hr.accept_encoding = header(req, http::field::accept_encoding);
      hr.remote = remote;
      hr.body = std::move(req.body());

      HttpResult result = svc.handle_http(hr);
      HttpResponse out;
      if (auto* deferred = std::get_if<DeferredResponse>(&result)) {
        // A named initiation object: GCC 12 destroys lambda temporaries of a
        // co_await expression twice.
        WorkInitiation init{&pool, std::make_shared<std::function<void()>>(std::move(deferred->work))};
        co_await asio::async_initiate<decltype(use_awaitable), void()>(init, use_awaitable);
        out = deferred->finish();
        svc.sync_now_for_response();
      } else {
        out = std::move(std::get<HttpResponse>(result));
      }

      http::response<http::string_body> res{static_cast<http::status>(out.status), req.version()};
      res.set(http::field::server, "quorvane-server");
      res.set(http::field::content_type, out.content_type);
      if (!out.content_encoding.empty()) res.set(http::field::content_encoding, out.content_encoding);
      for (const auto& [k, v] : out.headers) res.set(k, v);
      res.keep_alive(req.keep_alive());
      if (out.shared_body)
        res.body() = *out.shared_body;
      else
        res.body() = std::move(out.body);
      res.prepare_payload();
      if (req.method() == http::verb::head) {
        auto len = res.body().size();
        res.body().clear();
        res.content_length(len);
      }
      co_await http::async_write(stream, res, use_awaitable);
      if (!res.keep_alive()) break;
    }
  } catch (const boost::system::system_error& e) {
    // Connection closed or timed out.
    if (getenv("QV_DEBUG_HTTP")) std::cerr << "[http] session ended: " << e.what() << "\n";
  }
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

awaitable<void> listen(tcp::acceptor& acceptor, Service& svc, asio::thread_pool& pool, WritePass& pass) {
  for (;;) {
    beast::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      continue;  // e.g. too many open files: keep serving the others
    }
    asio::co_spawn(acceptor.get_executor(), http_session(std::move(socket), svc, pool, pass), asio::detached);
  }
}

}  // namespace

int serve(Service& svc, const std::string& host, unsigned short port,
          const std::function<void(unsigned short)>& on_listening) {
  asio::io_context io(1);
  asio::thread_pool pool(2);
  tcp::acceptor acceptor(io);
  try {
    tcp::endpoint ep(asio::ip::make_address(host), port);
    acceptor.open(ep.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(ep);
    acceptor.listen(asio::socket_base::max_listen_connections);
  } catch (const std::exception& e) {
    std::cerr << "quorvane-server: cannot listen on " << host << ":" << port << ": " << e.what() << "\n";
    return 1;
  }
  on_listening(acceptor.local_endpoint().port());
  svc.set_background_runner([&](std::function<void()> work, std::function<void()> done) {
    asio::post(pool, [&io, work = std::move(work), done = std::move(done)]() mutable {
      work();
      asio::post(io, std::move(done));
    });
  });
  bool flush_posted = false;
  svc.set_flush_scheduler([&] {
    if (flush_posted) return;
    flush_posted = true;
    asio::post(io, [&] {
      flush_posted = false;
      svc.flush();
    });
  });
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const beast::error_code&, int) { io.stop(); });
  WritePass pass(io, kWriteGap);
  asio::co_spawn(io, listen(acceptor, svc, pool, pass), asio::detached);
  io.run();
  pool.join();
  return 0;
}

}  // namespace qv
