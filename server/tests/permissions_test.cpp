/*
 * Checks the permission flag table and the rank rules built on it. Flags map onto bits in table
 * order and are looked up by their string key. has() lets the administrator flag grant everything,
 * and effective_mask ORs the @everyone mask with held roles, widening owners and administrators to
 * kAll. The may_ and outranks_ helpers compare an Actor's top position strictly with the target's
 * and limit grants to bits the actor holds.
 */
#include "permissions.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace qv::perm;

TEST(PermissionFlags, TableMatchesWireValuesInOrder) {
  for (std::size_t i = 0; i < kFlags.size(); ++i) {
    // The flag at index i is bit i, so manage_members at 16384 is index 14 and ban_members at
    // 65536 is index 16; kAll, equal to 2^20 - 1, sets the low 20 bits.
    EXPECT_EQ(bit(kFlags[i].flag), 1u << i) << kFlags[i].key;
    EXPECT_EQ(flag_from_key(kFlags[i].key), kFlags[i].flag);
  }
  EXPECT_EQ(kAll, 1048575u);
  EXPECT_EQ(bit(Flag::manage_members), 16384u);
  EXPECT_EQ(bit(Flag::ban_members), 65536u);
  EXPECT_FALSE(flag_from_key("fly").has_value());
}

TEST(PermissionFlags, HasHonoursAdministratorAndExplicitZero) {
  struct Case {
    Mask mask;
    Flag flag;
    bool expected;
  };
  // Mask 1 carries the administrator flag and grants anything. Mask 8 is bit 3 alone, which is
  // manage_channels. kAll without bit 0 still holds view_audit directly.
  const Case cases[] = {
      {1, Flag::ban_members, true},          // administrator grants everything
      {1, Flag::view_audit, true},
      {0, Flag::kick_members, false},
      {8, Flag::manage_channels, true},
      {8, Flag::manage_roles, false},
      {kEveryoneDefault, Flag::send_messages, true},
      {kEveryoneDefault, Flag::delete_any_messages, false},
      {kAll & ~1u, Flag::view_audit, true},
  };
  for (const auto& c : cases) EXPECT_EQ(has(c.mask, c.flag), c.expected) << c.mask;
}

TEST(PermissionFlags, ParseMaskRefusesOutOfRange) {
  // Accepted masks run from 0 to kAll inclusive; one past kAll, or any negative value, yields no
  // value.
  EXPECT_EQ(parse_mask(0), 0u);
  EXPECT_EQ(parse_mask(1048575), kAll);
  EXPECT_FALSE(parse_mask(1048576).has_value());
  EXPECT_FALSE(parse_mask(-1).has_value());
}

TEST(EffectiveMask, CombinesRolesAndWidensAdministrator) {
  std::vector<RoleRank> none;
  std::vector<RoleRank> mod{{3, bit(Flag::kick_members)}, {1, bit(Flag::manage_channels)}};
  std::vector<RoleRank> admin{{2, bit(Flag::administrator)}};

  // With no roles, the @everyone mask passes through unchanged, and an owner gets kAll even from a
  // mask of zero.
  EXPECT_EQ(effective_mask(IsOwner::No, kEveryoneDefault, none), kEveryoneDefault);
  EXPECT_EQ(effective_mask(IsOwner::No, 0, mod),
            bit(Flag::kick_members) | bit(Flag::manage_channels));
  EXPECT_EQ(effective_mask(IsOwner::No, 0, admin), kAll);
  EXPECT_EQ(effective_mask(IsOwner::Yes, 0, none), kAll);
  // top_position is the highest position among the roles held, which is 3 for {3, 1}, and 0 when
  // none are held.
  EXPECT_EQ(top_position(mod), 3);
  EXPECT_EQ(top_position(none), 0);
}

TEST(RankRules, RoleEditingFollowsPositions) {
  const Actor top5{IsOwner::No, bit(Flag::manage_roles), 5};
  const Actor no_right{IsOwner::No, bit(Flag::kick_members), 5};
  const Actor owner{IsOwner::Yes, kAll, 6};

  // Editing a role needs manage_roles and a position strictly below the actor's top, so 4 under 5
  // is allowed while 5 and 9 are not. @everyone is editable at any rank given the flag, and the
  // owner edits any position.
  EXPECT_TRUE(may_edit_role(top5, 4, IsEveryone::No));
  EXPECT_FALSE(may_edit_role(top5, 5, IsEveryone::No));
  EXPECT_FALSE(may_edit_role(top5, 9, IsEveryone::No));
  EXPECT_TRUE(may_edit_role(top5, 0, IsEveryone::Yes));
  EXPECT_FALSE(may_edit_role(no_right, 0, IsEveryone::Yes));
  EXPECT_TRUE(may_edit_role(owner, 100, IsEveryone::No));

  EXPECT_TRUE(outranks_role(top5, 4));
  EXPECT_FALSE(outranks_role(top5, 5));
  EXPECT_TRUE(outranks_role(owner, 100));
}

TEST(RankRules, MembersBelowOnlyAndNeverTheOwner) {
  const Actor top5{IsOwner::No, bit(Flag::kick_members), 5};
  const Actor owner{IsOwner::Yes, kAll, 6};
  // A target must rank strictly below the actor, and an owner target is refused even when the
  // actor is an owner too.
  EXPECT_TRUE(outranks_member(top5, IsOwner::No, 4));
  EXPECT_FALSE(outranks_member(top5, IsOwner::No, 5));
  EXPECT_FALSE(outranks_member(top5, IsOwner::Yes, 0));
  EXPECT_TRUE(outranks_member(owner, IsOwner::No, 99));
  EXPECT_FALSE(outranks_member(owner, IsOwner::Yes, 0));
}

TEST(RankRules, NobodyGrantsBitsTheyLack) {
  const Actor mgr{IsOwner::No, bit(Flag::manage_roles) | bit(Flag::kick_members), 5};
  const Actor admin{IsOwner::No, kAll, 5};
  // A grant must be a subset of the actor's own mask: kick alone passes, adding ban fails, and an
  // empty mask always passes.
  EXPECT_TRUE(may_grant(mgr, bit(Flag::kick_members)));
  EXPECT_TRUE(may_grant(mgr, 0));
  EXPECT_FALSE(may_grant(mgr, bit(Flag::administrator)));
  EXPECT_FALSE(may_grant(mgr, bit(Flag::ban_members) | bit(Flag::kick_members)));
  EXPECT_TRUE(may_grant(admin, kAll));
}
