// The nexus side of the real-time service: the records the client reads
// (nexus bar entries, the settings record, init_nexus, presence users) and
// the commands registered by the nexus module (nexus_module.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/json.hpp>

#include "commands.hpp"
#include "hub.hpp"
#include "nexus_store.hpp"

namespace qv::nexus {

// The nexus bar entries of a user, in join order: {name, icon_url, category,
// id, owner_username}. init_home carries them as its `nexuses` field.
boost::json::array nexus_list_for_user(db::Database& db, std::int64_t user_id);

// The settings record of `n` as `user_id` may see it (channels they cannot
// see are left out; invitations only for those who manage them).
boost::json::object settings_record(db::Database& db, const Hub& hub, const Nexus& n, const Access& a,
                                    std::int64_t now_s);

// Members with their presence, for the `presence` message.
boost::json::array presence_users(db::Database& db, const Hub& hub, const Nexus& n);

// The text channel a connection lands on: the named one when the user may
// read it, otherwise the first readable text channel in sidebar order.
std::optional<Channel> pick_channel(db::Database& db, const Nexus& n, const Access& a, std::string_view wanted);

boost::json::object init_nexus(db::Database& db, const Hub& hub, const Nexus& n, const Access& a,
                               std::int64_t user_id, const std::optional<Channel>& ch, std::int64_t now_s);

// Refusal text when `user_id` may not do `action` in the room `key`, nullopt
// when allowed. The rules: membership and view rights for everything, then
// send_messages (and manage_channels in read-only channels) to post,
// add_reactions to react, delete_own_messages / delete_any_messages.
std::optional<std::string> check_room_action(db::Database& db, std::int64_t user_id, std::string_view key,
                                             RoomAction action);

}  // namespace qv::nexus
