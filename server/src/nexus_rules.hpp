// Input rules of the nexus commands, kept pure so they are tested as tables.
// Each normaliser returns the cleaned value or the French text the client
// shows in its error toast.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace qv::nexus {

template <class T>
struct Checked {
  std::variant<T, std::string> v;
  bool ok() const { return v.index() == 0; }
  const T& value() const { return std::get<0>(v); }
  const std::string& error() const { return std::get<1>(v); }
};

inline constexpr std::size_t kMaxNexusName = 32;
inline constexpr std::size_t kMaxChannelName = 32;
inline constexpr std::size_t kMaxCategoryName = 32;
inline constexpr std::size_t kMaxRoleName = 32;
inline constexpr std::size_t kMaxTopic = 256;
inline constexpr std::size_t kMaxDescription = 500;
inline constexpr std::size_t kMaxIconUrl = 500;
inline constexpr std::size_t kInviteCodeLength = 10;

// Counts code points of text already known to be valid UTF-8.
std::size_t utf8_length(std::string_view s);

std::string trim(std::string_view s);

Checked<std::string> check_nexus_name(std::string_view raw);
// Lower-cases ASCII letters and turns spaces into "-", as the client does
// before sending, so both spellings of a name meet in one channel.
Checked<std::string> check_channel_name(std::string_view raw);
Checked<std::string> check_category_name(std::string_view raw);
Checked<std::string> check_role_name(std::string_view raw);
Checked<std::string> check_color(std::string_view raw);
Checked<std::string> check_topic(std::string_view raw);
Checked<std::string> check_description(std::string_view raw);
Checked<std::string> check_icon_url(std::string_view raw);
Checked<std::string> check_theme(std::string_view raw);
Checked<std::string> check_channel_type(std::string_view raw);

// Names reserved by the client's navigation: a nexus called "MP" would be
// mistaken for a direct conversation.
bool is_reserved_room_name(std::string_view name);

// Maps uniformly distributed values to an invitation code; the caller draws
// them from a cryptographic source.
std::string invite_code_from(std::span<const std::uint32_t> draws);
inline constexpr std::string_view kInviteAlphabet =
    "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";

// What a message content carries that some members may not post. Both
// follow the client's reading of a content: a stored file is an address
// starting "/api/files/" (any letter case) with at least one more character
// before a space; "@everyone" and "@here" count when the next character is
// not a letter, digit or "_" and they are not part of a web or file address.
// A "/api/files/" address counts even inside an "http(s)://" address, so the
// service's files cannot be posted by spelling out its origin.
struct ContentTraits {
  bool stored_file = false;
  bool everyone_mention = false;
};
ContentTraits content_traits(std::string_view content);

// Room keys under which nexus channel messages are filed. Channel id 0 marks
// a connection inside a nexus that has no text channel it may read.
std::string room_key(std::int64_t nexus_id, std::int64_t channel_id);
struct RoomKey {
  std::int64_t nexus_id = 0;
  std::int64_t channel_id = 0;
};
bool parse_room_key(std::string_view key, RoomKey& out);

}  // namespace qv::nexus
