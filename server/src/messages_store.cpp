/*
 * Reads and deletes rows of the messages table by room key. history fetches a page of ids newest
 * first, reverses it, and builds each record through record plus reactions_of, adding reactions
 * only when there are some. record joins the author and, when present, the replied-to message from
 * the same room. reactions_of folds reaction rows into one entry per emoji.
 */
#include "messages.hpp"

#include <map>

namespace qv::chat {

namespace json = boost::json;

namespace {

// The start of a quoted message shown under a reply, cut on a UTF-8
// character boundary.
std::string preview_of(const std::string& content) {
  constexpr std::size_t kMax = 100;
  if (content.size() <= kMax) return content;
  std::size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(content[cut]) & 0xC0) == 0x80) --cut;
  return content.substr(0, cut) + "…";
}

}  // namespace

json::array reactions_of(db::Database& db, std::int64_t message_id) {
  auto s = db.prepare(
      "SELECT r.emoji, u.username FROM reactions r JOIN users u ON u.id = r.user_id "
      "WHERE r.message_id = ? ORDER BY r.seq");
  s.bind_all(message_id);
  json::array out;
  // Maps each emoji to its slot in out, so entries keep the order in which each emoji first
  // appears by seq. For example, rows (X, a), (Y, b), (X, c) give [{X, 2, [a, c]}, {Y, 1, [b]}].
  std::map<std::string, std::size_t> index;
  while (s.step()) {
    std::string emoji = s.text(0);
    auto it = index.find(emoji);
    if (it == index.end()) {
      it = index.emplace(emoji, out.size()).first;
      out.push_back(json::object{{"emoji", emoji}, {"count", 0}, {"users", json::array{}}});
    }
    auto& entry = out[it->second].as_object();
    entry["count"] = entry["count"].as_int64() + 1;
    entry["users"].as_array().push_back(json::value(s.text(1)));
  }
  return out;
}

json::object record(db::Database& db, std::int64_t id) {
  auto s = db.prepare(
      "SELECT m.id, u.username, m.author_display_name, m.author_avatar, m.content, m.created_at, m.reply_to, "
      "ru.username, rm.content FROM messages m JOIN users u ON u.id = m.author_id "
      "LEFT JOIN messages rm ON rm.id = m.reply_to AND rm.room = m.room "
      "LEFT JOIN users ru ON ru.id = rm.author_id WHERE m.id = ?");
  s.bind_all(id);
  if (!s.step()) return {};
  json::object o{{"id", s.int64(0)},         {"author", s.text(1)},     {"display_name", s.text(2)},
                 {"avatar", s.text(3)},      {"content", s.text(4)},    {"created_at", s.text(5)}};
  if (s.is_null(6)) {
    o["reply_to_msg_id"] = nullptr;
    o["reply_author"] = nullptr;
    o["reply_preview"] = nullptr;
  } else {
    o["reply_to_msg_id"] = s.int64(6);
    // A reply whose original was deleted keeps its id; the quote reads empty.
    o["reply_author"] = s.is_null(7) ? json::value(nullptr) : json::value(s.text(7));
    o["reply_preview"] = s.is_null(8) ? json::value(nullptr) : json::value(preview_of(s.text(8)));
  }
  return o;
}

json::array history(db::Database& db, std::string_view room_key, std::int64_t offset, int limit) {
  // A negative offset is treated as 0.
  if (offset < 0) offset = 0;
  std::vector<std::int64_t> ids;
  {
    auto s = db.prepare("SELECT id FROM messages WHERE room = ? ORDER BY id DESC LIMIT ? OFFSET ?");
    s.bind_all(room_key, static_cast<std::int64_t>(limit), offset);
    while (s.step()) ids.push_back(s.int64(0));
  }
  json::array out;
  out.reserve(ids.size());
  // Reversed to oldest first. For example, with 120 messages, offset 50 and limit 50 select the
  // 51st to 100th newest, emitted from the 100th newest down to the 51st.
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    auto rec = record(db, *it);
    auto reactions = reactions_of(db, *it);
    if (!reactions.empty()) rec["reactions"] = std::move(reactions);
    out.push_back(std::move(rec));
  }
  return out;
}

void erase_room(db::Database& db, std::string_view room_key) { db.run("DELETE FROM messages WHERE room = ?", room_key); }

void erase_rooms_with_prefix(db::Database& db, std::string_view prefix) {
  // substr comparison instead of LIKE: the prefix may hold '%' or '_'.
  db.run("DELETE FROM messages WHERE substr(room, 1, length(?1)) = ?1", prefix);
}

}  // namespace qv::chat
