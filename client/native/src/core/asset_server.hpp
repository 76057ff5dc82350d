#pragma once
// How the application origin answers a request: a request path becomes a
// table key (with the ".html", "/index.html" and client-document fallbacks),
// the entry is decompressed, and its content type is sniffed, then taken from
// the key's extension. Pure functions apart from the debug log of misses.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "asset_table.hpp"
#include "result.hpp"

namespace qv {

inline constexpr std::string_view k_client_document_key = "/index.html";

// Percent-decodes `path` and reads the bytes as UTF-8; every invalid sequence
// becomes U+FFFD. A "%" not followed by two hex digits stays as it is.
[[nodiscard]] std::string percent_decode_utf8(std::string_view path);

struct Resolution {
  const AssetEntry* entry = nullptr;    // null only when even the client document is absent
  std::vector<std::string> missed;      // keys tried before `entry`, in order
};

// `path` is the request path without query or fragment.
[[nodiscard]] Resolution resolve_asset(const AssetTable& table, std::string_view path);

// The content type of a body served under `key`.
[[nodiscard]] std::string_view content_type_for(std::string_view key, std::span<const std::uint8_t> body);

struct AssetResponse {
  std::string key;
  std::vector<std::uint8_t> body;
  std::string content_type;
};

// Resolves, logs each miss at debug level, decompresses.
[[nodiscard]] Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view path);

// Splits an address of the application scheme ("scheme://host/p/a?q#f") into
// its path ("/p/a"); an address without a path gives "/".
[[nodiscard]] std::string request_path_of(std::string_view address);

}  // namespace qv
