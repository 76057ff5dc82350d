#include "transport.hpp"

#include <boost/asio.hpp>
#include <boost/beast.hpp>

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

class WsSession : public Sink, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(websocket::stream<beast::tcp_stream> ws, Service& svc) : ws_(std::move(ws)), svc_(svc) {}

  awaitable<void> run(http::request<http::string_body> req) {
    auto self = shared_from_this();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kHardFrameLimit);
    ws_.auto_fragment(false);
    co_await ws_.async_accept(req, use_awaitable);
    id_ = svc_.ws_open(this, std::string(req.target()));
    beast::flat_buffer buffer;
    try {
      for (;;) {
        buffer.clear();
        co_await ws_.async_read(buffer, use_awaitable);
        if (!ws_.got_text()) continue;
        if (buffer.size() > svc_.config().max_frame_bytes) {
          svc_.ws_frame_too_large(id_);
          continue;
        }
        auto data = buffer.cdata();
        svc_.ws_message(id_, std::string_view(static_cast<const char*>(data.data()), data.size()));
      }
    } catch (const boost::system::system_error&) {
      // Peer gone, timeout or oversized frame: the session ends.
    }
    closed_ = true;
    svc_.ws_close(id_);
  }

  void send_text(std::shared_ptr<const std::string> frame) override {
    if (closed_ || closing_) return;
    queued_bytes_ += frame->size();
    if (queued_bytes_ > kMaxQueuedBytes) {
      drop();
      return;
    }
    queue_.push_back(std::move(frame));
    if (writing_) return;
    writing_ = true;
    asio::co_spawn(ws_.get_executor(), write_loop(shared_from_this()), asio::detached);
  }

  // Sends what is queued, then a close frame; the read loop then ends.
  void close() override {
    if (closed_ || closing_) return;
    closing_ = true;
    if (writing_) return;
    writing_ = true;
    asio::co_spawn(ws_.get_executor(), write_loop(shared_from_this()), asio::detached);
  }

  // A peer that does not keep up is cut off without ceremony.
  void drop() {
    if (closed_) return;
    closed_ = true;
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).close();
  }

 private:
  static awaitable<void> write_loop(std::shared_ptr<WsSession> self) {
    try {
      while (!self->queue_.empty() && !self->closed_) {
        auto frame = self->queue_.front();
        self->ws_.text(true);
        co_await self->ws_.async_write(asio::buffer(*frame), use_awaitable);
        self->queued_bytes_ -= frame->size();
        self->queue_.pop_front();
      }
      if (self->closing_ && !self->closed_) co_await self->ws_.async_close(websocket::close_code::normal, use_awaitable);
    } catch (const boost::system::system_error&) {
      self->drop();
    }
    self->queue_.clear();
    self->queued_bytes_ = 0;
    self->writing_ = false;
  }

  websocket::stream<beast::tcp_stream> ws_;
  Service& svc_;
  ConnId id_ = 0;
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool closing_ = false;
  bool closed_ = false;
};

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

awaitable<void> http_session(tcp::socket socket, Service& svc, asio::thread_pool& pool) {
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
        stream.expires_never();
        websocket::stream<beast::tcp_stream> ws(std::move(stream));
        auto session = std::make_shared<WsSession>(std::move(ws), svc);
        co_await session->run(std::move(req));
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

awaitable<void> listen(tcp::acceptor& acceptor, Service& svc, asio::thread_pool& pool) {
  for (;;) {
    beast::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      continue;  // e.g. too many open files: keep serving the others
    }
    asio::co_spawn(acceptor.get_executor(), http_session(std::move(socket), svc, pool), asio::detached);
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
  asio::co_spawn(io, listen(acceptor, svc, pool), asio::detached);
  io.run();
  pool.join();
  return 0;
}

}  // namespace qv
