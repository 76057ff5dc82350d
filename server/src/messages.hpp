// The message store shared by every kind of room (direct conversations,
// groups, nexus channels): messages are filed under the room key
// (see commands.hpp) and read back as the client's message records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "db.hpp"

namespace qv::chat {

inline constexpr int kPageSize = 50;
inline constexpr std::size_t kMaxContent = 4000;

// Message records (id, author, display_name, avatar, content, created_at,
// reactions, reply_to_msg_id, reply_author, reply_preview), oldest first:
// the `limit` messages preceding the `offset` newest ones.
boost::json::array history(db::Database& db, std::string_view room_key, std::int64_t offset = 0,
                           int limit = kPageSize);

// One message record (no reactions), {} when the id is unknown.
boost::json::object record(db::Database& db, std::int64_t id);
// The complete reaction list of a message.
boost::json::array reactions_of(db::Database& db, std::int64_t message_id);

// Deletes every message of a room (a deleted channel, group or nexus).
void erase_room(db::Database& db, std::string_view room_key);
// Deletes the messages of every room whose key starts with prefix.
void erase_rooms_with_prefix(db::Database& db, std::string_view prefix);

}  // namespace qv::chat
