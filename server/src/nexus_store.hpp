// Storage of nexuses: the schema and the queries behind every nexus command.
// Functions take the database and plain values; none of them checks rights
// (the command layer does, with permissions.hpp), and callers that change
// several rows open the transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db.hpp"
#include "permissions.hpp"

namespace qv::nexus {

extern const char* const kSchemaSql;

struct Nexus {
  std::int64_t id = 0;
  std::string name;
  std::string description;
  std::string icon_url;
  std::string category;
  bool is_public = true;
  std::string invite_code;
  std::int64_t owner_id = 0;
};

// Two roles exist in every nexus and cannot be deleted: "@everyone" (held by
// every member implicitly) and "Owner" (held by the owner, always on top).
enum class RoleKind { Custom, Everyone, Owner };

struct Role {
  std::int64_t id = 0;
  std::string name;
  std::string color;
  std::int64_t position = 0;
  perm::Mask permissions = 0;
  RoleKind kind = RoleKind::Custom;
  bool is_system() const { return kind != RoleKind::Custom; }
};

struct Category {
  std::int64_t id = 0;
  std::string name;
  std::int64_t position = 0;
};

struct Channel {
  std::int64_t id = 0;
  std::optional<std::int64_t> category_id;
  std::string name;
  std::string type;  // "text" or "voice"
  std::int64_t position = 0;
  std::string topic;
  std::optional<std::int64_t> required_role_id;
  bool is_read_only = false;
};

struct Invite {
  std::string code;
  std::string creator;
  std::int64_t uses = 0;
  std::int64_t max_uses = 0;
  std::optional<std::int64_t> expires_at;  // unix seconds
};

// A user's standing in one nexus.
struct Access {
  bool member = false;
  perm::IsOwner owner = perm::IsOwner::No;
  perm::Mask mask = 0;
  std::int64_t top = 0;
  std::string top_name = "@everyone";
  std::string top_color = "#99aab5";
  std::vector<std::int64_t> role_ids;  // roles held besides "@everyone"

  perm::Actor actor() const { return {owner, mask, top}; }
  bool has(perm::Flag f) const { return member && perm::has(mask, f); }
  bool holds(std::int64_t role_id) const;
};

std::optional<Nexus> find_by_name(db::Database& db, std::string_view name);
std::optional<Nexus> find_by_id(db::Database& db, std::int64_t id);
// The nexus whose main code, or one of whose live invitations, is `code`.
struct InviteMatch {
  Nexus nexus;
  std::optional<std::string> invite_code;  // set when a counted invitation matched
};
std::optional<InviteMatch> find_by_code(db::Database& db, std::string_view code, std::int64_t now_s);

struct NewNexus {
  std::string name;
  std::string description;
  std::string icon_url;
  std::string category = "general";
  bool is_public = true;
  std::string invite_code;
};
// Creates the nexus with its two system roles, a text and a voice category
// each holding one channel, and the owner as first member.
std::int64_t create(db::Database& db, std::int64_t owner_id, const NewNexus& n, std::string_view now);
void remove(db::Database& db, std::int64_t nexus_id);

bool is_member(db::Database& db, std::int64_t nexus_id, std::int64_t user_id);
bool is_banned(db::Database& db, std::int64_t nexus_id, std::int64_t user_id);
void add_member(db::Database& db, std::int64_t nexus_id, std::int64_t user_id, std::string_view now);
void remove_member(db::Database& db, std::int64_t nexus_id, std::int64_t user_id);
void ban(db::Database& db, std::int64_t nexus_id, std::int64_t user_id, std::int64_t by, std::string_view now);
// Members in join order.
std::vector<std::int64_t> member_ids(db::Database& db, std::int64_t nexus_id);
// The nexuses a user belongs to, in join order.
std::vector<Nexus> nexuses_of(db::Database& db, std::int64_t user_id);

std::vector<Role> roles(db::Database& db, std::int64_t nexus_id);  // highest first
std::optional<Role> role(db::Database& db, std::int64_t nexus_id, std::int64_t role_id);
std::optional<Role> system_role(db::Database& db, std::int64_t nexus_id, RoleKind kind);
// Positions of custom roles stay between "@everyone" (0) and "Owner" (top).
std::int64_t create_role(db::Database& db, std::int64_t nexus_id, std::string_view name, std::string_view color,
                         perm::Mask permissions);
void update_role(db::Database& db, std::int64_t role_id, std::string_view name, std::string_view color,
                 perm::Mask permissions);
void delete_role(db::Database& db, std::int64_t role_id);
std::int64_t member_count(db::Database& db, std::int64_t nexus_id, const Role& r);
void give_role(db::Database& db, std::int64_t nexus_id, std::int64_t user_id, std::int64_t role_id);
void take_role(db::Database& db, std::int64_t nexus_id, std::int64_t user_id, std::int64_t role_id);
std::vector<Role> roles_of(db::Database& db, std::int64_t nexus_id, std::int64_t user_id);  // highest first

Access access(db::Database& db, const Nexus& n, std::int64_t user_id);
// Whether the member sees the channel at all: the view bit, and the role a
// locked channel asks for.
bool can_see(const Access& a, const Channel& c);

std::vector<Category> categories(db::Database& db, std::int64_t nexus_id);  // by position
std::optional<Category> category(db::Database& db, std::int64_t nexus_id, std::int64_t category_id);
std::int64_t create_category(db::Database& db, std::int64_t nexus_id, std::string_view name);
void rename_category(db::Database& db, std::int64_t category_id, std::string_view name);
void delete_category(db::Database& db, std::int64_t nexus_id, std::int64_t category_id);
// Moves the category to index `position` (clamped) and renumbers all from 0.
void move_category(db::Database& db, std::int64_t nexus_id, std::int64_t category_id, std::int64_t position);

std::vector<Channel> channels(db::Database& db, std::int64_t nexus_id);  // sidebar order
std::optional<Channel> channel(db::Database& db, std::int64_t nexus_id, std::int64_t channel_id);
std::optional<Channel> channel_by_name(db::Database& db, std::int64_t nexus_id, std::string_view name);
std::int64_t create_channel(db::Database& db, std::int64_t nexus_id, const Channel& c);
void delete_channel(db::Database& db, std::int64_t channel_id);
// Moves the channel into `category_id` at index `position` (clamped) and
// renumbers both the old and the new list from 0.
void move_channel(db::Database& db, std::int64_t nexus_id, std::int64_t channel_id,
                  std::optional<std::int64_t> category_id, std::int64_t position);

std::vector<Invite> invites(db::Database& db, std::int64_t nexus_id, std::int64_t now_s);
void create_invite(db::Database& db, std::int64_t nexus_id, std::int64_t creator_id, std::string_view code,
                   std::int64_t max_uses, std::optional<std::int64_t> expires_at, std::string_view now);
void count_invite_use(db::Database& db, std::string_view code);

void update_overview(db::Database& db, std::int64_t nexus_id, std::string_view name, std::string_view icon_url,
                     std::string_view description, bool is_public);
// Hands the nexus and its "Owner" role to another member.
void transfer(db::Database& db, const Nexus& n, std::int64_t new_owner);

// Whom a nexus goes to when its owner's account disappears: the member
// ranking highest, the earliest joined among equals; nullopt when alone.
std::optional<std::int64_t> successor(db::Database& db, const Nexus& n);

}  // namespace qv::nexus
