// Shared set-up of the service's unit tests: a fresh in-memory database with
// every module's schema, and users inserted directly.
#pragma once

#include <cstdint>
#include <string>

#include "commands.hpp"
#include "db.hpp"

namespace qv::test_support {

inline db::Database memory_db() {
  install_modules();
  return db::Database::open(":memory:");
}

inline std::int64_t add_user(db::Database& db, const std::string& name) {
  db.run("INSERT INTO users(username, email, password_hash, created_at) VALUES (?, ?, 'x', '2026-01-01 00:00:00')", name,
         name + "@example.test");
  return db.last_insert_id();
}

}  // namespace qv::test_support
