/*
 * Serves an in-memory snapshot of a directory tree. load() reads each regular file into a shared
 * body keyed by "/" plus its path relative to the directory, and types it with content_type_for().
 * resolve() maps a request path to one of those keys, and get() returns the entry, adding a cached
 * brotli copy on demand when built with brotli. Entries live in entries_, so a later load() clears
 * them and leaves pointers from get() dangling.
 */
#include "static_files.hpp"

#include <fstream>
#include <sstream>

#ifdef QV_HAVE_BROTLI
#include <brotli/encode.h>
#endif

namespace qv {

namespace fs = std::filesystem;

// Malformed escapes are copied literally, so "%2Fx" becomes "/x" while "%zz" and a trailing "%4"
// stay as typed.
std::string percent_decode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int h = hex(s[i + 1]), l = hex(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Leading bytes are checked before the extension, so a PNG body named "a.txt" is still image/png;
// extensions are case-sensitive and a key without a dot falls to application/octet-stream.
std::string content_type_for(std::string_view key, std::string_view body) {
  if (body.size() >= 8 && body.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
  if (body.size() >= 3 && body.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
  if (body.size() >= 6 && (body.substr(0, 6) == "GIF87a" || body.substr(0, 6) == "GIF89a")) return "image/gif";
  if (body.size() >= 12 && body.substr(0, 4) == "RIFF" && body.substr(8, 4) == "WEBP") return "image/webp";
  auto dot = key.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : key.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "ico") return "image/x-icon";
  if (ext == "txt") return "text/plain; charset=utf-8";
  if (ext == "woff2") return "font/woff2";
  return "application/octet-stream";
}

void StaticFiles::load(const fs::path& dir) {
  // Cleared first, so a missing or unreadable directory leaves no entries; an iteration error ends
  // the walk quietly.
  entries_.clear();
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    // For example, dir/app/main.js gets the key "/app/main.js".
    std::string key = "/" + fs::relative(it->path(), dir, ec).generic_string();
    auto body = std::make_shared<const std::string>(ss.str());
    std::string type = content_type_for(key, *body);
    entries_[key] = StaticEntry{key, std::move(type), std::move(body), nullptr};
  }
}

std::optional<std::string> StaticFiles::resolve(std::string_view raw_path) const {
  std::string_view path = raw_path;
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  // substr(1) drops the leading '/'. For example, "/docs/" gives name "docs", which tries "/docs",
  // "/docs.html", "/docs/index.html" and then "/index.html".
  std::string name = decoded.empty() ? "index.html" : decoded.substr(1);
  for (char& c : name)
    if (c == '\\') c = '/';
  for (const std::string& key : {"/" + name, "/" + name + ".html", "/" + name + "/index.html", std::string("/index.html")})
    if (entries_.count(key)) return key;
  return std::nullopt;
}

const StaticEntry* StaticFiles::get(const std::string& key, bool want_brotli) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  StaticEntry& e = it->second;
#ifdef QV_HAVE_BROTLI
  bool compressible = e.content_type.rfind("text/", 0) == 0 || e.content_type == "application/json" ||
                      e.content_type == "image/svg+xml";
  // Only text-like bodies over 256 bytes are compressed. The result is kept only if it is smaller;
  // otherwise brotli stays null and the attempt repeats on later calls.
  if (want_brotli && !e.brotli && compressible && e.body->size() > 256) {
    std::string out(BrotliEncoderMaxCompressedSize(e.body->size()), '\0');
    std::size_t out_size = out.size();
    if (BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, e.body->size(),
                              reinterpret_cast<const uint8_t*>(e.body->data()), &out_size,
                              reinterpret_cast<uint8_t*>(out.data())) == BROTLI_TRUE &&
        out_size < e.body->size()) {
      out.resize(out_size);
      e.brotli = std::make_shared<const std::string>(std::move(out));
    }
  }
#else
  (void)want_brotli;
#endif
  return &e;
}

}  // namespace qv
