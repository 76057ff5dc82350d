/*
 * Pure permission rules: parsing masks and flag keys, computing a member's effective mask and top
 * rank, and comparing ranks. Equal ranks never outrank one another, and the owner outranks every
 * role and every member.
 */
#include "permissions.hpp"

#include <algorithm>

namespace qv::perm {

std::optional<Mask> parse_mask(std::int64_t raw) {
  // Anything above kAll (1048575) or below zero is refused.
  if (raw < 0 || raw > static_cast<std::int64_t>(kAll)) return std::nullopt;
  return static_cast<Mask>(raw);
}

std::optional<Flag> flag_from_key(std::string_view key) {
  auto it = std::find_if(kFlags.begin(), kFlags.end(),
                         [&](const FlagInfo& f) { return f.key == key; });
  if (it == kFlags.end()) return std::nullopt;
  return it->flag;
}

Mask effective_mask(IsOwner owner, Mask everyone, std::span<const RoleRank> roles) {
  if (owner == IsOwner::Yes) return kAll;
  Mask m = everyone;
  for (const auto& r : roles) m |= r.permissions;
  // Administrator widens the mask to every flag, and the final & drops role bits above the flag
  // table.
  if (m & bit(Flag::administrator)) return kAll;
  return m & kAll;
}

std::int64_t top_position(std::span<const RoleRank> roles) {
  std::int64_t top = 0;
  // The result starts at 0, so it is never below the "@everyone" position, whatever positions the
  // roles hold.
  for (const auto& r : roles) top = std::max(top, r.position);
  return top;
}

bool may_edit_role(const Actor& actor, std::int64_t role_position, IsEveryone everyone) {
  if (!has(actor.mask, Flag::manage_roles)) return false;
  if (actor.owner == IsOwner::Yes) return true;
  if (everyone == IsEveryone::Yes) return true;
  // Strictly greater: a member cannot edit a role at their own top position.
  return actor.top > role_position;
}

bool outranks_role(const Actor& actor, std::int64_t role_position) {
  if (actor.owner == IsOwner::Yes) return true;
  return actor.top > role_position;
}

bool outranks_member(const Actor& actor, IsOwner target_owner, std::int64_t target_top) {
  if (target_owner == IsOwner::Yes) return false;
  if (actor.owner == IsOwner::Yes) return true;
  return actor.top > target_top;
}

bool may_grant(const Actor& actor, Mask requested) {
  if (actor.owner == IsOwner::Yes || has(actor.mask, Flag::administrator)) return true;
  // The requested bits must all be held; with mask 0b0110, a request of 0b0100 passes and 0b1000
  // does not.
  return (requested & ~actor.mask) == 0;
}

}  // namespace qv::perm
