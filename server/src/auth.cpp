/*
 * Generates random hex tokens, hashes passwords with argon2id, and keeps session and file-token
 * rows. Only token_hash of a token is written, so session_user and file_token_valid rehash
 * whatever token comes back and match it against unexpired rows. bearer pulls that token out of an
 * Authorization header.
 */
#include "auth.hpp"

#include <sodium.h>

#include <stdexcept>

namespace qv::auth {

std::string new_token() {
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  // sodium_bin2hex writes a terminating NUL, hence the extra byte; the returned string takes only
  // the 64 hex characters.
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  return std::string(hex, sizeof raw * 2);
}

std::string token_hash(std::string_view token) {
  unsigned char out[32];
  // Unkeyed BLAKE2b with a 32-byte digest, so the same token always maps to the same 64-character
  // hex key for lookups.
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr, 0);
  char hex[sizeof out * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, out, sizeof out);
  return std::string(hex, sizeof out * 2);
}

std::string hash_password(std::string_view password, Cost cost) {
  char out[crypto_pwhash_STRBYTES];
  // Interactive selects libsodium's interactive ops and memory limits; Minimum selects its lowest
  // ones.
  unsigned long long ops = cost == Cost::Interactive ? crypto_pwhash_OPSLIMIT_INTERACTIVE : crypto_pwhash_OPSLIMIT_MIN;
  std::size_t mem = cost == Cost::Interactive ? crypto_pwhash_MEMLIMIT_INTERACTIVE : crypto_pwhash_MEMLIMIT_MIN;
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), ops, mem, crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("password hashing ran out of memory");
  return out;
}

bool verify_password(const std::string& encoded, std::string_view password) {
  return crypto_pwhash_str_verify(encoded.c_str(), password.data(), password.size()) == 0;
}

std::string issue_session(db::Database& db, std::int64_t user_id, std::int64_t now_s, std::int64_t ttl_s) {
  std::string token = new_token();
  // Only this user's expired sessions are purged, so their live sessions on other devices remain.
  db.run("DELETE FROM sessions WHERE user_id = ? AND expires_at <= ?", user_id, now_s);
  db.run("INSERT INTO sessions(token_hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)",
         token_hash(token), user_id, now_s, now_s + ttl_s);
  return token;
}

std::optional<User> session_user(db::Database& db, std::string_view token, std::int64_t now_s) {
  // Tokens from new_token are always 64 hex characters; any other length is turned away without a
  // query.
  if (token.size() != 64) return std::nullopt;
  auto s = db.prepare(
      "SELECT u.id, u.username, u.is_admin FROM sessions s JOIN users u ON u.id = s.user_id "
      "WHERE s.token_hash = ? AND s.expires_at > ?");
  s.bind_all(token_hash(token), now_s);
  if (!s.step()) return std::nullopt;
  return User{s.int64(0), s.text(1), s.int64(2) != 0};
}

std::string issue_file_token(db::Database& db, std::int64_t user_id, std::int64_t now_s, std::int64_t ttl_s) {
  std::string token = new_token();
  // Purges expired file tokens of every user, not only of this one.
  db.run("DELETE FROM file_tokens WHERE expires_at <= ?", now_s);
  db.run("INSERT INTO file_tokens(token_hash, user_id, expires_at) VALUES (?, ?, ?)", token_hash(token),
         user_id, now_s + ttl_s);
  return token;
}

bool file_token_valid(db::Database& db, std::string_view token, std::int64_t now_s) {
  if (token.size() != 64) return false;
  return db.scalar_int("SELECT 1 FROM file_tokens WHERE token_hash = ? AND expires_at > ?", token_hash(token),
                       now_s)
      .has_value();
}

std::string_view bearer(std::string_view authorization) {
  constexpr std::string_view kPrefix = "Bearer ";
  // The prefix match is case-sensitive. An input shorter than seven characters yields a shorter
  // substring, which fails the comparison and returns an empty view.
  if (authorization.substr(0, kPrefix.size()) != kPrefix) return {};
  return authorization.substr(kPrefix.size());
}

}  // namespace qv::auth
