/*
 * Finds one file part in a multipart/form-data body. The boundary parameter must be 1 to 200
 * characters long. The loop walks the delimiters: each must be followed by CRLF, the part headers
 * end at a blank line, and the data runs up to the CRLF before the next delimiter. The first part
 * whose Content-Disposition name equals field and that carries a filename is returned, with its
 * data as a view into body. A closing delimiter or any malformed part ends the search with
 * nullopt.
 */
#include "multipart.hpp"

#include <algorithm>
#include <cctype>

namespace qv::multipart {
namespace {

// Compares ASCII case-insensitively; the unsigned char casts keep tolower defined for bytes above
// 127.
bool iequals_prefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) return false;
  return true;
}

// Value of a `key=value` or `key="value"` parameter in a header value.
std::optional<std::string> param(std::string_view header, std::string_view key) {
  // Splits on ';' and trims spaces around the key. The key must match in full length, so for
  // `form-data; name="f"; filename="a.png"` the key name yields f and does not match filename. A
  // quoted value ends at the next quote, with no escapes, and the first match wins.
  std::size_t pos = 0;
  while (pos < header.size()) {
    auto semi = header.find(';', pos);
    std::string_view item = header.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    auto eq = item.find('=');
    if (eq != std::string_view::npos) {
      std::string_view k = item.substr(0, eq);
      while (!k.empty() && k.back() == ' ') k.remove_suffix(1);
      if (k.size() == key.size() && iequals_prefix(k, key)) {
        std::string_view v = item.substr(eq + 1);
        if (v.size() >= 2 && v.front() == '"') {
          v.remove_prefix(1);
          auto end = v.find('"');
          v = v.substr(0, end);
        }
        return std::string(v);
      }
    }
    if (semi == std::string_view::npos) break;
    pos = semi + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<FilePart> find_file(std::string_view content_type, std::string_view body, std::string_view field) {
  if (!iequals_prefix(content_type, "multipart/form-data")) return std::nullopt;
  auto boundary = param(content_type, "boundary");
  // An absent, empty or over-long boundary means no part can be found.
  if (!boundary || boundary->empty() || boundary->size() > 200) return std::nullopt;
  const std::string delim = "--" + *boundary;
  std::size_t pos = body.find(delim);
  while (pos != std::string_view::npos) {
    pos += delim.size();
    if (body.substr(pos, 2) == "--") return std::nullopt;  // closing delimiter
    if (body.substr(pos, 2) != "\r\n") return std::nullopt;
    pos += 2;
    auto headers_end = body.find("\r\n\r\n", pos);
    if (headers_end == std::string_view::npos) return std::nullopt;
    std::string_view headers = body.substr(pos, headers_end - pos);
    std::size_t data_start = headers_end + 4;
    // The CRLF before the next delimiter belongs to that delimiter, not to the data.
    auto next = body.find("\r\n" + delim, data_start);
    if (next == std::string_view::npos) return std::nullopt;
    std::optional<std::string> name, filename;
    std::size_t hpos = 0;
    while (hpos <= headers.size()) {
      auto eol = headers.find("\r\n", hpos);
      std::string_view line = headers.substr(hpos, eol == std::string_view::npos ? std::string_view::npos : eol - hpos);
      if (iequals_prefix(line, "content-disposition:")) {
        // 20 is the length of "content-disposition:", so the parameters are read from the rest of
        // the line.
        name = param(line.substr(20), "name");
        filename = param(line.substr(20), "filename");
      }
      if (eol == std::string_view::npos) break;
      hpos = eol + 2;
    }
    // A part with a matching name but no filename, such as a plain form field, is skipped.
    if (name && *name == field && filename) return FilePart{*filename, body.substr(data_start, next - data_start)};
    // Moves past the CRLF onto the next delimiter, which the top of the loop then steps over.
    pos = next + 2;
  }
  return std::nullopt;
}

}  // namespace qv::multipart
