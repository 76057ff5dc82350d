// Inspection of the asset table built into the shell.
//   quorvane-assets list       every key with its compressed and plain sizes
//   quorvane-assets get PATH   the body the application origin answers for
//                              PATH on standard output, its type on standard error

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "core/asset_server.hpp"
#include "core/embedded.hpp"

namespace {

int list(const qv::AssetTable& table) {
  std::vector<const qv::AssetEntry*> entries;
  for (const auto& e : table.entries()) entries.push_back(&e);
  std::ranges::sort(entries, {}, &qv::AssetEntry::key);
  std::size_t compressed = 0, plain = 0;
  std::printf("%-32s %12s %12s\n", "key", "compressed", "plain");
  for (const auto* e : entries) {
    std::printf("%-32.*s %12zu %12zu\n", static_cast<int>(e->key.size()), e->key.data(), e->compressed.size(), e->plain_size);
    compressed += e->compressed.size();
    plain += e->plain_size;
  }
  std::printf("%-32s %12zu %12zu\n", "total", compressed, plain);
  std::printf("%zu entries\n", entries.size());
  return 0;
}

int get(const qv::AssetTable& table, const std::string& path) {
  auto response = qv::serve_asset(table, qv::request_path_of(path));
  if (!response) {
    std::cerr << "quorvane-assets: " << path << ": " << response.error() << "\n";
    return 1;
  }
  const auto& body = response.value().body;
  if (std::fwrite(body.data(), 1, body.size(), stdout) != body.size() || std::fflush(stdout) != 0) return 1;
  std::cerr << response.value().content_type << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto& table = qv::generated::client_documents();
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "list" && argc == 2) return list(table);
  if (command == "get" && argc == 3) return get(table, argv[2]);
  std::cerr << "usage: quorvane-assets list\n       quorvane-assets get PATH\n";
  return 2;
}
