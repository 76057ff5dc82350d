// switch_room for the home side, and the commands on messages of every room:
// chat, load_more_history, cmd_edit_message, cmd_delete_message,
// cmd_react_message. Nexus rooms are decided by their RoomKind (commands.hpp).
#include <algorithm>

#include "core_views.hpp"
#include "messages.hpp"
#include "users.hpp"

namespace qv::core {
namespace {

// Refusal text for a connection with no current room, and for a key that no parser or registry
// room kind recognises.
constexpr std::string_view kNoRoom = "Aucune conversation ouverte.";
// Shared by chat's reply check and need_message, so a missing message and one of the wrong kind
// get the same answer.
constexpr std::string_view kMessageNotFound = "Message introuvable.";

// ---- switch_room ----

void enter_home(Context& ctx) {
  // The home room has the fixed key "home"; load_more_history recognises that key and answers with
  // an empty batch.
  ctx.set_room({"home", "Accueil", ""});
  // nexuses is always sent empty here; modules can still fill it through init_home_fields, which
  // run afterwards.
  json::object msg{{"type", "init_home"},
                   {"nexuses", json::array{}},
                   {"friends", friend_records(ctx.db, ctx.hub, ctx.user.id)},
                   {"groups", group_records(ctx.db, ctx.user.id)},
                   {"message_requests", message_request_lists(ctx.db, ctx.user.id)}};
  // Registry fields are assigned after the built-in ones, so a field with the same name replaces
  // the built-in value.
  for (const auto& [name, fn] : Registry::global().init_home_fields()) msg[name] = fn(ctx);
  ctx.reply(msg);
}

void enter_mp(Context& ctx, const SwitchRoom& sr) {
  // sr.channel holds the other user's username. A block in either direction gives the same refusal
  // as an unknown name, so the caller cannot tell the two cases apart.
  auto other = users::by_name(ctx.db, sr.channel);
  if (!other || users::blocked_either(ctx.db, ctx.user.id, other->id)) throw Refusal("Utilisateur introuvable.");
  // dm_key orders the two ids, so both users land in the same room: users 7 and 3 both get dm:3:7.
  auto key = dm_key(ctx.user.id, other->id);
  // The room is set only after every refusal, so a failed switch leaves the previous room in
  // place.
  ctx.set_room({key, "MP", other->username});
  // display_target falls back to the username when no display name is set.
  ctx.reply(json::object{{"type", "init_mp"},
                         {"target", other->username},
                         {"display_target", other->display_name.empty() ? other->username : other->display_name},
                         {"messages", chat::history(ctx.db, key)},
                         {"voice_users", json::array{}}});
}

void enter_group(Context& ctx, const SwitchRoom& sr) {
  // The channel text is wrapped in a one-field object so that the integer validation used for
  // message fields, with a minimum of 1, applies here too.
  auto gid = field::integer(json::object{{"channel", sr.channel}}, "channel", 1);
  // Membership is checked before the group row is read, and both failures give the same refusal,
  // so non-members learn nothing about which groups exist.
  if (!group_member(ctx.db, gid, ctx.user.id)) throw Refusal("Groupe introuvable.");
  auto s = ctx.db.prepare("SELECT name, owner_id FROM chat_groups WHERE id = ?");
  s.bind_all(gid);
  if (!s.step()) throw Refusal("Groupe introuvable.");
  std::string name = s.text(0);
  // owner_id becomes NULL when the owner's account is deleted (ON DELETE SET NULL); that is sent
  // as 0, which matches no user.
  std::int64_t owner = s.is_null(1) ? 0 : s.int64(1);
  json::array members;
  {
    // Members are listed by join time, with the username breaking ties.
    auto ms = ctx.db.prepare(
        "SELECT u.username, u.display_name, u.avatar FROM group_members m JOIN users u ON u.id = m.user_id "
        "WHERE m.group_id = ? ORDER BY m.joined_at, u.username");
    ms.bind_all(gid);
    while (ms.step())
      members.push_back(json::object{{"username", ms.text(0)}, {"display_name", ms.text(1)}, {"avatar", ms.text(2)}});
  }
  auto key = group_key(gid);
  ctx.set_room({key, "GROUP", std::to_string(gid)});
  ctx.reply(json::object{{"type", "init_group"},
                         {"target", gid},
                         {"display_target", name},
                         {"members", std::move(members)},
                         {"owner_id", owner},
                         {"my_id", ctx.user.id},
                         {"messages", chat::history(ctx.db, key)}});
}

void switch_room(Context& ctx, const json::object& m) {
  SwitchRoom sr;
  sr.nexus = field::text(m, "nexus", 100);
  // channel is optional and may be null; in either case it keeps its default value.
  if (auto it = m.find("channel"); it != m.end() && !it->value().is_null()) sr.channel = field::text(m, "channel", 100, true);
  sr.force = field::boolean(m, "force", false);
  // The three fixed names are handled here; force is read but only reaches the registry room kind
  // below.
  if (sr.nexus == "Accueil") return enter_home(ctx);
  if (sr.nexus == "MP") return enter_mp(ctx, sr);
  if (sr.nexus == "GROUP") return enter_group(ctx, sr);
  if (sr.nexus == "Admin" || sr.nexus == "Settings" || sr.nexus == "Roadmap") {
    // Views without live traffic: leave the previous room so that its
    // messages stop arriving, and send no state.
    ctx.set_room({"view:" + sr.nexus, sr.nexus, sr.channel});
    return;
  }
  // Any other nexus name goes to the registered room kind, which receives the whole SwitchRoom;
  // without one the switch is refused.
  const RoomKind* kind = Registry::global().named_room_kind();
  if (!kind) throw Refusal("Nexus introuvable.");
  kind->enter(ctx, sr);
}

// ---- access ----

enum class Kind { Dm, Group, Other };

// Result of check_room: which kind of room the key names, plus the id or room kind that later
// steps of chat need.
struct Access {
  Kind kind = Kind::Other;
  std::int64_t other = 0;     // Dm: the other user
  std::int64_t group = 0;     // Group: the group id
  // Set only for Kind::Other, so content checks and after_post hooks apply only to registry rooms.
  const RoomKind* room_kind = nullptr;
};

// Decides whether the user may do `action` in the room `key`; throws Refusal.
Access check_room(Context& ctx, std::string_view key, RoomAction action) {
  // DM keys: only the two participants pass. The caller is compared with both ids in the key, so
  // it does not matter which side the caller is on.
  if (auto dm = parse_dm_key(key)) {
    if (dm->first != ctx.user.id && dm->second != ctx.user.id) throw Refusal(std::string(msg_fr::kForbidden));
    std::int64_t other = dm->first == ctx.user.id ? dm->second : dm->first;
    // Reading and deleting one's own messages stay allowed after a block. Every other action, such
    // as posting, editing or reacting, is refused while either side blocks the other.
    if (action != RoomAction::Read && action != RoomAction::DeleteOwn && users::blocked_either(ctx.db, ctx.user.id, other))
      throw Refusal("Impossible d'écrire à cet utilisateur.");
    // Nobody may delete the other person's messages in a DM, whatever the block state.
    if (action == RoomAction::DeleteAny) throw Refusal(std::string(msg_fr::kForbidden));
    return {Kind::Dm, other, 0, nullptr};
  }
  if (auto gid = parse_group_key(key)) {
    if (!group_member(ctx.db, *gid, ctx.user.id)) throw Refusal("Groupe introuvable.");
    // In a group, only the owner may delete other members' messages. A missing owner value falls
    // back to 0, which matches no user.
    if (action == RoomAction::DeleteAny &&
        ctx.db.scalar_int("SELECT owner_id FROM chat_groups WHERE id = ?", *gid).value_or(0) != ctx.user.id)
      throw Refusal(std::string(msg_fr::kForbidden));
    return {Kind::Group, 0, *gid, nullptr};
  }
  // Keys of any other kind go to the registry. A kind without a check hook is read-only: every
  // action other than Read is refused.
  if (const RoomKind* kind = Registry::global().kind_for_key(key)) {
    if (!kind->check) {
      if (action != RoomAction::Read) throw Refusal(std::string(msg_fr::kForbidden));
    } else if (auto refusal = kind->check(ctx, key, action)) {
      throw Refusal(*refusal);
    }
    return {Kind::Other, 0, 0, kind};
  }
  throw Refusal(std::string(kNoRoom));
}

// What the room kind says of a text about to be stored (posted or edited).
void check_content(Context& ctx, const Access& access, std::string_view key, std::string_view content) {
  // DMs and groups have no room_kind, so only registry rooms can reject content.
  if (!access.room_kind || !access.room_kind->check_content) return;
  if (auto refusal = access.room_kind->check_content(ctx, key, content)) throw Refusal(*refusal);
}

// Maps a room key to the msg_type vocabulary the client sends; any key that is neither a DM nor a
// group key counts as nexus.
std::string_view msg_type_of(std::string_view key) {
  if (parse_dm_key(key)) return "mp";
  if (parse_group_key(key)) return "group";
  return "nexus";
}

// ---- chat ----

void notify_dm(Context& ctx, std::int64_t other, const std::string& content, const std::string& now) {
  // dm_threads is keyed by (lo, hi), so the pair is ordered to reach the same row whichever side
  // posts.
  auto lo = std::min(ctx.user.id, other), hi = std::max(ctx.user.id, other);
  // The upsert creates the thread on the first message and afterwards only moves its last
  // activity, text and author.
  ctx.db.run(
      "INSERT INTO dm_threads(user_lo, user_hi, last_at, last_message, last_author) VALUES (?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT(user_lo, user_hi) DO UPDATE SET last_at = ?3, last_message = ?4, last_author = ?5",
      lo, hi, now, content, ctx.user.id);
}

void chat(Context& ctx, const json::object& m) {
  const RoomRef room = ctx.room();
  // An empty key means switch_room has not yet set a room on this connection.
  if (room.key.empty()) throw Refusal(std::string(kNoRoom));
  auto content = field::text(m, "content", chat::kMaxContent);
  auto reply_to = field::opt_integer(m, "reply_to_msg_id", 1);
  // The checks run in this order: field limits, access for posting, the room kind's content hook,
  // then the reply target, which must sit in the same room as the new message.
  Access access = check_room(ctx, room.key, RoomAction::Post);
  check_content(ctx, access, room.key, content);
  if (reply_to && !ctx.db.scalar_int("SELECT 1 FROM messages WHERE id = ? AND room = ?", *reply_to, room.key))
    throw Refusal(std::string(kMessageNotFound));
  // The author's current display name and avatar are copied onto the message row, so later profile
  // changes leave stored messages as they were.
  auto me = users::by_id(ctx.db, ctx.user.id);
  if (!me) throw Refusal(std::string(msg_fr::kForbidden));
  auto now = ctx.clock.text();

  bool is_request = false;
  {
    // The message is acknowledged to the room only once this commit returned.
    auto tx = ctx.db.transaction();
    ctx.db.run(
        "INSERT INTO messages(room, author_id, author_display_name, author_avatar, content, reply_to, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        room.key, ctx.user.id, me->display_name, me->avatar, content, reply_to, now);
    // DM side effects share the message's transaction: the thread summary, and for non-friends a
    // message request.
    if (access.kind == Kind::Dm) {
      notify_dm(ctx, access.other, content, now);
      if (!users::are_friends(ctx.db, ctx.user.id, access.other)) {
        is_request = true;
        // INSERT OR IGNORE with UNIQUE(from_id, to_id) keeps only the first message's text as the
        // request; later messages sent before an answer add nothing.
        ctx.db.run("INSERT OR IGNORE INTO message_requests(from_id, to_id, content, created_at) VALUES (?, ?, ?, ?)",
                   ctx.user.id, access.other, content, now);
      }
    } else if (access.kind == Kind::Group) {
      // Groups keep their last activity on chat_groups itself, and group_records sorts by it.
      ctx.db.run("UPDATE chat_groups SET last_at = ?, last_message = ? WHERE id = ?", now, content, access.group);
    }
    tx.commit();
  }
  auto id = ctx.db.last_insert_id();
  // The broadcast is built from the stored record, so it carries the same author and reply fields
  // as history does.
  json::object rec = chat::record(ctx.db, id);
  json::object live{{"type", "chat"},
                    {"msg_id", id},
                    {"author", rec["author"]},
                    {"display_name", rec["display_name"]},
                    {"avatar", rec["avatar"]},
                    {"content", rec["content"]},
                    {"created_at", rec["created_at"]},
                    {"reply_to_msg_id", rec["reply_to_msg_id"]},
                    {"reply_author", rec["reply_author"]},
                    {"reply_preview", rec["reply_preview"]}};
  ctx.send_to_room(room.key, live);

  // A pending request refreshes both users' request lists instead of sending a notification.
  if (access.kind == Kind::Dm) {
    if (is_request) {
      sync_sidebar(ctx, access.other, {.requests = true});
      sync_sidebar(ctx, ctx.user.id, {.requests = true});
    } else if (!ctx.hub.user_in_room(access.other, room.key)) {
      ctx.send_to_user(access.other, json::object{{"type", "notification"},
                                                  {"notif_type", "mp"},
                                                  {"sender", ctx.user.username},
                                                  {"display_name", me->display_name},
                                                  {"avatar", me->avatar},
                                                  {"content", content}});
    }
  } else if (access.kind == Kind::Group) {
    // A missing group name falls back to an empty string.
    auto name = ctx.db.scalar_text("SELECT name FROM chat_groups WHERE id = ?", access.group).value_or("");
    std::vector<std::int64_t> members;
    {
      auto s = ctx.db.prepare("SELECT user_id FROM group_members WHERE group_id = ? AND user_id != ?");
      s.bind_all(access.group, ctx.user.id);
      while (s.step()) members.push_back(s.int64(0));
    }
    // In group notifications, sender carries the group id as text and display_name carries the
    // group name.
    json::object n{{"type", "notification"}, {"notif_type", "group_msg"}, {"sender", std::to_string(access.group)},
                   {"display_name", name},   {"avatar", me->avatar},      {"content", content}};
    // Only online members outside the room are notified; the author is already excluded by the
    // query.
    for (auto uid : members)
      if (ctx.hub.online(uid) && !ctx.hub.user_in_room(uid, room.key)) ctx.send_to_user(uid, n);
  } else if (access.room_kind && access.room_kind->after_post) {
    access.room_kind->after_post(ctx, room.key, live);
  }
}

void load_more_history(Context& ctx, const json::object& m) {
  const RoomRef room = ctx.room();
  // offset accepts 0 to 10,000,000 and is passed to chat::history as it is.
  auto offset = field::integer(m, "offset", 0, 10'000'000);
  // Home, view rooms and no room at all have no history: an empty batch is returned instead of a
  // refusal.
  if (room.key.empty() || room.key == "home" || room.key.rfind("view:", 0) == 0) {
    ctx.reply(json::object{{"type", "chat_history_batch"}, {"messages", json::array{}}});
    return;
  }
  check_room(ctx, room.key, RoomAction::Read);
  ctx.reply(json::object{{"type", "chat_history_batch"}, {"messages", chat::history(ctx.db, room.key, offset)}});
}

// Only the fields that the edit, delete and react commands need to check access and authorship.
struct MessageRow {
  std::int64_t id = 0;
  std::string room;
  std::int64_t author = 0;
};

// The message named by msg_id and msg_type, in a room the user can see.
MessageRow need_message(Context& ctx, const json::object& m) {
  auto id = field::integer(m, "msg_id", 1);
  auto type = field::text(m, "msg_type", 10);
  // msg_type must be one of the three values msg_type_of can return.
  if (type != "mp" && type != "group" && type != "nexus") throw Refusal("Champ « msg_type » invalide.");
  auto s = ctx.db.prepare("SELECT id, room, author_id FROM messages WHERE id = ?");
  s.bind_all(id);
  if (!s.step()) throw Refusal(std::string(kMessageNotFound));
  MessageRow row{s.int64(0), s.text(1), s.int64(2)};
  // A message whose room is of another kind than msg_type is reported as missing. need_message
  // checks no access; each caller runs check_room itself.
  if (msg_type_of(row.room) != type) throw Refusal(std::string(kMessageNotFound));
  return row;
}

void edit_message(Context& ctx, const json::object& m) {
  auto row = need_message(ctx, m);
  auto content = field::text(m, "content", chat::kMaxContent);
  // The Read check runs before the authorship check, so someone outside the room gets the room
  // refusal rather than learning whether they wrote the message.
  check_room(ctx, row.room, RoomAction::Read);
  if (row.author != ctx.user.id) throw Refusal("Tu ne peux modifier que tes propres messages.");
  // The EditOwn check returns the Access whose room kind then screens the new text, as chat does
  // for posts.
  check_content(ctx, check_room(ctx, row.room, RoomAction::EditOwn), row.room, content);
  // edited is set to 1 and created_at is left unchanged.
  ctx.db.run("UPDATE messages SET content = ?, edited = 1 WHERE id = ?", content, row.id);
  ctx.send_to_room(row.room, json::object{{"type", "message_edited"}, {"msg_id", row.id}, {"content", content}});
}

void delete_message(Context& ctx, const json::object& m) {
  auto row = need_message(ctx, m);
  check_room(ctx, row.room, RoomAction::Read);
  // The action depends on authorship: DeleteOwn for one's own message, otherwise DeleteAny, which
  // check_room grants only to group owners or to room kinds that allow it.
  check_room(ctx, row.room, row.author == ctx.user.id ? RoomAction::DeleteOwn : RoomAction::DeleteAny);
  // The reactions table references messages(id) with ON DELETE CASCADE.
  ctx.db.run("DELETE FROM messages WHERE id = ?", row.id);
  ctx.send_to_room(row.room, json::object{{"type", "message_deleted"}, {"msg_id", row.id}});
}

void react_message(Context& ctx, const json::object& m) {
  auto row = need_message(ctx, m);
  auto emoji = field::text(m, "emoji", 64);
  check_room(ctx, row.room, RoomAction::Read);
  check_room(ctx, row.room, RoomAction::React);
  // Reacting again with the same emoji withdraws the reaction.
  if (ctx.db.run("DELETE FROM reactions WHERE message_id = ? AND user_id = ? AND emoji = ?", row.id, ctx.user.id, emoji) == 0) {
    // A message holds at most 20 distinct emojis; an emoji already present can still be added by
    // more users even at the limit.
    if (ctx.db.scalar_int("SELECT count(DISTINCT emoji) >= 20 FROM reactions WHERE message_id = ?", row.id).value_or(0) &&
        !ctx.db.scalar_int("SELECT 1 FROM reactions WHERE message_id = ? AND emoji = ?", row.id, emoji))
      throw Refusal("Trop de réactions différentes sur ce message.");
    // seq is one past the message's highest value, e.g. 3 when seqs 1 and 2 exist, so reactions
    // keep their order of arrival; a message with none starts at 1.
    auto seq = ctx.db.scalar_int("SELECT coalesce(max(seq), 0) + 1 FROM reactions WHERE message_id = ?", row.id).value_or(1);
    ctx.db.run("INSERT INTO reactions(message_id, user_id, emoji, seq) VALUES (?, ?, ?, ?)", row.id, ctx.user.id, emoji, seq);
  }
  // The full reaction list is broadcast both after adding and after withdrawing.
  ctx.send_to_room(row.room, json::object{{"type", "message_reaction"},
                                          {"msg_id", row.id},
                                          {"reactions", chat::reactions_of(ctx.db, row.id)}});
}

}  // namespace
}  // namespace qv::core

// Binds the client command names to the handlers above; edit, delete and react use the cmd_
// prefix.
QV_MODULE(rooms) {
  using namespace qv::core;
  r.command("switch_room", switch_room);
  r.command("chat", chat);
  r.command("load_more_history", load_more_history);
  r.command("cmd_edit_message", edit_message);
  r.command("cmd_delete_message", delete_message);
  r.command("cmd_react_message", react_message);
}
