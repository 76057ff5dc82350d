// In-process fan-out: who is connected, as whom, and in which room.
// Transport-free: a connection is a Sink the transport implements, so tests
// can drive the hub with recording sinks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "commands.hpp"

namespace qv {

class Sink {
 public:
  virtual ~Sink() = default;
  // Queues one text frame. The string is shared between recipients of a
  // broadcast, serialised once.
  virtual void send_text(std::shared_ptr<const std::string> frame) = 0;
  virtual void close() = 0;
};

class Hub {
 public:
  ConnId add(Sink* sink);
  void remove(ConnId id);

  // Binds a connection to its user (after a good `auth`).
  void authenticate(ConnId id, User user, std::string status);
  const User* user_of(ConnId id) const;

  const RoomRef& room_of(ConnId id) const;
  void set_room(ConnId id, RoomRef room);

  void send(ConnId id, const json::object& msg);
  void send_to_user(std::int64_t user_id, const json::object& msg);
  void send_to_room(std::string_view key, const json::object& msg);
  void send_frame(ConnId id, std::shared_ptr<const std::string> frame);

  // Presence: "offline" when the user has no authenticated connection;
  // otherwise the status of their most recently announced connection.
  std::string presence(std::int64_t user_id) const;
  void set_status(ConnId id, std::string status);
  bool online(std::int64_t user_id) const { return by_user_.count(user_id) != 0; }
  // True when one of the user's connections has announced this room key.
  bool user_in_room(std::int64_t user_id, std::string_view key) const;
  std::vector<ConnId> connections_of(std::int64_t user_id) const;
  // Closes every connection of the user (account deleted).
  void disconnect_user(std::int64_t user_id);
  std::size_t size() const { return conns_.size(); }

  // While held, every frame is queued in order instead of sent; release()
  // sends them (to the connections still there). The service holds frames
  // until the writes they acknowledge are on disk.
  void hold() { held_ = true; }
  bool holding() const { return held_; }
  void release();
  // The frames held so far, leaving the hub holding; deliver() sends such a
  // batch later, in order.
  using Batch = std::vector<std::pair<ConnId, std::shared_ptr<const std::string>>>;
  Batch take_held();
  void deliver(Batch batch);

 private:
  struct Conn {
    Sink* sink = nullptr;
    std::optional<User> user;
    RoomRef room;
    std::string status = "online";
    std::uint64_t status_seq = 0;
  };
  bool held_ = false;
  std::vector<std::pair<ConnId, std::shared_ptr<const std::string>>> held_frames_;
  ConnId next_ = 1;
  std::uint64_t status_seq_ = 0;
  std::unordered_map<ConnId, Conn> conns_;
  std::unordered_map<std::int64_t, std::unordered_set<ConnId>> by_user_;
  std::unordered_map<std::string, std::unordered_set<ConnId>> by_room_;
};

}  // namespace qv
