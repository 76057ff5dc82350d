// The rules CORE's message commands ask the nexus module about, and what the
// settings record shows to whom.
#include <gtest/gtest.h>

#include "test_db.hpp"

#include "hub.hpp"
#include "nexus.hpp"
#include "nexus_rules.hpp"

using namespace qv::nexus;
namespace perm = qv::perm;
using qv::RoomAction;

namespace {

// Fields initialise in declaration order: db must come first, then the users, then make(), which
// reads owner and member, and finally the two channel lookups, which read nexus_id; reordering
// them would read fields not yet set.
class NexusAccess : public ::testing::Test {
 protected:
  qv::db::Database db = qv::test_support::memory_db();
  qv::Hub hub;
  std::int64_t owner = user("owner"), member = user("member"), outsider = user("outsider");
  // create() is expected to add the "général" text channel and the "vocal" voice channel, which
  // the two lookups below find by name.
  std::int64_t nexus_id = make();
  std::int64_t general = channel_by_name(db, nexus_id, "général")->id;
  std::int64_t voice = channel_by_name(db, nexus_id, "vocal")->id;

  std::int64_t user(const std::string& name) { return qv::test_support::add_user(db, name); }

  // Only owner and member belong to the nexus; outsider never joins.
  std::int64_t make() {
    NewNexus n;
    n.name = "Jardin";
    n.invite_code = "CODE";
    auto id = create(db, owner, n, "now");
    add_member(db, id, member, "now");
    return id;
  }

  std::int64_t add_channel(const std::string& name, bool read_only, std::optional<std::int64_t> role = {}) {
    Channel c;
    c.name = name;
    c.type = "text";
    c.is_read_only = read_only;
    c.required_role_id = role;
    return create_channel(db, nexus_id, c);
  }

  // Only the mask of the Everyone system role changes; its name and colour are written back
  // unchanged.
  void set_everyone(perm::Mask mask) {
    auto r = *system_role(db, nexus_id, RoleKind::Everyone);
    update_role(db, r.id, r.name, r.color, mask);
  }

  // An empty optional means the action is allowed; otherwise it holds the refusal message to show.
  std::optional<std::string> check(std::int64_t uid, std::int64_t channel_id, RoomAction action) {
    return check_room_action(db, uid, room_key(nexus_id, channel_id), action);
  }
};

TEST_F(NexusAccess, DefaultRightsOfMembersOwnersAndOutsiders) {
  struct Case {
    std::int64_t* who;
    RoomAction action;
    bool allowed;
  };
  const Case cases[] = {
      {&member, RoomAction::Read, true},       {&member, RoomAction::Post, true},
      {&member, RoomAction::React, true},      {&member, RoomAction::EditOwn, true},
      {&member, RoomAction::DeleteOwn, true},  {&member, RoomAction::DeleteAny, false},
      {&owner, RoomAction::DeleteAny, true},   {&outsider, RoomAction::Read, false},
      {&outsider, RoomAction::Post, false},
  };
  // The user id and the action number are printed so a failing case can be identified.
  for (const auto& c : cases)
    EXPECT_EQ(!check(*c.who, general, c.action).has_value(), c.allowed)
        << "user " << *c.who << " action " << static_cast<int>(c.action);
  EXPECT_EQ(*check(outsider, general, RoomAction::Read), "Tu n'es pas membre de ce Nexus.");
}

TEST_F(NexusAccess, BadKeysVoiceChannelsAndOtherNexusesAreRefused) {
  // A voice channel takes no posts, and channel 0, nexus 999 and a malformed key are refused
  // outright.
  EXPECT_TRUE(check(member, voice, RoomAction::Post).has_value());
  EXPECT_TRUE(check(member, 0, RoomAction::Read).has_value());
  EXPECT_TRUE(check_room_action(db, member, "nexus:999:1", RoomAction::Read).has_value());
  EXPECT_TRUE(check_room_action(db, member, "garbage", RoomAction::Read).has_value());
  // A channel id of another nexus under this nexus's id.
  NewNexus other;
  other.name = "Autre";
  other.invite_code = "CODE2";
  auto other_id = create(db, owner, other, "now");
  add_member(db, other_id, member, "now");
  auto foreign = channel_by_name(db, other_id, "général")->id;
  // A channel addressed under the wrong nexus id is reported as not found, even though the member
  // belongs to both nexuses.
  EXPECT_EQ(*check(member, foreign, RoomAction::Read), "Salon introuvable.");
}

TEST_F(NexusAccess, MasksOfEveryoneDecideEachAction) {
  using perm::Flag;
  using perm::bit;
  // With only view_channel and delete_own_messages, reading and deleting one's own messages pass,
  // while posting, editing and reacting are refused.
  set_everyone(bit(Flag::view_channel) | bit(Flag::delete_own_messages));
  EXPECT_FALSE(check(member, general, RoomAction::Read));
  EXPECT_TRUE(check(member, general, RoomAction::Post));
  EXPECT_TRUE(check(member, general, RoomAction::EditOwn));
  EXPECT_TRUE(check(member, general, RoomAction::React));
  EXPECT_FALSE(check(member, general, RoomAction::DeleteOwn));

  set_everyone(bit(Flag::view_server));  // no view_channel: nothing readable
  EXPECT_TRUE(check(member, general, RoomAction::Read));
  // Without view_channel the member cannot read, yet the owner still posts, so the Everyone mask
  // does not bind the owner.
  EXPECT_FALSE(check(owner, general, RoomAction::Post));

  // delete_any_messages covers one's own messages too.
  set_everyone(bit(Flag::view_channel) | bit(Flag::delete_any_messages));
  EXPECT_FALSE(check(member, general, RoomAction::DeleteOwn));
  EXPECT_FALSE(check(member, general, RoomAction::DeleteAny));
}

TEST_F(NexusAccess, ReadOnlyAndLockedChannels) {
  auto ro = add_channel("annonces", true);
  EXPECT_FALSE(check(member, ro, RoomAction::Read));
  // A read-only channel stays readable but refuses posts, except from the owner or from a role
  // holding manage_channels.
  EXPECT_EQ(*check(member, ro, RoomAction::Post), "Ce salon est en lecture seule.");
  EXPECT_FALSE(check(owner, ro, RoomAction::Post));
  auto mods = create_role(db, nexus_id, "Modo", "#00ff00", perm::bit(perm::Flag::manage_channels));
  give_role(db, nexus_id, member, mods);
  EXPECT_FALSE(check(member, ro, RoomAction::Post));

  auto vip = create_role(db, nexus_id, "VIP", "#aa00aa", 0);
  auto locked = add_channel("vip", false, vip);
  // Without the required role the channel is reported as not found instead of forbidden; the owner
  // reads it regardless, and the member can once given the VIP role.
  EXPECT_EQ(*check(member, locked, RoomAction::Read), "Salon introuvable.");
  EXPECT_FALSE(check(owner, locked, RoomAction::Read));
  give_role(db, nexus_id, member, vip);
  EXPECT_FALSE(check(member, locked, RoomAction::Read));
}

TEST_F(NexusAccess, SettingsRecordHidesWhatTheMemberCannotSee) {
  auto vip = create_role(db, nexus_id, "VIP", "#aa00aa", 0);
  add_channel("vip", false, vip);
  add_channel("libre", false);  // no category: first, in the pseudo-category
  create_invite(db, nexus_id, owner, "INV", 0, std::nullopt, "now");
  auto n = *find_by_id(db, nexus_id);

  auto names = [](const boost::json::object& rec) {
    std::vector<std::string> out;
    for (const auto& c : rec.at("channels").as_array()) out.emplace_back(c.at("name").as_string());
    return out;
  };
  // The same record is built twice, once with the member's access and once with the owner's, so
  // the fields that differ show what is hidden.
  auto as_member = settings_record(db, hub, n, access(db, n, member), 0);
  auto as_owner = settings_record(db, hub, n, access(db, n, owner), 0);
  // The member never sees the role-locked "vip" channel. Channels without a category come first,
  // in creation order, ahead of général and vocal.
  EXPECT_EQ(names(as_member), (std::vector<std::string>{"libre", "général", "vocal"}));
  EXPECT_EQ(names(as_owner), (std::vector<std::string>{"vip", "libre", "général", "vocal"}));
  EXPECT_TRUE(as_owner.at("categories").as_array()[0].at("id").is_null());
  // The member sees no invites while the owner sees one; my_permissions shows the Everyone default
  // for a plain member.
  EXPECT_EQ(as_member.at("invites").as_array().size(), 0u);
  EXPECT_EQ(as_owner.at("invites").as_array().size(), 1u);
  EXPECT_EQ(as_member.at("my_permissions").to_number<std::int64_t>(), perm::kEveryoneDefault);
  EXPECT_EQ(as_owner.at("my_top_role_name").as_string(), "Owner");
  EXPECT_EQ(as_owner.at("server").at("owner_username").as_string(), "owner");

  // The channel a connection lands on follows the same visibility.
  EXPECT_EQ(pick_channel(db, n, access(db, n, member), "vip")->name, "libre");
  EXPECT_EQ(pick_channel(db, n, access(db, n, owner), "vip")->name, "vip");
  EXPECT_EQ(pick_channel(db, n, access(db, n, owner), "vocal")->name, "vip");  // voice is never landed on
}

}  // namespace
