#pragma once
// The client documents carried inside the executable: one brotli stream per
// file, indexed by a perfect hash over the keys ("/index.html", ...). The
// table is generated at build time and never changes at run time, so it may
// be read from any thread.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace qv {

struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> compressed;
  std::size_t plain_size = 0;
};

class AssetTable {
 public:
  // `slots` holds the entries in perfect-hash order; `seeds` one seed per bucket.
  constexpr AssetTable(std::span<const AssetEntry> slots, std::span<const std::uint32_t> seeds) noexcept
      : slots_(slots), seeds_(seeds) {}

  [[nodiscard]] const AssetEntry* find(std::string_view key) const noexcept;
  [[nodiscard]] std::span<const AssetEntry> entries() const noexcept { return slots_; }

 private:
  std::span<const AssetEntry> slots_;
  std::span<const std::uint32_t> seeds_;
};

// Each call decompresses into a fresh buffer; nothing is cached.
[[nodiscard]] Result<std::vector<std::uint8_t>> decompress(const AssetEntry& entry);

}  // namespace qv
