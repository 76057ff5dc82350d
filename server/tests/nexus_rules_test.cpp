/*
 * Table-driven checks of the nexus input validators and helpers. Each name, colour, address, theme
 * and type checker either returns a normalised value or an error whose French text must contain a
 * given fragment. The later tests pin down three more things: the invite-code alphabet and how
 * draws wrap around it, the "nexus:<id>:<id>" room-key format in both directions, and how message
 * content is scanned for stored-file addresses and @everyone/@here mentions.
 */
#include "nexus_rules.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace qv::nexus;

namespace {
struct NameCase {
  const char* input;
  bool ok;
  const char* expected;  // normalised value, or a fragment of the error
};

// Calls check on each input and compares ok() first. On success the value must equal expected; on
// failure the error must contain expected as a substring. ASSERT_EQ returns only from this helper,
// so a mismatch in ok() skips the rest of that table while later tables in the same test still
// run.
template <class F>
void run_table(F check, const std::vector<NameCase>& cases) {
  for (const auto& c : cases) {
    auto r = check(c.input);
    ASSERT_EQ(r.ok(), c.ok) << "input: " << c.input;
    if (c.ok)
      EXPECT_EQ(r.value(), c.expected) << "input: " << c.input;
    else
      EXPECT_NE(r.error().find(c.expected), std::string::npos) << r.error();
  }
}
}  // namespace

TEST(NexusRules, NexusNames) {
  // Names are trimmed and keep their case. The limit of 32 counts characters, not bytes: 34 digits
  // fail, yet the run of 'é', each two bytes in UTF-8 and so well over 32 bytes, passes. "MP" and
  // "accueil" are reserved, and control characters such as a tab are refused.
  run_table(check_nexus_name, {
                                  {"  Les Jardiniers  ", true, "Les Jardiniers"},
                                  {"", false, "vide"},
                                  {"   ", false, "vide"},
                                  {"A", false, "au moins 2"},
                                  {"Été", true, "Été"},
                                  {"0123456789012345678901234567890123", false, "32"},
                                  {"ééééééééééééééééééééééééééééééé", true, "ééééééééééééééééééééééééééééééé"},
                                  {"MP", false, "réservé"},
                                  {"accueil", false, "réservé"},
                                  {"tab\there", false, "interdits"},
                              });
}

TEST(NexusRules, ChannelNamesAreNormalisedLikeTheClient) {
  // Channel names are trimmed and lowercased with their accents kept, and spaces become hyphens;
  // 33 letters are over the limit of 32.
  run_table(check_channel_name, {
                                    {"Salon Général", true, "salon-général"},
                                    {" annonces ", true, "annonces"},
                                    {"", false, "vide"},
                                    {"a\nb", false, "interdits"},
                                    {"abcdefghijabcdefghijabcdefghijabc", false, "32"},
                                });
}

TEST(NexusRules, RoleCategoryAndTopic) {
  // Reserved role names match in any letter case, so "@EVERYONE" is refused just as "owner" is.
  run_table(check_role_name, {
                                 {"Modérateur", true, "Modérateur"},
                                 {"@EVERYONE", false, "réservé"},
                                 {"owner", false, "réservé"},
                                 {" ", false, "vide"},
                             });
  run_table(check_category_name, {{" Jeux ", true, "Jeux"}, {"", false, "vide"}});
  // Unlike names, an empty topic is allowed, and 257 characters are over its limit.
  run_table(check_topic, {{"", true, ""}, {" Parlez ici ", true, "Parlez ici"}});
  EXPECT_FALSE(check_topic(std::string(257, 'x')).ok());
}

TEST(NexusRules, ColoursIconsThemesTypes) {
  // A colour must be '#' followed by six hex digits and comes back lowercased; five digits or a
  // 'g' fail.
  run_table(check_color, {
                             {"#5AA9FF", true, "#5aa9ff"},
                             {"#99aab5", true, "#99aab5"},
                             {"red", false, "Couleur"},
                             {"#12345", false, "Couleur"},
                             {"#12345g", false, "Couleur"},
                         });
  // An empty value is allowed, and http(s) addresses and the service's /api/files/ paths pass. The
  // javascript: and data: schemes and addresses containing a space are refused.
  run_table(check_icon_url, {
                                {"", true, ""},
                                {"https://x.test/i.png", true, "https://x.test/i.png"},
                                {"/api/files/ab.png", true, "/api/files/ab.png"},
                                {"javascript:alert(1)", false, "icône"},
                                {"data:image/png;base64,AA", false, "icône"},
                                {"https://x.test/a b.png", false, "icône"},
                            });
  // An empty theme falls back to "general"; unknown themes, markup included, are refused.
  run_table(check_theme, {{"", true, "general"},
                          {"study", true, "study"},
                          {"gaming", true, "gaming"},
                          {"<b>", false, "inconnue"}});
  run_table(check_channel_type,
            {{"text", true, "text"}, {"voice", true, "voice"}, {"forum", false, "inconnu"}});
}

TEST(NexusRules, InviteCodesUseTheUnambiguousAlphabet) {
  // Each draw gives one character by indexing the alphabet: 0 gives 'A', 56 gives '9', and 57
  // lands back on 'A', so draws wrap modulo the alphabet's size.
  std::vector<std::uint32_t> draws{0, 1, 56, 57, 200};
  auto code = invite_code_from(draws);
  ASSERT_EQ(code.size(), draws.size());
  EXPECT_EQ(code[0], 'A');
  EXPECT_EQ(code[2], '9');
  EXPECT_EQ(code[3], 'A');  // wraps around the alphabet
  for (char c : std::string("0O1lI")) EXPECT_EQ(kInviteAlphabet.find(c), std::string_view::npos);
}

TEST(NexusRules, RoomKeysRoundTripAndRejectGarbage) {
  RoomKey k;
  // The key built from 12 and 345 parses back into the same two ids.
  ASSERT_TRUE(parse_room_key(room_key(12, 345), k));
  EXPECT_EQ(k.nexus_id, 12);
  EXPECT_EQ(k.channel_id, 345);
  ASSERT_TRUE(parse_room_key("nexus:7:0", k));
  EXPECT_EQ(k.channel_id, 0);
  // Refused here are missing or empty parts, non-digits, trailing text, negative ids, a nexus id
  // of 0 and other prefixes, while a channel id of 0 is accepted as shown above.
  for (const char* bad : {"nexus:", "nexus:1", "nexus:1:", "nexus:a:2", "nexus:1:2x", "dm_bob",
                          "nexus:-1:2", "nexus:0:2", "nexus:3:-1", "group:3"})
    EXPECT_FALSE(parse_room_key(bad, k)) << bad;
}

TEST(NexusRules, ContentTraitsReadFilesAndEveryoneMentionsLikeTheTimeline) {
  struct Case {
    const char* content;
    bool file;
    bool everyone;
  };
  const std::vector<Case> cases{
      {"Bonjour le jardin", false, false},
      {"", false, false},
      // What an upload sends: the bare address, or one among words.
      {"/api/files/3f9a2c.png", true, false},
      {"regarde /api/files/notes.pdf ici", true, false},
      {"/API/Files/clip.MP4", true, false},
      {"x/api/files/a.txt", true, false},
      // The service's files under its full origin count as well.
      {"http://127.0.0.1:8080/api/files/a.png", true, false},
      // The prefix alone, or followed by a space, is no address.
      {"/api/files/", false, false},
      {"/api/files/ et rien", false, false},
      {"/api/files/\u00a0x", false, false},
      {"/api/file/a.png", false, false},
      {"https://exemple.test/chat.png", false, false},
      {"[shared_post:12]", false, false},
      // Mentions: whole words only, in the client's letter case.
      {"@everyone", false, true},
      {"Salut @here !", false, true},
      {"@here.", false, true},
      {"@@everyone", false, true},
      {"@bob@everyone", false, true},
      {"mail@here.test", false, true},
      {"@everyones", false, false},
      {"@here_", false, false},
      {"@hereafter", false, false},
      {"@Everyone", false, false},
      {"@HERE", false, false},
      {"everyone", false, false},
      // Inside a web address they are part of the link, not mentions; an
      // address ends at the first space, Unicode spaces included.
      {"https://exemple.test/@everyone", false, false},
      {"https://exemple.test @everyone", false, true},
      {"https://exemple.test\u00a0@here", false, true},
      {"https://exemple.test\u3000@here", false, true},
      {"/api/files/a.png @everyone", true, true},
  };
  // Both flags are checked for every case, so a file address must not hide a mention in the same
  // text, as the last case shows.
  for (const auto& c : cases) {
    auto t = content_traits(c.content);
    EXPECT_EQ(t.stored_file, c.file) << c.content;
    EXPECT_EQ(t.everyone_mention, c.everyone) << c.content;
  }
}
