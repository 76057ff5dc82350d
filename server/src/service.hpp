// The service behind the transport: REST, static documents and the
// real-time socket's message handling, over plain request/response values so
// that only transport.cpp includes Boost.Beast.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "commands.hpp"
#include "db.hpp"
#include "hub.hpp"
#include "auth.hpp"
#include "static_files.hpp"

namespace qv {

using HashCost = auth::Cost;

struct Config {
  std::filesystem::path data_dir;
  std::filesystem::path client_dir;
  std::vector<std::string> admins;
  std::size_t max_upload_bytes = 10 * 1024 * 1024;
  std::size_t max_frame_bytes = 64 * 1024;
  int login_attempts_per_minute = 30;   // per client address
  HashCost hash_cost = HashCost::Interactive;
  db::Sync sync = db::Sync::Full;
  std::int64_t session_ttl_s = 30LL * 24 * 3600;
  std::int64_t file_token_ttl_s = 15 * 60;  // the client refreshes every 4 min
};

struct HttpRequest {
  std::string method;
  std::string target;  // path and query as received
  std::string authorization;
  std::string content_type;
  std::string accept_encoding;
  std::string remote;  // client address, for rate limits
  std::string body;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string content_encoding;  // "" or "br"
  std::string body;
  std::shared_ptr<const std::string> shared_body;  // static documents, served without copying
  std::vector<std::pair<std::string, std::string>> headers;
};

// Some requests need slow work (password hashing) that must not block the
// I/O thread: `work` runs on a worker thread, then `finish` on the I/O thread.
struct DeferredResponse {
  std::function<void()> work;
  std::function<HttpResponse()> finish;
};

using HttpResult = std::variant<HttpResponse, DeferredResponse>;

class Service {
 public:
  explicit Service(Config cfg);
  ~Service();

  HttpResult handle_http(const HttpRequest& req);

  // The largest request body accepted for this target (uploads are larger).
  std::size_t body_limit(std::string_view target) const;

  // Socket side. `remote` is the client address.
  ConnId ws_open(Sink* sink, std::string_view target);
  void ws_message(ConnId id, std::string_view text);
  void ws_frame_too_large(ConnId id);
  void ws_close(ConnId id);

  // The transport's way to run flush() once the frames read so far have
  // been handled (posted to the event loop).
  void set_flush_scheduler(std::function<void()> schedule) { schedule_flush_ = std::move(schedule); }
  // The transport's way to run blocking work (the WAL fsync) off the I/O
  // thread: `work` on a worker, then `done` on the I/O thread.
  void set_background_runner(std::function<void(std::function<void()> work, std::function<void()> done)> run) {
    run_background_ = std::move(run);
  }
  // Makes the writes since the last flush durable, then sends the frames
  // held meanwhile (group commit: one fsync for a batch of messages).
  void flush();
  // Makes every write so far durable before an HTTP response acknowledges it.
  void sync_now_for_response() { sync_now(); }

  const Config& config() const { return cfg_; }
  db::Database& db() { return db_; }
  Hub& hub() { return hub_; }
  Clock& clock() { return clock_; }

 private:
  struct Impl;
  Config cfg_;
  db::Database db_;
  Hub hub_;
  Clock clock_;
  std::unique_ptr<Impl> impl_;
  std::function<void()> schedule_flush_;
  std::function<void(std::function<void()>, std::function<void()>)> run_background_;
  std::int64_t synced_changes_ = 0;
  bool sync_in_flight_ = false;
  void sync_now();
  void begin_batch();
  void commit_group();
  HttpResult route_http(const HttpRequest& req);
};

}  // namespace qv
