// SQLite access for the whole service.
//
// One Database per process, used from the single I/O thread only (the
// transport runs one io_context thread), so no locking is needed here.
//
// Durability: WAL journal. Sync::Full fsyncs the WAL at every COMMIT.
// Sync::Group commits like NORMAL (the WAL is written, not synced) and the
// caller makes a batch of commits durable at once with sync_wal() before it
// acknowledges any of them: the guarantee of FULL for what is acknowledged,
// one fsync per batch instead of one per message. Sync::Normal never syncs
// commits: a killed process loses nothing (the WAL pages are in the OS page
// cache before COMMIT returns), a power loss may lose the last commits.
//
// Every statement is prepared; values only ever reach SQL through bind().
// Domains contribute their schema as migrations:
//
//   qv::db::register_migration(300, "nexus_core", R"sql(CREATE TABLE ...)sql");
//
// (usually from a module's install function, see commands.hpp). Migrations
// are applied in ascending order of their number, each once, inside one
// transaction per migration, and recorded in the table schema_migrations.
// Number ranges: 100-199 accounts and core, 200-299 conversations/social,
// 300-399 nexuses. A migration's SQL must never change once committed: add
// a new migration instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qv::db {

enum class Sync { Normal, Full, Group };

struct Options {
  Sync sync = Sync::Full;
  // One process owns the file: SQLite then takes its locks once instead of
  // around every transaction (two fcntl calls each), and a second process
  // opening the same file is refused instead of sharing it.
  bool exclusive = false;
};

class Database;

// A prepared statement borrowed from the database's cache. It is reset and
// its bindings cleared when the Stmt goes out of scope, so a cached
// statement can be reused by the next caller. Not copyable.
class Stmt {
 public:
  Stmt(Stmt&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)), db_(other.db_) {}
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt& operator=(Stmt&&) = delete;
  ~Stmt();

  // 1-based like SQLite.
  Stmt& bind(int index, std::nullptr_t);
  Stmt& bind(int index, std::int64_t v);
  Stmt& bind(int index, int v) { return bind(index, static_cast<std::int64_t>(v)); }
  Stmt& bind(int index, bool v) { return bind(index, static_cast<std::int64_t>(v ? 1 : 0)); }
  Stmt& bind(int index, double v);
  Stmt& bind(int index, std::string_view v);
  Stmt& bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
  Stmt& bind(int index, const char* v) { return bind(index, std::string_view(v)); }
  Stmt& bind(int index, const std::optional<std::int64_t>& v);
  Stmt& bind(int index, const std::optional<std::string>& v);

  template <typename... Args>
  Stmt& bind_all(const Args&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // Advances to the next row; false when done. Throws db::Error on failure.
  bool step();
  // Runs a statement that returns no rows; returns sqlite3_changes().
  int run();

  bool is_null(int col) const;
  std::int64_t int64(int col) const;
  double real(int col) const;
  std::string text(int col) const;  // NULL reads as ""
  std::optional<std::int64_t> opt_int64(int col) const;
  std::optional<std::string> opt_text(int col) const;

 private:
  friend class Database;
  Stmt(sqlite3_stmt* s, Database* db) : stmt_(s), db_(db) {}
  sqlite3_stmt* stmt_ = nullptr;
  Database* db_ = nullptr;
};

struct Error : std::exception {
  explicit Error(std::string m) : msg(std::move(m)) {}
  const char* what() const noexcept override { return msg.c_str(); }
  std::string msg;
  int code = 0;  // SQLite extended result code, 0 if none
};

class Database {
 public:
  // Opens (creating if needed) the file at path; ":memory:" for tests.
  // Applies the registered migrations. Throws db::Error.
  static Database open(const std::string& path, Options opts = {});

  Database(Database&& o) noexcept;
  Database& operator=(Database&&) = delete;
  Database(const Database&) = delete;
  ~Database();

  // Cached prepared statement for this SQL text.
  Stmt prepare(std::string_view sql);

  // Convenience: prepare, bind, run. Returns the number of changed rows.
  template <typename... Args>
  int run(std::string_view sql, const Args&... args) {
    auto s = prepare(sql);
    s.bind_all(args...);
    return s.run();
  }

  // First column of the first row, or nullopt when no row.
  template <typename... Args>
  std::optional<std::int64_t> scalar_int(std::string_view sql, const Args&... args) {
    auto s = prepare(sql);
    s.bind_all(args...);
    if (!s.step() || s.is_null(0)) return std::nullopt;
    return s.int64(0);
  }
  template <typename... Args>
  std::optional<std::string> scalar_text(std::string_view sql, const Args&... args) {
    auto s = prepare(sql);
    s.bind_all(args...);
    if (!s.step() || s.is_null(0)) return std::nullopt;
    return s.text(0);
  }

  // Executes SQL text with no parameters (schema, pragmas). Never pass
  // outside input here.
  void exec_script(std::string_view sql);

  std::int64_t last_insert_id() const;
  // Rows changed by every statement since the database was opened.
  std::int64_t total_changes() const;
  // fdatasync of the WAL file: every commit so far is on disk afterwards.
  // No-op for in-memory databases.
  void sync_wal();

  // A group: one write transaction spanning many handlers' transactions,
  // committed at once. The service opens one per turn of its event loop and
  // commits it before the fsync that precedes any acknowledgement, so a
  // burst of messages costs one commit and one WAL write instead of one
  // each. Inside a group, Transaction is a savepoint: a handler's refusal
  // still undoes only its own writes.
  void begin_group();
  bool in_group() const { return in_group_; }
  // Throws when the group is no longer there to commit (SQLite rolled it
  // back after an I/O or memory error): its writes are lost, and what
  // acknowledged them must not go out.
  void commit_group();

  // RAII transaction: rolls back in its destructor unless commit() ran.
  // Nested use is not supported; handlers open at most one.
  class Transaction {
   public:
    explicit Transaction(Database& db);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();
    void commit();

   private:
    Database& db_;
    bool savepoint_ = false;
    bool done_ = false;
  };
  Transaction transaction() { return Transaction(*this); }

  sqlite3* handle() const { return db_; }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  void apply_migrations();
  void clear_cache();

  sqlite3* db_ = nullptr;
  bool in_group_ = false;
  std::string wal_path_;
  int wal_fd_ = -1;
  struct Cache;
  Cache* cache_ = nullptr;
};

// Registers a migration applied by every Database::open. Call before the
// first open (module install functions run before the service opens its
// database). The same number registered twice is a programming error and
// aborts at open.
void register_migration(int number, std::string_view name, std::string_view sql);

}  // namespace qv::db
