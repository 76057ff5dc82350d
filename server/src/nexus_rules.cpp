/*
 * Validates and normalises user input for nexus commands and inspects message content, each
 * function working only on its arguments. Each check_* returns a Checked holding either the
 * cleaned string (index 0) or a French error text (index 1). Most of them trim first and share
 * named() for the empty, control-character and length tests, with lengths counted in UTF-8 code
 * points rather than bytes. content_traits scans a message once and skips over addresses, so text
 * inside an address is never read as a mention. room_key and parse_room_key convert between ids
 * and the "nexus:<id>:<id>" key form.
 */
#include "nexus_rules.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace qv::nexus {

namespace {

// Builds the error alternative by index, because in Checked<std::string> both alternatives are
// std::string and construction by type would be ambiguous.
template <class T>
Checked<T> fail(std::string msg) {
  return Checked<T>{std::variant<T, std::string>{std::in_place_index<1>, std::move(msg)}};
}
template <class T>
Checked<T> pass(T v) {
  return Checked<T>{std::variant<T, std::string>{std::in_place_index<0>, std::move(v)}};
}

// Flags C0 controls (below 0x20) and DEL, so a tab or newline inside a value also counts; every
// byte of a multi-byte UTF-8 character is 0x80 or above and passes.
bool has_control(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

// Only A–Z change; non-ASCII bytes stay as they are, so "É" is not folded.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The tests run in order: trim, then empty, then control characters, then code-point length
// against max; the trimmed string is what passes on.
Checked<std::string> named(std::string_view raw, std::size_t max, const char* empty_msg,
                           const char* long_msg) {
  std::string s = trim(raw);
  if (s.empty()) return fail<std::string>(empty_msg);
  if (has_control(s)) return fail<std::string>("Ce nom contient des caractères interdits.");
  if (utf8_length(s) > max) return fail<std::string>(long_msg);
  return pass(std::move(s));
}

}  // namespace

// Counts every byte that is not a continuation byte (10xxxxxx), so "é" (two bytes) counts as 1 and
// "ab" as 2.
std::size_t utf8_length(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Strips only space, tab, LF and CR from both ends; form feed, vertical tab and non-ASCII spaces
// stay.
std::string trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

bool is_reserved_room_name(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kReserved{"accueil", "mp",       "group",
                                                             "admin",   "settings", "roadmap"};
  // Compared after ASCII lower-casing, so "MP" and "Admin" are reserved too.
  auto lower = ascii_lower(name);
  return std::find(kReserved.begin(), kReserved.end(), lower) != kReserved.end();
}

Checked<std::string> check_nexus_name(std::string_view raw) {
  auto r = named(raw, kMaxNexusName, "Le nom du Nexus ne peut pas être vide.",
                 "Le nom du Nexus ne doit pas dépasser 32 caractères.");
  if (!r.ok()) return r;
  // The minimum is checked after trimming: " a " becomes "a", one code point, and fails.
  if (utf8_length(r.value()) < 2)
    return fail<std::string>("Le nom du Nexus doit contenir au moins 2 caractères.");
  if (is_reserved_room_name(r.value())) return fail<std::string>("Ce nom de Nexus est réservé.");
  return r;
}

Checked<std::string> check_channel_name(std::string_view raw) {
  // Lower-casing and the space replacement happen before named(), so "Mon Salon" becomes
  // "mon-salon"; an all-space input trims to "" and gets the empty message, and an inner tab is
  // not replaced and fails the control test.
  std::string s = ascii_lower(trim(raw));
  std::replace(s.begin(), s.end(), ' ', '-');
  return named(s, kMaxChannelName, "Le nom du salon ne peut pas être vide.",
               "Le nom du salon ne doit pas dépasser 32 caractères.");
}

Checked<std::string> check_category_name(std::string_view raw) {
  return named(raw, kMaxCategoryName, "Le nom de la catégorie ne peut pas être vide.",
               "Le nom de la catégorie ne doit pas dépasser 32 caractères.");
}

Checked<std::string> check_role_name(std::string_view raw) {
  auto r = named(raw, kMaxRoleName, "Le nom du rôle ne peut pas être vide.",
                 "Le nom du rôle ne doit pas dépasser 32 caractères.");
  if (!r.ok()) return r;
  auto lower = ascii_lower(r.value());
  // The reserved spellings are compared in ASCII lower case, so "OWNER" fails, while an accepted
  // name keeps its case.
  if (lower == "@everyone" || lower == "owner") return fail<std::string>("Ce nom de rôle est réservé.");
  return r;
}

Checked<std::string> check_color(std::string_view raw) {
  // Exactly seven bytes and no trimming: "#1A2b3C" passes and comes back as "#1a2b3c", while "
  // #1a2b3c" or "#abc" fail.
  bool ok = raw.size() == 7 && raw[0] == '#' &&
            std::all_of(raw.begin() + 1, raw.end(), [](char c) {
              return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            });
  if (!ok) return fail<std::string>("Couleur invalide (format #RRGGBB attendu).");
  return pass(ascii_lower(raw));
}

// There is no empty test: an empty or all-space topic is accepted as "".
Checked<std::string> check_topic(std::string_view raw) {
  std::string s = trim(raw);
  if (has_control(s)) return fail<std::string>("Le sujet contient des caractères interdits.");
  if (utf8_length(s) > kMaxTopic)
    return fail<std::string>("Le sujet ne doit pas dépasser 256 caractères.");
  return pass(std::move(s));
}

// Only the length after trimming is tested; neither emptiness nor control characters are.
Checked<std::string> check_description(std::string_view raw) {
  std::string s = trim(raw);
  if (utf8_length(s) > kMaxDescription)
    return fail<std::string>("La description ne doit pas dépasser 500 caractères.");
  return pass(std::move(s));
}

Checked<std::string> check_icon_url(std::string_view raw) {
  std::string s = trim(raw);
  // An empty address passes as "", which leaves the nexus without an icon.
  if (s.empty()) return pass(std::move(s));
  if (s.size() > kMaxIconUrl || has_control(s) || s.find(' ') != std::string::npos)
    return fail<std::string>("Adresse d'icône invalide.");
  // Only addresses that load an image: no "javascript:" or "data:" scheme.
  if (s.starts_with("https://") || s.starts_with("http://") || s.starts_with("/api/files/"))
    return pass(std::move(s));
  return fail<std::string>("Adresse d'icône invalide.");
}

Checked<std::string> check_theme(std::string_view raw) {
  // The creation dialog's themes, plus the keys the discover tabs filter on.
  static constexpr std::array<std::string_view, 9> kThemes{
      "general", "entertainment", "professional", "study",    "gaming",
      "musique", "divertissement", "science",     "education"};
  // An empty theme defaults to "general"; any other value must match a listed key exactly, with no
  // trimming or case folding.
  if (raw.empty()) return pass(std::string("general"));
  if (std::find(kThemes.begin(), kThemes.end(), raw) == kThemes.end())
    return fail<std::string>("Catégorie de Nexus inconnue.");
  return pass(std::string(raw));
}

Checked<std::string> check_channel_type(std::string_view raw) {
  // Case-sensitive: "Text" is rejected.
  if (raw == "text" || raw == "voice") return pass(std::string(raw));
  return fail<std::string>("Type de salon inconnu.");
}

// One character per draw, chosen by the draw modulo the alphabet size, so the code is as long as
// draws and an empty span gives "".
std::string invite_code_from(std::span<const std::uint32_t> draws) {
  std::string out;
  out.reserve(draws.size());
  for (auto d : draws) out.push_back(kInviteAlphabet[d % kInviteAlphabet.size()]);
  return out;
}

namespace {

// Byte length of the white space starting at s[0], 0 when there is none:
// the characters JavaScript's \s matches, since an address ends there in
// the client. Other multi-byte characters are not spaces.
std::size_t space_length(std::string_view s) {
  // b() yields 0 past the end, so a multi-byte sequence cut short by the end of s returns 0
  // instead of reading beyond it.
  if (s.empty()) return 0;
  auto b = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  switch (b(0)) {
    case ' ': case '\t': case '\n': case '\r': case '\f': case '\v':
      return 1;
    case 0xC2:  // U+00A0
      return b(1) == 0xA0 ? 2 : 0;
    case 0xE1:  // U+1680
      return b(1) == 0x9A && b(2) == 0x80 ? 3 : 0;
    case 0xE2:  // U+2000-U+200A, U+2028, U+2029, U+202F, U+205F
      if (b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) return 3;
      return b(1) == 0x81 && b(2) == 0x9F ? 3 : 0;
    case 0xE3:  // U+3000
      return b(1) == 0x80 && b(2) == 0x80 ? 3 : 0;
    case 0xEF:  // U+FEFF
      return b(1) == 0xBB && b(2) == 0xBF ? 3 : 0;
    default:
      return 0;
  }
}

// A mention ends only where the next character is none of these ASCII letters, digits or "_".
bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Only s is lower-cased, so lower_prefix must already be in lower case.
bool starts_with_nocase(std::string_view s, std::string_view lower_prefix) {
  if (s.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

constexpr std::string_view kFilesPrefix = "/api/files/";

// Length of the address starting at s[0] as the client's timeline finds it
// ("http://", "https://" or "/api/files/", then at least one character up
// to the next space), 0 when none starts there.
std::size_t address_length(std::string_view s) {
  // head stays 0 when no prefix matches; otherwise it is the matched prefix's byte length, where
  // the scan for the end starts.
  std::size_t head = 0;
  for (std::string_view p : {std::string_view("https://"), std::string_view("http://"), kFilesPrefix})
    if (starts_with_nocase(s, p)) {
      head = p.size();
      break;
    }
  if (head == 0) return 0;
  std::size_t end = head;
  while (end < s.size() && space_length(s.substr(end)) == 0) ++end;
  return end > head ? end : 0;
}

}  // namespace

ContentTraits content_traits(std::string_view content) {
  ContentTraits t;
  for (std::size_t i = 0; i < content.size();) {
    if (std::size_t len = address_length(content.substr(i))) {
      auto address = content.substr(i, len);
      // The bound keeps at least one byte after the prefix: for "/api/files/a" (12 bytes, prefix
      // 11) only j = 0 is tried and matches.
      for (std::size_t j = 0; j + kFilesPrefix.size() < address.size(); ++j)
        if (starts_with_nocase(address.substr(j), kFilesPrefix)) t.stored_file = true;
      i += len;
      continue;
    }
    // The character before "@" is not examined, so "a@here" counts as well; after the word, either
    // the end or a non-word character is needed: "@here," counts, "@heres" does not, and the match
    // is case-sensitive.
    if (content[i] == '@') {
      auto rest = content.substr(i + 1);
      for (std::string_view word : {std::string_view("everyone"), std::string_view("here")})
        if (rest.starts_with(word) && (rest.size() == word.size() || !word_char(rest[word.size()])))
          t.everyone_mention = true;
    }
    ++i;
  }
  return t;
}

// For example, room_key(5, 12) gives "nexus:5:12", the form parse_room_key reads back.
std::string room_key(std::int64_t nexus_id, std::int64_t channel_id) {
  return "nexus:" + std::to_string(nexus_id) + ":" + std::to_string(channel_id);
}

// out is written only on success and left untouched otherwise.
bool parse_room_key(std::string_view key, RoomKey& out) {
  constexpr std::string_view prefix = "nexus:";
  if (!key.starts_with(prefix)) return false;
  key.remove_prefix(prefix.size());
  auto colon = key.find(':');
  if (colon == std::string_view::npos) return false;
  auto num = [](std::string_view s, std::int64_t& v, std::int64_t min) {
    if (s.empty()) return false;
    // from_chars accepts a leading "-" but not "+" or spaces; the min bound then rejects negatives
    // and a zero nexus id, so "nexus:0:3" and "nexus:-1:3" fail while "nexus:4:0" gives {4, 0}.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Requiring p to reach the end rejects trailing text, including a second colon as in
    // "nexus:1:2:3"; digits beyond int64 fail through ec.
    return ec == std::errc{} && p == s.data() + s.size() && v >= min;
  };
  RoomKey k;
  if (!num(key.substr(0, colon), k.nexus_id, 1) || !num(key.substr(colon + 1), k.channel_id, 0))
    return false;
  out = k;
  return true;
}

}  // namespace qv::nexus
