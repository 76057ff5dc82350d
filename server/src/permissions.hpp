// Nexus permission masks: the flag table, the effective-mask computation and
// the rank rules that decide who may act on which role or member. Everything
// here is pure so that the rules can be tested without a database.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qv::perm {

using Mask = std::uint32_t;

enum class Flag : Mask {
  administrator = 1u << 0,
  manage_server = 1u << 1,
  manage_roles = 1u << 2,
  manage_channels = 1u << 3,
  manage_categories = 1u << 4,
  manage_invites = 1u << 5,
  view_server = 1u << 6,
  view_channel = 1u << 7,
  send_messages = 1u << 8,
  delete_own_messages = 1u << 9,
  delete_any_messages = 1u << 10,
  attach_files = 1u << 11,
  add_reactions = 1u << 12,
  mention_everyone = 1u << 13,
  manage_members = 1u << 14,
  kick_members = 1u << 15,
  ban_members = 1u << 16,
  connect_voice = 1u << 17,
  speak_voice = 1u << 18,
  view_audit = 1u << 19,
};

struct FlagInfo {
  Flag flag;
  std::string_view key;
};

// Same order as the client's check boxes; the keys are the wire names.
inline constexpr std::array<FlagInfo, 20> kFlags{{
    {Flag::administrator, "administrator"},
    {Flag::manage_server, "manage_server"},
    {Flag::manage_roles, "manage_roles"},
    {Flag::manage_channels, "manage_channels"},
    {Flag::manage_categories, "manage_categories"},
    {Flag::manage_invites, "manage_invites"},
    {Flag::view_server, "view_server"},
    {Flag::view_channel, "view_channel"},
    {Flag::send_messages, "send_messages"},
    {Flag::delete_own_messages, "delete_own_messages"},
    {Flag::delete_any_messages, "delete_any_messages"},
    {Flag::attach_files, "attach_files"},
    {Flag::add_reactions, "add_reactions"},
    {Flag::mention_everyone, "mention_everyone"},
    {Flag::manage_members, "manage_members"},
    {Flag::kick_members, "kick_members"},
    {Flag::ban_members, "ban_members"},
    {Flag::connect_voice, "connect_voice"},
    {Flag::speak_voice, "speak_voice"},
    {Flag::view_audit, "view_audit"},
}};

inline constexpr Mask kAll = (1u << 20) - 1;  // 1048575

// What a fresh nexus grants every member through "@everyone".
inline constexpr Mask kEveryoneDefault =
    static_cast<Mask>(Flag::view_server) | static_cast<Mask>(Flag::view_channel) |
    static_cast<Mask>(Flag::send_messages) | static_cast<Mask>(Flag::delete_own_messages) |
    static_cast<Mask>(Flag::attach_files) | static_cast<Mask>(Flag::add_reactions) |
    static_cast<Mask>(Flag::connect_voice) | static_cast<Mask>(Flag::speak_voice);

constexpr Mask bit(Flag f) { return static_cast<Mask>(f); }

// The administrator bit grants every other one, as the client assumes.
constexpr bool has(Mask mask, Flag f) {
  return (mask & bit(Flag::administrator)) != 0 || (mask & bit(f)) == bit(f);
}

// Masks arriving from clients are 64-bit JSON integers; bits above the table
// are refused rather than silently dropped so a typo cannot pass unnoticed.
std::optional<Mask> parse_mask(std::int64_t raw);

std::optional<Flag> flag_from_key(std::string_view key);

// One role as the permission rules see it.
struct RoleRank {
  std::int64_t position = 0;
  Mask permissions = 0;
};

enum class IsOwner : bool { No, Yes };

// Effective mask of a member: the owner holds everything; otherwise the union
// of "@everyone" and every role held, widened to everything by administrator.
Mask effective_mask(IsOwner owner, Mask everyone, std::span<const RoleRank> roles);

// The rank that role and member management compares: the highest position
// among the roles held (0, the "@everyone" position, without any).
std::int64_t top_position(std::span<const RoleRank> roles);

struct Actor {
  IsOwner owner = IsOwner::No;
  Mask mask = 0;
  std::int64_t top = 0;
};

// A role may be edited by someone above it; "@everyone" by any role manager.
enum class IsEveryone : bool { No, Yes };
bool may_edit_role(const Actor& actor, std::int64_t role_position, IsEveryone everyone);

// Only roles strictly below the actor's top rank can be given, taken or
// deleted; the owner outranks every role.
bool outranks_role(const Actor& actor, std::int64_t role_position);

// A member can be managed (roles, kick, ban) when they are not the owner and
// sit strictly below the actor.
bool outranks_member(const Actor& actor, IsOwner target_owner, std::int64_t target_top);

// Without this, a role manager could mint a role carrying administrator and
// hand it to a friend below them: nobody grants bits they do not hold.
bool may_grant(const Actor& actor, Mask requested);

}  // namespace qv::perm
