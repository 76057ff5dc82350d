/*
 * Wraps one SQLite connection. open configures it and applies the migrations registered through
 * register_migration, and prepare hands out Stmt objects over statements cached by their SQL text.
 * begin_group opens one IMMEDIATE transaction that spans several handlers, and commit_group ends
 * it. Inside such a group, a Transaction becomes the savepoint "handler"; outside one, it is a
 * transaction of its own. sync_wal forces the WAL file to disk.
 */
#include "db.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <unordered_map>

namespace qv::db {
namespace {

struct Migration {
  int number;
  std::string name;
  std::string sql;
};

std::vector<Migration>& migrations() {
  static std::vector<Migration> list;
  return list;
}

// The Error carries SQLite's extended code; a null handle means SQLite could not allocate one,
// reported as SQLITE_NOMEM.
[[noreturn]] void fail(sqlite3* db, std::string_view what) {
  Error e(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
  e.code = db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
  throw e;
}

}  // namespace

void register_migration(int number, std::string_view name, std::string_view sql) {
  migrations().push_back({number, std::string(name), std::string(sql)});
}

struct Database::Cache {
  // Owns every prepared statement of the connection, keyed by exact SQL text; clear_cache
  // finalizes them.
  std::unordered_map<std::string, sqlite3_stmt*> stmts;
};

// ---- Stmt ----

Stmt::~Stmt() {
  if (!stmt_) return;
  // The statement stays in the cache; resetting it and clearing its bindings readies it for the
  // next prepare of the same SQL.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Stmt& Stmt::bind(int index, std::nullptr_t) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail(db_->handle(), "bind");
  return *this;
}
Stmt& Stmt::bind(int index, std::int64_t v) {
  if (sqlite3_bind_int64(stmt_, index, v) != SQLITE_OK) fail(db_->handle(), "bind");
  return *this;
}
Stmt& Stmt::bind(int index, double v) {
  if (sqlite3_bind_double(stmt_, index, v) != SQLITE_OK) fail(db_->handle(), "bind");
  return *this;
}
Stmt& Stmt::bind(int index, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view's buffer need not outlive the call.
  if (sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    fail(db_->handle(), "bind");
  return *this;
}
Stmt& Stmt::bind(int index, const std::optional<std::int64_t>& v) {
  return v ? bind(index, *v) : bind(index, nullptr);
}
Stmt& Stmt::bind(int index, const std::optional<std::string>& v) {
  return v ? bind(index, std::string_view(*v)) : bind(index, nullptr);
}

bool Stmt::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any code other than ROW or DONE throws; fail never returns.
  fail(db_->handle(), "step");
}

int Stmt::run() {
  while (step()) {
  }
  return sqlite3_changes(db_->handle());
}

bool Stmt::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
std::int64_t Stmt::int64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Stmt::real(int col) const { return sqlite3_column_double(stmt_, col); }
std::string Stmt::text(int col) const {
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  // A NULL column gives a null pointer and thus an empty string. Otherwise the length comes from
  // sqlite3_column_bytes, so embedded NUL bytes are kept.
  if (!p) return {};
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}
std::optional<std::int64_t> Stmt::opt_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return int64(col);
}
std::optional<std::string> Stmt::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

// ---- Database ----

Database Database::open(const std::string& path, Options opts) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = raw ? sqlite3_errmsg(raw) : "out of memory";
    sqlite3_close(raw);
    throw Error("open " + path + ": " + msg);
  }
  Database db(raw);
  db.cache_ = new Cache;
  // Waits up to 5000 ms on a locked database before a statement fails with SQLITE_BUSY.
  sqlite3_busy_timeout(raw, 5000);
  sqlite3_extended_result_codes(raw, 1);
  // Before WAL is entered, so the WAL index lives in memory, not in -shm.
  if (opts.exclusive) db.exec_script("PRAGMA locking_mode=EXCLUSIVE;");
  try {
    db.exec_script("PRAGMA journal_mode=WAL;");
  } catch (const Error& e) {
    // Masking with 0xff reduces an extended code to its primary code, so every BUSY variant gets
    // this message.
    if ((e.code & 0xff) == SQLITE_BUSY) throw Error(path + " is in use by another process");
    throw;
  }
  db.exec_script(opts.sync == Sync::Full ? "PRAGMA synchronous=FULL;" : "PRAGMA synchronous=NORMAL;");
  // In-memory and temporary databases get no WAL path, so sync_wal does nothing for them.
  if (path != ":memory:" && !path.empty()) db.wal_path_ = path + "-wal";
  // Foreign keys are set per connection in SQLite and are off by default; the ON DELETE CASCADE
  // rules depend on this line.
  db.exec_script("PRAGMA foreign_keys=ON;");
  // Savepoints inside a write group keep their undo records here; in a
  // temporary file each handler's writes cost a pwrite of their own.
  db.exec_script("PRAGMA temp_store=MEMORY;");
  // Runs last, so migrations see foreign keys and the other settings already in force.
  db.apply_migrations();
  return db;
}

Database::Database(Database&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)),
      in_group_(std::exchange(o.in_group_, false)),
      wal_path_(std::move(o.wal_path_)),
      wal_fd_(std::exchange(o.wal_fd_, -1)),
      cache_(std::exchange(o.cache_, nullptr)) {}

Database::~Database() {
  // Writes of an open group were accepted; closing must not drop them.
  if (in_group_) {
    try {
      commit_group();
    } catch (...) {
    }
  }
  if (wal_fd_ >= 0) ::close(wal_fd_);
  clear_cache();
  if (db_) sqlite3_close_v2(db_);
}

void Database::clear_cache() {
  if (!cache_) return;
  for (auto& [_, s] : cache_->stmts) sqlite3_finalize(s);
  delete cache_;
  cache_ = nullptr;
}

Stmt Database::prepare(std::string_view sql) {
  std::string key(sql);
  if (auto it = cache_->stmts.find(key); it != cache_->stmts.end()) return Stmt(it->second, this);
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s,
                         nullptr) != SQLITE_OK)
    fail(db_, "prepare");
  cache_->stmts.emplace(std::move(key), s);
  return Stmt(s, this);
}

void Database::exec_script(std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "exec failed";
    sqlite3_free(err);
    Error e("exec: " + msg);
    e.code = sqlite3_extended_errcode(db_);
    throw e;
  }
}

std::int64_t Database::last_insert_id() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Database::total_changes() const { return sqlite3_total_changes64(db_); }

void Database::sync_wal() {
  if (wal_path_.empty()) return;
  // The WAL file keeps its inode while the database is open (it is reset in
  // place after checkpoints), so one descriptor serves for the whole run.
  if (wal_fd_ < 0) wal_fd_ = ::open(wal_path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (wal_fd_ < 0) throw Error("open " + wal_path_ + " for sync failed");
  if (::fdatasync(wal_fd_) != 0) throw Error("fdatasync " + wal_path_ + " failed");
}

void Database::apply_migrations() {
  exec_script(
      "CREATE TABLE IF NOT EXISTS schema_migrations ("
      " number INTEGER PRIMARY KEY, name TEXT NOT NULL, applied_at TEXT NOT NULL DEFAULT (datetime('now')));");
  auto list = migrations();
  std::sort(list.begin(), list.end(), [](const Migration& a, const Migration& b) { return a.number < b.number; });
  // After sorting, duplicates sit next to each other, so two migrations numbered 300 stop the
  // opening.
  for (std::size_t i = 1; i < list.size(); ++i)
    if (list[i].number == list[i - 1].number)
      throw Error("migration number " + std::to_string(list[i].number) + " registered twice");
  for (const auto& m : list) {
    if (scalar_int("SELECT 1 FROM schema_migrations WHERE number = ?", m.number)) continue;
    // Each migration and its schema_migrations row commit together. If the script throws, the
    // Transaction destructor rolls both back and the number is tried again at the next open.
    auto tx = transaction();
    exec_script(m.sql);
    run("INSERT INTO schema_migrations(number, name) VALUES (?, ?)", m.number, m.name);
    tx.commit();
  }
}

void Database::begin_group() {
  if (in_group_) return;
  prepare("BEGIN IMMEDIATE").run();
  in_group_ = true;
}

void Database::commit_group() {
  if (!in_group_) return;
  // The flag is cleared first, so a failure below does not leave the Database believing a group is
  // open.
  in_group_ = false;
  // Autocommit mode here means SQLite already ended the transaction, so the group's writes are
  // gone.
  if (sqlite3_get_autocommit(db_)) throw Error("the write group was rolled back by SQLite");
  prepare("COMMIT").run();
}

Database::Transaction::Transaction(Database& db) : db_(db), savepoint_(db.in_group_) {
  // Whether to use a savepoint is fixed at construction, by whether a write group was open then.
  db_.prepare(savepoint_ ? "SAVEPOINT handler" : "BEGIN IMMEDIATE").run();
}

Database::Transaction::~Transaction() {
  if (done_) return;
  try {
    if (savepoint_) {
      // ROLLBACK TO undoes the handler's writes but keeps the savepoint; RELEASE then removes it,
      // leaving the surrounding group open.
      db_.prepare("ROLLBACK TO handler").run();
      db_.prepare("RELEASE handler").run();
    } else {
      db_.prepare("ROLLBACK").run();
    }
  } catch (...) {
    // A failed rollback leaves SQLite to roll back on its own (the
    // transaction is already gone); nothing more can be done here.
  }
}

void Database::Transaction::commit() {
  // Inside a group, releasing merges the writes into the group; they are committed only when
  // commit_group runs.
  db_.prepare(savepoint_ ? "RELEASE handler" : "COMMIT").run();
  done_ = true;
}

}  // namespace qv::db
