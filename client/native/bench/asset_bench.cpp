// Cost of answering from the asset table (lookup plus brotli decompression)
// beside reading the same plain file from disk, per entry of client/dis.
// Reported, not asserted.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/asset_server.hpp"
#include "core/embedded.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Returns the mean seconds per call. The batch size starts at 5 and grows fourfold (5, 20, 80,
// ...) until one timed batch takes over 0.2 s, or until a batch of more than a million calls
// (1,310,720) has run, whatever its time.
template <typename F>
double seconds_per_call(F&& call) {
  // Enough repetitions for about 0.2 s per measurement, at least 5.
  int reps = 5;
  for (;;) {
    const auto start = Clock::now();
    for (int i = 0; i < reps; ++i) call();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (elapsed > 0.2 || reps > 1'000'000) return elapsed / reps;
    reps *= 4;
  }
}

// Reads the whole file into `buffer`, growing it in 64 KiB steps and never shrinking it, so the
// returned count, not buffer.size(), is the file length. Gives 0 when the file cannot be opened,
// and stops at the first read returning 0 or an error.
std::size_t read_file(const std::string& path, std::vector<std::uint8_t>& buffer) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t total = 0;
  for (;;) {
    if (buffer.size() < total + 65536) buffer.resize(total + 65536);
    const auto n = ::read(fd, buffer.data() + total, 65536);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return total;
}

}  // namespace

int main() {
  const auto& table = qv::generated::client_documents();
  std::vector<const qv::AssetEntry*> entries;
  for (const auto& e : table.entries()) entries.push_back(&e);
  // The table holds entries in perfect-hash order; sorting by key gives the rows a stable,
  // readable order.
  std::ranges::sort(entries, {}, &qv::AssetEntry::key);

  std::printf("%-22s %9s %11s %10s %11s %10s %7s\n", "key", "plain B", "table us", "table MB/s", "disk us",
              "disk MB/s", "ratio");
  double table_total = 0, disk_total = 0;
  std::size_t plain_total = 0;
  std::vector<std::uint8_t> buffer;
  for (const auto* e : entries) {
    const std::string key(e->key);
    const double t = seconds_per_call([&] {
      auto r = qv::serve_asset(table, key);
      // Aborting on a failed or wrong-sized answer keeps a broken entry from being reported as a
      // fast one.
      if (!r || r.value().body.size() != e->plain_size) std::abort();
    });
    const std::string path = std::string(QV_DIS_DIR) + key;
    if (read_file(path, buffer) != e->plain_size) {
      // The folder changed after the build; the disk side would not compare like with like.
      std::printf("%-22s %9zu %11.1f %10.1f   (file changed on disk since the build)\n", key.c_str(), e->plain_size,
                  t * 1e6, static_cast<double>(e->plain_size) / 1e6 / t);
      continue;
    }
    const double d = seconds_per_call([&] { (void)read_file(path, buffer); });
    const double mb = static_cast<double>(e->plain_size) / 1e6;
    // A ratio above 1 means answering from the table took longer than reading the file.
    std::printf("%-22s %9zu %11.1f %10.1f %11.1f %10.1f %7.1f\n", key.c_str(), e->plain_size, t * 1e6, mb / t, d * 1e6,
                mb / d, t / d);
    // Totals add only entries whose disk file matched, so the last row compares the same bytes on
    // both sides.
    table_total += t;
    disk_total += d;
    plain_total += e->plain_size;
  }
  const double mb = static_cast<double>(plain_total) / 1e6;
  std::printf("%-22s %9zu %11.1f %10.1f %11.1f %10.1f %7.1f\n", "all compared entries", plain_total, table_total * 1e6,
              mb / table_total, disk_total * 1e6, mb / disk_total, table_total / disk_total);
  std::printf("(disk reads hit the page cache: the file was just read; \"ratio\" is table time over disk time)\n");
  return 0;
}
