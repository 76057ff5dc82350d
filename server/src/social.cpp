// Friends, blocks, user search, message requests, groups, profiles, follows,
// close friends and stored notifications.
#include <algorithm>
#include <set>

#include "core_views.hpp"
#include "messages.hpp"
#include "users.hpp"

namespace qv::core {

namespace {

constexpr std::string_view kUserNotFound = "Utilisateur introuvable.";
constexpr std::string_view kGroupNotFound = "Groupe introuvable.";

users::Account need_user(Context& ctx, std::string_view username) {
  auto acc = users::by_name(ctx.db, username);
  // Someone who blocked the user, or was blocked by them, is as good as absent.
  if (!acc || users::blocked_either(ctx.db, ctx.user.id, acc->id)) throw Refusal(std::string(kUserNotFound));
  return *acc;
}

}  // namespace

// Counts UTF-8 code points by counting every byte that is not a continuation byte (bit pattern
// 10xxxxxx). Example: é is the two bytes 0xC3 0xA9 and counts as 1. The bytes are not checked for
// validity.
std::size_t utf8_length(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The smaller id always comes first, so dm_key(7, 3) and dm_key(3, 7) both give dm:3:7.
std::string dm_key(std::int64_t a, std::int64_t b) {
  return "dm:" + std::to_string(std::min(a, b)) + ":" + std::to_string(std::max(a, b));
}

// Returns the two ids in the order written, without checking that they are ordered; check_room
// compares the caller against both. Any text that std::stoll rejects gives nullopt through the
// catch.
std::optional<std::pair<std::int64_t, std::int64_t>> parse_dm_key(std::string_view key) {
  if (key.substr(0, 3) != "dm:") return std::nullopt;
  key.remove_prefix(3);
  auto colon = key.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  try {
    return std::pair{std::stoll(std::string(key.substr(0, colon))), std::stoll(std::string(key.substr(colon + 1)))};
  } catch (...) {
    return std::nullopt;
  }
}

std::string group_key(std::int64_t group_id) { return "group:" + std::to_string(group_id); }

// Everything after group: is parsed as the id; a rest that is not a number, or is out of range,
// gives nullopt.
std::optional<std::int64_t> parse_group_key(std::string_view key) {
  if (key.substr(0, 6) != "group:") return std::nullopt;
  try {
    return std::stoll(std::string(key.substr(6)));
  } catch (...) {
    return std::nullopt;
  }
}

// True only when a membership row exists.
bool group_member(db::Database& db, std::int64_t group_id, std::int64_t uid) {
  return db.scalar_int("SELECT 1 FROM group_members WHERE group_id = ? AND user_id = ?", group_id, uid).has_value();
}

// Builds one list from three queries in this order: accepted friends by username, then incoming
// and then outgoing friend requests by request time.
json::array friend_records(db::Database& db, const Hub& hub, std::int64_t uid) {
  json::array out;
  // Each row becomes one entry, and hub.presence supplies the live status.
  auto add = [&](db::Stmt& s, std::string_view status, std::string_view direction) {
    while (s.step()) {
      std::int64_t other = s.int64(0);
      json::object f{{"username", s.text(1)},
                     {"display_name", s.text(2)},
                     {"avatar", s.text(3)},
                     {"status", status},
                     {"direction", direction},
                     {"current_status", hub.presence(other)},
                     {"custom_note", s.text(4)}};
      // Column 5 is NULL when the pair has no dm_threads row; the last_* fields are then left out.
      if (!s.is_null(5)) {
        f["last_activity"] = s.text(5);
        f["last_message"] = s.text(6);
        // last_message_mine is false when last_author is NULL.
        f["last_message_mine"] = !s.is_null(7) && s.int64(7) == uid;
      }
      out.push_back(std::move(f));
    }
  };
  // Shared column list. The LEFT JOIN finds the pair's thread by ordering the two ids with min and
  // max, the same way notify_dm writes it. ?1 is bound once and used throughout the query.
  constexpr const char* kCols =
      "u.id, u.username, u.display_name, u.avatar, u.custom_note, t.last_at, t.last_message, t.last_author FROM users u "
      "LEFT JOIN dm_threads t ON t.user_lo = min(u.id, ?1) AND t.user_hi = max(u.id, ?1) ";
  {
    auto s = db.prepare(std::string("SELECT ") + kCols +
                        "JOIN friendships f ON f.friend_id = u.id WHERE f.user_id = ?1 ORDER BY u.username");
    s.bind_all(uid);
    add(s, "accepted", "");
  }
  {
    auto s = db.prepare(std::string("SELECT ") + kCols +
                        "JOIN friend_requests r ON r.from_id = u.id WHERE r.to_id = ?1 ORDER BY r.created_at");
    s.bind_all(uid);
    add(s, "pending", "incoming");
  }
  {
    auto s = db.prepare(std::string("SELECT ") + kCols +
                        "JOIN friend_requests r ON r.to_id = u.id WHERE r.from_id = ?1 ORDER BY r.created_at");
    s.bind_all(uid);
    add(s, "pending", "outgoing");
  }
  return out;
}

// Groups come with the most recent activity first, using the last_at that chat updates on each
// post.
json::array group_records(db::Database& db, std::int64_t uid) {
  auto s = db.prepare(
      "SELECT g.id, g.name, g.last_at, g.last_message FROM chat_groups g JOIN group_members m ON m.group_id = g.id "
      "WHERE m.user_id = ? ORDER BY g.last_at DESC");
  s.bind_all(uid);
  json::array out;
  while (s.step())
    out.push_back(json::object{{"id", s.int64(0)}, {"name", s.text(1)}, {"last_activity", s.text(2)}, {"last_message", s.text(3)}});
  return out;
}

// Two lists: requests received by uid and requests sent by uid, each newest first by id.
json::object message_request_lists(db::Database& db, std::int64_t uid) {
  auto list = [&](const char* sql) {
    auto s = db.prepare(sql);
    s.bind_all(uid);
    json::array out;
    while (s.step())
      out.push_back(json::object{{"req_id", s.int64(0)}, {"username", s.text(1)}, {"display_name", s.text(2)},
                                 {"avatar", s.text(3)}, {"content", s.text(4)}});
    return out;
  };
  return json::object{
      {"received", list("SELECT r.id, u.username, u.display_name, u.avatar, r.content FROM message_requests r "
                        "JOIN users u ON u.id = r.from_id WHERE r.to_id = ? ORDER BY r.id DESC")},
      {"sent", list("SELECT r.id, u.username, u.display_name, u.avatar, r.content FROM message_requests r "
                    "JOIN users u ON u.id = r.to_id WHERE r.from_id = ? ORDER BY r.id DESC")}};
}

// Returns an empty object when the user row is gone. The follower and following counts include
// only accepted follows.
json::object my_profile(db::Database& db, std::int64_t uid) {
  auto s = db.prepare(
      "SELECT display_name, avatar, banner, bio, custom_note, created_at, is_admin, is_private, "
      "(SELECT count(*) FROM follows WHERE followee_id = u.id AND accepted = 1), "
      "(SELECT count(*) FROM follows WHERE follower_id = u.id AND accepted = 1) FROM users u WHERE id = ?");
  s.bind_all(uid);
  if (!s.step()) return {};
  return json::object{{"type", "my_profile"},       {"display_name", s.text(0)},   {"avatar", s.text(1)},
                      {"banner", s.text(2)},         {"bio", s.text(3)},            {"custom_note", s.text(4)},
                      {"created_at", s.text(5)},     {"is_admin", s.int64(6) != 0}, {"is_private", s.int64(7) != 0},
                      {"followers_count", s.int64(8)}, {"following_count", s.int64(9)}};
}

// A user with no online connection gets nothing; the home view sends these lists in full on entry.
// Only the lists flagged in lists are computed and sent.
void sync_sidebar(Context& ctx, std::int64_t uid, Lists lists, std::string_view type) {
  if (!ctx.hub.online(uid)) return;
  json::object msg{{"type", type}};
  if (lists.friends) msg["friends"] = friend_records(ctx.db, ctx.hub, uid);
  if (lists.groups) msg["groups"] = group_records(ctx.db, uid);
  if (lists.requests) msg["message_requests"] = message_request_lists(ctx.db, uid);
  ctx.send_to_user(uid, msg);
}

void presence_changed(Context& ctx, std::int64_t uid) {
  // The ids are collected first so the statement is finished before sync_sidebar runs its own
  // queries.
  std::vector<std::int64_t> friends;
  {
    auto s = ctx.db.prepare("SELECT friend_id FROM friendships WHERE user_id = ?");
    s.bind_all(uid);
    while (s.step()) friends.push_back(s.int64(0));
  }
  // Each friend gets a fresh friend list, which carries the new presence, and then every
  // registered presence hook runs.
  for (auto f : friends) sync_sidebar(ctx, f, {.friends = true}, "sync_friends");
  for (const auto& hook : Registry::global().presence_hooks()) hook(ctx, uid);
}

void store_notification(Context& ctx, std::int64_t to, std::string_view type, std::int64_t sender,
                        std::string_view content) {
  // Stored notifications reach the user only through cmd_get_notifications; nothing is pushed from
  // here.
  ctx.db.run("INSERT INTO notifications(user_id, type, sender_id, content, created_at) VALUES (?, ?, ?, ?, ?)", to,
             type, sender, content, ctx.clock.text());
}

namespace {

// ---- friends ----

void refresh_pair(Context& ctx, std::int64_t a, std::int64_t b, Lists lists = {.friends = true}) {
  // Both users get the same refresh; an offline one is skipped inside sync_sidebar.
  sync_sidebar(ctx, a, lists, "sync_friends");
  sync_sidebar(ctx, b, lists, "sync_friends");
}

// A friendship is two directed rows, one per side, and INSERT OR IGNORE leaves rows that already
// exist as they are. Pending friend and message requests in either direction are removed, since
// they are now answered.
void make_friends(db::Database& db, std::int64_t a, std::int64_t b, const std::string& now) {
  db.run("INSERT OR IGNORE INTO friendships(user_id, friend_id, created_at) VALUES (?, ?, ?)", a, b, now);
  db.run("INSERT OR IGNORE INTO friendships(user_id, friend_id, created_at) VALUES (?, ?, ?)", b, a, now);
  db.run("DELETE FROM friend_requests WHERE (from_id = ?1 AND to_id = ?2) OR (from_id = ?2 AND to_id = ?1)", a, b);
  db.run("DELETE FROM message_requests WHERE (from_id = ?1 AND to_id = ?2) OR (from_id = ?2 AND to_id = ?1)", a, b);
}

void add_friend(Context& ctx, const json::object& m) {
  // The checks run in this order: the target exists and no block stands between the two, the
  // target is not oneself, and they are not already friends.
  auto target = need_user(ctx, field::text(m, "username", 64));
  auto intro = field::opt_text(m, "initial_message", 500).value_or("");
  if (target.id == ctx.user.id) throw Refusal("Tu ne peux pas t'ajouter toi-même.");
  if (users::are_friends(ctx.db, ctx.user.id, target.id)) throw Refusal("Vous êtes déjà amis.");
  auto now = ctx.clock.text();
  // A request from the target to the caller already exists, so this becomes an acceptance rather
  // than a second request.
  if (ctx.db.scalar_int("SELECT 1 FROM friend_requests WHERE from_id = ? AND to_id = ?", target.id, ctx.user.id)) {
    // Both asked: that is an acceptance.
    auto tx = ctx.db.transaction();
    make_friends(ctx.db, ctx.user.id, target.id, now);
    tx.commit();
    refresh_pair(ctx, ctx.user.id, target.id, {.friends = true, .requests = true});
    return;
  }
  // A repeated request from the same sender is refused rather than duplicated.
  if (ctx.db.scalar_int("SELECT 1 FROM friend_requests WHERE from_id = ? AND to_id = ?", ctx.user.id, target.id))
    throw Refusal("Demande d'ami déjà envoyée.");
  ctx.db.run("INSERT INTO friend_requests(from_id, to_id, created_at) VALUES (?, ?, ?)", ctx.user.id, target.id, now);
  auto me = users::by_id(ctx.db, ctx.user.id);
  // The live notification is sent but never stored. The intro text is used only here, with a
  // default sentence when it is empty.
  ctx.send_to_user(target.id, json::object{{"type", "notification"},
                                           {"notif_type", "friend_request"},
                                           {"sender", ctx.user.username},
                                           {"display_name", me ? me->display_name : ""},
                                           {"avatar", me ? me->avatar : ""},
                                           {"content", intro.empty() ? ctx.user.username + " veut devenir ton ami." : intro}});
  refresh_pair(ctx, ctx.user.id, target.id);
}

void accept_friend(Context& ctx, const json::object& m) {
  auto other = need_user(ctx, field::text(m, "username", 64));
  // Only a request from other to the caller can be accepted; one's own outgoing request cannot.
  if (!ctx.db.scalar_int("SELECT 1 FROM friend_requests WHERE from_id = ? AND to_id = ?", other.id, ctx.user.id))
    throw Refusal("Aucune demande d'ami de cet utilisateur.");
  auto tx = ctx.db.transaction();
  make_friends(ctx.db, ctx.user.id, other.id, ctx.clock.text());
  tx.commit();
  refresh_pair(ctx, ctx.user.id, other.id, {.friends = true, .requests = true});
}

void reject_friend(Context& ctx, const json::object& m) {
  auto other = need_user(ctx, field::text(m, "username", 64));
  // The row count of the delete doubles as the existence check.
  if (ctx.db.run("DELETE FROM friend_requests WHERE from_id = ? AND to_id = ?", other.id, ctx.user.id) == 0)
    throw Refusal("Aucune demande d'ami de cet utilisateur.");
  refresh_pair(ctx, ctx.user.id, other.id);
}

void remove_friend(Context& ctx, const json::object& m) {
  auto other = need_user(ctx, field::text(m, "username", 64));
  auto tx = ctx.db.transaction();
  // n counts friendship rows (two for one friendship) plus the caller's own pending request;
  // close_friends rows are not counted.
  int n = ctx.db.run("DELETE FROM friendships WHERE (user_id = ?1 AND friend_id = ?2) OR (user_id = ?2 AND friend_id = ?1)",
                     ctx.user.id, other.id);
  // Withdrawing one's own pending request goes through the same command.
  n += ctx.db.run("DELETE FROM friend_requests WHERE from_id = ? AND to_id = ?", ctx.user.id, other.id);
  ctx.db.run("DELETE FROM close_friends WHERE (user_id = ?1 AND friend_id = ?2) OR (user_id = ?2 AND friend_id = ?1)",
             ctx.user.id, other.id);
  // The refusal is thrown before commit when neither a friendship nor an outgoing request existed.
  if (n == 0) throw Refusal("Cet utilisateur n'est pas ton ami.");
  tx.commit();
  refresh_pair(ctx, ctx.user.id, other.id);
}

// Records a one-way block and removes every tie between the two in both directions: friendship,
// friend and message requests, close friends and follows. Messages and dm_threads are left in
// place.
void block_between(Context& ctx, std::int64_t other) {
  auto& db = ctx.db;
  auto me = ctx.user.id;
  db.run("INSERT OR IGNORE INTO blocks(blocker_id, blocked_id) VALUES (?, ?)", me, other);
  db.run("DELETE FROM friendships WHERE (user_id = ?1 AND friend_id = ?2) OR (user_id = ?2 AND friend_id = ?1)", me, other);
  db.run("DELETE FROM friend_requests WHERE (from_id = ?1 AND to_id = ?2) OR (from_id = ?2 AND to_id = ?1)", me, other);
  db.run("DELETE FROM message_requests WHERE (from_id = ?1 AND to_id = ?2) OR (from_id = ?2 AND to_id = ?1)", me, other);
  db.run("DELETE FROM close_friends WHERE (user_id = ?1 AND friend_id = ?2) OR (user_id = ?2 AND friend_id = ?1)", me, other);
  db.run("DELETE FROM follows WHERE (follower_id = ?1 AND followee_id = ?2) OR (follower_id = ?2 AND followee_id = ?1)", me, other);
}

void block_user(Context& ctx, const json::object& m) {
  // by_name is used rather than need_user, so a user who has already blocked the caller can still
  // be blocked back; need_user would report them as absent.
  auto other = users::by_name(ctx.db, field::text(m, "username", 64));
  if (!other) throw Refusal(std::string(kUserNotFound));
  if (other->id == ctx.user.id) throw Refusal("Tu ne peux pas te bloquer toi-même.");
  auto tx = ctx.db.transaction();
  block_between(ctx, other->id);
  tx.commit();
  refresh_pair(ctx, ctx.user.id, other->id, {.friends = true, .requests = true});
}

// Escapes the LIKE wildcards and the escape character, then wraps the text in % for a substring
// match: a_b becomes %a\_b%.
std::string like_pattern(std::string_view q) {
  std::string out = "%";
  for (char c : q) {
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('%');
  return out;
}

void search_users(Context& ctx, const json::object& m) {
  auto query = field::text(m, "query", 64);
  // Results come in pages of 10; offset ranges from 0 to 100000 and is echoed back in the reply.
  auto offset = field::opt_integer(m, "offset", 0, 100000).value_or(0);
  // Users who blocked the caller, or were blocked by the caller, are left out. Nothing excludes
  // the caller, who can match their own query.
  auto s = ctx.db.prepare(
      "SELECT username, display_name, avatar FROM users u WHERE (username LIKE ?1 ESCAPE '\\' OR display_name LIKE ?1 "
      "ESCAPE '\\') AND NOT EXISTS (SELECT 1 FROM blocks b WHERE (b.blocker_id = u.id AND b.blocked_id = ?2) OR "
      "(b.blocker_id = ?2 AND b.blocked_id = u.id)) ORDER BY username COLLATE NOCASE LIMIT 10 OFFSET ?3");
  s.bind_all(like_pattern(query), ctx.user.id, offset);
  json::array users;
  while (s.step())
    users.push_back(json::object{{"username", s.text(0)}, {"display_name", s.text(1)}, {"avatar", s.text(2)}});
  ctx.reply(json::object{{"type", "search_users_result"}, {"users", std::move(users)}, {"offset", offset}});
}

// ---- message requests ----

struct RequestRow {
  std::int64_t id, from, to;
};

// Only requests addressed to the caller are found, so neither the sender nor a third party can act
// on a request.
RequestRow need_request(Context& ctx, const json::object& m) {
  auto id = field::integer(m, "req_id", 1);
  auto s = ctx.db.prepare("SELECT id, from_id, to_id FROM message_requests WHERE id = ? AND to_id = ?");
  s.bind_all(id, ctx.user.id);
  if (!s.step()) throw Refusal("Demande de message introuvable.");
  return {s.int64(0), s.int64(1), s.int64(2)};
}

void accept_message_request(Context& ctx, const json::object& m) {
  auto r = need_request(ctx, m);
  // Only friends appear in the conversation list, so accepting a first
  // message makes the two users friends.
  auto tx = ctx.db.transaction();
  // make_friends also deletes the request row, so no separate delete is needed.
  make_friends(ctx.db, r.from, r.to, ctx.clock.text());
  tx.commit();
  refresh_pair(ctx, r.from, r.to, {.friends = true, .requests = true});
}

void reject_message_request(Context& ctx, const json::object& m) {
  auto r = need_request(ctx, m);
  auto tx = ctx.db.transaction();
  ctx.db.run("DELETE FROM message_requests WHERE id = ?", r.id);
  // The messages were never accepted: they go with the request.
  chat::erase_room(ctx.db, dm_key(r.from, r.to));
  ctx.db.run("DELETE FROM dm_threads WHERE user_lo = ? AND user_hi = ?", std::min(r.from, r.to), std::max(r.from, r.to));
  tx.commit();
  refresh_pair(ctx, r.from, r.to, {.requests = true});
}

void block_message_request(Context& ctx, const json::object& m) {
  auto r = need_request(ctx, m);
  auto tx = ctx.db.transaction();
  // block_between already removes the message request; the DM's messages are erased here, in the
  // same transaction as the block.
  block_between(ctx, r.from);
  chat::erase_room(ctx.db, dm_key(r.from, r.to));
  tx.commit();
  refresh_pair(ctx, r.from, r.to, {.friends = true, .requests = true});
}

// ---- groups ----

void create_group(Context& ctx, const json::object& m) {
  auto name = field::text(m, "name", 100);
  auto it = m.find("friends");
  // friends must be a non-empty array of usernames, each one a friend of the caller; a single
  // non-friend refuses the whole group.
  if (it == m.end() || !it->value().is_array() || it->value().as_array().empty())
    throw Refusal("Sélectionne au moins un ami.");
  const auto& arr = it->value().as_array();
  // The size limit applies to the raw array, before duplicates are merged.
  if (arr.size() > 50) throw Refusal("Un groupe compte au plus 50 membres.");
  // The set merges duplicate names into one member id.
  std::set<std::int64_t> members;
  for (const auto& v : arr) {
    if (!v.is_string()) throw Refusal("Champ « friends » invalide.");
    auto acc = users::by_name(ctx.db, v.get_string());
    if (!acc || !users::are_friends(ctx.db, ctx.user.id, acc->id))
      throw Refusal(std::string(v.get_string()) + " n'est pas ton ami.");
    members.insert(acc->id);
  }
  // The caller is removed before the emptiness check, so the group needs at least one other
  // member.
  members.erase(ctx.user.id);
  if (members.empty()) throw Refusal("Sélectionne au moins un ami.");
  auto now = ctx.clock.text();
  auto tx = ctx.db.transaction();
  // The creator becomes the owner, and last_at starts at creation time so the group sorts among
  // recent conversations.
  ctx.db.run("INSERT INTO chat_groups(name, owner_id, created_at, last_at) VALUES (?, ?, ?, ?)", name, ctx.user.id, now, now);
  auto gid = ctx.db.last_insert_id();
  members.insert(ctx.user.id);
  for (auto uid : members)
    ctx.db.run("INSERT INTO group_members(group_id, user_id, joined_at) VALUES (?, ?, ?)", gid, uid, now);
  tx.commit();
  // The sidebar refresh runs after commit, for every member including the creator.
  for (auto uid : members) sync_sidebar(ctx, uid, {.groups = true});
  ctx.reply(json::object{{"type", "group_created"}, {"group_id", gid}});
}

void add_to_group(Context& ctx, const json::object& m) {
  auto gid = field::integer(m, "group_id", 1);
  // Any member, not only the owner, may add people, but only their own friends.
  if (!group_member(ctx.db, gid, ctx.user.id)) throw Refusal(std::string(kGroupNotFound));
  auto target = need_user(ctx, field::text(m, "target", 64));
  if (!users::are_friends(ctx.db, ctx.user.id, target.id)) throw Refusal(target.username + " n'est pas ton ami.");
  if (group_member(ctx.db, gid, target.id)) throw Refusal(target.username + " est déjà dans ce groupe.");
  ctx.db.run("INSERT INTO group_members(group_id, user_id, joined_at) VALUES (?, ?, ?)", gid, target.id, ctx.clock.text());
  sync_sidebar(ctx, target.id, {.groups = true});
  sync_sidebar(ctx, ctx.user.id, {.groups = true});
}

void leave_group(Context& ctx, const json::object& m) {
  auto gid = field::integer(m, "group_id", 1);
  if (!group_member(ctx.db, gid, ctx.user.id)) throw Refusal(std::string(kGroupNotFound));
  std::vector<std::int64_t> members;
  {
    // Members are read before the transaction so that, when the owner leaves, everyone can still
    // be refreshed after the group rows are gone.
    auto s = ctx.db.prepare("SELECT user_id FROM group_members WHERE group_id = ?");
    s.bind_all(gid);
    while (s.step()) members.push_back(s.int64(0));
  }
  auto owner = ctx.db.scalar_int("SELECT owner_id FROM chat_groups WHERE id = ?", gid);
  auto tx = ctx.db.transaction();
  // The owner leaving deletes the whole group: its messages by room key, then the group row, whose
  // members cascade with it. Anyone else removes only their own membership, and only their own
  // sidebar is refreshed.
  if (owner && *owner == ctx.user.id) {
    chat::erase_room(ctx.db, group_key(gid));
    ctx.db.run("DELETE FROM chat_groups WHERE id = ?", gid);
  } else {
    ctx.db.run("DELETE FROM group_members WHERE group_id = ? AND user_id = ?", gid, ctx.user.id);
    members = {ctx.user.id};
  }
  tx.commit();
  for (auto uid : members) sync_sidebar(ctx, uid, {.groups = true});
}

// ---- profiles ----

void get_profile(Context& ctx, const json::object& m) {
  auto target = need_user(ctx, field::text(m, "username", 64));
  // ?1 is the profile's user and ?2 the caller. Column 10 is the caller's follow of the target
  // (NULL if there is none), 11 is whether the target follows the caller with approval, and 12 is
  // whether the caller lists the target as a close friend.
  auto s = ctx.db.prepare(
      "SELECT username, display_name, avatar, banner, bio, custom_note, created_at, "
      "(SELECT count(*) FROM follows WHERE followee_id = u.id AND accepted = 1), "
      "(SELECT count(*) FROM follows WHERE follower_id = u.id AND accepted = 1), "
      "(SELECT count(*) FROM friendships WHERE user_id = u.id), "
      "(SELECT accepted FROM follows WHERE follower_id = ?2 AND followee_id = u.id), "
      "EXISTS (SELECT 1 FROM follows WHERE follower_id = u.id AND followee_id = ?2 AND accepted = 1), "
      "EXISTS (SELECT 1 FROM close_friends WHERE user_id = ?2 AND friend_id = u.id) FROM users u WHERE id = ?1");
  s.bind_all(target.id, ctx.user.id);
  if (!s.step()) throw Refusal(std::string(kUserNotFound));
  json::object p{{"type", "user_profile"},       {"username", s.text(0)},         {"display_name", s.text(1)},
                 {"avatar", s.text(2)},          {"banner", s.text(3)},           {"bio", s.text(4)},
                 {"custom_note", s.text(5)},     {"created_at", s.text(6)},       {"followers_count", s.int64(7)},
                 {"following_count", s.int64(8)}, {"friends_count", s.int64(9)},  {"is_mutual", s.int64(11) != 0},
                 {"is_close_friend", s.int64(12) != 0}};
  // follow_status is left out when the caller does not follow the target.
  if (!s.is_null(10)) p["follow_status"] = s.int64(10) ? "accepted" : "pending";
  ctx.reply(p);
}

bool valid_media_address(std::string_view a) {
  if (a.empty()) return true;
  for (std::string_view prefix : {"/api/files/", "https://", "http://"})
    if (a.substr(0, prefix.size()) == prefix) return a.find_first_of("\"'<>\\ \n\r\t") == std::string_view::npos;
  return false;
}

void update_profile(Context& ctx, const json::object& m) {
  auto display_name = field::text(m, "display_name", 200, true);
  // The optional text fields default to empty when absent, so leaving one out clears it in the
  // UPDATE below.
  auto avatar = field::opt_text(m, "avatar", 1000).value_or("");
  auto banner = field::opt_text(m, "banner", 1000).value_or("");
  auto bio = field::opt_text(m, "bio", 2000).value_or("");
  auto note = field::opt_text(m, "custom_note", 1000).value_or("");
  bool is_private = field::boolean(m, "is_private", false);
  auto account_type = field::opt_text(m, "account_type", 20);
  // These limits count characters through utf8_length, on top of the byte limits passed to
  // field::text.
  if (utf8_length(display_name) > 32) throw Refusal("Ton surnom ne peut pas dépasser 32 caractères !");
  if (utf8_length(bio) > 300) throw Refusal("Ta bio ne peut pas dépasser 300 caractères !");
  // The quick menu sets the activity without a length check; 128 keeps it a line.
  if (utf8_length(note) > 128) throw Refusal("Ton activité est trop longue.");
  if (!valid_media_address(avatar) || !valid_media_address(banner)) throw Refusal("Adresse d'image invalide.");
  if (account_type && !account_type->empty() && *account_type != "personal" && *account_type != "enterprise" &&
      *account_type != "school")
    throw Refusal("Type de compte invalide.");
  // An empty account_type becomes unset, and the coalesce in the UPDATE then keeps the stored
  // value.
  if (account_type && account_type->empty()) account_type.reset();
  ctx.db.run(
      "UPDATE users SET display_name = ?, avatar = ?, banner = ?, bio = ?, custom_note = ?, is_private = ?, "
      "account_type = coalesce(?, account_type) WHERE id = ?",
      display_name, avatar, banner, bio, note, is_private, account_type, ctx.user.id);
  // The caller gets the new profile; presence_changed then refreshes the friends' lists so they
  // see the new name, avatar and note.
  ctx.reply(my_profile(ctx.db, ctx.user.id));
  presence_changed(ctx, ctx.user.id);
}

void toggle_follow(Context& ctx, const json::object& m) {
  auto target = need_user(ctx, field::text(m, "username", 64));
  if (target.id == ctx.user.id) throw Refusal("Tu ne peux pas t'abonner à toi-même.");
  auto now = ctx.clock.text();
  // The delete doubles as the toggle: removing an existing follow ends the command with no
  // notification.
  if (ctx.db.run("DELETE FROM follows WHERE follower_id = ? AND followee_id = ?", ctx.user.id, target.id) == 0) {
    bool is_private = ctx.db.scalar_int("SELECT is_private FROM users WHERE id = ?", target.id).value_or(0) != 0;
    auto tx = ctx.db.transaction();
    // accepted is 0 for a private target, which leaves the follow pending until it is approved.
    ctx.db.run("INSERT INTO follows(follower_id, followee_id, accepted, created_at) VALUES (?, ?, ?, ?)", ctx.user.id,
               target.id, !is_private, now);
    // A private account that follows back someone waiting on it approves them.
    ctx.db.run("UPDATE follows SET accepted = 1 WHERE follower_id = ? AND followee_id = ?", target.id, ctx.user.id);
    // they_follow counts the reverse follow whether or not it is approved.
    bool they_follow =
        ctx.db.scalar_int("SELECT 1 FROM follows WHERE follower_id = ? AND followee_id = ?", target.id, ctx.user.id)
            .has_value();
    // A private target gets a follow request notice; otherwise the target gets a mutual follow
    // notice or a plain follow notice.
    if (is_private)
      store_notification(ctx, target.id, "follow_request", ctx.user.id, ctx.user.username + " souhaite s'abonner à toi.");
    else if (they_follow)
      store_notification(ctx, target.id, "mutual_follow", ctx.user.id,
                         ctx.user.username + " s'est abonné à toi en retour. Ajoute-le en ami !");
    else
      store_notification(ctx, target.id, "follow", ctx.user.id, ctx.user.username + " s'est abonné à toi.");
    tx.commit();
  }
  // The reply is the refreshed profile, built by calling get_profile with a request made up on the
  // spot.
  get_profile(ctx, json::object{{"username", target.username}});
}

void toggle_close_friend(Context& ctx, const json::object& m) {
  auto target = need_user(ctx, field::text(m, "username", 64));
  // Close friends is one-directional and limited to friends; the delete count decides between
  // removing and adding.
  if (!users::are_friends(ctx.db, ctx.user.id, target.id)) throw Refusal("Seuls tes amis peuvent être des proches.");
  if (ctx.db.run("DELETE FROM close_friends WHERE user_id = ? AND friend_id = ?", ctx.user.id, target.id) == 0)
    ctx.db.run("INSERT INTO close_friends(user_id, friend_id) VALUES (?, ?)", ctx.user.id, target.id);
  ctx.reply(json::object{{"type", "close_friend_toggled"}, {"username", target.username}});
}

void get_profile_posts(Context& ctx, const json::object& m) {
  // need_user still runs, so unknown or blocked users get the usual refusal.
  need_user(ctx, field::text(m, "username", 64));
  // The service stores no posts yet: every profile's post list is empty.
  ctx.reply(json::object{{"type", "profile_posts"}, {"posts", json::array{}}});
}

// ---- stored notifications ----

void send_notifications(Context& ctx) {
  // The 100 newest notifications, with sender details joined from users.
  auto s = ctx.db.prepare(
      "SELECT n.id, n.type, u.username, u.display_name, u.avatar, n.content, n.read, n.created_at FROM notifications n "
      "JOIN users u ON u.id = n.sender_id WHERE n.user_id = ? ORDER BY n.id DESC LIMIT 100");
  s.bind_all(ctx.user.id);
  json::array list;
  while (s.step())
    list.push_back(json::object{{"id", s.int64(0)},          {"type", s.text(1)},   {"sender", s.text(2)},
                                {"display_name", s.text(3)}, {"avatar", s.text(4)}, {"content", s.text(5)},
                                {"read", s.int64(6) != 0},   {"created_at", s.text(7)}});
  ctx.reply(json::object{{"type", "notifications_list"}, {"notifications", std::move(list)}});
}

void mark_notification_read(Context& ctx, const json::object& m) {
  auto id = field::integer(m, "id", 1);
  // A zero update count alone is not taken as absence; the SELECT confirms that the row is missing
  // or belongs to another user before refusing.
  if (ctx.db.run("UPDATE notifications SET read = 1 WHERE id = ? AND user_id = ?", id, ctx.user.id) == 0 &&
      !ctx.db.scalar_int("SELECT 1 FROM notifications WHERE id = ? AND user_id = ?", id, ctx.user.id))
    throw Refusal("Notification introuvable.");
}

void clear_notifications(Context& ctx, const json::object&) {
  ctx.db.run("DELETE FROM notifications WHERE user_id = ?", ctx.user.id);
  // Replies with the list, which is now empty.
  send_notifications(ctx);
}

}  // namespace
}  // namespace qv::core

// Registers the social commands; cmd_get_notifications wraps send_notifications because that
// function takes no message.
QV_MODULE(social) {
  using namespace qv::core;
  r.command("cmd_add_friend", add_friend);
  r.command("cmd_accept_friend", accept_friend);
  r.command("cmd_reject_friend", reject_friend);
  r.command("cmd_remove_friend", remove_friend);
  r.command("cmd_block_user", block_user);
  r.command("cmd_search_users", search_users);
  r.command("cmd_accept_message_request", accept_message_request);
  r.command("cmd_reject_message_request", reject_message_request);
  r.command("cmd_block_message_request", block_message_request);
  r.command("cmd_create_group", create_group);
  r.command("cmd_add_to_group", add_to_group);
  r.command("cmd_leave_group", leave_group);
  r.command("cmd_get_profile", get_profile);
  r.command("cmd_update_profile", update_profile);
  r.command("cmd_toggle_follow", toggle_follow);
  r.command("cmd_toggle_close_friend", toggle_close_friend);
  r.command("cmd_get_profile_posts", get_profile_posts);
  r.command("cmd_get_notifications", [](qv::Context& ctx, const qv::json::object&) { send_notifications(ctx); });
  r.command("cmd_mark_notification_read", mark_notification_read);
  r.command("cmd_clear_notifications", clear_notifications);
}
