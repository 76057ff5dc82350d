// Build-time generator of the embedded tables.
//
//   qv-asset-gen table DIR OUT.cpp NAMESPACE::FUNCTION
//       Compresses every file under DIR with brotli (quality 11, 22-bit
//       window), checks that each stream decompresses to the original bytes,
//       and writes a C++ source defining `const qv::AssetTable& FUNCTION()`
//       with the compressed bytes and a perfect-hash index over the keys.
//   qv-asset-gen blob FILE OUT.cpp NAMESPACE::FUNCTION
//       Writes a source defining `std::span<const std::uint8_t> FUNCTION()`
//       over the file's bytes, unchanged.

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "../src/core/perfect_hash.hpp"

namespace fs = std::filesystem;

namespace {

struct Failure {
  std::string message;
};

struct Entry {
  std::string key;
  std::vector<std::uint8_t> plain;
  std::vector<std::uint8_t> compressed;
  std::size_t offset = 0;
};

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure{"cannot read " + path.string()};
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Failure{"cannot read " + path.string()};
  return bytes;
}

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& plain, const std::string& key) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, plain.size(), plain.data(), &size, out.data()))
    throw Failure{"brotli could not compress " + key};
  out.resize(size);

  std::vector<std::uint8_t> check(plain.size() + 1);
  std::size_t decoded = check.size();
  if (BrotliDecoderDecompress(out.size(), out.data(), &decoded, check.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != plain.size() || !std::equal(plain.begin(), plain.end(), check.begin()))
    throw Failure{"brotli round trip of " + key + " does not give back the original bytes"};
  return out;
}

bool hidden(const fs::path& relative) {
  return std::ranges::any_of(relative, [](const fs::path& part) { return part.string().starts_with('.'); });
}

std::vector<Entry> collect(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) throw Failure{"client documents folder " + dir.string() + " is missing"};
  if (!fs::is_directory(dir, ec)) throw Failure{"client documents folder " + dir.string() + " is not a directory"};
  std::vector<Entry> entries;
  fs::recursive_directory_iterator it(dir, fs::directory_options::follow_directory_symlink, ec);
  if (ec) throw Failure{"client documents folder " + dir.string() + " is unreadable: " + ec.message()};
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) throw Failure{"client documents folder " + dir.string() + " is unreadable: " + ec.message()};
    if (!it->is_regular_file()) continue;
    const auto relative = fs::relative(it->path(), dir);
    // Editor backups and VCS metadata are not documents of the client.
    if (hidden(relative)) continue;
    Entry entry;
    entry.key = "/" + relative.generic_string();
    entry.plain = read_file(it->path());
    entry.compressed = compress(entry.plain, entry.key);
    entries.push_back(std::move(entry));
  }
  if (ec) throw Failure{"client documents folder " + dir.string() + " is unreadable: " + ec.message()};
  if (entries.empty()) throw Failure{"client documents folder " + dir.string() + " holds no files"};
  std::ranges::sort(entries, {}, &Entry::key);
  return entries;
}

// Hash and displace: buckets with the most keys pick their seed first.
std::pair<std::vector<std::size_t>, std::vector<std::uint32_t>> build_index(const std::vector<Entry>& entries) {
  const std::size_t n = entries.size();
  std::vector<std::vector<std::size_t>> buckets(n);
  for (std::size_t i = 0; i < n; ++i) buckets[qv::phf::bucket_of(entries[i].key, n)].push_back(i);
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  std::vector<std::uint32_t> seeds(n, 0);
  std::vector<std::size_t> slot_owner(n, SIZE_MAX);
  for (const auto b : order) {
    if (buckets[b].empty()) break;
    bool placed = false;
    for (std::uint32_t seed = 1; seed < (1u << 24) && !placed; ++seed) {
      std::vector<std::size_t> slots;
      for (const auto i : buckets[b]) {
        const auto s = qv::phf::slot_of(entries[i].key, seed, n);
        if (slot_owner[s] != SIZE_MAX || std::ranges::find(slots, s) != slots.end()) break;
        slots.push_back(s);
      }
      if (slots.size() != buckets[b].size()) continue;
      for (std::size_t k = 0; k < slots.size(); ++k) slot_owner[slots[k]] = buckets[b][k];
      seeds[b] = seed;
      placed = true;
    }
    if (!placed) throw Failure{"no perfect hash found for the asset keys"};
  }
  return {slot_owner, seeds};
}

void write_bytes_literal(std::ostream& out, const std::uint8_t* data, std::size_t size) {
  static constexpr char octal[] = "01234567";
  out << "    \"";
  for (std::size_t i = 0; i < size; ++i) {
    if (i != 0 && i % 48 == 0) out << "\"\n    \"";
    const auto c = data[i];
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out << static_cast<char>(c);
    } else {
      out << '\\' << octal[(c >> 6) & 7] << octal[(c >> 3) & 7] << octal[c & 7];
    }
  }
  out << "\"";
}

std::string c_string(const std::string& s) {
  std::ostringstream out;
  write_bytes_literal(out, reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  auto text = out.str();
  return text.substr(text.find('"'));
}

std::pair<std::string, std::string> split_function(const std::string& qualified) {
  const auto sep = qualified.rfind("::");
  if (sep == std::string::npos) return {"", qualified};
  return {qualified.substr(0, sep), qualified.substr(sep + 2)};
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw Failure{"cannot write " + path.string()};
}

std::string generate_table(const fs::path& dir, const std::string& function) {
  auto entries = collect(dir);
  const auto [slots, seeds] = build_index(entries);
  std::size_t offset = 0;
  std::vector<std::uint8_t> blob;
  for (auto& e : entries) {
    e.offset = offset;
    blob.insert(blob.end(), e.compressed.begin(), e.compressed.end());
    offset += e.compressed.size();
  }
  const auto [ns, name] = split_function(function);
  std::ostringstream out;
  out << "// Generated at build time by qv-asset-gen from the client documents. Do not edit.\n"
      << "#include <cstdint>\n#include \"core/asset_table.hpp\"\n\nnamespace {\n\n"
      << "constexpr unsigned char k_blob[" << blob.size() + 1 << "] =\n";
  write_bytes_literal(out, blob.data(), blob.size());
  out << ";\n\nconstexpr qv::AssetEntry k_slots[] = {\n";
  for (const auto i : slots) {
    const auto& e = entries[i];
    out << "    {" << c_string(e.key) << ", {k_blob + " << e.offset << ", " << e.compressed.size() << "}, " << e.plain.size()
        << "},\n";
  }
  out << "};\n\nconstexpr std::uint32_t k_seeds[] = {";
  for (std::size_t i = 0; i < seeds.size(); ++i) out << (i ? ", " : "") << seeds[i];
  out << "};\n\nconstexpr qv::AssetTable k_table{k_slots, k_seeds};\n\n}  // namespace\n\n";
  if (!ns.empty()) out << "namespace " << ns << " {\n";
  out << "const qv::AssetTable& " << name << "() { return k_table; }\n";
  if (!ns.empty()) out << "}  // namespace " << ns << "\n";
  return out.str();
}

std::string generate_blob(const fs::path& file, const std::string& function) {
  const auto bytes = read_file(file);
  const auto [ns, name] = split_function(function);
  std::ostringstream out;
  out << "// Generated at build time by qv-asset-gen from " << file.filename().string() << ". Do not edit.\n"
      << "#include <cstdint>\n#include <span>\n\nnamespace {\n\nconstexpr unsigned char k_bytes[" << bytes.size() + 1
      << "] =\n";
  write_bytes_literal(out, bytes.data(), bytes.size());
  out << ";\n\n}  // namespace\n\n";
  if (!ns.empty()) out << "namespace " << ns << " {\n";
  out << "std::span<const std::uint8_t> " << name << "() { return {k_bytes, " << bytes.size() << "}; }\n";
  if (!ns.empty()) out << "}  // namespace " << ns << "\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || (std::string(argv[1]) != "table" && std::string(argv[1]) != "blob")) {
    std::cerr << "usage: qv-asset-gen table DIR OUT.cpp NAMESPACE::FUNCTION\n"
                 "       qv-asset-gen blob FILE OUT.cpp NAMESPACE::FUNCTION\n";
    return 2;
  }
  try {
    const std::string mode = argv[1];
    const auto text = mode == "table" ? generate_table(argv[2], argv[4]) : generate_blob(argv[2], argv[4]);
    write_file(argv[3], text);
  } catch (const Failure& f) {
    std::cerr << "qv-asset-gen: " << f.message << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "qv-asset-gen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
