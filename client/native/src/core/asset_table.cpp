#include "asset_table.hpp"

#include <brotli/decode.h>

#include "perfect_hash.hpp"

namespace qv {

const AssetEntry* AssetTable::find(std::string_view key) const noexcept {
  if (slots_.empty() || seeds_.empty()) return nullptr;
  const auto seed = seeds_[phf::bucket_of(key, seeds_.size())];
  const auto& entry = slots_[phf::slot_of(key, seed, slots_.size())];
  return entry.key == key ? &entry : nullptr;
}

Result<std::vector<std::uint8_t>> decompress(const AssetEntry& entry) {
  // One spare byte so that an entry longer than recorded is caught instead of
  // silently truncated (the decoder reports it as an undersized buffer).
  std::vector<std::uint8_t> plain(entry.plain_size + 1);
  std::size_t decoded = plain.size();
  const auto status = BrotliDecoderDecompress(entry.compressed.size(), entry.compressed.data(), &decoded, plain.data());
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.plain_size)
    return Error{"corrupt asset entry " + std::string(entry.key)};
  plain.resize(decoded);
  return plain;
}

}  // namespace qv
