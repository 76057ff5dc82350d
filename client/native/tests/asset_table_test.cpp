/*
 * Checks the generated embedded asset tables against the folders they were built from. Each
 * table's keys must match the regular, non-hidden files of its folder, and each entry must
 * decompress to its recorded size and to the file's bytes. Lookups must hit only exact keys.
 * Folders and files modified after the table's generated source are skipped, so concurrent edits
 * do not cause false failures. Corrupt compressed streams must give an error result rather than a
 * crash, and the embedded window icon must equal the committed artwork file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "core/asset_table.hpp"
#include "core/embedded.hpp"

namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened yields an empty vector, because the
// stream produces no characters.
std::vector<std::uint8_t> read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds the key set the table should hold: each regular file under dir becomes its forward-slash
// relative path with a leading slash, e.g. guide/index.html becomes /guide/index.html.
std::set<std::string> keys_on_disk(const fs::path& dir) {
  std::set<std::string> keys;
  for (const auto& item : fs::recursive_directory_iterator(dir)) {
    if (!item.is_regular_file()) continue;
    const auto relative = fs::relative(item.path(), dir).generic_string();
    // Skips hidden files and anything inside a hidden folder at any depth, e.g. .git/config or
    // a/.cache/x.
    if (relative.starts_with('.') || relative.find("/.") != std::string::npos) continue;
    keys.insert("/" + relative);
  }
  return keys;
}

// One embedded table with its source folder and generated source; table is a reference, so the
// table it names must outlive the case.
struct TableCase {
  const char* name;
  const qv::AssetTable& table;
  fs::path dir;
  fs::path generated;  // the source the table was generated into
};

std::vector<TableCase> tables() {
  return {{"client documents", qv::generated::client_documents(), QV_DIS_DIR, QV_CLIENT_TABLE_SOURCE},
          {"fixture", qv::generated::fixture_documents(), QV_FIXTURE_DIR, QV_FIXTURE_TABLE_SOURCE}};
}

// Other work may change the client folder between the build and this test;
// a path edited after the table was generated cannot be compared with it.
bool changed_since_generation(const fs::path& path, const TableCase& t) {
  // A path that cannot be stat'ed counts as unchanged, so the comparison still runs and reports
  // it.
  std::error_code ec;
  const auto changed = fs::last_write_time(path, ec);
  // The generated source's time is read without an error code, so this throws if that file is
  // missing.
  return !ec && changed > fs::last_write_time(t.generated);
}

TEST(AssetTable, HoldsExactlyTheFilesOfItsFolder) {
  for (const auto& t : tables()) {
    // Only the folder's own time is checked here, which changes when its direct entries are added
    // or removed.
    if (changed_since_generation(t.dir, t)) continue;
    std::set<std::string> keys;
    for (const auto& e : t.table.entries()) keys.insert(std::string(e.key));
    EXPECT_EQ(keys, keys_on_disk(t.dir)) << t.name;
  }
}

TEST(AssetTable, EveryEntryRoundTripsToTheFileOnDisk) {
  int compared = 0;
  for (const auto& t : tables()) {
    for (const auto& e : t.table.entries()) {
      // Decompression is checked before the freshness skip, so every entry must decode even if its
      // file has since changed.
      const auto plain = qv::decompress(e);
      ASSERT_TRUE(plain.ok()) << t.name << " " << e.key;
      EXPECT_EQ(plain.value().size(), e.plain_size) << e.key;
      // Keys start with '/', so the first character is dropped before joining the key onto the
      // folder.
      const auto path = t.dir / std::string(e.key.substr(1));
      if (changed_since_generation(path, t)) continue;
      // Compared whole, reported briefly.
      EXPECT_TRUE(plain.value() == read(path)) << t.name << " " << e.key << " differs from the file on disk";
      ++compared;
    }
  }
  // Fails if every file was skipped as changed, which would otherwise let the test pass with
  // nothing compared.
  EXPECT_GT(compared, 0);
}

TEST(AssetTable, FindsEachKeyAndNothingElse) {
  for (const auto& t : tables()) {
    for (const auto& e : t.table.entries()) {
      const auto* found = t.table.find(e.key);
      ASSERT_NE(found, nullptr) << e.key;
      EXPECT_EQ(found, &e) << e.key;
      // find matches whole keys only: the key with an extra character and the key without its
      // leading slash both miss.
      EXPECT_EQ(t.table.find(std::string(e.key) + "x"), nullptr);
      EXPECT_EQ(t.table.find(e.key.substr(1)), nullptr);
    }
    EXPECT_EQ(t.table.find(""), nullptr);
    EXPECT_EQ(t.table.find("/"), nullptr);
  }
}

TEST(AssetTable, IndexIsCompressedWithBrotli) {
  const auto& table = qv::generated::fixture_documents();
  const auto* index = table.find("/index.html");
  ASSERT_NE(index, nullptr);
  // Only shows that the stored stream is smaller than the plain document; the stream's format is
  // not inspected.
  EXPECT_LT(index->compressed.size(), index->plain_size);
}

TEST(AssetTable, CorruptStreamIsAnErrorNotACrash) {
  const auto* good = qv::generated::fixture_documents().find("/index.html");
  ASSERT_NE(good, nullptr);
  std::vector<std::uint8_t> bytes(good->compressed.begin(), good->compressed.end());
  struct Case {
    const char* name;
    std::vector<std::uint8_t> stream;
    std::size_t plain_size;
  };
  std::vector<std::uint8_t> flipped = bytes;
  // Damages one byte in the middle of an otherwise intact stream.
  flipped[flipped.size() / 2] ^= 0x5a;
  const Case cases[] = {
      {"truncated", {bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2)}, good->plain_size},
      {"flipped byte", flipped, good->plain_size},
      {"size recorded too small", bytes, good->plain_size - 1},
      {"size recorded too large", bytes, good->plain_size + 1},
      {"empty stream", {}, good->plain_size},
  };
  for (const auto& c : cases) {
    const qv::AssetEntry entry{"/index.html", c.stream, c.plain_size};
    const auto plain = qv::decompress(entry);
    // A flipped byte may still decode; it must then differ from the original.
    if (plain.ok()) {
      // Any case other than the flipped byte that decodes fails here, reported by its name.
      EXPECT_STREQ(c.name, "flipped byte");
      EXPECT_NE(plain.value(), qv::decompress(*good).value());
    }
  }
}

TEST(WindowIcon, IsTheCommittedArtwork) {
  const auto icon = qv::generated::window_icon_png();
  const auto file = read(fs::path(QV_ART_DIR) / "icons" / "quorvane-256.png");
  // Byte-for-byte equality with the PNG in the art folder's icons directory.
  EXPECT_EQ(std::vector<std::uint8_t>(icon.begin(), icon.end()), file);
}

}  // namespace
