// Start-up of the shell beside Debian's Chromium in --app mode, on the same
// local page, under the same X server: time from launch to the page's load
// event reaching the probe server, and the memory of the whole process tree
// at that moment. Reported, not asserted.
//   qv_startup_bench [RUNS]

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/probe_server.hpp"
#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One start-up: seconds from spawn to the load report, and memory summed over the spawned process
// and all its descendants at that moment.
struct Sample {
  double seconds = 0;
  long pss_kib = 0;
  long rss_kib = 0;
  int processes = 0;
};

const char* k_page = R"(<!doctype html><html><head><meta charset="utf-8"><title>Mesure</title>
<style>body{font-family:sans-serif;background:#1e293b;color:#e2f5ee}</style></head>
<body><h1>Quorvane</h1><p>Page de mesure du démarrage.</p>
<script>addEventListener('load', () => fetch('/report', { method: 'POST', body: 'loaded' }));</script>
</body></html>)";

// Times from spawn until the page's POST reaches the server, waiting at most 60 s. Without a
// report it returns no sample, but the process tree is killed in either case, so no run leaves
// processes behind for the next one.
std::optional<Sample> measure(qv::test::ProbeServer& server, const std::vector<std::string>& argv,
                              const qv::test::Environment& env) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = qv::test::spawn(argv, env);
  const auto report = server.next_report(60s);
  const auto loaded = std::chrono::steady_clock::now();
  std::optional<Sample> sample;
  if (report) {
    Sample s;
    s.seconds = std::chrono::duration<double>(loaded - start).count();
    // The root pid is added to its descendants so that `processes` counts the whole tree. PSS
    // splits shared pages among the processes mapping them, so its sum stays close to the tree's
    // footprint, while the RSS sum counts a shared page once per process.
    auto tree = qv::test::descendants(pid);
    tree.push_back(pid);
    for (const auto p : tree) {
      const auto m = qv::test::memory_of(p);
      s.pss_kib += m.pss_kib;
      s.rss_kib += m.rss_kib;
    }
    s.processes = static_cast<int>(tree.size());
    sample = s;
  }
  qv::test::kill_tree(pid);
  return sample;
}

// Takes each field's median on its own, so the result can mix values from different runs; with an
// even count it picks the upper middle, e.g. the third of four. Needs at least one sample, which
// main checks first.
Sample median(std::vector<Sample> samples) {
  const auto mid = samples.size() / 2;
  auto pick = [&](auto field) {
    std::vector<double> v;
    for (const auto& s : samples) v.push_back(static_cast<double>(s.*field));
    std::ranges::nth_element(v, v.begin() + static_cast<long>(mid));
    return v[mid];
  };
  Sample m;
  m.seconds = pick(&Sample::seconds);
  m.pss_kib = static_cast<long>(pick(&Sample::pss_kib));
  m.rss_kib = static_cast<long>(pick(&Sample::rss_kib));
  m.processes = static_cast<int>(pick(&Sample::processes));
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  // A missing count gives 5 runs; a non-numeric or non-positive one gives 1.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // Blocks until it holds an exclusive lock on this shared file, so other holders of the same lock
  // never run alongside it. The descriptor stays open, and the lock held, until exit.
  const int lock = ::open("/tmp/quorvane-shell-window-tests.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) return 1;
  qv::test::ProbeServer server(static_cast<std::uint16_t>(QV_TEST_SHELL_PORT));
  server.set_page(k_page);

  std::vector<Sample> shell, chromium;
  for (int i = 0; i < runs; ++i) {
    // A fresh profile per run for both programs: every run is a first start.
    const auto home = fs::temp_directory_path() / ("quorvane-bench-" + std::to_string(::getpid()) + "-" + std::to_string(i));
    fs::create_directories(home);
    if (auto s = measure(server, {QV_TEST_SHELL},
                         {{"XDG_DATA_HOME", (home / "data").string()},
                          {"XDG_CACHE_HOME", (home / "cache").string()},
                          {"XDG_CONFIG_HOME", (home / "config").string()}}))
      shell.push_back(*s);
    // The browser gets its own profile folder inside the same per-run directory, with background
    // networking, component updates, sync, first-run prompts and the default-browser check turned
    // off.
    if (auto s = measure(server,
                         {"/usr/bin/chromium", "--app=" + server.origin() + "/", "--user-data-dir=" + (home / "chromium").string(),
                          "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
                          "--disable-sync", "--no-first-run", "--disable-quic", "--no-default-browser-check"},
                         {}))
      chromium.push_back(*s);
    // The error_code overload keeps a failed removal from throwing and ending the benchmark.
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  // Both lists must be non-empty, since median reads their middle element.
  if (shell.empty() || chromium.empty()) {
    std::fprintf(stderr, "a program never reported its page load\n");
    return 1;
  }
  const auto a = median(shell), b = median(chromium);
  std::printf("median of %d runs (fresh profile each), launch to load event, memory of the process tree at load\n", runs);
  std::printf("%-22s %10s %10s %10s %6s\n", "program", "start ms", "PSS MiB", "RSS MiB", "procs");
  std::printf("%-22s %10.0f %10.1f %10.1f %6d\n", "quorvane (WebKitGTK)", a.seconds * 1e3, a.pss_kib / 1024.0, a.rss_kib / 1024.0,
              a.processes);
  std::printf("%-22s %10.0f %10.1f %10.1f %6d\n", "chromium --app", b.seconds * 1e3, b.pss_kib / 1024.0, b.rss_kib / 1024.0,
              b.processes);
  // Ratios below 1 mean the shell started faster or used less memory than the browser.
  std::printf("%-22s %10.2f %10.2f %10.2f\n", "ratio shell/chromium", a.seconds / b.seconds,
              static_cast<double>(a.pss_kib) / static_cast<double>(b.pss_kib),
              static_cast<double>(a.rss_kib) / static_cast<double>(b.rss_kib));
  return 0;
}
