// Command registry and the context every real-time handler gets.
//
// How a domain plugs in (extension points; additive changes only):
//
//  1. A module: in any server/src/*.cpp,
//
//       QV_MODULE(nexus) {            // `r` is a qv::Registry&
//         qv::db::register_migration(300, "nexus", kNexusSchemaSql);
//         r.command("cmd_create_nexus", &create_nexus);
//         r.room_kind({.prefix = "nexus", .enter = ..., .check = ..., .after_post = ...});
//         r.on_account_deleted([](qv::db::Database& db, std::int64_t uid) { ... });
//         r.init_home_field("nexuses", [](qv::Context& ctx) { return json::value(...); });
//         r.on_presence_changed([](qv::Context& ctx, std::int64_t uid) { ... });
//       }
//
//     Modules self-register through a static object; the library is linked
//     whole-archive so that no module is dropped by the linker. Install
//     functions run once, before the database is opened.
//
//  2. Commands: `r.command("type", handler)`; handler(Context&, const
//     json::object& msg). The transport has already checked that msg is a JSON
//     object with a text `type`, that the connection is authenticated, and
//     that the frame is within the size limit. A handler refuses by throwing
//     qv::Refusal("French text") (or calling ctx.error and returning): the
//     client gets {"type":"error","message":...}, the connection stays open.
//     Refuse BEFORE writing anything, or write inside a db transaction: a
//     Refusal thrown out of a handler rolls back nothing by itself, but an
//     uncommitted Database::Transaction rolls back in its destructor. Any
//     other exception is logged and answered with a generic error.
//     Field getters (field::text, field::integer, ...) throw Refusal with a
//     French message on a missing field, a wrong type or an oversized value.
//
//  3. Rooms: every connection has an announced room (RoomRef). Its `key` is
//     what live traffic is filtered on: send_to_room(key, msg) reaches every
//     connection whose announced key equals key. Keys: "home", "dm:<lo>:<hi>"
//     (user ids), "group:<id>", "view:<marker>", and for nexus channels the key
//     the nexus module builds, e.g. "nexus:<nexus_id>:<channel_id>".
//     CORE answers switch_room for "Accueil", "MP", "GROUP" and the view
//     markers; any other `nexus` value goes to the RoomKind whose `enter` is
//     set (the nexus module): it validates access, calls ctx.set_room(...)
//     and replies with the room's state (init_nexus; messages from
//     qv::chat::history in messages.hpp).
//     CORE's chat / load_more_history / cmd_edit_message / cmd_delete_message
//     / cmd_react_message ask RoomKind::check(ctx, key, action) for rooms
//     whose key starts with "<prefix>:"; it returns nullopt to allow or the
//     French refusal text (a kind without `check` allows nothing but Read).
//     For chat and cmd_edit_message, once `check` allowed, CORE also asks
//     RoomKind::check_content(ctx, key, content) with the text about to be
//     stored (same answer convention; absent allows any text).
//     After a message is stored and broadcast, CORE
//     calls after_post(ctx, key, chat_msg) so the domain can notify users
//     elsewhere (notification "nexus_msg"). Messages of every room live in
//     CORE's message store, keyed by the room key.
//
//  4. Home state: init_home carries friends, groups and message_requests from
//     CORE plus one field per init_home_field provider (nexuses: the nexus
//     module's nexus bar entries; an absent provider gives an empty list).
//
//  5. Presence: when a user's presence changes (first connection, last
//     disconnection, `status`), CORE refreshes their friends' lists and then
//     calls every on_presence_changed hook (the nexus module resends
//     `presence` to the nexus rooms the user belongs to). The ctx passed is
//     that of the user whose presence changed.
//
//  6. Account deletion: the users row is deleted, which cascades through
//     every table that references users(id) ON DELETE CASCADE; hooks
//     registered with on_account_deleted run first, inside the same
//     transaction (e.g. hand nexus ownership on, erase nexus rooms).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "db.hpp"

namespace qv {

namespace json = boost::json;

// The user a connection is authenticated as: taken from the session token of
// the first `auth` message, never from the socket address.
struct User {
  std::int64_t id = 0;
  std::string username;
  bool is_admin = false;
};

using ConnId = std::uint64_t;

// The room a connection last announced with switch_room.
struct RoomRef {
  std::string key;      // filter key for live traffic; "" before the first switch_room
  std::string nexus;    // the `nexus` field as announced ("Accueil", "MP", a nexus name...)
  std::string channel;  // the `channel` field as announced (may be "")
};

// A refusal of a command: becomes {"type":"error","message":<text>}.
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Hub;

struct Clock {
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  // "YYYY-MM-DD HH:MM:SS" in UTC, the service's date text.
  std::string text() const;
  std::int64_t unix_ms() const;
};

// Everything a handler may touch.
class Context {
 public:
  Context(db::Database& db, Hub& hub, const Clock& clock, ConnId conn, const User& user)
      : db(db), hub(hub), clock(clock), conn(conn), user(user) {}

  db::Database& db;
  Hub& hub;
  const Clock& clock;
  const ConnId conn;
  const User& user;

  const RoomRef& room() const;
  void set_room(RoomRef room);

  // Sends to this connection only.
  void reply(const json::object& msg) const;
  // {"type":"error","message":text} to this connection.
  void error(std::string_view text) const;
  // To every connection of a user / of the room key.
  void send_to_user(std::int64_t user_id, const json::object& msg) const;
  void send_to_room(std::string_view room_key, const json::object& msg) const;
};

using Handler = std::function<void(Context&, const json::object&)>;

// What CORE asks a room kind before touching messages of its rooms.
enum class RoomAction {
  Read,        // switch into / load history
  Post,        // chat
  React,       // cmd_react_message
  EditOwn,     // cmd_edit_message on one's own message
  DeleteOwn,   // cmd_delete_message on one's own message
  DeleteAny,   // cmd_delete_message on someone else's message
};

struct SwitchRoom {
  std::string nexus;
  std::string channel;  // "" when absent or null
  bool force = false;
};

struct RoomKind {
  std::string prefix;  // owns keys "<prefix>:..."
  std::function<void(Context&, const SwitchRoom&)> enter;
  std::function<std::optional<std::string>(Context&, std::string_view key, RoomAction)> check;
  std::function<void(Context&, std::string_view key, const json::object& chat)> after_post;
  std::function<std::optional<std::string>(Context&, std::string_view key, std::string_view content)> check_content;
};

class Registry {
 public:
  void command(std::string type, Handler h);
  void room_kind(RoomKind kind);
  void on_account_deleted(std::function<void(db::Database&, std::int64_t user_id)> fn);
  void init_home_field(std::string name, std::function<json::value(Context&)> fn);
  void on_presence_changed(std::function<void(Context&, std::int64_t user_id)> fn);
  // A bearer-authenticated GET under /api answered with JSON (200), e.g.
  // /api/nexuses/discover; `param` reads a percent-decoded query key. A
  // Refusal becomes a 400 with its text.
  using ApiGet = std::function<json::value(Context&, const std::function<std::string(std::string_view)>& param)>;
  void api_get(std::string path, ApiGet fn);
  const ApiGet* find_api_get(std::string_view path) const;

  const Handler* find(std::string_view type) const;
  const RoomKind* kind_for_key(std::string_view key) const;
  const RoomKind* named_room_kind() const;  // the kind with `enter`
  const std::vector<std::function<void(db::Database&, std::int64_t)>>& account_deleted_hooks() const {
    return deleted_hooks_;
  }
  const std::vector<std::pair<std::string, std::function<json::value(Context&)>>>& init_home_fields() const {
    return home_fields_;
  }
  const std::vector<std::function<void(Context&, std::int64_t)>>& presence_hooks() const { return presence_hooks_; }

  // The process-wide registry, filled by the modules' install functions.
  static Registry& global();

 private:
  std::map<std::string, Handler, std::less<>> commands_;
  std::vector<RoomKind> kinds_;
  std::vector<std::function<void(db::Database&, std::int64_t)>> deleted_hooks_;
  std::vector<std::pair<std::string, std::function<json::value(Context&)>>> home_fields_;
  std::vector<std::function<void(Context&, std::int64_t)>> presence_hooks_;
  std::map<std::string, ApiGet, std::less<>> api_gets_;
};

// Runs every module's install function once (idempotent).
void install_modules();

struct ModuleRegistrar {
  ModuleRegistrar(const char* name, void (*install)(Registry&));
};

#define QV_MODULE(name)                                                           \
  static void qv_module_install_##name(::qv::Registry& r);                        \
  static const ::qv::ModuleRegistrar qv_module_registrar_##name{#name,            \
                                                                &qv_module_install_##name}; \
  static void qv_module_install_##name([[maybe_unused]] ::qv::Registry& r)

// Validating getters. Each throws Refusal with a French text naming the field.
namespace field {
inline constexpr std::size_t kDefaultMaxText = 4000;

// A text field; trimmed when trim is set; refused when missing, not a string,
// longer than max bytes, or empty while allow_empty is false.
std::string text(const json::object& msg, std::string_view name, std::size_t max = kDefaultMaxText,
                 bool allow_empty = false, bool trim = true);
// Like text but absent/null gives nullopt.
std::optional<std::string> opt_text(const json::object& msg, std::string_view name,
                                    std::size_t max = kDefaultMaxText);
// An integer (JSON number without fraction, or a decimal text, since ids
// travel as text in some client fields) within [min, max].
std::int64_t integer(const json::object& msg, std::string_view name, std::int64_t min = 0,
                     std::int64_t max = INT64_MAX);
std::optional<std::int64_t> opt_integer(const json::object& msg, std::string_view name,
                                        std::int64_t min = 0, std::int64_t max = INT64_MAX);
bool boolean(const json::object& msg, std::string_view name, bool fallback = false);
}  // namespace field

// Shared French refusal texts.
namespace msg_fr {
inline constexpr std::string_view kForbidden = "Action non autorisée.";
inline constexpr std::string_view kNotFound = "Élément introuvable.";
inline constexpr std::string_view kUnknownCommand = "Commande inconnue.";
inline constexpr std::string_view kInvalidJson = "Message invalide.";
inline constexpr std::string_view kTooLarge = "Message trop volumineux.";
inline constexpr std::string_view kInternal = "Erreur interne du serveur.";
}  // namespace msg_fr

}  // namespace qv
