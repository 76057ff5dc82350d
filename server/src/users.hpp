// Accounts: lookups other domains need, and the rules the client enforces
// at registration (kept identical on the service).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "db.hpp"

namespace qv::users {

struct Account {
  std::int64_t id = 0;
  std::string username;
  std::string display_name;
  std::string avatar;
  bool is_admin = false;
};

std::optional<Account> by_name(db::Database& db, std::string_view username);
std::optional<Account> by_id(db::Database& db, std::int64_t id);

// "^[a-zA-Z0-9_]{3,32}$"
bool valid_username(std::string_view name);
// At least 8 characters with a lower-case letter, an upper-case letter, a
// digit and a character that is neither a letter nor a digit.
bool valid_password(std::string_view password);

// True when either user blocked the other.
bool blocked_either(db::Database& db, std::int64_t a, std::int64_t b);
bool are_friends(db::Database& db, std::int64_t a, std::int64_t b);

}  // namespace qv::users
