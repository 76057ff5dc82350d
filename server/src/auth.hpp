// Tokens and password hashes. Session and file tokens are 32 random bytes in
// hex; only their BLAKE2b hash (hex) is stored, so a copy of the database does not
// hand out sessions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands.hpp"
#include "db.hpp"

namespace qv::auth {

enum class Cost { Interactive, Minimum };

std::string new_token();
std::string token_hash(std::string_view token);

// argon2id in libsodium's encoded form. Slow by design: call off the I/O thread.
std::string hash_password(std::string_view password, Cost cost);
bool verify_password(const std::string& encoded, std::string_view password);

std::string issue_session(db::Database& db, std::int64_t user_id, std::int64_t now_s, std::int64_t ttl_s);
std::optional<User> session_user(db::Database& db, std::string_view token, std::int64_t now_s);
std::string issue_file_token(db::Database& db, std::int64_t user_id, std::int64_t now_s, std::int64_t ttl_s);
bool file_token_valid(db::Database& db, std::string_view token, std::int64_t now_s);

// "Bearer <token>" -> token, else "".
std::string_view bearer(std::string_view authorization);

}  // namespace qv::auth
