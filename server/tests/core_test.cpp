// Unit tests of the service's pure parts and storage: the SQLite wrapper,
// field validation, account rules, options, path resolution, multipart
// parsing and the hub's room filtering.
#include <gtest/gtest.h>

#include "test_db.hpp"

#include <filesystem>
#include <fstream>

#include "commands.hpp"
#include "db.hpp"
#include "hub.hpp"
#include "messages.hpp"
#include "multipart.hpp"
#include "options.hpp"
#include "static_files.hpp"
#include "users.hpp"

namespace {

using qv::json::object;
using qv::test_support::add_user;
using qv::test_support::memory_db;

// A database file in a directory of its own, removed with the fixture.
struct TempDbFile {
  // The directory name joins the tag with the process id, so two test processes running at once
  // never share a database file; create_directories also succeeds when a directory of that name is
  // already there.
  explicit TempDbFile(const std::string& tag)
      : dir(std::filesystem::temp_directory_path() / ("qv-" + tag + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir);
    qv::install_modules();
  }
  // Removing the whole directory, not just t.db, also clears any -wal or -shm files SQLite left
  // beside it.
  ~TempDbFile() { std::filesystem::remove_all(dir); }
  std::string path() const { return (dir / "t.db").string(); }
  std::filesystem::path dir;
};

TEST(Database, BindsValuesWithoutInterpretingThem) {
  auto db = memory_db();
  const std::string hostile = "x'); DROP TABLE users; --";
  // The name goes in as a bound value: if it were spliced into SQL the quote would end the
  // literal, but here it comes back byte for byte and the users table still holds exactly one row.
  auto id = add_user(db, hostile);
  EXPECT_EQ(db.scalar_text("SELECT username FROM users WHERE id = ?", id), hostile);
  EXPECT_EQ(db.scalar_int("SELECT count(*) FROM users"), 1);
  // An empty optional binds as SQL NULL, which scalar_int then reports as no value.
  std::optional<std::int64_t> none;
  db.run("INSERT INTO messages(room, author_id, content, reply_to, created_at) VALUES ('r', ?, 'c', ?, 'now')", id, none);
  EXPECT_FALSE(db.scalar_int("SELECT reply_to FROM messages").has_value());
}

TEST(Database, UncommittedTransactionRollsBack) {
  auto db = memory_db();
  {
    // A transaction guard that leaves scope without commit() undoes its writes; the second block
    // shows that commit() keeps them.
    auto tx = db.transaction();
    add_user(db, "alice");
  }
  EXPECT_EQ(db.scalar_int("SELECT count(*) FROM users"), 0);
  {
    auto tx = db.transaction();
    add_user(db, "alice");
    tx.commit();
  }
  EXPECT_EQ(db.scalar_int("SELECT count(*) FROM users"), 1);
}

TEST(Database, ConstraintsAndCascadesHold) {
  auto db = memory_db();
  auto a = add_user(db, "alice");
  // Uniqueness ignores case, so "ALICE" collides with "alice" and the insert throws db::Error.
  EXPECT_THROW(add_user(db, "ALICE"), qv::db::Error);  // names are unique regardless of case
  auto b = add_user(db, "bob");
  db.run("INSERT INTO friendships(user_id, friend_id, created_at) VALUES (?, ?, 'now')", a, b);
  db.run("INSERT INTO messages(room, author_id, content, created_at) VALUES ('dm:1:2', ?, 'hi', 'now')", a);
  // Deleting alice must cascade to the friendship row she owns and to the message she wrote,
  // leaving both counts at zero.
  db.run("DELETE FROM users WHERE id = ?", a);
  EXPECT_EQ(db.scalar_int("SELECT count(*) FROM friendships"), 0);
  EXPECT_EQ(db.scalar_int("SELECT count(*) FROM messages"), 0);
}

TEST(Database, MigrationsApplyOnceAndSurviveReopen) {
  TempDbFile file("db-test");
  auto path = file.path();
  {
    auto db = qv::db::Database::open(path);
    add_user(db, "alice");
    // Every open turns on WAL journaling and foreign key enforcement, and both settings are
    // checked on the file itself.
    EXPECT_EQ(db.scalar_text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(db.scalar_int("PRAGMA foreign_keys"), 1);
  }
  {
    auto db = qv::db::Database::open(path);
    EXPECT_EQ(db.scalar_int("SELECT count(*) FROM users"), 1);
    auto applied = db.scalar_int("SELECT count(*) FROM schema_migrations");
    // The migration count read on the second open must match after a third open, so opening an
    // already-migrated file records no migration a second time.
    auto again = qv::db::Database::open(path);
    EXPECT_EQ(again.scalar_int("SELECT count(*) FROM schema_migrations"), applied);
  }
}

// The service owns its database file: no per-transaction locking, no -shm
// file, and a second process (here a second connection) is turned away
// with a message naming the file instead of sharing it.
TEST(Database, ExclusiveOwnerTurnsOthersAway) {
  TempDbFile file("db-excl");
  auto path = file.path();
  {
    auto owner = qv::db::Database::open(path, {qv::db::Sync::Group, /*exclusive=*/true});
    add_user(owner, "alice");
    EXPECT_EQ(owner.scalar_text("PRAGMA locking_mode"), "exclusive");
    EXPECT_FALSE(std::filesystem::exists(path + "-shm"));
    // The message is matched by substring, so the file path it also contains may vary from run to
    // run.
    try {
      auto other = qv::db::Database::open(path, {qv::db::Sync::Group, /*exclusive=*/true});
      ADD_FAILURE() << "a second owner was let in";
    } catch (const qv::db::Error& e) {
      EXPECT_NE(std::string(e.what()).find("in use by another process"), std::string::npos) << e.what();
    }
  }
  // Once the owner is gone the file opens again, with its data.
  auto again = qv::db::Database::open(path, {qv::db::Sync::Group, /*exclusive=*/true});
  // Data written by an exclusive owner persists once it closes, and the next exclusive open
  // succeeds.
  EXPECT_EQ(again.scalar_int("SELECT count(*) FROM users"), 1);
}

// A group commits many handlers' writes at once; a handler's own
// transaction inside it is a savepoint, so a refusal undoes only that
// handler's writes.
TEST(Database, GroupKeepsHandlersApart) {
  TempDbFile file("db-group");
  auto path = file.path();
  {
    auto db = qv::db::Database::open(path, {qv::db::Sync::Group, /*exclusive=*/true});
    // Writes made after begin_group and outside any transaction, such as "kept_before", belong to
    // the group and land only when the group commits.
    db.begin_group();
    add_user(db, "kept_before");
    {
      // This guard is dropped without commit(), so only "refused" is undone, while the group and
      // "kept_before" stay open and intact.
      auto tx = db.transaction();
      add_user(db, "refused");
      // no commit: the handler was refused
    }
    {
      auto tx = db.transaction();
      add_user(db, "kept_handler");
      tx.commit();
    }
    EXPECT_TRUE(db.in_group());
    db.commit_group();
    EXPECT_FALSE(db.in_group());
    // A group SQLite rolled back under it cannot be committed as if nothing happened.
    db.begin_group();
    add_user(db, "lost");
    // A raw ROLLBACK ends the group behind the wrapper, losing "lost"; commit_group must then
    // throw instead of reporting success.
    db.exec_script("ROLLBACK;");
    EXPECT_THROW(db.commit_group(), qv::db::Error);
    // A group still open when the database closes is committed, not dropped.
    db.begin_group();
    add_user(db, "kept_at_close");
  }
  auto db = qv::db::Database::open(path);
  std::vector<std::string> names;
  auto s = db.prepare("SELECT username FROM users ORDER BY id");
  while (s.step()) names.push_back(s.text(0));
  // "refused" and "lost" are absent, and ORDER BY id keeps the expected names in insertion order.
  EXPECT_EQ(names, (std::vector<std::string>{"kept_before", "kept_handler", "kept_at_close"}));
}

TEST(MessageStore, PagesOldestFirstWithReplies) {
  auto db = memory_db();
  auto a = add_user(db, "alice");
  for (int i = 0; i < 5; ++i)
    db.run("INSERT INTO messages(room, author_id, content, created_at) VALUES ('room', ?, ?, 'now')", a, "m" + std::to_string(i));
  db.run("INSERT INTO messages(room, author_id, content, reply_to, created_at) VALUES ('room', ?, 'answer', 1, 'now')", a);
  db.run("INSERT INTO messages(room, author_id, content, created_at) VALUES ('other', ?, 'elsewhere', 'now')", a);
  // The room holds six messages, m0 to m4 and then "answer"; an offset of 0 with a limit of 3
  // takes the newest three, m3, m4 and answer, and returns them oldest first.
  auto page = qv::chat::history(db, "room", 0, 3);
  ASSERT_EQ(page.size(), 3u);
  EXPECT_EQ(page[0].at("content"), "m3");
  EXPECT_EQ(page[2].at("content"), "answer");
  // answer's reply_to is 1, the id of m0, so its author and its text come back as reply_author and
  // reply_preview.
  EXPECT_EQ(page[2].at("reply_author"), "alice");
  EXPECT_EQ(page[2].at("reply_preview"), "m0");
  // An offset of 3 skips those three and returns m0 to m2; an offset of 6 lies past all six, so
  // the page is empty.
  auto older = qv::chat::history(db, "room", 3, 3);
  ASSERT_EQ(older.size(), 3u);
  EXPECT_EQ(older[0].at("content"), "m0");
  EXPECT_TRUE(qv::chat::history(db, "room", 6, 3).empty());
  // Prefix "ro" erases every message in "room" but leaves the single message in "other".
  qv::chat::erase_rooms_with_prefix(db, "ro");
  EXPECT_EQ(db.scalar_int("SELECT count(*) FROM messages"), 1);
  // A prefix with LIKE wildcards matches literally.
  qv::chat::erase_rooms_with_prefix(db, "%");
  EXPECT_EQ(db.scalar_int("SELECT count(*) FROM messages"), 1);
}

TEST(Fields, ValidateTypeAndSize) {
  object m{{"s", "  texte  "}, {"n", 42}, {"ns", "17"}, {"neg", -1}, {"f", 1.5}, {"b", true}, {"big", std::string(5000, 'x')}, {"nul", nullptr}};
  // text() trims the surrounding spaces, and integer() also accepts a string holding digits, as
  // "17" shows.
  EXPECT_EQ(qv::field::text(m, "s"), "texte");
  EXPECT_EQ(qv::field::integer(m, "n"), 42);
  EXPECT_EQ(qv::field::integer(m, "ns"), 17);
  EXPECT_TRUE(qv::field::boolean(m, "b"));
  EXPECT_FALSE(qv::field::opt_text(m, "nul").has_value());
  EXPECT_FALSE(qv::field::opt_integer(m, "absent").has_value());
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  // Each refusal names the field: text() rejects a number and a 5000-character string, while
  // integer() rejects a negative number, a fraction and a non-numeric string.
  std::vector<Case> refusals{
      {[&] { qv::field::text(m, "absent"); }, "Champ « absent » manquant."},
      {[&] { qv::field::text(m, "n"); }, "Champ « n » invalide."},
      {[&] { qv::field::text(m, "big"); }, "Champ « big » trop long."},
      {[&] { qv::field::integer(m, "neg"); }, "Champ « neg » invalide."},
      {[&] { qv::field::integer(m, "f"); }, "Champ « f » invalide."},
      {[&] { qv::field::integer(m, "s"); }, "Champ « s » invalide."},
      {[&] { qv::field::boolean(m, "n"); }, "Champ « n » invalide."},
  };
  // Each call must throw qv::Refusal with exactly the listed message; a call that returns normally
  // is recorded as a failure.
  for (const auto& c : refusals) {
    try {
      c.call();
      ADD_FAILURE() << "no refusal for " << c.message;
    } catch (const qv::Refusal& r) {
      EXPECT_EQ(r.what(), c.message);
    }
  }
}

TEST(Accounts, NameAndPasswordRulesMatchTheClient) {
  // Names are 3 to 32 ASCII letters, digits or underscores, so "Zoé" fails on the bytes of é.
  for (auto [name, ok] : std::vector<std::pair<std::string, bool>>{
           {"ab", false}, {"abc", true}, {std::string(32, 'a'), true}, {std::string(33, 'a'), false},
           {"has-hyphen", false}, {"with space", false}, {"Zoé", false}, {"under_score_1", true}})
    EXPECT_EQ(qv::users::valid_username(name), ok) << name;
  // "Abcdéfg1" passes: é's two UTF-8 bytes count as one character, giving 8 characters, and since
  // é is neither an ASCII letter nor a digit it supplies the special character. "Abcde1!" fails
  // because it has only 7 characters.
  for (auto [pw, ok] : std::vector<std::pair<std::string, bool>>{
           {"Abcdefgh1", false}, {"Abcdefgh1_", true}, {"Abcde1!", false}, {"abcdefg1!", false},
           {"ABCDEFG1!", false}, {"Abcdefgh!", false}, {"Abcdéfg1", true}, {"Abc\ndef1!", false}})
    EXPECT_EQ(qv::users::valid_password(pw), ok) << pw;
}

TEST(Options, DefaultsAndErrors) {
  // The arguments are the option list, the XDG data directory (null here) and the home directory;
  // with no XDG value the data directory falls under the home's .local/share.
  auto ok = qv::parse_options({}, nullptr, "/home/u");
  ASSERT_TRUE(std::holds_alternative<qv::Options>(ok));
  const auto& o = std::get<qv::Options>(ok);
  EXPECT_EQ(o.host, "127.0.0.1");
  EXPECT_EQ(o.port, 8080);
  EXPECT_EQ(o.config.data_dir, "/home/u/.local/share/quorvane-server");
  EXPECT_EQ(o.config.max_upload_bytes, 10u * 1024 * 1024);

  // --admin may repeat and every value is kept in order; a bracketed IPv6 host loses its brackets,
  // and port 0 is accepted.
  auto xdg = std::get<qv::Options>(qv::parse_options({"--admin", "a", "--admin", "b", "--listen", "[::1]:0"}, "/xdg", "/home/u"));
  EXPECT_EQ(xdg.config.data_dir, "/xdg/quorvane-server");
  EXPECT_EQ(xdg.config.admins, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(xdg.host, "::1");
  EXPECT_EQ(xdg.port, 0);

  // These are refused: --listen without a port, a port above 65535, a missing value, an upload
  // limit of 0, an unknown --sync value, an unknown flag and an empty admin name.
  for (const auto& bad : std::vector<std::vector<std::string>>{
           {"--listen", "8080"}, {"--listen", "h:99999"}, {"--listen"}, {"--max-upload-mb", "0"},
           {"--sync", "sometimes"}, {"--frobnicate"}, {"--admin", ""}})
    EXPECT_TRUE(std::holds_alternative<qv::OptionError>(qv::parse_options(bad, nullptr, "/home/u"))) << bad[0];
  // With neither an XDG directory nor a home directory, no data directory can be derived, so
  // parsing fails.
  EXPECT_TRUE(std::holds_alternative<qv::OptionError>(qv::parse_options({}, nullptr, nullptr)));
}

TEST(StaticFiles, ResolvesLikeTheShell) {
  auto dir = std::filesystem::temp_directory_path() / ("qv-static-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "docs");
  for (auto name : {"index.html", "rediz.html", "app.js", "docs/index.html"}) std::ofstream(dir / name) << name;
  qv::StaticFiles files;
  files.load(dir);
  // Unknown paths, including /api/login and a path climbing out with "..", fall back to
  // /index.html; an extension-less path finds its .html file or its directory's index.html;
  // percent-escapes are decoded and a backslash acts as a separator.
  std::vector<std::pair<std::string, std::string>> cases{
      {"/", "/index.html"},          {"", "/index.html"},       {"/app.js", "/app.js"},
      {"/rediz", "/rediz.html"},     {"/rediz/", "/rediz.html"}, {"/docs", "/docs/index.html"},
      {"/app", "/index.html"},       {"/api/login", "/index.html"}, {"/%61pp.js", "/app.js"},
      {"/../etc/passwd", "/index.html"}, {"/docs\\index.html", "/docs/index.html"}};
  for (const auto& [path, key] : cases) EXPECT_EQ(files.resolve(path), key) << path;
  EXPECT_EQ(files.get("/app.js", false)->content_type, "text/javascript; charset=utf-8");
  std::filesystem::remove_all(dir);
  qv::StaticFiles empty;
  // A StaticFiles that never loaded a directory resolves nothing, not even "/".
  EXPECT_FALSE(empty.resolve("/").has_value());
}

TEST(Multipart, FindsTheFilePart) {
  std::string body =
      "--XYZ\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\nvalue\r\n"
      "--XYZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"photo.png\"\r\nContent-Type: image/png\r\n\r\n"
      "\x89PNG\r\n--XY\r\n--XYZ--\r\n";
  // The file part's data contains "\r\n--XY", which begins like the boundary but is not it, so the
  // data ends only at the CRLF before "--XYZ--".
  auto part = qv::multipart::find_file("multipart/form-data; boundary=XYZ", body, "file");
  ASSERT_TRUE(part);
  EXPECT_EQ(part->filename, "photo.png");
  EXPECT_EQ(part->data, "\x89PNG\r\n--XY");
  EXPECT_FALSE(qv::multipart::find_file("multipart/form-data; boundary=XYZ", body, "missing"));
  EXPECT_FALSE(qv::multipart::find_file("application/json", body, "file"));
  // A missing part name, a non-multipart content type and a body cut off before its closing
  // boundary each give an empty result.
  EXPECT_FALSE(qv::multipart::find_file("multipart/form-data; boundary=XYZ", "--XYZ\r\ntruncated", "file"));
}

// Frame text is copied out of the shared pointer, so the frames can be inspected after the hub
// drops it.
struct RecordingSink : qv::Sink {
  std::vector<std::string> frames;
  bool closed = false;
  void send_text(std::shared_ptr<const std::string> f) override { frames.push_back(*f); }
  void close() override { closed = true; }
};

TEST(Hub, RoomsUsersAndPresence) {
  qv::Hub hub;
  RecordingSink s1, s2, s3;
  // Alice has two connections, c1 and c2, and bob has one, c3; the room and user filters below
  // rely on this split.
  auto c1 = hub.add(&s1), c2 = hub.add(&s2), c3 = hub.add(&s3);
  hub.authenticate(c1, {1, "alice", false}, "online");
  hub.authenticate(c2, {1, "alice", false}, "dnd");
  hub.authenticate(c3, {2, "bob", false}, "online");
  hub.set_room(c1, {"dm:1:2", "MP", "bob"});
  hub.set_room(c3, {"dm:1:2", "MP", "alice"});
  hub.set_room(c2, {"home", "Accueil", ""});
  // Only connections whose current room is dm:1:2 receive the frame, so c2, which is in "home",
  // gets nothing.
  hub.send_to_room("dm:1:2", object{{"type", "chat"}});
  EXPECT_EQ(s1.frames.size(), 1u);
  EXPECT_EQ(s2.frames.size(), 0u);
  EXPECT_EQ(s3.frames.size(), 1u);
  // A frame sent to user 1 reaches both of alice's connections and none of bob's.
  hub.send_to_user(1, object{{"type", "notification"}});
  EXPECT_EQ(s1.frames.size(), 2u);
  EXPECT_EQ(s2.frames.size(), 1u);
  EXPECT_EQ(hub.presence(1), "dnd");  // the latest announced status wins
  EXPECT_TRUE(hub.user_in_room(1, "dm:1:2"));
  hub.set_room(c1, {"home", "Accueil", ""});
  // user_in_room becomes false once none of the user's connections is in the room: c1 has moved
  // and c2 was never there.
  EXPECT_FALSE(hub.user_in_room(1, "dm:1:2"));
  hub.remove(c2);
  // Removing c2 drops its "dnd", so c1's "online" shows again; removing c1 as well leaves alice
  // offline.
  EXPECT_EQ(hub.presence(1), "online");
  hub.remove(c1);
  EXPECT_EQ(hub.presence(1), "offline");
  hub.disconnect_user(2);
  EXPECT_TRUE(s3.closed);
}

}  // namespace
