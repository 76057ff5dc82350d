// The home side's records (friends, groups, message requests, profiles) as
// the client reads them, and the refreshes CORE sends when they change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands.hpp"
#include "hub.hpp"

namespace qv::core {

// Room keys of conversations.
std::string dm_key(std::int64_t a, std::int64_t b);
std::optional<std::pair<std::int64_t, std::int64_t>> parse_dm_key(std::string_view key);
std::string group_key(std::int64_t group_id);
std::optional<std::int64_t> parse_group_key(std::string_view key);

json::array friend_records(db::Database& db, const Hub& hub, std::int64_t uid);
json::array group_records(db::Database& db, std::int64_t uid);
json::object message_request_lists(db::Database& db, std::int64_t uid);
json::object my_profile(db::Database& db, std::int64_t uid);

// Sends `sync_sidebar` with the named lists to every connection of uid.
struct Lists {
  bool friends = false, groups = false, requests = false;
};
void sync_sidebar(Context& ctx, std::int64_t uid, Lists lists, std::string_view type = "sync_sidebar");

// Friends of uid that are online get a fresh friend list (status dots and
// notes), then the domains' presence hooks run.
void presence_changed(Context& ctx, std::int64_t uid);

bool group_member(db::Database& db, std::int64_t group_id, std::int64_t uid);

// Stores a notification for the notifications tab.
void store_notification(Context& ctx, std::int64_t to, std::string_view type, std::int64_t sender,
                        std::string_view content);

// Counts UTF-8 code points.
std::size_t utf8_length(std::string_view s);

}  // namespace qv::core
