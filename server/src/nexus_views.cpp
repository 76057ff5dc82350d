// The nexus records as the client reads them.
#include <map>

#include "messages.hpp"
#include "nexus.hpp"
#include "nexus_rules.hpp"

namespace qv::nexus {

namespace json = boost::json;

namespace {

// An empty optional becomes JSON null rather than a missing key, so every channel record carries
// the same fields.
json::value opt_int(const std::optional<std::int64_t>& v) { return v ? json::value(*v) : json::value(nullptr); }

// One record shape serves the flat channel list and the per-category lists in settings_record.
json::object channel_record(const Channel& c) {
  return json::object{{"id", c.id},
                      {"name", c.name},
                      {"type", c.type},
                      {"category_id", opt_int(c.category_id)},
                      {"position", c.position},
                      {"topic", c.topic},
                      {"required_role_id", opt_int(c.required_role_id)},
                      {"is_read_only", c.is_read_only}};
}

std::string owner_name(db::Database& db, const Nexus& n) {
  // A missing owner row gives an empty name instead of an error.
  return db.scalar_text("SELECT username FROM users WHERE id = ?", n.owner_id).value_or("");
}

// One member as the views need it, filled from two queries in member_rows.
struct MemberRow {
  std::int64_t id = 0;
  std::string username, display_name, avatar, custom_note;
  std::vector<Role> roles;  // highest first, without "@everyone"
};

// Members and their roles in two queries, whatever the size of the nexus.
std::vector<MemberRow> member_rows(db::Database& db, std::int64_t nexus_id) {
  std::vector<MemberRow> rows;
  // Maps a user id to that member's slot in rows, so each role row of the second query can find
  // its member without a search.
  std::map<std::int64_t, std::size_t> index;
  {
    auto s = db.prepare(
        "SELECT u.id, u.username, u.display_name, u.avatar, u.custom_note FROM nexus_members m "
        "JOIN users u ON u.id = m.user_id WHERE m.nexus_id = ? ORDER BY m.seq");
    s.bind_all(nexus_id);
    while (s.step()) {
      // The slot is taken before push_back, so it is the index the new row gets.
      index[s.int64(0)] = rows.size();
      rows.push_back({s.int64(0), s.text(1), s.text(2), s.text(3), s.text(4), {}});
    }
  }
  auto s = db.prepare(
      "SELECT mr.user_id, r.id, r.name, r.color, r.position, r.permissions, r.kind FROM nexus_member_roles mr "
      "JOIN nexus_roles r ON r.id = mr.role_id WHERE mr.nexus_id = ? ORDER BY r.position DESC, r.id");
  s.bind_all(nexus_id);
  while (s.step()) {
    auto it = index.find(s.int64(0));
    // Role rows whose user is not among the member rows are dropped.
    if (it == index.end()) continue;
    auto kind = s.int64(6);
    // Kind 2 becomes Owner; any other stored kind is read back as Custom.
    rows[it->second].roles.push_back(Role{s.int64(1), s.text(2), s.text(3), s.int64(4),
                                          static_cast<perm::Mask>(s.int64(5)),
                                          kind == 2 ? RoleKind::Owner : RoleKind::Custom});
  }
  return rows;
}

}  // namespace

json::array nexus_list_for_user(db::Database& db, std::int64_t user_id) {
  json::array out;
  // owner_name runs one more query for each nexus in the list.
  for (const auto& n : nexuses_of(db, user_id))
    out.push_back(json::object{{"name", n.name},
                               {"icon_url", n.icon_url},
                               {"category", n.category},
                               {"id", n.id},
                               {"owner_username", owner_name(db, n)}});
  return out;
}

json::array presence_users(db::Database& db, const Hub& hub, const Nexus& n) {
  json::array out;
  for (const auto& m : member_rows(db, n.id)) {
    json::object u{{"username", m.username},
                   {"display_name", m.display_name},
                   {"avatar", m.avatar},
                   {"status", hub.presence(m.id)},
                   {"is_owner", m.id == n.owner_id},
                   {"custom_note", m.custom_note}};
    // A member holding no role gets no top_role keys here, while settings_record fills in
    // "@everyone" defaults instead.
    if (!m.roles.empty()) {
      u["top_role_name"] = m.roles.front().name;
      u["top_role_color"] = m.roles.front().color;
    }
    out.push_back(std::move(u));
  }
  return out;
}

json::object settings_record(db::Database& db, const Hub& hub, const Nexus& n, const Access& a, std::int64_t now_s) {
  json::object server{{"id", n.id},
                      {"name", n.name},
                      {"description", n.description},
                      {"icon_url", n.icon_url},
                      {"is_public", n.is_public},
                      {"invite_code", n.invite_code},
                      {"owner_username", owner_name(db, n)}};

  json::array categories_out;
  json::array flat;
  json::array loose;
  std::map<std::int64_t, std::size_t> cat_index;
  // cat_index records each category's slot in categories_out so channels can be appended to the
  // right list.
  for (const auto& c : categories(db, n.id)) {
    cat_index[c.id] = categories_out.size();
    categories_out.push_back(
        json::object{{"id", c.id}, {"name", c.name}, {"position", c.position}, {"channels", json::array{}}});
  }
  for (const auto& ch : channels(db, n.id)) {
    // A channel the member cannot see is left out of both the flat list and the grouped lists.
    if (!can_see(a, ch)) continue;
    auto rec = channel_record(ch);
    // The record is copied into the flat list, then moved into exactly one grouped list.
    flat.push_back(rec);
    if (ch.category_id) {
      auto it = cat_index.find(*ch.category_id);
      // A channel whose category id matches no category falls through to the loose list, like one
      // with no category.
      if (it != cat_index.end()) {
        categories_out[it->second].as_object()["channels"].as_array().push_back(std::move(rec));
        continue;
      }
    }
    loose.push_back(std::move(rec));
  }
  if (!loose.empty()) {
    // The pseudo-category of channels that belong to none, drawn first.
    json::object pseudo{{"id", nullptr}, {"name", "Sans catégorie"}, {"position", -1}, {"channels", std::move(loose)}};
    // Inserting at index 0 puts the pseudo-category ahead of the real ones, matching its position
    // of -1 against their positions from 0.
    categories_out.insert(categories_out.begin(), std::move(pseudo));
  }

  json::array roles_out;
  for (const auto& r : roles(db, n.id))
    roles_out.push_back(json::object{{"id", r.id},
                                     {"name", r.name},
                                     {"color", r.color},
                                     {"position", r.position},
                                     {"permissions", r.permissions},
                                     {"member_count", member_count(db, n.id, r)},
                                     {"is_system", r.is_system()}});

  json::array members_out;
  for (const auto& m : member_rows(db, n.id)) {
    json::array held;
    for (const auto& r : m.roles)
      held.push_back(json::object{
          {"id", r.id}, {"name", r.name}, {"color", r.color}, {"position", r.position}, {"is_system", r.is_system()}});
    members_out.push_back(json::object{
        {"username", m.username},
        {"display_name", m.display_name},
        {"status", hub.presence(m.id)},
        {"is_owner", m.id == n.owner_id},
        {"top_role_name", m.roles.empty() ? std::string("@everyone") : m.roles.front().name},
        {"top_role_color", m.roles.empty() ? std::string("#99aab5") : m.roles.front().color},
        {"top_role_position", m.roles.empty() ? std::int64_t{0} : m.roles.front().position},
        {"roles", std::move(held)}});
  }

  json::array invites_out;
  // Without manage_invites the invites array stays empty; a.has also needs membership, and
  // administrator satisfies it.
  if (a.has(perm::Flag::manage_invites))
    for (const auto& i : invites(db, n.id, now_s))
      invites_out.push_back(
          json::object{{"code", i.code}, {"creator", i.creator}, {"uses", i.uses}, {"max_uses", i.max_uses}});

  return json::object{{"server", std::move(server)},
                      {"categories", std::move(categories_out)},
                      {"channels", std::move(flat)},
                      {"roles", std::move(roles_out)},
                      {"members", std::move(members_out)},
                      {"invites", std::move(invites_out)},
                      {"my_permissions", a.mask},
                      {"my_top_role_position", a.top},
                      {"my_top_role_name", a.top_name},
                      {"my_top_role_color", a.top_color}};
}

// Returns the visible text channel named `wanted`, else the first visible text channel in sidebar
// order, else nullopt; an empty `wanted` always gives the first.
std::optional<Channel> pick_channel(db::Database& db, const Nexus& n, const Access& a, std::string_view wanted) {
  std::optional<Channel> first;
  for (auto& ch : channels(db, n.id)) {
    if (ch.type != "text" || !can_see(a, ch)) continue;
    if (!wanted.empty() && ch.name == wanted) return ch;
    if (!first) first = ch;
  }
  return first;
}

json::object init_nexus(db::Database& db, const Hub& hub, const Nexus& n, const Access& a, std::int64_t user_id,
                        const std::optional<Channel>& ch, std::int64_t now_s) {
  auto settings = settings_record(db, hub, n, a, now_s);
  // Copies are taken before settings is moved into the result, so the same arrays appear both
  // inside settings and at the top level.
  json::value categories = settings["categories"];
  json::value flat = settings["channels"];
  return json::object{{"type", "init_nexus"},
                      {"nexus_name", n.name},
                      {"nexus_id", n.id},
                      {"channel_name", ch ? ch->name : std::string()},
                      {"channel_id", ch ? json::value(ch->id) : json::value(nullptr)},
                      {"topic", ch ? ch->topic : std::string()},
                      {"nexuses", nexus_list_for_user(db, user_id)},
                      {"voice_users", json::array{}},
                      {"settings", std::move(settings)},
                      {"permissions", a.mask},
                      {"role", a.top_name},
                      {"role_color", a.top_color},
                      {"categories", std::move(categories)},
                      {"channels", std::move(flat)},
                      {"is_public", n.is_public},
                      {"invite_code", n.invite_code},
                      {"messages", ch ? chat::history(db, room_key(n.id, ch->id)) : json::array{}}};
}

// Returns nullopt when the action is allowed, otherwise the French message to show the user.
std::optional<std::string> check_room_action(db::Database& db, std::int64_t user_id, std::string_view key,
                                             RoomAction action) {
  RoomKey k;
  if (!parse_room_key(key, k)) return std::string("Salon introuvable.");
  auto n = find_by_id(db, k.nexus_id);
  if (!n) return std::string("Nexus introuvable.");
  auto a = access(db, *n, user_id);
  if (!a.member) return std::string("Tu n'es pas membre de ce Nexus.");
  auto ch = channel(db, n->id, k.channel_id);
  // A missing channel, a voice channel and a hidden channel all give the same "not found" text.
  if (!ch || ch->type != "text" || !can_see(a, *ch)) return std::string("Salon introuvable.");
  using perm::Flag;
  switch (action) {
    case RoomAction::Read:
      return std::nullopt;
    case RoomAction::Post:
    case RoomAction::EditOwn:
      if (!a.has(Flag::send_messages)) return std::string("Tu n'as pas la permission d'écrire dans ce salon.");
      // A read-only channel still accepts posts and edits from members who hold manage_channels.
      if (ch->is_read_only && !a.has(Flag::manage_channels)) return std::string("Ce salon est en lecture seule.");
      return std::nullopt;
    case RoomAction::React:
      if (!a.has(Flag::add_reactions)) return std::string("Tu n'as pas la permission de réagir dans ce salon.");
      return std::nullopt;
    case RoomAction::DeleteOwn:
      // Either delete flag allows deleting one's own messages.
      if (!a.has(Flag::delete_own_messages) && !a.has(Flag::delete_any_messages))
        return std::string("Tu n'as pas la permission de supprimer tes messages.");
      return std::nullopt;
    case RoomAction::DeleteAny:
      if (!a.has(Flag::delete_any_messages))
        return std::string("Tu n'as pas la permission de supprimer les messages des autres.");
      return std::nullopt;
  }
  // Reached only for a RoomAction value that none of the cases names.
  return std::string(msg_fr::kForbidden);
}

}  // namespace qv::nexus
