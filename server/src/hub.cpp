/*
 * Keeps the table of live connections in conns_ together with two reverse indexes, by_user_ and
 * by_room_, which remove, authenticate and set_room keep in step, erasing a set once it empties.
 * Every outgoing message is serialised once into a shared frame and passes through send_frame.
 * While the hub is held, send_frame queues the frame; otherwise it goes to the connection's sink.
 * release flushes that queue, and take_held with deliver lets the caller detach a batch and send
 * it later in the same order. Presence compares per-connection status_seq values stamped from one
 * hub-wide counter.
 */
#include "hub.hpp"

namespace qv {
namespace {
// A static empty room, so room_of can return a reference even for an unknown id.
const RoomRef kNoRoom{};

std::shared_ptr<const std::string> frame_of(const json::object& msg) {
  return std::make_shared<const std::string>(json::serialize(msg));
}
}  // namespace

ConnId Hub::add(Sink* sink) {
  // Ids come from a counter that starts at 1 and rises with each add.
  ConnId id = next_++;
  conns_[id].sink = sink;
  return id;
}

void Hub::remove(ConnId id) {
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  // An empty key means the connection has no room and sits in no by_room_ set.
  if (!it->second.room.key.empty()) {
    auto r = by_room_.find(it->second.room.key);
    if (r != by_room_.end()) {
      r->second.erase(id);
      if (r->second.empty()) by_room_.erase(r);
    }
  }
  if (it->second.user) {
    auto u = by_user_.find(it->second.user->id);
    if (u != by_user_.end()) {
      u->second.erase(id);
      if (u->second.empty()) by_user_.erase(u);
    }
  }
  conns_.erase(it);
}

void Hub::authenticate(ConnId id, User user, std::string status) {
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  // Re-authenticating first takes the connection out of its previous user's set, so it is indexed
  // under only the new user.
  if (it->second.user) {
    auto u = by_user_.find(it->second.user->id);
    if (u != by_user_.end()) {
      u->second.erase(id);
      if (u->second.empty()) by_user_.erase(u);
    }
  }
  by_user_[user.id].insert(id);
  it->second.user = std::move(user);
  it->second.status = std::move(status);
  // Stamping from the shared counter lets presence tell which connection announced last.
  it->second.status_seq = ++status_seq_;
}

const User* Hub::user_of(ConnId id) const {
  auto it = conns_.find(id);
  if (it == conns_.end() || !it->second.user) return nullptr;
  return &*it->second.user;
}

const RoomRef& Hub::room_of(ConnId id) const {
  auto it = conns_.find(id);
  return it == conns_.end() ? kNoRoom : it->second.room;
}

void Hub::set_room(ConnId id, RoomRef room) {
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  auto& cur = it->second.room;
  // The index changes only when the key changes, but the whole RoomRef is stored either way.
  if (cur.key != room.key) {
    if (!cur.key.empty()) {
      auto r = by_room_.find(cur.key);
      if (r != by_room_.end()) {
        r->second.erase(id);
        if (r->second.empty()) by_room_.erase(r);
      }
    }
    if (!room.key.empty()) by_room_[room.key].insert(id);
  }
  cur = std::move(room);
}

void Hub::release() {
  // held_ is cleared before sending, so send_frame delivers the frames instead of queueing them
  // again.
  held_ = false;
  auto frames = std::move(held_frames_);
  held_frames_.clear();
  for (auto& [id, frame] : frames) send_frame(id, std::move(frame));
}

Hub::Batch Hub::take_held() {
  Batch out = std::move(held_frames_);
  held_frames_.clear();
  return out;
}

void Hub::deliver(Batch batch) {
  // Frames go out directly even while held, and the previous hold state is restored afterwards so
  // later frames keep queueing.
  bool was_held = held_;
  held_ = false;
  for (auto& [id, frame] : batch) send_frame(id, std::move(frame));
  held_ = was_held;
}

void Hub::send_frame(ConnId id, std::shared_ptr<const std::string> frame) {
  if (held_) {
    held_frames_.emplace_back(id, std::move(frame));
    return;
  }
  auto it = conns_.find(id);
  // Frames queued for a connection removed since then are dropped here.
  if (it != conns_.end() && it->second.sink) it->second.sink->send_text(std::move(frame));
}

void Hub::send(ConnId id, const json::object& msg) { send_frame(id, frame_of(msg)); }

void Hub::send_to_user(std::int64_t user_id, const json::object& msg) {
  auto u = by_user_.find(user_id);
  if (u == by_user_.end()) return;
  auto frame = frame_of(msg);
  // Copy: a sink may synchronously fail and remove its connection.
  std::vector<ConnId> ids(u->second.begin(), u->second.end());
  for (ConnId id : ids) send_frame(id, frame);
}

void Hub::send_to_room(std::string_view key, const json::object& msg) {
  auto r = by_room_.find(std::string(key));
  if (r == by_room_.end()) return;
  auto frame = frame_of(msg);
  std::vector<ConnId> ids(r->second.begin(), r->second.end());
  for (ConnId id : ids) send_frame(id, frame);
}

std::string Hub::presence(std::int64_t user_id) const {
  auto u = by_user_.find(user_id);
  if (u == by_user_.end()) return "offline";
  const Conn* latest = nullptr;
  for (ConnId id : u->second) {
    const Conn& c = conns_.at(id);
    // The highest stamp wins: if a phone authenticated at seq 3 and a laptop later called
    // set_status at seq 7, the laptop's status is reported.
    if (!latest || c.status_seq > latest->status_seq) latest = &c;
  }
  return latest ? latest->status : "offline";
}

void Hub::set_status(ConnId id, std::string status) {
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  it->second.status = std::move(status);
  it->second.status_seq = ++status_seq_;
}

bool Hub::user_in_room(std::int64_t user_id, std::string_view key) const {
  auto u = by_user_.find(user_id);
  if (u == by_user_.end()) return false;
  for (ConnId id : u->second)
    if (conns_.at(id).room.key == key) return true;
  return false;
}

std::vector<ConnId> Hub::connections_of(std::int64_t user_id) const {
  auto u = by_user_.find(user_id);
  if (u == by_user_.end()) return {};
  return {u->second.begin(), u->second.end()};
}

void Hub::disconnect_user(std::int64_t user_id) {
  // connections_of returns a copy, so a close that removes its connection from the hub does not
  // disturb this loop.
  for (ConnId id : connections_of(user_id)) {
    auto it = conns_.find(id);
    if (it != conns_.end() && it->second.sink) it->second.sink->close();
  }
}

}  // namespace qv
