/*
 * Answers application-scheme requests from the embedded asset table. request_path_of extracts the
 * path, and serve_asset hands it to resolve_asset, which percent-decodes it, repairs invalid UTF-8
 * and tries up to four keys. The entry found is decompressed and labelled by content_type_for,
 * which trusts file signatures before extensions.
 */
#include "asset_server.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "log.hpp"

namespace qv {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of `s`, or 0. Follows the
// Unicode table of well-formed sequences (no overlongs, no surrogates, at
// most U+10FFFF).
std::size_t valid_utf8_prefix(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto c0 = b(0);
  if (c0 < 0x80) return 1;
  std::size_t len = 0;
  // These bounds apply to the second byte only. E0, ED, F0 and F4 narrow them to exclude
  // overlongs, surrogates and values above U+10FFFF; bytes three and four always use 80..BF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c0 >= 0xC2 && c0 <= 0xDF) len = 2;
  else if (c0 == 0xE0) { len = 3; lo = 0xA0; }
  else if (c0 >= 0xE1 && c0 <= 0xEC) len = 3;
  else if (c0 == 0xED) { len = 3; hi = 0x9F; }
  else if (c0 >= 0xEE && c0 <= 0xEF) len = 3;
  else if (c0 == 0xF0) { len = 4; lo = 0x90; }
  else if (c0 >= 0xF1 && c0 <= 0xF3) len = 4;
  else if (c0 == 0xF4) { len = 4; hi = 0x8F; }
  else return 0;
  if (s.size() < 2 || b(1) < lo || b(1) > hi) return 0;
  for (std::size_t i = 2; i < len; ++i)
    if (i >= s.size() || b(i) < 0x80 || b(i) > 0xBF) return 0;
  return len;
}

// Bytes of a truncated but otherwise valid sequence start, so that one
// maximal invalid subpart yields one replacement character.
std::size_t invalid_subpart(std::string_view s) {
  const auto c0 = static_cast<unsigned char>(s[0]);
  std::size_t want = 0;
  if (c0 >= 0xC2 && c0 <= 0xDF) want = 2;
  else if (c0 >= 0xE0 && c0 <= 0xEF) want = 3;
  else if (c0 >= 0xF0 && c0 <= 0xF4) want = 4;
  else return 1;
  // Counts the lead byte plus each following byte that could still continue a valid sequence. E2
  // 82 41 gives 2, so E2 82 becomes one U+FFFD and 41 is kept. ED A0 gives 1, since A0 is above
  // ED's limit of 9F, so it yields two replacements.
  std::size_t n = 1;
  while (n < want && n < s.size()) {
    const auto c = static_cast<unsigned char>(s[n]);
    unsigned char lo = 0x80, hi = 0xBF;
    if (n == 1) {
      if (c0 == 0xE0) lo = 0xA0;
      if (c0 == 0xED) hi = 0x9F;
      if (c0 == 0xF0) lo = 0x90;
      if (c0 == 0xF4) hi = 0x8F;
    }
    if (c < lo || c > hi) break;
    ++n;
  }
  return n;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Recognises formats by their leading bytes; RIFF containers are told apart by the form type at
// offset 8. Gives an empty view when nothing matches.
std::string_view sniff(std::span<const std::uint8_t> body) {
  const auto starts = [&](std::string_view magic, std::size_t at = 0) {
    return body.size() >= at + magic.size() && std::memcmp(body.data() + at, magic.data(), magic.size()) == 0;
  };
  using namespace std::string_view_literals;
  if (starts("\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts("\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts("GIF87a"sv) || starts("GIF89a"sv)) return "image/gif";
  if (starts("RIFF"sv) && starts("WEBP"sv, 8)) return "image/webp";
  if (starts("RIFF"sv) && starts("WAVE"sv, 8)) return "audio/x-wav";
  if (starts("\x00\x00\x01\x00"sv)) return "image/vnd.microsoft.icon";
  if (starts("wOFF"sv)) return "font/woff";
  if (starts("wOF2"sv)) return "font/woff2";
  if (starts("%PDF-"sv)) return "application/pdf";
  if (starts("\x00" "asm"sv)) return "application/wasm";
  if (starts("OggS"sv)) return "audio/ogg";
  if (starts("ID3"sv)) return "audio/mpeg";
  return {};
}

}  // namespace

// Works in two passes. First, escapes become raw bytes, so a character split across escapes
// ("%C3%A9" gives C3 A9, "é") is validated whole. Second, valid sequences are copied and each
// invalid subpart becomes U+FFFD, so "%FF" gives one replacement.
std::string percent_decode_utf8(std::string_view path) {
  std::string bytes;
  bytes.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 && hex_value(path[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2])));
      i += 2;
      continue;
    }
    bytes.push_back(path[i]);
  }
  std::string out;
  out.reserve(bytes.size());
  std::string_view rest = bytes;
  while (!rest.empty()) {
    if (const auto n = valid_utf8_prefix(rest); n != 0) {
      out.append(rest.substr(0, n));
      rest.remove_prefix(n);
      continue;
    }
    out.append(k_replacement);
    rest.remove_prefix(invalid_subpart(rest));
  }
  return out;
}

Resolution resolve_asset(const AssetTable& table, std::string_view path) {
  // Only one trailing slash is dropped, so "/docs/" and "/docs" resolve alike, and "/" becomes
  // empty and falls to index.html.
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::string decoded = percent_decode_utf8(path);
  std::string name = decoded.empty() ? std::string("index.html") : decoded.substr(1);
  std::ranges::replace(name, '\\', '/');

  // Tried in this order. For "/docs" the keys are "/docs", "/docs.html", "/docs/index.html" and
  // then the client document, so any unmatched path still gets the client document when the table
  // has it.
  const std::array<std::string, 4> candidates{
      "/" + name,
      "/" + name + ".html",
      "/" + name + "/index.html",
      std::string(k_client_document_key),
  };
  Resolution out;
  for (const auto& key : candidates) {
    if (const auto* entry = table.find(key)) {
      out.entry = entry;
      return out;
    }
    out.missed.push_back(key);
  }
  return out;
}

std::string_view content_type_for(std::string_view key, std::span<const std::uint8_t> body) {
  // A recognised signature wins over the key, so PNG bytes under a .txt key are served as
  // image/png; a key matching no rule gets application/octet-stream.
  if (const auto sniffed = sniff(body); !sniffed.empty()) return sniffed;
  struct Rule {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr std::array<Rule, 6> rules{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain"},
  }};
  for (const auto& rule : rules)
    if (ends_with(key, rule.extension)) return rule.type;
  return "application/octet-stream";
}

Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view path) {
  auto resolution = resolve_asset(table, path);
  for (std::size_t i = 0; i < resolution.missed.size(); ++i) {
    const bool last = i + 1 == resolution.missed.size();
    // Each miss is logged with the key tried after it; the last miss names the entry found, or
    // "nothing" when even the client document is absent.
    const std::string next = !last ? resolution.missed[i + 1] : resolution.entry ? std::string(resolution.entry->key) : "nothing";
    log::write(log::Level::debug, "asset " + resolution.missed[i] + " not found, trying " + next);
  }
  if (!resolution.entry) return Error{"not found"};
  auto body = decompress(*resolution.entry);
  if (!body) return Error{body.error()};
  AssetResponse response;
  response.key = std::string(resolution.entry->key);
  // The key and content type are filled in before the body is moved out, since content_type_for
  // reads both.
  response.content_type = std::string(content_type_for(response.key, body.value()));
  response.body = std::move(body).value();
  return response;
}

std::string request_path_of(std::string_view address) {
  auto rest = address;
  if (const auto sep = rest.find("://"); sep != std::string_view::npos) {
    rest.remove_prefix(sep + 3);
    const auto slash = rest.find_first_of("/?#");
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  rest = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
  if (rest.empty()) return "/";
  return std::string(rest);
}

}  // namespace qv
