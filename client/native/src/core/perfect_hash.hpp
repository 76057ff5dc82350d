#pragma once
// Hash-and-displace perfect hashing over the asset keys. The generator picks
// one seed per bucket so that every key lands in its own slot; lookup is two
// hashes and one key comparison. Both sides include this header, so the
// function the generator searched with is the one the program probes with.

#include <cstdint>
#include <span>
#include <string_view>

namespace qv::phf {

constexpr std::uint64_t hash(std::string_view key, std::uint32_t seed) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (static_cast<std::uint64_t>(seed) * 0x9e3779b97f4a7c15ULL);
  for (const char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  // splitmix64 finaliser: FNV alone leaves the low bits poorly mixed.
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebULL;
  h ^= h >> 31;
  return h;
}

constexpr std::size_t bucket_of(std::string_view key, std::size_t buckets) noexcept {
  return static_cast<std::size_t>(hash(key, 0) % buckets);
}

constexpr std::size_t slot_of(std::string_view key, std::uint32_t seed, std::size_t slots) noexcept {
  return static_cast<std::size_t>(hash(key, seed) % slots);
}

}  // namespace qv::phf
