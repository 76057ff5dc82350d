/*
 * Exercises the nexus store against an in-memory database, covering creation and lookup and how
 * access masks come from @everyone and held roles. It also covers role-locked channels, the
 * ordering of channels and categories, invitations, ownership transfer, bans and deletion. Each
 * test gets a fresh database from the fixture, adds users and a nexus, and reads results back
 * through the same store functions. The assertions therefore depend on the store keeping positions
 * and related rows consistent from one call to the next.
 */
#include "nexus_store.hpp"

#include <gtest/gtest.h>

#include "test_db.hpp"

#include "commands.hpp"
#include "messages.hpp"

using namespace qv::nexus;
namespace perm = qv::perm;

namespace {

class NexusStore : public ::testing::Test {
 protected:
  qv::db::Database db = qv::test_support::memory_db();

  std::int64_t user(const std::string& name) { return qv::test_support::add_user(db, name); }

  // Creates a nexus whose invite code is "CODE" followed by its name, which is why the invitation
  // test can look up "CODESecret".
  std::int64_t make(std::int64_t owner, const std::string& name, bool is_public = true) {
    NewNexus n;
    n.name = name;
    n.is_public = is_public;
    n.invite_code = "CODE" + name;
    return create(db, owner, n, "2026-01-01 00:00:00");
  }

  // Collects channel names in the order channels() returns them, which the move test checks:
  // uncategorised channels first, then each category in order with its channels by position.
  std::vector<std::string> channel_names(std::int64_t nexus_id) {
    std::vector<std::string> out;
    for (const auto& c : channels(db, nexus_id)) out.push_back(c.name);
    return out;
  }
};

TEST_F(NexusStore, CreationLaysOutRolesStructureAndOwner) {
  auto alice = user("alice");
  auto id = make(alice, "Jardin");
  auto n = find_by_name(db, "jardin");  // names match whatever their case
  ASSERT_TRUE(n);
  EXPECT_EQ(n->id, id);
  EXPECT_EQ(n->owner_id, alice);

  auto rs = roles(db, id);
  // Owner comes first and @everyone last, since roles are listed from the highest position down.
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[0].kind, RoleKind::Owner);
  EXPECT_EQ(rs[1].kind, RoleKind::Everyone);
  EXPECT_EQ(rs[1].permissions, perm::kEveryoneDefault);

  auto cats = categories(db, id);
  ASSERT_EQ(cats.size(), 2u);
  auto chs = channels(db, id);
  // Creation also lays out two categories, one holding a text channel and the other a voice
  // channel.
  ASSERT_EQ(chs.size(), 2u);
  EXPECT_EQ(chs[0].type, "text");
  EXPECT_EQ(chs[1].type, "voice");

  auto a = access(db, *n, alice);
  EXPECT_TRUE(a.member);
  EXPECT_EQ(a.owner, perm::IsOwner::Yes);
  // The owner holds every flag and ranks under the Owner role's name.
  EXPECT_EQ(a.mask, perm::kAll);
  EXPECT_EQ(a.top_name, "Owner");
  EXPECT_EQ(nexuses_of(db, alice).size(), 1u);
}

TEST_F(NexusStore, AccessCombinesEveryoneAndHeldRoles) {
  auto alice = user("alice"), bob = user("bob"), carol = user("carol");
  auto id = make(alice, "Jardin");
  auto n = *find_by_id(db, id);
  add_member(db, id, bob, "now");

  auto plain = access(db, n, bob);
  EXPECT_TRUE(plain.member);
  EXPECT_EQ(plain.mask, perm::kEveryoneDefault);
  // A member with no role has a top position of 0 and is named after @everyone.
  EXPECT_EQ(plain.top, 0);
  EXPECT_EQ(plain.top_name, "@everyone");
  EXPECT_FALSE(access(db, n, carol).member);

  auto mod = create_role(db, id, "Modo", "#00ff00", perm::bit(perm::Flag::kick_members));
  auto admin = create_role(db, id, "Admin", "#ff0000", perm::bit(perm::Flag::administrator));
  give_role(db, id, bob, mod);
  auto as_mod = access(db, n, bob);
  EXPECT_TRUE(as_mod.has(perm::Flag::kick_members));
  EXPECT_FALSE(as_mod.has(perm::Flag::ban_members));
  EXPECT_EQ(as_mod.top_name, "Modo");

  give_role(db, id, bob, admin);
  // Adding the administrator role widens bob's mask to every flag.
  EXPECT_EQ(access(db, n, bob).mask, perm::kAll);

  // New roles sit below Owner, above earlier roles.
  auto rs = roles(db, id);
  EXPECT_EQ(rs[0].kind, RoleKind::Owner);
  EXPECT_EQ(rs[1].name, "Admin");
  EXPECT_EQ(rs[2].name, "Modo");
  EXPECT_GT(rs[0].position, rs[1].position);
  EXPECT_GT(rs[1].position, rs[2].position);
  // Modo is held by bob alone, while @everyone, last in the list, counts both alice and bob.
  EXPECT_EQ(member_count(db, id, rs[2]), 1);
  EXPECT_EQ(member_count(db, id, rs.back()), 2);  // "@everyone" counts every member

  // Leaving drops the roles held.
  remove_member(db, id, bob);
  EXPECT_FALSE(access(db, n, bob).member);
  EXPECT_EQ(member_count(db, id, rs[2]), 0);
}

TEST_F(NexusStore, LockedChannelsNeedTheirRoleOrAdministrator) {
  auto alice = user("alice"), bob = user("bob");
  auto id = make(alice, "Jardin");
  auto n = *find_by_id(db, id);
  add_member(db, id, bob, "now");
  auto vip = create_role(db, id, "VIP", "#123456", 0);
  Channel c;
  c.name = "coulisses";
  c.type = "text";
  c.required_role_id = vip;
  auto cid = create_channel(db, id, c);
  auto locked = *channel(db, id, cid);

  EXPECT_FALSE(can_see(access(db, n, bob), locked));
  // The owner sees the locked channel without holding VIP.
  EXPECT_TRUE(can_see(access(db, n, alice), locked));
  give_role(db, id, bob, vip);
  EXPECT_TRUE(can_see(access(db, n, bob), locked));

  // Deleting the role opens the channel instead of hiding it for good.
  delete_role(db, vip);
  EXPECT_FALSE(channel(db, id, cid)->required_role_id.has_value());
}

TEST_F(NexusStore, ChannelMovesRenumberBothLists) {
  auto alice = user("alice");
  auto id = make(alice, "Jardin");
  auto cats = categories(db, id);
  auto text_cat = cats[0].id, voice_cat = cats[1].id;
  for (const char* name : {"deux", "trois"}) {
    Channel c;
    c.name = name;
    c.type = "text";
    c.category_id = text_cat;
    create_channel(db, id, c);
  }
  // général and vocal come from creation, and the two new channels join the text category after
  // général.
  EXPECT_EQ(channel_names(id), (std::vector<std::string>{"général", "deux", "trois", "vocal"}));

  // Second of three below the third: index 2 of the list without it (clamped).
  move_channel(db, id, channel_by_name(db, id, "deux")->id, text_cat, 2);
  // Without deux, the text category is [général, trois], so index 2 is its end and deux lands
  // after trois.
  EXPECT_EQ(channel_names(id), (std::vector<std::string>{"général", "trois", "deux", "vocal"}));

  // général moves into the voice category at index 0, ahead of vocal, and the text category closes
  // the gap it left.
  move_channel(db, id, channel_by_name(db, id, "général")->id, voice_cat, 0);
  EXPECT_EQ(channel_names(id), (std::vector<std::string>{"trois", "deux", "général", "vocal"}));
  for (const auto& c : channels(db, id)) {
    // Positions are renumbered from 0 within each category: trois is 0 and deux is 1 in text, and
    // général is 0 and vocal is 1 in voice.
    std::int64_t expected = c.name == "trois" ? 0 : c.name == "deux" ? 1 : c.name == "vocal" ? 1 : 0;
    EXPECT_EQ(c.position, expected) << c.name;
  }

  // Out of any category: listed first.
  move_channel(db, id, channel_by_name(db, id, "vocal")->id, std::nullopt, 99);
  EXPECT_EQ(channel_names(id).front(), "vocal");

  // With the voice category first, général now comes before the text category's channels, while
  // vocal, being uncategorised, stays in front.
  move_category(db, id, voice_cat, 0);
  EXPECT_EQ(categories(db, id).front().id, voice_cat);
  EXPECT_EQ(channel_names(id), (std::vector<std::string>{"vocal", "général", "trois", "deux"}));

  // Deleting a category keeps its channels, uncategorised, after the others.
  delete_category(db, id, voice_cat);
  EXPECT_EQ(categories(db, id).size(), 1u);
  // The remaining category is renumbered to position 0.
  EXPECT_EQ(categories(db, id)[0].position, 0);
  EXPECT_EQ(channel_names(id), (std::vector<std::string>{"vocal", "général", "trois", "deux"}));
}

TEST_F(NexusStore, InvitationsCountUsesAndExpire) {
  auto alice = user("alice");
  auto id = make(alice, "Secret", false);
  // ONCE allows one use and never expires. SOON expires at time 1000, and its use limit of 0 does
  // not stop lookups before then.
  create_invite(db, id, alice, "ONCE", 1, std::nullopt, "now");
  create_invite(db, id, alice, "SOON", 0, 1000, "now");

  // The nexus's own code resolves as well, but with no invitation attached.
  EXPECT_EQ(find_by_code(db, "CODESecret", 0)->nexus.id, id);
  EXPECT_FALSE(find_by_code(db, "CODESecret", 0)->invite_code.has_value());
  ASSERT_TRUE(find_by_code(db, "ONCE", 0));
  EXPECT_EQ(*find_by_code(db, "ONCE", 0)->invite_code, "ONCE");
  // Recording the single allowed use makes ONCE unusable.
  count_invite_use(db, "ONCE");
  EXPECT_FALSE(find_by_code(db, "ONCE", 0));
  EXPECT_TRUE(find_by_code(db, "SOON", 999));
  // Expiry is exclusive, so 999 is the last time at which the code works.
  EXPECT_FALSE(find_by_code(db, "SOON", 1000));
  EXPECT_FALSE(find_by_code(db, "codesecret", 0));  // codes are case-sensitive
  EXPECT_EQ(invites(db, id, 0).size(), 1u);  // the used-up one is no longer listed
}

TEST_F(NexusStore, TransferBansAndSuccession) {
  auto alice = user("alice"), bob = user("bob"), carol = user("carol");
  auto id = make(alice, "Jardin");
  add_member(db, id, bob, "now");
  add_member(db, id, carol, "now");
  auto mod = create_role(db, id, "Modo", "#00ff00", 0);
  give_role(db, id, carol, mod);

  // The highest-ranked member inherits, not the earliest.
  EXPECT_EQ(successor(db, *find_by_id(db, id)), carol);

  transfer(db, *find_by_id(db, id), bob);
  auto n = *find_by_id(db, id);
  EXPECT_EQ(n.owner_id, bob);
  EXPECT_EQ(access(db, n, bob).top_name, "Owner");
  EXPECT_EQ(access(db, n, alice).owner, perm::IsOwner::No);
  // The former owner falls back to the @everyone defaults.
  EXPECT_EQ(access(db, n, alice).mask, perm::kEveryoneDefault);

  ban(db, id, carol, bob, "now");
  EXPECT_TRUE(is_banned(db, id, carol));
  // Banning also removes the membership, leaving only alice and bob.
  EXPECT_FALSE(is_member(db, id, carol));
  EXPECT_EQ(member_ids(db, id), (std::vector<std::int64_t>{alice, bob}));

  // Removing the nexus removes everything hanging from it.
  remove(db, id);
  EXPECT_FALSE(find_by_id(db, id));
  // These counts cover all nexuses, so zero follows only because this test created a single one.
  EXPECT_EQ(db.scalar_int("SELECT count(*) FROM nexus_roles"), 0);
  EXPECT_EQ(db.scalar_int("SELECT count(*) FROM nexus_channels"), 0);
  EXPECT_EQ(db.scalar_int("SELECT count(*) FROM nexus_member_roles"), 0);
  EXPECT_EQ(db.scalar_int("SELECT count(*) FROM nexus_bans"), 0);
}

}  // namespace
