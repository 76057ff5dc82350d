/*
 * Holds the process-wide command registry and the plumbing around handlers. Context forwards
 * replies and room changes for one connection to the Hub, and the field getters validate message
 * fields by throwing Refusal. Modules join a list during static initialisation through
 * ModuleRegistrar. install_modules then sorts that list and runs each install function on
 * Registry::global(). This fills the command, room-kind, hook and API tables that find,
 * kind_for_key and the other lookups read.
 */
#include "commands.hpp"

#include <algorithm>
#include <ctime>

#include "hub.hpp"

namespace qv {

// ---- Clock ----

std::string Clock::text() const {
  std::time_t t = std::chrono::system_clock::to_time_t(now());
  std::tm tm{};
  // gmtime_r gives UTC; the 19-character date text fits easily in buf.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::int64_t Clock::unix_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
}

// ---- Context ----

const RoomRef& Context::room() const { return hub.room_of(conn); }
void Context::set_room(RoomRef room) { hub.set_room(conn, std::move(room)); }
void Context::reply(const json::object& msg) const { hub.send(conn, msg); }
void Context::error(std::string_view text) const {
  hub.send(conn, json::object{{"type", "error"}, {"message", text}});
}
void Context::send_to_user(std::int64_t user_id, const json::object& msg) const { hub.send_to_user(user_id, msg); }
void Context::send_to_room(std::string_view room_key, const json::object& msg) const {
  hub.send_to_room(room_key, msg);
}

// ---- Registry ----

void Registry::command(std::string type, Handler h) { commands_[std::move(type)] = std::move(h); }
void Registry::room_kind(RoomKind kind) { kinds_.push_back(std::move(kind)); }
void Registry::on_account_deleted(std::function<void(db::Database&, std::int64_t)> fn) {
  deleted_hooks_.push_back(std::move(fn));
}

void Registry::init_home_field(std::string name, std::function<json::value(Context&)> fn) {
  home_fields_.emplace_back(std::move(name), std::move(fn));
}
void Registry::on_presence_changed(std::function<void(Context&, std::int64_t)> fn) {
  presence_hooks_.push_back(std::move(fn));
}

void Registry::api_get(std::string path, ApiGet fn) { api_gets_[std::move(path)] = std::move(fn); }
const Registry::ApiGet* Registry::find_api_get(std::string_view path) const {
  auto it = api_gets_.find(path);
  return it == api_gets_.end() ? nullptr : &it->second;
}

const Handler* Registry::find(std::string_view type) const {
  auto it = commands_.find(type);
  return it == commands_.end() ? nullptr : &it->second;
}

const RoomKind* Registry::kind_for_key(std::string_view key) const {
  // The key must be longer than the prefix and continue with ':' right after it. With prefix
  // "nexus", "nexus:3:7" matches, while "nexus" and "nexusx:1" do not. The first matching kind in
  // registration order wins.
  for (const auto& k : kinds_)
    if (key.size() > k.prefix.size() && key.substr(0, k.prefix.size()) == k.prefix && key[k.prefix.size()] == ':')
      return &k;
  return nullptr;
}

const RoomKind* Registry::named_room_kind() const {
  // Returns the first registered kind that has an enter function, or null when none does.
  for (const auto& k : kinds_)
    if (k.enter) return &k;
  return nullptr;
}

Registry& Registry::global() {
  static Registry r;
  return r;
}

namespace {
struct ModuleEntry {
  const char* name;
  void (*install)(Registry&);
};
// A function-local static is built on first use. ModuleRegistrar constructors in other files can
// therefore push to it during static initialisation whatever the file order.
std::vector<ModuleEntry>& module_list() {
  static std::vector<ModuleEntry> list;
  return list;
}
}  // namespace

ModuleRegistrar::ModuleRegistrar(const char* name, void (*install)(Registry&)) {
  module_list().push_back({name, install});
}

void install_modules() {
  // A second call returns at once, so install functions never run twice.
  static bool done = false;
  if (done) return;
  done = true;
  // Static initialisation order across files is unspecified; sorting by name
  // makes the command table identical from one build to the next.
  auto list = module_list();
  std::sort(list.begin(), list.end(),
            [](const ModuleEntry& a, const ModuleEntry& b) { return std::string_view(a.name) < b.name; });
  for (const auto& m : list) m.install(Registry::global());
}

// ---- field getters ----

namespace field {
namespace {

std::string quoted(std::string_view name) { return "« " + std::string(name) + " »"; }

std::string_view trim_view(std::string_view s) {
  // Only these ASCII whitespace bytes are stripped; multibyte Unicode spaces are kept.
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

const json::value* get(const json::object& msg, std::string_view name) {
  auto it = msg.find(name);
  // A JSON null counts as absent, so optional getters return nullopt and required ones report the
  // field as missing.
  if (it == msg.end() || it->value().is_null()) return nullptr;
  return &it->value();
}

std::optional<std::int64_t> as_integer(const json::value& v) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64()) {
    if (v.get_uint64() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(v.get_uint64());
  }
  if (v.is_double()) {
    double d = v.get_double();
    // Accepts only doubles with no fractional part and within ±9e15, where every integer is exact
    // in a double: 3.0 gives 3, 3.5 is refused.
    if (d != static_cast<double>(static_cast<std::int64_t>(d)) || d > 9e15 || d < -9e15) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  if (v.is_string()) {
    std::string_view s = v.get_string();
    // At most 18 characters keeps the digits below 10^18, so the accumulation in out cannot
    // overflow int64. A leading '+', spaces or a lone '-' are refused; "-42" gives -42.
    if (s.empty() || s.size() > 18) return std::nullopt;
    std::int64_t out = 0;
    bool neg = false;
    std::size_t i = 0;
    if (s[0] == '-') {
      neg = true;
      i = 1;
      if (s.size() == 1) return std::nullopt;
    }
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      out = out * 10 + (s[i] - '0');
    }
    return neg ? -out : out;
  }
  return std::nullopt;
}

}  // namespace

std::string text(const json::object& msg, std::string_view name, std::size_t max, bool allow_empty, bool trim) {
  const json::value* v = get(msg, name);
  if (!v) throw Refusal("Champ " + quoted(name) + " manquant.");
  if (!v->is_string()) throw Refusal("Champ " + quoted(name) + " invalide.");
  std::string_view s = v->get_string();
  // Trimming comes before the length and emptiness checks. So max counts bytes of the trimmed
  // text, and a whitespace-only value is refused as empty unless allow_empty is set.
  if (trim) s = trim_view(s);
  if (s.size() > max) throw Refusal("Champ " + quoted(name) + " trop long.");
  if (s.empty() && !allow_empty) throw Refusal("Champ " + quoted(name) + " vide.");
  return std::string(s);
}

std::optional<std::string> opt_text(const json::object& msg, std::string_view name, std::size_t max) {
  if (!get(msg, name)) return std::nullopt;
  // A present value is read with allow_empty and trim both set, so a blank string yields an empty
  // string rather than nullopt.
  return text(msg, name, max, true, true);
}

std::int64_t integer(const json::object& msg, std::string_view name, std::int64_t min, std::int64_t max) {
  const json::value* v = get(msg, name);
  if (!v) throw Refusal("Champ " + quoted(name) + " manquant.");
  auto n = as_integer(*v);
  // A value that cannot be converted and a value outside [min, max] both get the same "invalide"
  // refusal.
  if (!n || *n < min || *n > max) throw Refusal("Champ " + quoted(name) + " invalide.");
  return *n;
}

std::optional<std::int64_t> opt_integer(const json::object& msg, std::string_view name, std::int64_t min,
                                        std::int64_t max) {
  if (!get(msg, name)) return std::nullopt;
  return integer(msg, name, min, max);
}

bool boolean(const json::object& msg, std::string_view name, bool fallback) {
  const json::value* v = get(msg, name);
  if (!v) return fallback;
  // Only a JSON boolean is accepted; a string such as "true" or the number 1 is refused.
  if (!v->is_bool()) throw Refusal("Champ " + quoted(name) + " invalide.");
  return v->get_bool();
}

}  // namespace field
}  // namespace qv
