#include "users.hpp"

namespace qv::users {

namespace {
std::optional<Account> read(db::Stmt& s) {
  if (!s.step()) return std::nullopt;
  return Account{s.int64(0), s.text(1), s.text(2), s.text(3), s.int64(4) != 0};
}
}  // namespace

std::optional<Account> by_name(db::Database& db, std::string_view username) {
  auto s = db.prepare("SELECT id, username, display_name, avatar, is_admin FROM users WHERE username = ?");
  s.bind_all(username);
  return read(s);
}

std::optional<Account> by_id(db::Database& db, std::int64_t id) {
  auto s = db.prepare("SELECT id, username, display_name, avatar, is_admin FROM users WHERE id = ?");
  s.bind_all(id);
  return read(s);
}

bool valid_username(std::string_view name) {
  if (name.size() < 3 || name.size() > 32) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool valid_password(std::string_view password) {
  // The client's pattern counts characters as UTF-16 code units; counting
  // UTF-8 code points here differs only for characters outside the BMP,
  // which make a password longer on the client, never shorter.
  std::size_t chars = 0;
  bool lower = false, upper = false, digit = false, special = false;
  for (unsigned char c : password) {
    if ((c & 0xC0) != 0x80) ++chars;
    if (c == '\n' || c == '\r') return false;  // '.' matches no line break
    if (c >= 'a' && c <= 'z') lower = true;
    else if (c >= 'A' && c <= 'Z') upper = true;
    else if (c >= '0' && c <= '9') digit = true;
    else special = true;
  }
  return chars >= 8 && lower && upper && digit && special;
}

bool blocked_either(db::Database& db, std::int64_t a, std::int64_t b) {
  return db
      .scalar_int("SELECT 1 FROM blocks WHERE (blocker_id = ?1 AND blocked_id = ?2) OR (blocker_id = ?2 AND blocked_id = ?1)",
                  a, b)
      .has_value();
}

bool are_friends(db::Database& db, std::int64_t a, std::int64_t b) {
  return db.scalar_int("SELECT 1 FROM friendships WHERE user_id = ? AND friend_id = ?", a, b).has_value();
}

}  // namespace qv::users
