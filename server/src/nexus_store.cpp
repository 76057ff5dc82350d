/*
 * Defines the SQLite schema for nexuses and the functions that read and write it through
 * db::Database, each running its own statements with no transaction of its own. Roles rank by
 * position, highest first, with @everyone at 0 and the Owner role kept above every custom role.
 * Categories, and the channels within each category, hold dense 0-based positions, which the
 * create, move and delete functions keep by appending or renumbering. create() seeds a nexus with
 * its two system roles, the owner's membership and Owner grant, and two default categories and
 * channels. access() folds membership, @everyone and the member's roles into an Access that
 * can_see() tests.
 */
#include "nexus_store.hpp"

#include <algorithm>

namespace qv::nexus {

// ON DELETE CASCADE makes deleting a nexus remove its roles, categories, channels, members, bans
// and invites; nexus_member_roles references nexus_members by (nexus_id, user_id), so a role can
// only be granted to an existing member row.
const char* const kSchemaSql = R"sql(
CREATE TABLE nexuses (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  description TEXT NOT NULL DEFAULT '',
  icon_url TEXT NOT NULL DEFAULT '',
  category TEXT NOT NULL DEFAULT 'general',
  is_public INTEGER NOT NULL DEFAULT 1,
  invite_code TEXT NOT NULL UNIQUE,
  -- No cascade: the account-deletion hook hands the nexus on first, and the
  -- reference makes a forgotten hand-over fail instead of orphaning it.
  owner_id INTEGER NOT NULL REFERENCES users(id),
  created_at TEXT NOT NULL
);
CREATE INDEX nexuses_public ON nexuses(is_public, category);
CREATE TABLE nexus_roles (
  id INTEGER PRIMARY KEY,
  nexus_id INTEGER NOT NULL REFERENCES nexuses(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  color TEXT NOT NULL DEFAULT '#99aab5',
  position INTEGER NOT NULL,
  permissions INTEGER NOT NULL DEFAULT 0,
  kind INTEGER NOT NULL DEFAULT 0 -- 0 custom, 1 @everyone, 2 Owner
);
CREATE INDEX nexus_roles_nexus ON nexus_roles(nexus_id, position);
CREATE TABLE nexus_categories (
  id INTEGER PRIMARY KEY,
  nexus_id INTEGER NOT NULL REFERENCES nexuses(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  position INTEGER NOT NULL
);
CREATE INDEX nexus_categories_nexus ON nexus_categories(nexus_id, position);
CREATE TABLE nexus_channels (
  id INTEGER PRIMARY KEY,
  nexus_id INTEGER NOT NULL REFERENCES nexuses(id) ON DELETE CASCADE,
  category_id INTEGER REFERENCES nexus_categories(id) ON DELETE SET NULL,
  name TEXT NOT NULL,
  type TEXT NOT NULL CHECK (type IN ('text', 'voice')),
  position INTEGER NOT NULL,
  topic TEXT NOT NULL DEFAULT '',
  required_role_id INTEGER REFERENCES nexus_roles(id) ON DELETE SET NULL,
  is_read_only INTEGER NOT NULL DEFAULT 0,
  UNIQUE (nexus_id, name)
);
CREATE TABLE nexus_members (
  nexus_id INTEGER NOT NULL REFERENCES nexuses(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  joined_at TEXT NOT NULL,
  seq INTEGER NOT NULL,
  PRIMARY KEY (nexus_id, user_id)
);
CREATE INDEX nexus_members_user ON nexus_members(user_id);
CREATE TABLE nexus_member_roles (
  nexus_id INTEGER NOT NULL,
  user_id INTEGER NOT NULL,
  role_id INTEGER NOT NULL REFERENCES nexus_roles(id) ON DELETE CASCADE,
  PRIMARY KEY (nexus_id, user_id, role_id),
  FOREIGN KEY (nexus_id, user_id) REFERENCES nexus_members(nexus_id, user_id) ON DELETE CASCADE
);
CREATE INDEX nexus_member_roles_role ON nexus_member_roles(role_id);
CREATE TABLE nexus_bans (
  nexus_id INTEGER NOT NULL REFERENCES nexuses(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  banned_by INTEGER,
  created_at TEXT NOT NULL,
  PRIMARY KEY (nexus_id, user_id)
);
CREATE TABLE nexus_invites (
  code TEXT PRIMARY KEY,
  nexus_id INTEGER NOT NULL REFERENCES nexuses(id) ON DELETE CASCADE,
  creator_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  uses INTEGER NOT NULL DEFAULT 0,
  max_uses INTEGER NOT NULL DEFAULT 0,
  expires_at INTEGER,
  created_at TEXT NOT NULL
);
CREATE INDEX nexus_invites_nexus ON nexus_invites(nexus_id);
)sql";

namespace {

constexpr const char* kNexusCols =
    "SELECT id, name, description, icon_url, category, is_public, invite_code, owner_id FROM nexuses ";

// Column indexes follow kNexusCols: id, name, description, icon_url, category, is_public,
// invite_code, owner_id.
Nexus read_nexus(db::Stmt& s) {
  return Nexus{s.int64(0), s.text(1), s.text(2), s.text(3), s.text(4), s.int64(5) != 0, s.text(6), s.int64(7)};
}

constexpr const char* kRoleCols = "SELECT id, name, color, position, permissions, kind FROM nexus_roles ";

// Stored permissions are masked with perm::kAll, so unknown bits read back as 0; kind 1 maps to
// Everyone, 2 to Owner and any other value to Custom.
Role read_role(db::Stmt& s) {
  auto kind = s.int64(5);
  return Role{s.int64(0), s.text(1), s.text(2), s.int64(3), static_cast<perm::Mask>(s.int64(4)) & perm::kAll,
              kind == 1 ? RoleKind::Everyone : kind == 2 ? RoleKind::Owner : RoleKind::Custom};
}

constexpr const char* kChannelCols =
    "SELECT c.id, c.category_id, c.name, c.type, c.position, c.topic, c.required_role_id, c.is_read_only "
    "FROM nexus_channels c ";

// Columns 1 and 6 are nullable and are read as optionals for the category and the required role.
Channel read_channel(db::Stmt& s) {
  return Channel{s.int64(0), s.opt_int64(1), s.text(2), s.text(3), s.int64(4), s.text(5), s.opt_int64(6),
                 s.int64(7) != 0};
}

// Ids of the channels of one category (or of none), in their order.
std::vector<std::int64_t> channel_ids_in(db::Database& db, std::int64_t nexus_id,
                                         std::optional<std::int64_t> category_id) {
  // "IS" rather than "=" so that a missing category, bound as NULL, matches the uncategorised
  // channels, which "=" never matches.
  auto s = db.prepare(
      "SELECT id FROM nexus_channels WHERE nexus_id = ? AND category_id IS ? ORDER BY position, id");
  s.bind_all(nexus_id, category_id);
  std::vector<std::int64_t> out;
  while (s.step()) out.push_back(s.int64(0));
  return out;
}

// Writes positions 0..n-1 in the order of ids and sets every listed channel's category, so it both
// renumbers channels and moves them into category_id.
void renumber_channels(db::Database& db, const std::vector<std::int64_t>& ids,
                       std::optional<std::int64_t> category_id) {
  for (std::size_t i = 0; i < ids.size(); ++i)
    db.run("UPDATE nexus_channels SET position = ?, category_id = ? WHERE id = ?", static_cast<std::int64_t>(i),
           category_id, ids[i]);
}

// A negative position becomes 0 and anything past the end becomes size, which inserts at the end:
// position 9 on a list of 3 gives 3.
std::size_t clamp_index(std::int64_t position, std::size_t size) {
  if (position < 0) return 0;
  return std::min(static_cast<std::size_t>(position), size);
}

}  // namespace

bool Access::holds(std::int64_t role_id) const {
  return std::find(role_ids.begin(), role_ids.end(), role_id) != role_ids.end();
}

std::optional<Nexus> find_by_name(db::Database& db, std::string_view name) {
  // name is declared COLLATE NOCASE, so this lookup ignores ASCII case: "Gaming" finds "gaming".
  auto s = db.prepare(std::string(kNexusCols) + "WHERE name = ?");
  s.bind_all(name);
  if (!s.step()) return std::nullopt;
  return read_nexus(s);
}

std::optional<Nexus> find_by_id(db::Database& db, std::int64_t id) {
  auto s = db.prepare(std::string(kNexusCols) + "WHERE id = ?");
  s.bind_all(id);
  if (!s.step()) return std::nullopt;
  return read_nexus(s);
}

std::optional<InviteMatch> find_by_code(db::Database& db, std::string_view code, std::int64_t now_s) {
  {
    // The nexus's own invite_code is tried first; it never expires or runs out, and the match
    // carries no invite code because there is no use to count.
    auto s = db.prepare(std::string(kNexusCols) + "WHERE invite_code = ?");
    s.bind_all(code);
    if (s.step()) return InviteMatch{read_nexus(s), std::nullopt};
  }
  // Separate invites match only while unexpired (expires_at in seconds against now_s, NULL meaning
  // never) and below their use limit, where max_uses 0 or less means unlimited.
  auto id = db.scalar_int(
      "SELECT nexus_id FROM nexus_invites WHERE code = ? AND (expires_at IS NULL OR expires_at > ?) "
      "AND (max_uses <= 0 OR uses < max_uses)",
      code, now_s);
  if (!id) return std::nullopt;
  auto n = find_by_id(db, *id);
  if (!n) return std::nullopt;
  // The matched code is returned so that its use can be counted with count_invite_use.
  return InviteMatch{*n, std::string(code)};
}

std::int64_t create(db::Database& db, std::int64_t owner_id, const NewNexus& n, std::string_view now) {
  db.run(
      "INSERT INTO nexuses(name, description, icon_url, category, is_public, invite_code, owner_id, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      n.name, n.description, n.icon_url, n.category, n.is_public, n.invite_code, owner_id, now);
  auto id = db.last_insert_id();
  // @everyone sits at position 0 with perm::kEveryoneDefault and the Owner role at 1 with
  // perm::kAll; create_role later slots custom roles between them.
  db.run("INSERT INTO nexus_roles(nexus_id, name, color, position, permissions, kind) VALUES (?, '@everyone', "
         "'#99aab5', 0, ?, 1)",
         id, static_cast<std::int64_t>(perm::kEveryoneDefault));
  db.run("INSERT INTO nexus_roles(nexus_id, name, color, position, permissions, kind) VALUES (?, 'Owner', "
         "'#f04747', 1, ?, 2)",
         id, static_cast<std::int64_t>(perm::kAll));
  // Read right after the Owner insert, so this is that role's id, not the nexus's.
  auto owner_role = db.last_insert_id();
  // The membership row has to exist before give_role, since nexus_member_roles references
  // nexus_members.
  add_member(db, id, owner_id, now);
  give_role(db, id, owner_id, owner_role);
  // create_category appends, so these take positions 0 and 1, and each default channel takes
  // position 0 within its category.
  auto text_cat = create_category(db, id, "Salons textuels");
  auto voice_cat = create_category(db, id, "Salons vocaux");
  Channel text;
  text.category_id = text_cat;
  text.name = "général";
  text.type = "text";
  create_channel(db, id, text);
  Channel voice;
  voice.category_id = voice_cat;
  voice.name = "vocal";
  voice.type = "voice";
  create_channel(db, id, voice);
  return id;
}

void remove(db::Database& db, std::int64_t nexus_id) {
  // Member roles reference the member rows, which cascade from the nexus.
  db.run("DELETE FROM nexuses WHERE id = ?", nexus_id);
}

bool is_member(db::Database& db, std::int64_t nexus_id, std::int64_t user_id) {
  return db.scalar_int("SELECT 1 FROM nexus_members WHERE nexus_id = ? AND user_id = ?", nexus_id, user_id)
      .has_value();
}

bool is_banned(db::Database& db, std::int64_t nexus_id, std::int64_t user_id) {
  return db.scalar_int("SELECT 1 FROM nexus_bans WHERE nexus_id = ? AND user_id = ?", nexus_id, user_id)
      .has_value();
}

void add_member(db::Database& db, std::int64_t nexus_id, std::int64_t user_id, std::string_view now) {
  // seq is one past the largest across all nexuses (with the highest at 41 the new row gets 42),
  // so it orders joins globally for member_ids and nexuses_of; INSERT OR IGNORE makes rejoining a
  // no-op that keeps the first joined_at and seq.
  auto seq = db.scalar_int("SELECT coalesce(max(seq), 0) + 1 FROM nexus_members").value_or(1);
  db.run("INSERT OR IGNORE INTO nexus_members(nexus_id, user_id, joined_at, seq) VALUES (?, ?, ?, ?)", nexus_id,
         user_id, now, seq);
}

// The member's role grants go with it through the composite foreign key.
void remove_member(db::Database& db, std::int64_t nexus_id, std::int64_t user_id) {
  db.run("DELETE FROM nexus_members WHERE nexus_id = ? AND user_id = ?", nexus_id, user_id);
}

void ban(db::Database& db, std::int64_t nexus_id, std::int64_t user_id, std::int64_t by, std::string_view now) {
  // Removing first drops the membership and its grants, and banning a non-member just records the
  // ban; INSERT OR REPLACE lets a repeated ban refresh banned_by and created_at.
  remove_member(db, nexus_id, user_id);
  db.run("INSERT OR REPLACE INTO nexus_bans(nexus_id, user_id, banned_by, created_at) VALUES (?, ?, ?, ?)",
         nexus_id, user_id, by, now);
}

std::vector<std::int64_t> member_ids(db::Database& db, std::int64_t nexus_id) {
  auto s = db.prepare("SELECT user_id FROM nexus_members WHERE nexus_id = ? ORDER BY seq");
  s.bind_all(nexus_id);
  std::vector<std::int64_t> out;
  while (s.step()) out.push_back(s.int64(0));
  return out;
}

std::vector<Nexus> nexuses_of(db::Database& db, std::int64_t user_id) {
  auto s = db.prepare(
      "SELECT n.id, n.name, n.description, n.icon_url, n.category, n.is_public, n.invite_code, n.owner_id "
      "FROM nexus_members m JOIN nexuses n ON n.id = m.nexus_id WHERE m.user_id = ? ORDER BY m.seq");
  s.bind_all(user_id);
  std::vector<Nexus> out;
  while (s.step()) out.push_back(read_nexus(s));
  return out;
}

std::vector<Role> roles(db::Database& db, std::int64_t nexus_id) {
  // Highest position first, ties by id, so the Owner role normally leads and @everyone comes last.
  auto s = db.prepare(std::string(kRoleCols) + "WHERE nexus_id = ? ORDER BY position DESC, id");
  s.bind_all(nexus_id);
  std::vector<Role> out;
  while (s.step()) out.push_back(read_role(s));
  return out;
}

std::optional<Role> role(db::Database& db, std::int64_t nexus_id, std::int64_t role_id) {
  auto s = db.prepare(std::string(kRoleCols) + "WHERE nexus_id = ? AND id = ?");
  s.bind_all(nexus_id, role_id);
  if (!s.step()) return std::nullopt;
  return read_role(s);
}

std::optional<Role> system_role(db::Database& db, std::int64_t nexus_id, RoleKind kind) {
  auto s = db.prepare(std::string(kRoleCols) + "WHERE nexus_id = ? AND kind = ?");
  // Maps the kind back to its stored number; the first matching row is returned.
  s.bind_all(nexus_id, static_cast<std::int64_t>(kind == RoleKind::Everyone ? 1 : kind == RoleKind::Owner ? 2 : 0));
  if (!s.step()) return std::nullopt;
  return read_role(s);
}

std::int64_t create_role(db::Database& db, std::int64_t nexus_id, std::string_view name, std::string_view color,
                         perm::Mask permissions) {
  // The new role takes the Owner's place, and the Owner moves one up.
  auto owner_pos = db.scalar_int("SELECT position FROM nexus_roles WHERE nexus_id = ? AND kind = 2", nexus_id)
                       .value_or(1);
  db.run("UPDATE nexus_roles SET position = position + 1 WHERE nexus_id = ? AND kind = 2", nexus_id);
  db.run("INSERT INTO nexus_roles(nexus_id, name, color, position, permissions, kind) VALUES (?, ?, ?, ?, ?, 0)",
         nexus_id, name, color, owner_pos, static_cast<std::int64_t>(permissions));
  return db.last_insert_id();
}

void update_role(db::Database& db, std::int64_t role_id, std::string_view name, std::string_view color,
                 perm::Mask permissions) {
  // Matches on the role id alone, not the nexus, so the role has to be checked against the nexus
  // beforehand, for instance with role(); kind and position are left unchanged.
  db.run("UPDATE nexus_roles SET name = ?, color = ?, permissions = ? WHERE id = ?", name, color,
         static_cast<std::int64_t>(permissions), role_id);
}

// Grants of the role cascade away, and channels that required it get a NULL required_role_id,
// which can_see then treats as open to view_channel.
void delete_role(db::Database& db, std::int64_t role_id) { db.run("DELETE FROM nexus_roles WHERE id = ?", role_id); }

std::int64_t member_count(db::Database& db, std::int64_t nexus_id, const Role& r) {
  // @everyone applies to every member without any grant row, so its count is the nexus's member
  // count.
  if (r.kind == RoleKind::Everyone)
    return db.scalar_int("SELECT count(*) FROM nexus_members WHERE nexus_id = ?", nexus_id).value_or(0);
  return db.scalar_int("SELECT count(*) FROM nexus_member_roles WHERE role_id = ?", r.id).value_or(0);
}

void give_role(db::Database& db, std::int64_t nexus_id, std::int64_t user_id, std::int64_t role_id) {
  // A duplicate grant is ignored, and the foreign key requires the user to be a member.
  db.run("INSERT OR IGNORE INTO nexus_member_roles(nexus_id, user_id, role_id) VALUES (?, ?, ?)", nexus_id, user_id,
         role_id);
}

void take_role(db::Database& db, std::int64_t nexus_id, std::int64_t user_id, std::int64_t role_id) {
  db.run("DELETE FROM nexus_member_roles WHERE nexus_id = ? AND user_id = ? AND role_id = ?", nexus_id, user_id,
         role_id);
}

std::vector<Role> roles_of(db::Database& db, std::int64_t nexus_id, std::int64_t user_id) {
  // Ordered highest position first, which access() relies on when it takes the top role's name and
  // colour from the front.
  auto s = db.prepare(
      "SELECT r.id, r.name, r.color, r.position, r.permissions, r.kind FROM nexus_member_roles m "
      "JOIN nexus_roles r ON r.id = m.role_id WHERE m.nexus_id = ? AND m.user_id = ? ORDER BY r.position DESC, r.id");
  s.bind_all(nexus_id, user_id);
  std::vector<Role> out;
  while (s.step()) out.push_back(read_role(s));
  return out;
}

Access access(db::Database& db, const Nexus& n, std::int64_t user_id) {
  Access a;
  // A non-member gets the default Access, with member false.
  if (!is_member(db, n.id, user_id)) return a;
  a.member = true;
  a.owner = n.owner_id == user_id ? perm::IsOwner::Yes : perm::IsOwner::No;
  auto everyone = system_role(db, n.id, RoleKind::Everyone);
  auto held = roles_of(db, n.id, user_id);
  std::vector<perm::RoleRank> ranks;
  for (const auto& r : held) {
    ranks.push_back({r.position, r.permissions});
    a.role_ids.push_back(r.id);
  }
  // @everyone's permissions are the base and the held roles the ranks; a missing @everyone row
  // contributes 0.
  a.mask = perm::effective_mask(a.owner, everyone ? everyone->permissions : 0, ranks);
  a.top = perm::top_position(ranks);
  // With no held role, top_name is left unset and top_color falls back to @everyone's colour.
  if (!held.empty()) {
    a.top_name = held.front().name;
    a.top_color = held.front().color;
  } else if (everyone) {
    a.top_color = everyone->color;
  }
  return a;
}

bool can_see(const Access& a, const Channel& c) {
  // Without membership or view_channel nothing is visible; a required role further limits the
  // channel to its holders and to administrators.
  if (!a.member || !perm::has(a.mask, perm::Flag::view_channel)) return false;
  if (!c.required_role_id) return true;
  return a.holds(*c.required_role_id) || perm::has(a.mask, perm::Flag::administrator);
}

std::vector<Category> categories(db::Database& db, std::int64_t nexus_id) {
  auto s = db.prepare("SELECT id, name, position FROM nexus_categories WHERE nexus_id = ? ORDER BY position, id");
  s.bind_all(nexus_id);
  std::vector<Category> out;
  while (s.step()) out.push_back({s.int64(0), s.text(1), s.int64(2)});
  return out;
}

std::optional<Category> category(db::Database& db, std::int64_t nexus_id, std::int64_t category_id) {
  auto s = db.prepare("SELECT id, name, position FROM nexus_categories WHERE nexus_id = ? AND id = ?");
  s.bind_all(nexus_id, category_id);
  if (!s.step()) return std::nullopt;
  return Category{s.int64(0), s.text(1), s.int64(2)};
}

std::int64_t create_category(db::Database& db, std::int64_t nexus_id, std::string_view name) {
  // The position is the current count, which appends when positions are dense 0..n-1.
  auto pos = db.scalar_int("SELECT count(*) FROM nexus_categories WHERE nexus_id = ?", nexus_id).value_or(0);
  db.run("INSERT INTO nexus_categories(nexus_id, name, position) VALUES (?, ?, ?)", nexus_id, name, pos);
  return db.last_insert_id();
}

void rename_category(db::Database& db, std::int64_t category_id, std::string_view name) {
  db.run("UPDATE nexus_categories SET name = ? WHERE id = ?", name, category_id);
}

void delete_category(db::Database& db, std::int64_t nexus_id, std::int64_t category_id) {
  // Its channels join the uncategorised ones, after those already there.
  auto loose = channel_ids_in(db, nexus_id, std::nullopt);
  // Uncategorised [a, b] plus the deleted category's [c] end as a 0, b 1, c 2, all without a
  // category.
  auto moved = channel_ids_in(db, nexus_id, category_id);
  loose.insert(loose.end(), moved.begin(), moved.end());
  // The channels are moved before the category row is deleted, so they get their NULL category and
  // new positions here rather than through ON DELETE SET NULL alone.
  renumber_channels(db, loose, std::nullopt);
  db.run("DELETE FROM nexus_categories WHERE id = ?", category_id);
  // The remaining categories are renumbered 0..n-1 to close the gap.
  auto rest = categories(db, nexus_id);
  for (std::size_t i = 0; i < rest.size(); ++i)
    db.run("UPDATE nexus_categories SET position = ? WHERE id = ?", static_cast<std::int64_t>(i), rest[i].id);
}

void move_category(db::Database& db, std::int64_t nexus_id, std::int64_t category_id, std::int64_t position) {
  // The moved id is taken out, reinserted at the clamped position and every category renumbered:
  // [A, B, C] with C moved to 0 becomes [C, A, B].
  auto all = categories(db, nexus_id);
  std::vector<std::int64_t> ids;
  for (const auto& c : all)
    if (c.id != category_id) ids.push_back(c.id);
  ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(clamp_index(position, ids.size())), category_id);
  for (std::size_t i = 0; i < ids.size(); ++i)
    db.run("UPDATE nexus_categories SET position = ? WHERE id = ?", static_cast<std::int64_t>(i), ids[i]);
}

std::vector<Channel> channels(db::Database& db, std::int64_t nexus_id) {
  // Channels without a category come first, then each category's in turn.
  auto s = db.prepare(std::string(kChannelCols) +
                      "LEFT JOIN nexus_categories k ON k.id = c.category_id WHERE c.nexus_id = ? "
                      "ORDER BY c.category_id IS NOT NULL, k.position, k.id, c.position, c.id");
  // "IS NOT NULL" sorts 0 before 1, putting uncategorised channels first; the left join supplies
  // each category's position.
  s.bind_all(nexus_id);
  std::vector<Channel> out;
  while (s.step()) out.push_back(read_channel(s));
  return out;
}

std::optional<Channel> channel(db::Database& db, std::int64_t nexus_id, std::int64_t channel_id) {
  // Scoped to the nexus, so an id from another nexus gives nullopt.
  auto s = db.prepare(std::string(kChannelCols) + "WHERE c.nexus_id = ? AND c.id = ?");
  s.bind_all(nexus_id, channel_id);
  if (!s.step()) return std::nullopt;
  return read_channel(s);
}

std::optional<Channel> channel_by_name(db::Database& db, std::int64_t nexus_id, std::string_view name) {
  // An exact, case-sensitive match on the stored name, which is unique within a nexus.
  auto s = db.prepare(std::string(kChannelCols) + "WHERE c.nexus_id = ? AND c.name = ?");
  s.bind_all(nexus_id, name);
  if (!s.step()) return std::nullopt;
  return read_channel(s);
}

std::int64_t create_channel(db::Database& db, std::int64_t nexus_id, const Channel& c) {
  // The channel is appended to its category, taking the category's current channel count as
  // position; any id or position in c is ignored.
  auto pos = static_cast<std::int64_t>(channel_ids_in(db, nexus_id, c.category_id).size());
  db.run(
      "INSERT INTO nexus_channels(nexus_id, category_id, name, type, position, topic, required_role_id, "
      "is_read_only) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      nexus_id, c.category_id, c.name, c.type, pos, c.topic, c.required_role_id, c.is_read_only);
  return db.last_insert_id();
}

void delete_channel(db::Database& db, std::int64_t channel_id) {
  db.run("DELETE FROM nexus_channels WHERE id = ?", channel_id);
}

void move_channel(db::Database& db, std::int64_t nexus_id, std::int64_t channel_id,
                  std::optional<std::int64_t> category_id, std::int64_t position) {
  // An unknown channel, or one from another nexus, makes the call do nothing.
  auto current = channel(db, nexus_id, channel_id);
  if (!current) return;
  auto old_list = channel_ids_in(db, nexus_id, current->category_id);
  std::erase(old_list, channel_id);
  // Within one category the list without the channel is reused, so position indexes the list after
  // removal: [x, y, z] with z moved to 0 becomes [z, x, y].
  std::vector<std::int64_t> new_list =
      current->category_id == category_id ? old_list : channel_ids_in(db, nexus_id, category_id);
  new_list.insert(new_list.begin() + static_cast<std::ptrdiff_t>(clamp_index(position, new_list.size())),
                  channel_id);
  // Across categories the old one is renumbered first to close its gap, then the new list gets its
  // positions and category_id.
  if (current->category_id != category_id) renumber_channels(db, old_list, current->category_id);
  renumber_channels(db, new_list, category_id);
}

std::vector<Invite> invites(db::Database& db, std::int64_t nexus_id, std::int64_t now_s) {
  // Lists only live invites, by the same expiry and use tests as find_by_code, with the creator's
  // username from users, oldest first.
  auto s = db.prepare(
      "SELECT i.code, u.username, i.uses, i.max_uses, i.expires_at FROM nexus_invites i "
      "JOIN users u ON u.id = i.creator_id WHERE i.nexus_id = ? AND (i.expires_at IS NULL OR i.expires_at > ?) "
      "AND (i.max_uses <= 0 OR i.uses < i.max_uses) ORDER BY i.created_at, i.code");
  s.bind_all(nexus_id, now_s);
  std::vector<Invite> out;
  while (s.step()) out.push_back({s.text(0), s.text(1), s.int64(2), s.int64(3), s.opt_int64(4)});
  return out;
}

void create_invite(db::Database& db, std::int64_t nexus_id, std::int64_t creator_id, std::string_view code,
                   std::int64_t max_uses, std::optional<std::int64_t> expires_at, std::string_view now) {
  // uses starts at 0; max_uses 0 or less means unlimited and a missing expires_at means it never
  // expires.
  db.run(
      "INSERT INTO nexus_invites(code, nexus_id, creator_id, uses, max_uses, expires_at, created_at) "
      "VALUES (?, ?, ?, 0, ?, ?, ?)",
      code, nexus_id, creator_id, max_uses, expires_at, now);
}

void count_invite_use(db::Database& db, std::string_view code) {
  // No limit is checked here; reaching max_uses only stops find_by_code from matching the code
  // afterwards.
  db.run("UPDATE nexus_invites SET uses = uses + 1 WHERE code = ?", code);
}

void update_overview(db::Database& db, std::int64_t nexus_id, std::string_view name, std::string_view icon_url,
                     std::string_view description, bool is_public) {
  // The new name is still subject to the NOCASE unique constraint on nexuses.name.
  db.run("UPDATE nexuses SET name = ?, icon_url = ?, description = ?, is_public = ? WHERE id = ?", name, icon_url,
         description, is_public, nexus_id);
}

void transfer(db::Database& db, const Nexus& n, std::int64_t new_owner) {
  // The Owner grant moves before owner_id changes, and give_role needs new_owner to be a member;
  // without an Owner role row only owner_id changes.
  auto owner_role = system_role(db, n.id, RoleKind::Owner);
  if (owner_role) {
    take_role(db, n.id, n.owner_id, owner_role->id);
    give_role(db, n.id, new_owner, owner_role->id);
  }
  db.run("UPDATE nexuses SET owner_id = ? WHERE id = ?", new_owner, n.id);
}

std::optional<std::int64_t> successor(db::Database& db, const Nexus& n) {
  // Picks the member other than the owner with the highest held role position, members without
  // roles ranking at 0, ties going to the earliest seq: top positions 3 and 3 with seq 7 and 4
  // give the seq 4 member; nullopt when the owner is alone.
  auto s = db.prepare(
      "SELECT m.user_id FROM nexus_members m LEFT JOIN nexus_member_roles mr "
      "ON mr.nexus_id = m.nexus_id AND mr.user_id = m.user_id LEFT JOIN nexus_roles r ON r.id = mr.role_id "
      "WHERE m.nexus_id = ? AND m.user_id != ? GROUP BY m.user_id "
      "ORDER BY coalesce(max(r.position), 0) DESC, min(m.seq) LIMIT 1");
  s.bind_all(n.id, n.owner_id);
  if (!s.step()) return std::nullopt;
  return s.int64(0);
}

}  // namespace qv::nexus
