/*
 * Checks the embedded asset server against a generated fixture table. It covers how request paths,
 * including malformed and hostile ones, resolve to table keys through ordered fallbacks, and how
 * percent escapes decode to UTF-8. It also covers content-type sniffing, how a scheme address is
 * cut down to its path, and that served bodies equal the decompressed entries.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "core/asset_server.hpp"
#include "core/embedded.hpp"
#include "core/log.hpp"

namespace {

using namespace std::string_literals;

// Every test reads this same generated table, whose keys are the files listed above
// k_resolve_cases.
const qv::AssetTable& fixture() { return qv::generated::fixture_documents(); }

// One raw path, as passed to resolve_asset, and the table key it must resolve to.
struct ResolveCase {
  std::string path;
  std::string key;
};

// The fixture folder holds index.html, state.js, style.css, rediz.html,
// guide/index.html, manifest.json, logo.png, notes.txt, pixel.gif,
// opaque.bin and "é space.js".
const ResolveCase k_resolve_cases[] = {
    {"", "/index.html"},
    {"/", "/index.html"},
    {"/index.html", "/index.html"},
    {"/state.js", "/state.js"},
    {"/rediz", "/rediz.html"},
    {"/rediz/", "/rediz.html"},
    {"/rediz.html", "/rediz.html"},
    {"/guide", "/guide/index.html"},
    {"/guide/", "/guide/index.html"},
    {"/logo.png", "/logo.png"},
    {"/app", "/index.html"},
    {"/api/login", "/index.html"},
    {"/settings", "/index.html"},
    {"/missing.js", "/index.html"},
    {"/STATE.JS", "/index.html"},
    {"/app.js", "/index.html"},
    {"//", "/index.html"},
    {"/rediz//", "/index.html"},
    // The first character is dropped whatever it is.
    {"state.js", "/index.html"},
    {"xstate.js", "/state.js"},
    // Percent-encoding is decoded before the lookup.
    {"/%C3%A9%20space.js", "/é space.js"},
    {"/state%2Ejs", "/state.js"},
    {"/%72ediz", "/rediz.html"},
    {"/guide%2Findex.html", "/guide/index.html"},
    {"/guide%2F", "/index.html"},
    // A backslash counts as a slash.
    {"/guide\\index.html", "/guide/index.html"},
    {"/guide%5Cindex.html", "/guide/index.html"},
    {"/guide\\", "/index.html"},  // only a trailing "/" is removed
    // Hostile paths: never outside the table, never an error.
    {"/../state.js", "/index.html"},
    {"/..", "/index.html"},
    {"/%2E%2E/state.js", "/index.html"},
    {"/%2e%2e%2fstate.js", "/index.html"},
    {"/guide/../state.js", "/index.html"},
    {"/..\\..\\etc\\passwd", "/index.html"},
    {"/%2E%2E%5C%2E%2E%5Cetc%5Cpasswd", "/index.html"},
    {"/etc/passwd", "/index.html"},
    {"/state.js%00", "/index.html"},
    {"/state.js\0"s, "/index.html"},
    {"/%00", "/index.html"},
    {"/%FF%FE", "/index.html"},
    {"/\xC3", "/index.html"},
    {"/%C3", "/index.html"},
    {"/%", "/index.html"},
    {"/%zz", "/index.html"},
    {"/state.js?v=6", "/index.html"},  // a raw path still carrying its query is just another name
    {"/" + std::string(64 * 1024, 'a'), "/index.html"},
    {"/" + std::string(64 * 1024, '/'), "/index.html"},
    {std::string(64 * 1024 / 3, '%') + "%2E%2E", "/index.html"},
};

// A null entry fails at once, because every path must land on some entry. The message is cut to 80
// characters so the 64 KiB paths do not flood the output.
TEST(ResolveAsset, EachPathGivesItsKey) {
  for (const auto& c : k_resolve_cases) {
    const auto resolution = qv::resolve_asset(fixture(), c.path);
    ASSERT_NE(resolution.entry, nullptr) << c.path.substr(0, 80);
    EXPECT_EQ(resolution.entry->key, c.key) << c.path.substr(0, 80);
  }
}

// missed lists the keys tried before the hit, in order. /app misses the exact name, the .html name
// and /app/index.html, and then takes the index fallback, which is not listed. /rediz misses once
// and hits /rediz.html, and / hits /index.html directly.
TEST(ResolveAsset, TriesTheFallbacksInOrder) {
  EXPECT_EQ(qv::resolve_asset(fixture(), "/app").missed,
            (std::vector<std::string>{"/app", "/app.html", "/app/index.html"}));
  EXPECT_EQ(qv::resolve_asset(fixture(), "/rediz").missed, (std::vector<std::string>{"/rediz"}));
  EXPECT_EQ(qv::resolve_asset(fixture(), "/guide").missed, (std::vector<std::string>{"/guide", "/guide.html"}));
  EXPECT_TRUE(qv::resolve_asset(fixture(), "/").missed.empty());
}

// The fixed seed makes every run identical. Even iterations draw from an alphabet of escapes,
// dots, slashes and hex digits to build encoded traversal-like runs, and odd ones use arbitrary
// bytes. The bounds check proves the entry points into the table's own array.
TEST(ResolveAsset, RandomBytesAlwaysLandOnAnEntryOfTheTable) {
  std::mt19937 random(20260101);
  std::uniform_int_distribution<int> byte(0, 255), length(0, 300);
  const auto entries = fixture().entries();
  const std::string alphabet = "%./\\2EeFfC5a0";
  for (int i = 0; i < 5000; ++i) {
    std::string path = "/";
    const int n = length(random);
    for (int k = 0; k < n; ++k)
      path.push_back(i % 2 ? static_cast<char>(byte(random)) : alphabet[byte(random) % alphabet.size()]);
    const auto resolution = qv::resolve_asset(fixture(), path);
    ASSERT_NE(resolution.entry, nullptr);
    ASSERT_GE(resolution.entry, entries.data());
    ASSERT_LT(resolution.entry, entries.data() + entries.size());
  }
}

TEST(ServeAsset, LogsEachMissAtDebugLevel) {
  std::vector<std::pair<qv::log::Level, std::string>> lines;
  qv::log::set_sink([&](qv::log::Level level, std::string_view text) { lines.emplace_back(level, std::string(text)); });
  const auto response = qv::serve_asset(fixture(), "/app");
  // The sink is reset before any ASSERT can return early, so the lambda never outlives the `lines`
  // it captures.
  qv::log::set_sink({});
  ASSERT_TRUE(response.ok());
  ASSERT_EQ(lines.size(), 3u);
  const char* expected[] = {"asset /app not found, trying /app.html", "asset /app.html not found, trying /app/index.html",
                            "asset /app/index.html not found, trying /index.html"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].first, qv::log::Level::debug);
    EXPECT_EQ(lines[i].second, expected[i]);
  }
}

// Valid UTF-8 passes through, and invalid input becomes replacement sequences. A truncated
// sequence yields one replacement, while a surrogate, an overlong form or a code point above the
// range yields one per byte. Malformed escapes stay literal, so "%%41" keeps the first '%' and
// decodes the rest.
TEST(PercentDecode, DecodesUtf8AndReplacesInvalidSequences) {
  const std::pair<std::string, std::string> cases[] = {
      {"/a%41", "/aA"},
      {"%e2%82%ac", "\xE2\x82\xAC"},
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%C3%28", "\xEF\xBF\xBD("},
      {"%E2%82", "\xEF\xBF\xBD"},                                 // one truncated sequence, one replacement
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},       // a surrogate is not UTF-8
      {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                      // overlong "/"
      {"%F4%90%80%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"%00", "\0"s},
      {"%", "%"},
      {"%4", "%4"},
      {"a%2", "a%2"},
      {"%zz", "%zz"},
      {"%%41", "%A"},
      {"%2F%5C", "/\\"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(qv::percent_decode_utf8(in), out) << in;
}

// The body's signature decides first, so a PNG stored under a .js key is still image/png. The
// extension applies only when no signature matches, and an HTML body without an .html extension is
// not recognised.
TEST(ContentType, SignatureFirstThenExtension) {
  // The s suffix keeps the embedded zero bytes inside the string.
  const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;
  struct Case {
    std::string key;
    std::string body;
    std::string type;
  };
  const Case cases[] = {
      {"/index.html", "<!doctype html><p>x", "text/html"},
      {"/a.html", "", "text/html"},
      {"/state.js", "var a = 1;", "text/javascript"},
      {"/style.css", "body{}", "text/css"},
      {"/manifest.json", "{}", "application/json"},
      {"/logo.png", png, "image/png"},
      {"/disguised.js", png, "image/png"},
      {"/pixel.gif", "GIF89a\1\0\1\0", "image/gif"},
      {"/photo", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"/font.woff2", "wOF2\0\1", "font/woff2"},
      {"/notes.txt", "plain words", "text/plain"},
      {"/opaque.bin", "\0\1\2\3"s, "application/octet-stream"},
      {"/no-extension", "text", "application/octet-stream"},
      {"/html", "<html>", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    // The body is viewed as bytes in place, without a copy.
    const std::span<const std::uint8_t> body(reinterpret_cast<const std::uint8_t*>(c.body.data()), c.body.size());
    EXPECT_EQ(qv::content_type_for(c.key, body), c.type) << c.key;
  }
}

// An address without a path gives "/", percent escapes stay encoded for resolve_asset to decode,
// and input without a scheme keeps its path.
TEST(RequestPath, DropsSchemeHostQueryAndFragment) {
  const std::pair<std::string, std::string> cases[] = {
      {"quorvane://app/state.js?v=6", "/state.js"},
      {"quorvane://app/", "/"},
      {"quorvane://app", "/"},
      {"quorvane://app?x=1", "/"},
      {"quorvane://app#top", "/"},
      {"quorvane://app/rediz/#x", "/rediz/"},
      {"quorvane://app/%2E%2E/x?y#z", "/%2E%2E/x"},
      {"/plain/path?q", "/plain/path"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(qv::request_path_of(in), out) << in;
}

// Each address goes through request_path_of and then serve_asset, as the backend does. The body
// must equal the decompressed entry, and a missing script falls back to the index as text/html.
TEST(ServeAsset, AnswersWithBodyAndType) {
  struct Case {
    std::string address;
    std::string key;
    std::string type;
  };
  const Case cases[] = {
      {"quorvane://app/", "/index.html", "text/html"},
      {"quorvane://app/index.html", "/index.html", "text/html"},
      {"quorvane://app/state.js?v=6", "/state.js", "text/javascript"},
      {"quorvane://app/style.css?v=5", "/style.css", "text/css"},
      {"quorvane://app/manifest.json", "/manifest.json", "application/json"},
      {"quorvane://app/logo.png", "/logo.png", "image/png"},
      {"quorvane://app/rediz/", "/rediz.html", "text/html"},
      {"quorvane://app/missing-script.js?v=6", "/index.html", "text/html"},
      {"quorvane://app/pixel.gif", "/pixel.gif", "image/gif"},
      {"quorvane://app/notes.txt", "/notes.txt", "text/plain"},
      {"quorvane://app/opaque.bin", "/opaque.bin", "application/octet-stream"},
  };
  // Checks the fallback document first, since the miss cases depend on /index.html decompressing.
  const auto index = qv::decompress(*fixture().find("/index.html"));
  ASSERT_TRUE(index.ok());
  for (const auto& c : cases) {
    const auto response = qv::serve_asset(fixture(), qv::request_path_of(c.address));
    ASSERT_TRUE(response.ok()) << c.address;
    EXPECT_EQ(response.value().key, c.key) << c.address;
    EXPECT_EQ(response.value().content_type, c.type) << c.address;
    const auto expected = qv::decompress(*fixture().find(c.key));
    ASSERT_TRUE(expected.ok());
    EXPECT_EQ(response.value().body, expected.value()) << c.address;
  }
}

// The served page is compared byte for byte with the fixture file on disk, so the HTML is never
// rewritten. The emptiness check fails clearly if the file cannot be read.
TEST(ServeAsset, HtmlIsServedUnchanged) {
  const auto response = qv::serve_asset(fixture(), "/rediz");
  ASSERT_TRUE(response.ok());
  // Binary mode keeps line endings exactly as stored.
  std::ifstream file(std::string(QV_FIXTURE_DIR) + "/rediz.html", std::ios::binary);
  const std::vector<std::uint8_t> on_disk((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(on_disk.empty());
  EXPECT_EQ(response.value().body, on_disk);
}

// With no /index.html in the table, /other misses the exact name, the .html name,
// /other/index.html and then the fallback itself, which makes four, and serve_asset fails.
TEST(ServeAsset, WithoutClientDocumentAnUnknownPathIsNotFound) {
  // A table without "/index.html": the last fallback is missing too.
  static constexpr qv::AssetEntry slots[] = {{"/only.js", {}, 0}};
  static constexpr std::uint32_t seeds[] = {0};
  const qv::AssetTable table{slots, seeds};
  EXPECT_FALSE(qv::serve_asset(table, "/other").ok());
  EXPECT_EQ(qv::resolve_asset(table, "/other").missed.size(), 4u);
}

}  // namespace
