// Nexus commands: creation, joining, structure, settings, roles, members,
// invitations, moderation and reordering. Every handler resolves the nexus
// and the sender's standing in it before touching anything; commands without
// a nexus field act on the nexus of the room the connection last entered.
#include <sodium.h>

#include <array>
#include <map>

#include "messages.hpp"
#include "nexus.hpp"
#include "nexus_rules.hpp"
#include "users.hpp"

namespace qv::nexus {
namespace {

using perm::Flag;

// Refusal texts sent back to the sender. Several handlers share each one, so the same failure
// reads the same whatever command met it.
constexpr std::string_view kNotInNexus = "Ouvre d'abord un Nexus.";
constexpr std::string_view kNexusNotFound = "Nexus introuvable.";
constexpr std::string_view kNotMember = "Tu n'es pas membre de ce Nexus.";
constexpr std::string_view kNoRight = "Tu n'as pas la permission de faire cela dans ce Nexus.";
constexpr std::string_view kChannelNotFound = "Salon introuvable.";
constexpr std::string_view kCategoryNotFound = "Catégorie introuvable.";
constexpr std::string_view kRoleNotFound = "Rôle introuvable.";
constexpr std::string_view kMemberNotFound = "Membre introuvable.";
constexpr std::string_view kRankTooLow = "Ton rôle n'est pas assez élevé pour cela.";

// Integer division truncates the clock's milliseconds to whole seconds; for example, 12 999 ms
// gives 12 s. Expiry times and the state records are expressed in these seconds.
std::int64_t now_s(const Context& ctx) { return ctx.clock.unix_ms() / 1000; }

template <class T>
T checked(const Checked<T>& c) {
  // A failed validation becomes a Refusal carrying the validator's own error text, so handlers can
  // validate each field inline and stop the whole command at the first bad field.
  if (!c.ok()) throw Refusal(c.error());
  return c.value();
}

// Marked noreturn, so code after an `if (!x) refuse(...)` guard may dereference x without a
// further check.
[[noreturn]] void refuse(std::string_view text) { throw Refusal(std::string(text)); }

// Pairs a nexus with the sender's Access in it. Every Here comes from standing(), so its Access
// always belongs to a member; flags are still checked separately through need or need_any.
struct Here {
  Nexus n;
  Access a;
};

// Membership is the only thing checked here; each caller adds the permission flag its command
// needs.
Here standing(Context& ctx, const Nexus& n) {
  auto a = access(ctx.db, n, ctx.user.id);
  if (!a.member) refuse(kNotMember);
  return {n, std::move(a)};
}

// The nexus of the connection's announced room.
Here current(Context& ctx) {
  RoomKey k;
  // A room key that does not parse as a nexus room means the connection is not inside any nexus.
  if (!parse_room_key(ctx.room().key, k)) refuse(kNotInNexus);
  auto n = find_by_id(ctx.db, k.nexus_id);
  // The key can outlive the nexus, for instance when it was deleted after this connection entered,
  // so the id is looked up again.
  if (!n) refuse(kNexusNotFound);
  return standing(ctx, *n);
}

// A nexus named by a field that holds its id or its name (the client's
// handle is the id when it knows it, else the name).
Here named(Context& ctx, const json::object& m, std::string_view field_name) {
  auto it = m.find(field_name);
  // A field that is absent or null is reported as an unknown nexus rather than as a malformed
  // command.
  if (it == m.end() || it->value().is_null()) refuse(kNexusNotFound);
  std::optional<Nexus> n;
  // A JSON integer, signed or unsigned, is taken as an id; any other type is read as a name.
  if (it->value().is_int64() || it->value().is_uint64())
    n = find_by_id(ctx.db, field::integer(m, field_name, 1));
  else
    n = find_by_name(ctx.db, field::text(m, field_name, 200));
  if (!n) refuse(kNexusNotFound);
  return standing(ctx, *n);
}

// Requires the single flag f.
void need(const Here& h, Flag f) {
  if (!h.a.has(f)) refuse(kNoRight);
}
// Passes when either flag is held; refuses only when both are missing.
void need_any(const Here& h, Flag f, Flag g) {
  if (!h.a.has(f) && !h.a.has(g)) refuse(kNoRight);
}

std::string new_invite_code(db::Database& db) {
  // sodium_init returns 0 on first success and 1 when already initialised, so calling it on every
  // draw is harmless; only a negative result is fatal.
  if (sodium_init() < 0) throw std::runtime_error("libsodium unavailable");
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::array<std::uint32_t, kInviteCodeLength> draws{};
    // randombytes_uniform gives an unbiased index below the alphabet size; invite_code_from then
    // turns the kInviteCodeLength indices into the code text.
    for (auto& d : draws) d = randombytes_uniform(static_cast<std::uint32_t>(kInviteAlphabet.size()));
    auto code = invite_code_from(draws);
    // A code must be unused both as a nexus's own invite code and as a separate invitation,
    // because join_nexus resolves both through the same field.
    bool taken = db.scalar_int("SELECT 1 FROM nexuses WHERE invite_code = ?1 UNION ALL "
                               "SELECT 1 FROM nexus_invites WHERE code = ?1",
                               code)
                     .has_value();
    if (!taken) return code;
  }
  // After eight collisions in a row this throws a runtime_error, not a Refusal, so the failure
  // does not reach the sender as an ordinary refusal text.
  throw std::runtime_error("no free invitation code");
}

// ---- fan-out ----

bool in_nexus(const RoomRef& room, std::int64_t nexus_id) {
  RoomKey k;
  // Any channel of the nexus counts, including channel 0, the room used when no channel could be
  // picked.
  return parse_room_key(room.key, k) && k.nexus_id == nexus_id;
}

// Every connection of `uid` currently inside the nexus.
std::vector<ConnId> conns_in(const Hub& hub, std::int64_t uid, std::int64_t nexus_id) {
  // Only connections whose current room belongs to this nexus are returned; the same user's
  // connections elsewhere are left alone.
  std::vector<ConnId> out;
  for (auto c : hub.connections_of(uid))
    if (in_nexus(hub.room_of(c), nexus_id)) out.push_back(c);
  return out;
}

// Sends one connection the state of the nexus it is in, moving it to another
// channel when it may no longer read the one it had.
void enter_conn(Context& ctx, ConnId conn, std::int64_t uid, const Nexus& n, const Access& a,
                std::string_view wanted) {
  // pick_channel may return nothing; the connection is then placed in the nexus's channel-0 room
  // with an empty channel name.
  auto ch = pick_channel(ctx.db, n, a, wanted);
  // The room is set before the state is sent, so the connection already counts as inside its new
  // room for any room broadcast that follows.
  ctx.hub.set_room(conn, RoomRef{room_key(n.id, ch ? ch->id : 0), n.name, ch ? ch->name : std::string()});
  ctx.hub.send(conn, init_nexus(ctx.db, ctx.hub, n, a, uid, ch, now_s(ctx)));
}

// The nexus changed for everyone in it: each connection gets a fresh state.
void refresh_members(Context& ctx, std::int64_t nexus_id, std::optional<std::int64_t> only_user = std::nullopt) {
  auto n = find_by_id(ctx.db, nexus_id);
  if (!n) return;
  // With only_user set, just that user's connections are refreshed; otherwise every member of the
  // nexus is.
  std::vector<std::int64_t> users = only_user ? std::vector<std::int64_t>{*only_user} : member_ids(ctx.db, nexus_id);
  for (auto uid : users) {
    auto conns = conns_in(ctx.hub, uid, nexus_id);
    // Users with no connection inside the nexus are skipped before the access query, so offline or
    // elsewhere members cost nothing more.
    if (conns.empty()) continue;
    auto a = access(ctx.db, *n, uid);
    // A user who is no longer a member gets no state here; removal goes through evict instead.
    if (!a.member) continue;
    // Each connection asks for the channel it is already in, so it stays there unless it lost the
    // right to read it.
    for (auto c : conns) enter_conn(ctx, c, uid, *n, a, ctx.hub.room_of(c).channel);
  }
}

// A user who no longer belongs to the nexus leaves its rooms: `notice`
// ("nexus_left" or "nexus_deleted") sends the client home, and force_reload
// makes it announce home again so that the service sends a fresh home state
// (the nexus bar without this nexus).
void evict(Context& ctx, std::int64_t uid, std::int64_t nexus_id, std::string_view notice,
           std::optional<std::string> why = std::nullopt) {
  for (auto c : conns_in(ctx.hub, uid, nexus_id)) {
    // The room is switched to home first, so broadcasts to the nexus's rooms stop reaching this
    // connection even before the client reacts.
    ctx.hub.set_room(c, RoomRef{"home", "Accueil", ""});
    // The optional reason is sent as an error ahead of the notice, so the client shows it before
    // going home.
    if (why) ctx.hub.send(c, json::object{{"type", "error"}, {"message", *why}});
    ctx.hub.send(c, json::object{{"type", notice}});
    ctx.hub.send(c, json::object{{"type", "force_reload"}});
  }
}

// Presence lists are whole member lists: in a large nexus a burst of
// connections would send members x connections entries. There, at most one
// list leaves per second; a change inside that second is sent with the next
// event of the nexus (presence change, entry, message) once the second has
// passed. Small nexuses get every change at once.
struct PresenceGate {
  // Starting far in the past means the first list for a nexus is never held. Any now of at least
  // -999 000 ms already gives now - last_ms of 1000 or more.
  std::int64_t last_ms = -1'000'000;
  // True while a change has happened that no presence list has carried yet.
  bool pending = false;
};
std::map<std::pair<const Hub*, std::int64_t>, PresenceGate>& gates() {
  // A single process-wide map, created on first use. Keying by hub address as well as nexus id
  // keeps two hubs from sharing a gate. Entries stay until forget_presence removes them.
  static std::map<std::pair<const Hub*, std::int64_t>, PresenceGate> g;
  return g;
}
// The throttle window, and the member count from which a nexus is throttled.
constexpr std::int64_t kPresenceIntervalMs = 1000;
constexpr std::int64_t kThrottledFromMembers = 100;

void broadcast_presence(Context& ctx, const Nexus& n) {
  json::object msg{{"type", "presence"}, {"users", presence_users(ctx.db, ctx.hub, n)}};
  // One list goes to the channel-0 room, then one to each text channel's room. Channels of any
  // other type receive none.
  ctx.hub.send_to_room(room_key(n.id, 0), msg);
  for (const auto& ch : channels(ctx.db, n.id))
    if (ch.type == "text") ctx.hub.send_to_room(room_key(n.id, ch.id), msg);
}

// With changed false this only flushes a pending list; it never reports anything new by itself.
void presence_event(Context& ctx, const Nexus& n, bool changed) {
  // operator[] creates a default gate on the first event for a nexus.
  auto& gate = gates()[{&ctx.hub, n.id}];
  if (changed) gate.pending = true;
  // Nothing changed since the last list, so there is nothing to send.
  if (!gate.pending) return;
  auto now = ctx.clock.unix_ms();
  // A wall clock set back must not hold lists until it catches up again.
  if (now < gate.last_ms) gate.last_ms = now - kPresenceIntervalMs;
  // The member count is queried on every event that reaches this point, so a nexus crossing 100
  // members switches mode without any other bookkeeping.
  bool large = ctx.db.scalar_int("SELECT count(*) FROM nexus_members WHERE nexus_id = ?", n.id).value_or(0) >=
               kThrottledFromMembers;
  // Example for a large nexus: a list leaves at 10 000 ms. A change at 10 400 is held, since 400 <
  // 1000. The next event at 11 200 sends it, since 1200 ≥ 1000. If the clock jumps back to 9 000,
  // last_ms becomes 8 000 and the list goes out at once.
  if (large && now - gate.last_ms < kPresenceIntervalMs) return;
  gate.pending = false;
  gate.last_ms = now;
  broadcast_presence(ctx, n);
}

// Called once a nexus is deleted, so its gate does not linger in the static map.
void forget_presence(const Hub& hub, std::int64_t nexus_id) { gates().erase({&hub, nexus_id}); }

// Settings record for the sender (the settings view is open on their side).
void reply_settings(Context& ctx, std::int64_t nexus_id) {
  // The nexus and the sender's access are read again after the change, so the record shows the new
  // state, such as the sender's lost ownership after a transfer. If either is gone, nothing is
  // sent.
  auto n = find_by_id(ctx.db, nexus_id);
  if (!n) return;
  auto a = access(ctx.db, *n, ctx.user.id);
  if (!a.member) return;
  ctx.reply(json::object{{"type", "nexus_settings_data"}, {"data", settings_record(ctx.db, ctx.hub, *n, a, now_s(ctx))}});
}

// ---- room kind ----

void enter(Context& ctx, const SwitchRoom& sr) {
  // SwitchRoom names the nexus, so it is looked up by name, unlike the room key, which carries an
  // id.
  auto n = find_by_name(ctx.db, sr.nexus);
  if (!n) refuse(kNexusNotFound);
  auto h = standing(ctx, *n);
  need(h, Flag::view_server);
  enter_conn(ctx, ctx.conn, ctx.user.id, h.n, h.a, sr.channel);
  // The entering connection gets the current list directly. presence_event with changed false then
  // only flushes a list that was already pending; the entry itself does not mark a change.
  ctx.reply(json::object{{"type", "presence"}, {"users", presence_users(ctx.db, ctx.hub, h.n)}});
  presence_event(ctx, h.n, false);
}

// Asked for the text of a post or an edit once the room check allowed it.
// "@everyone"/"@here" without mention_everyone is refused rather than posted
// quietly: every reader's timeline draws those words as the alert mark
// whoever wrote them, and a nexus message already tells every member
// elsewhere (nexus_msg), so there is no separate ping the service could
// withhold. A refused text is neither stored, broadcast nor announced.
std::optional<std::string> check_content(Context& ctx, std::string_view key, std::string_view content) {
  // Texts with neither a stored file nor an everyone mention need no nexus lookup at all.
  auto traits = content_traits(content);
  if (!traits.stored_file && !traits.everyone_mention) return std::nullopt;
  RoomKey k;
  // A returned string is the refusal text; nullopt lets the text through.
  if (!parse_room_key(key, k)) return std::string(kChannelNotFound);
  auto n = find_by_id(ctx.db, k.nexus_id);
  if (!n) return std::string(kNexusNotFound);
  auto a = access(ctx.db, *n, ctx.user.id);
  // The file check comes first, so a text that has both traits is refused for the file.
  if (traits.stored_file && !a.has(Flag::attach_files))
    return std::string("Tu n'as pas la permission de joindre des fichiers dans ce salon.");
  if (traits.everyone_mention && !a.has(Flag::mention_everyone))
    return std::string("Tu n'as pas la permission de mentionner @everyone ou @here dans ce salon.");
  return std::nullopt;
}

void after_post(Context& ctx, std::string_view key, const json::object& chat) {
  RoomKey k;
  if (!parse_room_key(key, k)) return;
  auto n = find_by_id(ctx.db, k.nexus_id);
  // Both the nexus and the channel are resolved from the key; if either has gone, nobody is
  // notified.
  auto ch = n ? channel(ctx.db, n->id, k.channel_id) : std::nullopt;
  if (!n || !ch) return;
  json::object note{{"type", "notification"},       {"notif_type", "nexus_msg"},
                    {"sender", chat.at("author")},  {"display_name", chat.at("display_name")},
                    {"avatar", chat.at("avatar")},  {"content", chat.at("content")},
                    {"nexus", n->name}};
  for (auto uid : member_ids(ctx.db, n->id)) {
    // The author, offline users and users already reading this room are skipped.
    if (uid == ctx.user.id || !ctx.hub.online(uid) || ctx.hub.user_in_room(uid, key)) continue;
    // A role-locked channel's activity is announced only to those who see it.
    if (ch->required_role_id && !can_see(access(ctx.db, *n, uid), *ch)) continue;
    ctx.send_to_user(uid, note);
  }
  // A post is one of the events that lets a held presence list leave.
  presence_event(ctx, *n, false);
}

// ---- nexuses ----

void create_nexus(Context& ctx, const json::object& m) {
  // Defaults when fields are absent: public, theme "general", empty description and empty icon
  // URL.
  NewNexus nn;
  nn.name = checked(check_nexus_name(field::text(m, "name", 200)));
  nn.is_public = field::boolean(m, "is_public", true);
  nn.category = checked(check_theme(field::opt_text(m, "category", 50).value_or("general")));
  nn.description = checked(check_description(field::opt_text(m, "description", 4000).value_or("")));
  nn.icon_url = checked(check_icon_url(field::opt_text(m, "icon_url", 2000).value_or("")));
  // The name is checked for duplicates before an invite code is drawn, so a taken name costs no
  // code lookups.
  if (find_by_name(ctx.db, nn.name)) refuse("Un Nexus porte déjà ce nom.");
  nn.invite_code = new_invite_code(ctx.db);
  {
    auto tx = ctx.db.transaction();
    // The sender becomes the owner. Creation runs in one transaction with the code drawn above.
    create(ctx.db, ctx.user.id, nn, ctx.clock.text());
    tx.commit();
  }
  // The reply carries the name because the client addresses a nexus by name when entering it.
  ctx.reply(json::object{{"type", "nexus_joined"}, {"name", nn.name}});
}

void join_nexus(Context& ctx, const json::object& m) {
  // The same field holds either a nexus name or an invitation code.
  auto wanted = field::text(m, "name", 200);
  std::optional<Nexus> n = find_by_name(ctx.db, wanted);
  std::optional<std::string> counted;
  // A public nexus found by name is joined directly and no invitation use is counted. Otherwise
  // the text is tried as a code. A private name without a matching code is refused as private, and
  // a text matching neither is refused as unknown.
  if (!n || !n->is_public) {
    if (auto match = find_by_code(ctx.db, wanted, now_s(ctx))) {
      n = match->nexus;
      counted = match->invite_code;
    } else if (n) {
      refuse("Ce Nexus est privé : il faut un code d'invitation.");
    } else {
      refuse("Aucun Nexus public ni code d'invitation valide ne correspond.");
    }
  }
  // The ban check runs after resolution, so it applies whether the nexus was reached by name or by
  // code.
  if (is_banned(ctx.db, n->id, ctx.user.id)) refuse("Tu as été banni de ce Nexus.");
  // An existing member gets no write and no invitation use counted, but still receives
  // nexus_joined.
  if (!is_member(ctx.db, n->id, ctx.user.id)) {
    auto tx = ctx.db.transaction();
    add_member(ctx.db, n->id, ctx.user.id, ctx.clock.text());
    // The new membership and the invitation's use count are committed together, so neither is
    // recorded without the other.
    if (counted) count_invite_use(ctx.db, *counted);
    tx.commit();
    presence_event(ctx, *n, true);
  }
  ctx.reply(json::object{{"type", "nexus_joined"}, {"name", n->name}});
}

void leave_nexus(Context& ctx, const json::object&) {
  auto h = current(ctx);
  // The owner must transfer or delete the nexus first, since ownership is never left to a
  // non-member.
  if (h.a.owner == perm::IsOwner::Yes)
    refuse("Le propriétaire ne peut pas quitter son Nexus : transfère-le ou supprime-le.");
  remove_member(ctx.db, h.n.id, ctx.user.id);
  evict(ctx, ctx.user.id, h.n.id, "nexus_left");
  presence_event(ctx, h.n, true);
}

// Only the owner gets past the check; no permission flag can stand in for it.
void delete_nexus(Context& ctx, const json::object&) {
  auto h = current(ctx);
  if (h.a.owner == perm::IsOwner::No) refuse("Seul le propriétaire peut supprimer ce Nexus.");
  // Members are read before removal, because the list would be empty once the nexus is gone.
  auto members = member_ids(ctx.db, h.n.id);
  {
    auto tx = ctx.db.transaction();
    // Every channel room of the nexus shares the "nexus:<id>:" prefix; for nexus 42, that is
    // "nexus:42:".
    chat::erase_rooms_with_prefix(ctx.db, "nexus:" + std::to_string(h.n.id) + ":");
    remove(ctx.db, h.n.id);
    tx.commit();
  }
  // Evictions happen after the commit, so clients are sent home only once the deletion is stored.
  for (auto uid : members) evict(ctx, uid, h.n.id, "nexus_deleted");
  forget_presence(ctx.hub, h.n.id);
}

// ---- structure ----

std::optional<std::int64_t> category_field(Context& ctx, const Here& h, const json::object& m, std::string_view name) {
  // An id must belong to this nexus; an id from another nexus is refused as not found.
  auto id = field::opt_integer(m, name, 0);
  // The client's "no category" option can arrive as null, absent or 0.
  if (!id || *id == 0) return std::nullopt;
  if (!category(ctx.db, h.n.id, *id)) refuse(kCategoryNotFound);
  return id;
}

void create_channel_cmd(Context& ctx, const json::object& m) {
  auto h = current(ctx);
  need(h, Flag::manage_channels);
  Channel c;
  c.name = checked(check_channel_name(field::text(m, "name", 200)));
  // Defaults when fields are absent: a text channel, no category, an empty topic, and not
  // read-only.
  c.type = checked(check_channel_type(field::opt_text(m, "ch_type", 20).value_or("text")));
  c.category_id = category_field(ctx, h, m, "category_id");
  c.topic = checked(check_topic(field::opt_text(m, "topic", 2000).value_or("")));
  // Null, absent or 0 all leave the channel unlocked.
  if (auto rid = field::opt_integer(m, "required_role_id", 0); rid && *rid != 0) {
    auto r = role(ctx.db, h.n.id, *rid);
    if (!r) refuse(kRoleNotFound);
    // Locking to "@everyone" locks nothing; keep the channel open instead.
    if (r->kind != RoleKind::Everyone) c.required_role_id = r->id;
  }
  c.is_read_only = field::boolean(m, "is_read_only", false);
  // Channel names are unique within a nexus, because delete_channel_cmd finds channels by name.
  if (channel_by_name(ctx.db, h.n.id, c.name)) refuse("Un salon porte déjà ce nom dans ce Nexus.");
  create_channel(ctx.db, h.n.id, c);
  // Every member inside the nexus gets a fresh state with the new channel list.
  refresh_members(ctx, h.n.id);
}

void drop_channel(Context& ctx, const Here& h, const Channel& c) {
  {
    // A channel's messages and its row go together in one transaction, so no message is left
    // without a channel.
    auto tx = ctx.db.transaction();
    chat::erase_room(ctx.db, room_key(h.n.id, c.id));
    delete_channel(ctx.db, c.id);
    tx.commit();
  }
  // Connections that were in the dropped channel ask for it again, and enter_conn places them in
  // another channel.
  refresh_members(ctx, h.n.id);
}

void delete_channel_cmd(Context& ctx, const json::object& m) {
  auto h = current(ctx);
  need(h, Flag::manage_channels);
  // The name must pass the same check as at creation before it is looked up.
  auto name = checked(check_channel_name(field::text(m, "name", 200)));
  auto c = channel_by_name(ctx.db, h.n.id, name);
  if (!c) refuse(kChannelNotFound);
  drop_channel(ctx, h, *c);
}

// Category commands are open to category managers and channel managers, the
// latter being whom the client shows the category controls to.
void need_categories(const Here& h) { need_any(h, Flag::manage_categories, Flag::manage_channels); }

void create_category_cmd(Context& ctx, const json::object& m) {
  auto h = current(ctx);
  need_categories(h);
  // Category names are checked but, unlike channel names, not tested for duplicates here.
  auto name = checked(check_category_name(field::text(m, "name", 200)));
  create_category(ctx.db, h.n.id, name);
  refresh_members(ctx, h.n.id);
}

void update_category_cmd(Context& ctx, const json::object& m) {
  auto h = current(ctx);
  need_categories(h);
  // The id is checked against this nexus before any write.
  auto id = field::integer(m, "category_id", 1);
  auto name = checked(check_category_name(field::text(m, "name", 200)));
  if (!category(ctx.db, h.n.id, id)) refuse(kCategoryNotFound);
  rename_category(ctx.db, id, name);
  refresh_members(ctx, h.n.id);
}

void delete_category_cmd(Context& ctx, const json::object& m) {
  auto h = current(ctx);
  need_categories(h);
  auto id = field::integer(m, "category_id", 1);
  if (!category(ctx.db, h.n.id, id)) refuse(kCategoryNotFound);
  {
    // The category is deleted in a transaction of its own.
    auto tx = ctx.db.transaction();
    delete_category(ctx.db, h.n.id, id);
    tx.commit();
  }
  refresh_members(ctx, h.n.id);
}

// ---- organisation tools (they name their nexus) ----

void delete_channel_by_id(Context& ctx, const json::object& m) {
  // These tools name their nexus in the "nexus_id" field rather than relying on the connection's
  // current room.
  auto h = named(ctx, m, "nexus_id");
  need(h, Flag::manage_channels);
  auto c = channel(ctx.db, h.n.id, field::integer(m, "channel_id", 1));
  if (!c) refuse(kChannelNotFound);
  drop_channel(ctx, h, *c);
}

void channel_reorder(Context& ctx, const json::object& m) {
  auto h = named(ctx, m, "nexus_id");
  need(h, Flag::manage_channels);
  auto c = channel(ctx.db, h.n.id, field::integer(m, "channel_id", 1));
  if (!c) refuse(kChannelNotFound);
  // A null, absent or 0 target moves the channel out of every category.
  auto target = category_field(ctx, h, m, "new_category_id");
  auto pos = field::integer(m, "new_position", 0, 100000);
  {
    auto tx = ctx.db.transaction();
    // The move runs in a transaction.
    move_channel(ctx.db, h.n.id, c->id, target, pos);
    tx.commit();
  }
  refresh_members(ctx, h.n.id);
}

void category_reorder(Context& ctx, const json::object& m) {
  auto h = named(ctx, m, "nexus_id");
  need_categories(h);
  // The category must belong to the named nexus.
  auto id = field::integer(m, "category_id", 1);
  if (!category(ctx.db, h.n.id, id)) refuse(kCategoryNotFound);
  auto pos = field::integer(m, "new_position", 0, 100000);
  {
    auto tx = ctx.db.transaction();
    move_category(ctx.db, h.n.id, id, pos);
    tx.commit();
  }
  refresh_members(ctx, h.n.id);
}

// ---- members ----

struct Target {
  // The account being acted on, together with its Access in the nexus.
  users::Account user;
  Access a;
};

// An unknown account and a non-member are both reported as an unknown member.
Target need_target(Context& ctx, const Here& h, const json::object& m, std::string_view name) {
  auto acc = users::by_name(ctx.db, field::text(m, name, 64));
  if (!acc) refuse(kMemberNotFound);
  auto a = access(ctx.db, h.n, acc->id);
  if (!a.member) refuse(kMemberNotFound);
  return {*acc, std::move(a)};
}

void need_outranks(const Here& h, const Target& t) {
  // The sender must outrank the target, judged by the target's ownership and top role.
  if (!perm::outranks_member(h.a.actor(), t.a.owner, t.a.top)) refuse(kRankTooLow);
}

void exclude(Context& ctx, const Here& h, const Target& t, bool banned) {
  {
    auto tx = ctx.db.transaction();
    // A ban goes through ban(), which receives the banning user and the time. A plain exclusion
    // only removes the membership.
    if (banned)
      ban(ctx.db, h.n.id, t.user.id, ctx.user.id, ctx.clock.text());
    else
      remove_member(ctx.db, h.n.id, t.user.id);
    tx.commit();
  }
  std::string why = (banned ? "Tu as été banni du Nexus « " : "Tu as été exclu du Nexus « ") + h.n.name + " ».";
  // The excluded user is sent home with a reason naming the nexus.
  evict(ctx, t.user.id, h.n.id, "nexus_left", why);
  presence_event(ctx, h.n, true);
}

void kick(Context& ctx, const Here& h, const json::object& m, std::string_view target_field) {
  // Either kick_members or manage_members is enough.
  need_any(h, Flag::kick_members, Flag::manage_members);
  auto t = need_target(ctx, h, m, target_field);
  // The self-check comes before the rank check, so excluding oneself is refused with its own text.
  if (t.user.id == ctx.user.id) refuse("Tu ne peux pas t'exclure toi-même.");
  need_outranks(h, t);
  exclude(ctx, h, t, false);
}

void kick_nexus_member(Context& ctx, const json::object& m) {
  auto h = current(ctx);
  kick(ctx, h, m, "target_username");
  // This command comes from the settings view, so the sender also gets a fresh settings record.
  reply_settings(ctx, h.n.id);
}

void kick_member(Context& ctx, const json::object& m) {
  auto h = named(ctx, m, "nexus");
  // The nexus is named by the "nexus" field; no settings record is sent.
  kick(ctx, h, m, "target");
}

void ban_member(Context& ctx, const json::object& m) {
  auto h = named(ctx, m, "nexus");
  // Banning needs ban_members alone; kick rights are not enough.
  need(h, Flag::ban_members);
  auto t = need_target(ctx, h, m, "target");
  if (t.user.id == ctx.user.id) refuse("Tu ne peux pas te bannir toi-même.");
  need_outranks(h, t);
  exclude(ctx, h, t, true);
}

void transfer_owner(Context& ctx, const json::object& m) {
  auto h = current(ctx);
  // Only the owner may transfer; the target must already be a member.
  if (h.a.owner == perm::IsOwner::No) refuse("Seul le propriétaire peut transférer ce Nexus.");
  auto t = need_target(ctx, h, m, "target_username");
  if (t.user.id == ctx.user.id) refuse("Tu es déjà propriétaire de ce Nexus.");
  {
    auto tx = ctx.db.transaction();
    transfer(ctx.db, h.n, t.user.id);
    tx.commit();
  }
  // The sender's settings record reflects their loss of ownership. Every member is then refreshed
  // and the presence list is marked changed.
  reply_settings(ctx, h.n.id);
  refresh_members(ctx, h.n.id);
  presence_event(ctx, h.n, true);
}

// ---- settings ----

void get_settings(Context& ctx, const json::object& m) {
  // The nexus is found by name. The sender must be a member holding view_server.
  auto n = find_by_name(ctx.db, field::text(m, "nexus", 200));
  if (!n) refuse(kNexusNotFound);
  auto h = standing(ctx, *n);
  need(h, Flag::view_server);
  reply_settings(ctx, h.n.id);
}

void update_overview_cmd(Context& ctx, const json::object& m) {
  auto h = current(ctx);
  need(h, Flag::manage_server);
  auto name = checked(check_nexus_name(field::text(m, "name", 200)));
  auto icon = checked(check_icon_url(field::opt_text(m, "icon_url", 2000).value_or("")));
  auto description = checked(check_description(field::opt_text(m, "description", 4000).value_or("")));
  // When is_public is absent, the current setting is kept.
  bool is_public = field::boolean(m, "is_public", h.n.is_public);
  // Another nexus holding the name is refused; keeping the nexus's own name is allowed.
  if (auto other = find_by_name(ctx.db, name); other && other->id != h.n.id) refuse("Un Nexus porte déjà ce nom.");
  update_overview(ctx.db, h.n.id, name, icon, description, is_public);
  reply_settings(ctx, h.n.id);
  // Here h.n still holds the name read before the update.
  if (name == h.n.name) {
    refresh_members(ctx, h.n.id);
    return;
  }
  // The client addresses the nexus by name: a renamed nexus is entered anew
  // under its new name by everyone inside it.
  for (auto uid : member_ids(ctx.db, h.n.id))
    for (auto c : conns_in(ctx.hub, uid, h.n.id)) ctx.hub.send(c, json::object{{"type", "nexus_joined"}, {"name", name}});
}

perm::Mask mask_field(const json::object& m) {
  // parse_mask refuses any raw value it cannot turn into a mask.
  auto raw = field::integer(m, "permissions", 0, INT64_MAX);
  auto mask = perm::parse_mask(raw);
  if (!mask) refuse("Permissions invalides.");
  return *mask;
}

// Default colour when none is sent is "#99aab5".
void create_role_cmd(Context& ctx, const json::object& m) {
  auto h = current(ctx);
  need(h, Flag::manage_roles);
  auto name = checked(check_role_name(field::text(m, "name", 200)));
  auto color = checked(check_color(field::opt_text(m, "color", 20).value_or("#99aab5")));
  auto mask = mask_field(m);
  // The sender may only put into the role permissions that may_grant allows for them.
  if (!perm::may_grant(h.a.actor(), mask)) refuse("Tu ne peux pas accorder des permissions que tu n'as pas.");
  // Every role returned for the nexus counts toward the limit of 100.
  if (roles(ctx.db, h.n.id).size() >= 100) refuse("Ce Nexus a atteint la limite de 100 rôles.");
  {
    auto tx = ctx.db.transaction();
    create_role(ctx.db, h.n.id, name, color, mask);
    tx.commit();
  }
  // Only the settings record is refreshed, since a new role has no holders yet.
  reply_settings(ctx, h.n.id);
}

Role need_role(Context& ctx, const Here& h, const json::object& m) {
  // The role must belong to this nexus.
  auto r = role(ctx.db, h.n.id, field::integer(m, "role_id", 1));
  if (!r) refuse(kRoleNotFound);
  return *r;
}

void update_role_cmd(Context& ctx, const json::object& m) {
  auto h = current(ctx);
  need(h, Flag::manage_roles);
  auto r = need_role(ctx, h, m);
  auto everyone = r.kind == RoleKind::Everyone ? perm::IsEveryone::Yes : perm::IsEveryone::No;
  // The owner role can never be edited. Other roles are edited only where may_edit_role allows it
  // for the sender's rank, with "@everyone" flagged to it.
  if (r.kind == RoleKind::Owner || !perm::may_edit_role(h.a.actor(), r.position, everyone)) refuse(kRankTooLow);
  auto mask = mask_field(m);
  // Only the bits that change need to be the actor's own.
  if (!perm::may_grant(h.a.actor(), mask & ~r.permissions))
    refuse("Tu ne peux pas accorder des permissions que tu n'as pas.");
  // System roles keep their name and "@everyone" its colour.
  std::string name = r.is_system() ? r.name : checked(check_role_name(field::text(m, "name", 200)));
  std::string color = r.kind == RoleKind::Everyone
                          ? r.color
                          : checked(check_color(field::opt_text(m, "color", 20).value_or("#99aab5")));
  // Every member inside the nexus is refreshed, since the role's holders may have gained or lost
  // channel access.
  update_role(ctx.db, r.id, name, color, mask);
  reply_settings(ctx, h.n.id);
  refresh_members(ctx, h.n.id);
}

void delete_role_cmd(Context& ctx, const json::object& m) {
  auto h = current(ctx);
  need(h, Flag::manage_roles);
  auto r = need_role(ctx, h, m);
  // System roles cannot be deleted. Any other role must rank below the sender.
  if (r.is_system()) refuse("Ce rôle système ne peut pas être supprimé.");
  if (!perm::outranks_role(h.a.actor(), r.position)) refuse(kRankTooLow);
  delete_role(ctx.db, r.id);
  reply_settings(ctx, h.n.id);
  refresh_members(ctx, h.n.id);
  // Presence lists are marked changed after the role's removal.
  presence_event(ctx, h.n, true);
}

void member_role(Context& ctx, const json::object& m, bool give) {
  auto h = current(ctx);
  need(h, Flag::manage_roles);
  auto t = need_target(ctx, h, m, "target_username");
  auto r = need_role(ctx, h, m);
  // System roles are never given or taken by hand.
  if (r.is_system()) refuse("Ce rôle système ne peut pas être attribué ni retiré.");
  if (!perm::outranks_role(h.a.actor(), r.position)) refuse(kRankTooLow);
  // The rank check against the target is skipped when acting on oneself. The role must still rank
  // below the sender.
  if (t.user.id != ctx.user.id) need_outranks(h, t);
  if (give)
    give_role(ctx.db, h.n.id, t.user.id, r.id);
  else
    take_role(ctx.db, h.n.id, t.user.id, r.id);
  reply_settings(ctx, h.n.id);
  // Only the target's state changes, so only their connections are refreshed.
  refresh_members(ctx, h.n.id, t.user.id);
  presence_event(ctx, h.n, true);
}

void create_invite_cmd(Context& ctx, const json::object& m) {
  auto h = current(ctx);
  need(h, Flag::manage_invites);
  // Absent fields give 0 for both; with 0 hours, no expiry is set.
  auto max_uses = field::opt_integer(m, "max_uses", 0, 1'000'000).value_or(0);
  auto hours = field::opt_integer(m, "expires_hours", 0, 24 * 366).value_or(0);
  std::optional<std::int64_t> expires;
  // For example, 24 hours gives now + 86 400 s. The bound on expires_hours is 24 × 366 = 8 784.
  if (hours > 0) expires = now_s(ctx) + hours * 3600;
  create_invite(ctx.db, h.n.id, ctx.user.id, new_invite_code(ctx.db), max_uses, expires, ctx.clock.text());
  reply_settings(ctx, h.n.id);
}

// ---- discovery ----

// The discover tabs' keys, with the creation dialog's themes they cover.
std::optional<std::pair<std::string, std::string>> themes_for(std::string_view tab) {
  // For example, "education" gives ("education", "study"), and discover then matches either stored
  // category.
  if (tab == "divertissement") return std::pair{std::string(tab), std::string("entertainment")};
  if (tab == "education") return std::pair{std::string(tab), std::string("study")};
  if (tab == "gaming" || tab == "musique" || tab == "science" || tab == "general")
    return std::pair{std::string(tab), std::string(tab)};
  // An unknown tab makes discover answer with an empty list rather than ignoring the filter.
  return std::nullopt;
}

json::value discover(Context& ctx, const std::function<std::string(std::string_view)>& param) {
  auto tab = param("category");
  auto q = trim(param("q"));
  // The size limit is counted on the trimmed text, in bytes.
  if (q.size() > 100) throw Refusal("Recherche trop longue.");
  std::pair<std::string, std::string> themes{"", ""};
  // An empty tab keeps both themes empty, and the query's ?1 = '' test then drops the category
  // filter; an empty q drops the text search the same way.
  if (!tab.empty()) {
    auto t = themes_for(tab);
    if (!t) return json::array{};
    themes = *t;
  }
  // Only public nexuses are listed, and never one that bans the asker. Results are ordered by
  // member count, then name, and capped at 100.
  auto s = ctx.db.prepare(
      "SELECT n.id, n.name, n.description, n.icon_url, n.category, count(m.user_id) AS members FROM nexuses n "
      "LEFT JOIN nexus_members m ON m.nexus_id = n.id "
      "WHERE n.is_public = 1 AND (?1 = '' OR n.category IN (?1, ?2)) "
      "AND (?3 = '' OR instr(lower(n.name), lower(?3)) > 0 OR instr(lower(n.description), lower(?3)) > 0) "
      "AND NOT EXISTS (SELECT 1 FROM nexus_bans b WHERE b.nexus_id = n.id AND b.user_id = ?4) "
      "GROUP BY n.id ORDER BY members DESC, n.name LIMIT 100");
  s.bind_all(themes.first, themes.second, q, ctx.user.id);
  struct Row {
    std::int64_t id;
    std::string name, description, icon_url, category;
    std::int64_t members;
  };
  std::vector<Row> rows;
  while (s.step()) rows.push_back({s.int64(0), s.text(1), s.text(2), s.text(3), s.text(4), s.int64(5)});
  json::array out;
  for (const auto& r : rows) {
    std::int64_t online = 0;
    // The online count costs one member query per listed nexus, up to 100 of them.
    for (auto uid : member_ids(ctx.db, r.id))
      if (ctx.hub.online(uid)) ++online;
    out.push_back(json::object{{"id", r.id},
                               {"name", r.name},
                               {"description", r.description},
                               {"icon_url", r.icon_url},
                               {"category", r.category},
                               {"online_count", online},
                               {"member_count", r.members}});
  }
  return out;
}

// ---- account deletion ----

void on_account_deleted(db::Database& db, std::int64_t uid) {
  // Owned ids are collected first; transfers and removals follow once the read is finished.
  auto s = db.prepare("SELECT id FROM nexuses WHERE owner_id = ?");
  s.bind_all(uid);
  std::vector<std::int64_t> owned;
  while (s.step()) owned.push_back(s.int64(0));
  for (auto id : owned) {
    auto n = find_by_id(db, id);
    if (!n) continue;
    // A successor, when there is one, inherits the nexus. Otherwise the nexus and all its channel
    // rooms are removed. Only the database is touched here; no connection is sent home.
    if (auto heir = successor(db, *n)) {
      transfer(db, *n, *heir);
    } else {
      chat::erase_rooms_with_prefix(db, "nexus:" + std::to_string(id) + ":");
      remove(db, id);
    }
  }
}

void on_presence(Context& ctx, std::int64_t uid) {
  // Every nexus the user belongs to marks its presence as changed.
  for (const auto& n : nexuses_of(ctx.db, uid)) presence_event(ctx, n, true);
}

}  // namespace
}  // namespace qv::nexus

QV_MODULE(nexus) {
  using namespace qv::nexus;
  // Migration numbers order the schema steps; the sequence index comes after the schema it
  // indexes.
  qv::db::register_migration(300, "nexus", kSchemaSql);
  // Joining numbers members with max(seq) + 1: an index keeps that O(log n).
  qv::db::register_migration(301, "nexus_member_seq", "CREATE INDEX nexus_members_seq ON nexus_members(seq);");
  // The "nexus" prefix matches the "nexus:<id>:" room keys erased on deletion. The room check is
  // delegated to check_room_action for the sender.
  r.room_kind({.prefix = "nexus",
               .enter = enter,
               .check = [](qv::Context& ctx, std::string_view key,
                           qv::RoomAction action) { return check_room_action(ctx.db, ctx.user.id, key, action); },
               .after_post = after_post,
               .check_content = check_content});
  // The home state lists the nexuses of the connected user.
  r.init_home_field("nexuses", [](qv::Context& ctx) { return qv::json::value(nexus_list_for_user(ctx.db, ctx.user.id)); });
  r.on_account_deleted(on_account_deleted);
  r.on_presence_changed(on_presence);
  // Discovery is served over the HTTP API, not as a command.
  r.api_get("/api/nexuses/discover", discover);

  // These commands act on the connection's current nexus, except create, join and
  // get_nexus_settings, which name theirs.
  r.command("cmd_create_nexus", create_nexus);
  r.command("cmd_join_nexus", join_nexus);
  r.command("cmd_leave_nexus", leave_nexus);
  r.command("cmd_delete_nexus", delete_nexus);
  r.command("cmd_create_channel", create_channel_cmd);
  r.command("cmd_delete_channel", delete_channel_cmd);
  r.command("cmd_create_category", create_category_cmd);
  r.command("cmd_update_category", update_category_cmd);
  r.command("cmd_delete_category", delete_category_cmd);

  r.command("cmd_get_nexus_settings", get_settings);
  r.command("cmd_update_nexus_overview", update_overview_cmd);
  r.command("cmd_create_role", create_role_cmd);
  r.command("cmd_update_role", update_role_cmd);
  r.command("cmd_delete_role", delete_role_cmd);
  // Assigning and removing share one handler, differing only in the give flag.
  r.command("cmd_assign_member_role", [](qv::Context& ctx, const qv::json::object& m) { member_role(ctx, m, true); });
  r.command("cmd_remove_member_role", [](qv::Context& ctx, const qv::json::object& m) { member_role(ctx, m, false); });
  r.command("cmd_kick_nexus_member", kick_nexus_member);
  r.command("cmd_transfer_nexus_owner", transfer_owner);
  r.command("cmd_create_invite", create_invite_cmd);

  // These commands name their nexus in the message itself.
  r.command("delete_channel", delete_channel_by_id);
  r.command("kick_member", kick_member);
  r.command("ban_member", ban_member);
  r.command("channel_reorder", channel_reorder);
  r.command("category_reorder", category_reorder);
}
