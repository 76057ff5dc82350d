// The client documents served at the origin root, with the same path
// resolution as the desktop shell's application origin: a path that names no
// document falls back to "<name>.html", "<name>/index.html" and finally
// "/index.html", so client-side routes and "/rediz" work.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

struct StaticEntry {
  std::string key;  // "/index.html"
  std::string content_type;
  std::shared_ptr<const std::string> body;
  std::shared_ptr<const std::string> brotli;  // null until first asked, or when it does not help
};

class StaticFiles {
 public:
  // Snapshots every regular file under dir (not following links out of it).
  void load(const std::filesystem::path& dir);

  // Key for a request path (query already removed), or nullopt when even
  // "/index.html" is missing.
  std::optional<std::string> resolve(std::string_view path) const;

  // The entry for a key; brotli-compresses it on first use when want_brotli.
  const StaticEntry* get(const std::string& key, bool want_brotli);

  std::size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, StaticEntry, std::less<>> entries_;
};

// Percent-decodes a path; invalid UTF-8 is kept as bytes (it can only miss).
std::string percent_decode(std::string_view s);
std::string content_type_for(std::string_view key, std::string_view body);

}  // namespace qv
