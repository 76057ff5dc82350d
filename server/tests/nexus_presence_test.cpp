// Member lists of a large nexus under a controlled clock: one list per
// second at most, and a change held back goes out with the next event.
#include <gtest/gtest.h>

#include "test_db.hpp"

#include <memory>

#include "hub.hpp"
#include "nexus.hpp"
#include "nexus_rules.hpp"

namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// Captures each frame the hub sends to a connection as a parsed JSON object, so tests can count
// frames by their "type" field.
class Recorder : public qv::Sink {
 public:
  // Parses every frame as it arrives; a frame that is not a JSON object throws here and fails the
  // test.
  void send_text(std::shared_ptr<const std::string> frame) override { frames.push_back(json::parse(*frame).as_object()); }
  void close() override {}
  // Counts the recorded frames whose "type" equals the given string; for example,
  // count("presence") is 1 right after entering a nexus.
  std::size_t count(std::string_view type) const {
    std::size_t n = 0;
    for (const auto& f : frames)
      if (f.at("type").as_string() == type) ++n;
    return n;
  }
  std::vector<json::object> frames;
};

class NexusPresence : public ::testing::Test {
 protected:
  qv::db::Database db = qv::test_support::memory_db();
  qv::Hub hub;
  // The fake current time starts at a fixed instant, and tests move it forward by adding to it, as
  // in now += 1500ms.
  std::chrono::system_clock::time_point now{std::chrono::seconds(1'800'000'000)};
  // The clock captures this and reads now on each call, so any change to now is seen by code that
  // holds the clock.
  qv::Clock clock{[this] { return now; }};

  struct Conn {
    qv::User user;
    qv::ConnId id = 0;
    // Held on the heap so the Recorder keeps its address when a Conn is returned by value, because
    // hub.add is given that raw pointer.
    std::unique_ptr<Recorder> sink = std::make_unique<Recorder>();
  };

  std::int64_t user(const std::string& name) { return qv::test_support::add_user(db, name); }

  Conn connect(std::int64_t uid, const std::string& name) {
    Conn c;
    c.user = qv::User{uid, name, false};
    c.id = hub.add(c.sink.get());
    hub.authenticate(c.id, c.user, "online");
    return c;
  }

  qv::Context ctx(const Conn& c) { return qv::Context(db, hub, clock, c.id, c.user); }

  // Runs every globally registered presence hook, as if this connection's status had just changed.
  void presence_changed(const Conn& c) {
    auto cx = ctx(c);
    for (const auto& hook : qv::Registry::global().presence_hooks()) hook(cx, c.user.id);
  }

  // A nexus of `members` members; returns its name.
  std::string nexus_of(std::int64_t owner, int members) {
    qv::nexus::NewNexus n;
    n.name = "Grand";
    n.invite_code = "CODE";
    auto id = qv::nexus::create(db, owner, n, "now");
    // The owner is already the first member, so the loop starts at 1 and the nexus ends with
    // exactly `members` members; for 120, that is the owner plus m1 to m119.
    for (int i = 1; i < members; ++i) qv::nexus::add_member(db, id, user("m" + std::to_string(i)), "now");
    return n.name;
  }

  void enter(Conn& c, const std::string& nexus) {
    auto cx = ctx(c);
    qv::Registry::global().named_room_kind()->enter(cx, qv::SwitchRoom{nexus, "", false});
  }
};

TEST_F(NexusPresence, LargeNexusSendsOneListPerSecond) {
  auto owner_id = user("owner");
  // 120 members puts this nexus in the throttled case, while the 3-member nexus in the next test
  // is not throttled.
  auto name = nexus_of(owner_id, 120);
  auto watcher = connect(owner_id, "owner");
  enter(watcher, name);
  ASSERT_EQ(watcher.sink->count("init_nexus"), 1u);
  ASSERT_EQ(watcher.sink->count("presence"), 1u);  // the list that comes with entering

  auto m1 = connect(*db.scalar_int("SELECT id FROM users WHERE username = 'm1'"), "m1");
  auto m2 = connect(*db.scalar_int("SELECT id FROM users WHERE username = 'm2'"), "m2");
  presence_changed(m1);
  // The first change after entering goes out at once.
  EXPECT_EQ(watcher.sink->count("presence"), 2u);
  presence_changed(m2);  // within the second: held back
  EXPECT_EQ(watcher.sink->count("presence"), 2u);

  // Moves past the one-second window, so the held-back change may now be sent.
  now += 1500ms;
  // The next event of the nexus, here someone entering it, releases it.
  enter(m1, name);
  EXPECT_EQ(watcher.sink->count("presence"), 3u);
  const auto& users = watcher.sink->frames.back().at("users").as_array();
  EXPECT_EQ(users.size(), 120u);
  std::size_t online = 0;
  for (const auto& u : users)
    if (u.at("status").as_string() == "online") ++online;
  // Only the owner, m1 and m2 are connected, so the other 117 members are listed but not online.
  EXPECT_EQ(online, 3u);

  now += 1500ms;
  // Nothing pending: events send nothing more.
  enter(m2, name);
  EXPECT_EQ(watcher.sink->count("presence"), 3u);
}

TEST_F(NexusPresence, SmallNexusSendsEveryChange) {
  auto owner_id = user("owner");
  auto name = nexus_of(owner_id, 3);
  auto watcher = connect(owner_id, "owner");
  enter(watcher, name);
  auto m1 = connect(*db.scalar_int("SELECT id FROM users WHERE username = 'm1'"), "m1");
  presence_changed(m1);
  presence_changed(m1);
  // One list comes from entering, plus one for each change; both changes go out even though no
  // time passed.
  EXPECT_EQ(watcher.sink->count("presence"), 3u);
}

}  // namespace
