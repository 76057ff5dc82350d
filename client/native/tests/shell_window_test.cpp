// The real shell under an X server with a window manager: it opens a page of
// a loopback probe server (the test build's service origin) and the page
// reports back what it saw.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <random>

#include "core/asset_server.hpp"
#include "core/embedded.hpp"
#include "support/probe_server.hpp"
#include "support/process.hpp"
#include "support/x11.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using qv::test::eventually;

// Upper bound for waiting on the shell's window and on each page report.
constexpr auto k_start_timeout = 60s;

// Builds the probe page; token and mode are pasted raw into JavaScript string literals, so they
// must not contain quotes. On load the page stores the token in localStorage and in a cookie only
// if each is absent, and registers a service worker only if none exists. It then retitles the
// document, queries four permissions and tries the message-handler bridge. It POSTs a 'loaded'
// report with what it found, including the values present before this run's writes. A click later
// requests notification permission and posts a 'clicked' report. In 'scheme' mode the page finally
// navigates to the application scheme, passing its origin in the fragment.
std::string probe_page(const std::string& mode, const std::string& token) {
  return R"(<!doctype html><html><head><meta charset="utf-8"><title>Page</title></head><body>
<p>probe</p><script>
(async () => {
  const stored = localStorage.getItem('qv_probe');
  if (stored === null) localStorage.setItem('qv_probe', ')" + token + R"(');
  const cookie = document.cookie;
  if (!cookie.includes('qv_cookie=')) document.cookie = 'qv_cookie=)" + token + R"(; max-age=86400; path=/';
  let workers = 'unsupported';
  if (navigator.serviceWorker) {
    const before = await navigator.serviceWorker.getRegistrations();
    workers = before.map((r) => new URL(r.scope).pathname);
    if (before.length === 0) await navigator.serviceWorker.register('/sw.js');
  }
  document.title = 'Autre titre';
  // WebKit only asks the embedder for a permission in answer to a user action.
  addEventListener('click', async () => {
    const notification = await Notification.requestPermission();
    fetch('/report', { method: 'POST', body: JSON.stringify({ kind: 'clicked', notification }) });
  });
  const notification = typeof Notification === 'undefined' ? 'unsupported' : Notification.permission;
  const queried = {};
  for (const name of ['notifications', 'microphone', 'camera', 'geolocation'])
    queried[name] = await navigator.permissions.query({ name }).then((r) => r.state, (e) => 'error ' + e.name);
  let bridge = 'refused';
  try { window.webkit.messageHandlers.quorvane.postMessage('run'); bridge = 'called'; } catch (e) {}
  await fetch('/report', { method: 'POST', body: JSON.stringify({ kind: 'loaded', notification, queried, stored, cookie, workers, title: document.title, bridge }) });
  if (')" + mode + R"(' === 'scheme') location.href = 'quorvane://app/#report=' + encodeURIComponent(location.origin);
})();
</script></body></html>)";
}

// Random per test, so a value seen on a later launch can only have come from an earlier launch's
// storage.
std::string random_token() {
  std::random_device device;
  return "token-" + std::to_string(device()) + "-" + std::to_string(device());
}

// Decodes base64 by adding 6 bits per character and emitting a byte whenever 8 are held. Padding
// and any character outside the alphabet are skipped, and leftover bits under 8 are dropped. For
// example 'TQ==' gives T=19, then Q=16 makes 12 bits, emitting (19<<6|16)>>4 = 77, which is 'M'.
std::vector<std::uint8_t> base64_decode(std::string_view text) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> out;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const auto v = alphabet.find(c);
    if (v == std::string_view::npos) continue;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Takes the top 8 held bits; older bits left in buffer are masked away, so its growth past
      // 32 bits does no harm.
      out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

class ShellWindow : public testing::Test {
 protected:
  // Each test gets a fresh temporary home, so storage is empty at a test's first launch and shared
  // by its later launches.
  void SetUp() override {
    char pattern[] = "/tmp/quorvane-shell-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
    // The lock in main() keeps other runs of this program away; wait out any
    // other holder of the port (a run of an older build) rather than fail.
    std::string bind_error;
    // Retries binding for up to two minutes, keeping the last error for the failure message.
    eventually(
        [&] {
          try {
            // ProbeServer's constructor throws when it cannot listen, which is what the retry
            // catches.
            server_ = std::make_unique<qv::test::ProbeServer>(static_cast<std::uint16_t>(QV_TEST_SHELL_PORT));
            return true;
          } catch (const std::exception& e) {
            bind_error = e.what();
            return false;
          }
        },
        120s);
    ASSERT_TRUE(server_) << bind_error;
    x11_ = std::make_unique<qv::test::X11>();
    // Checks rather than starts a window manager; the global environment below starts one before
    // any test.
    ASSERT_TRUE(x11_->window_manager_running()) << "the window tests need a window manager on the display";
  }

  void TearDown() override {
    // Kills the shell and its processes if a test ended before closing the window;
    // close_and_expect_exit zeroes shell_ after a clean exit.
    if (shell_ > 0) qv::test::kill_tree(shell_);
    // The server is destroyed next, which joins its thread, before the temporary home is removed.
    server_.reset();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  void launch(const std::string& mode, const std::string& token) {
    server_->set_page(probe_page(mode, token));
    // Points the shell's XDG data, cache and config folders into the temporary home, keeping its
    // web storage apart from the user's and from other tests.
    shell_ = qv::test::spawn({QV_TEST_SHELL},
                             {{"XDG_DATA_HOME", (home_ / "data").string()},
                              {"XDG_CACHE_HOME", (home_ / "cache").string()},
                              {"XDG_CONFIG_HOME", (home_ / "config").string()}});
  }

  // Waits for the next body POSTed to /report. On timeout it records a failure and returns an
  // empty object, so a following at() throws and ends the test.
  json::object next_report() {
    const auto text = server_->next_report(k_start_timeout);
    if (!text) {
      ADD_FAILURE() << "no report from the page";
      return {};
    }
    return json::parse(*text).as_object();
  }

  // Polls the X server for a window belonging to the shell process, returning 0 if none appears in
  // time.
  unsigned long window() {
    std::optional<unsigned long> found;
    EXPECT_TRUE(eventually([&] { return (found = x11_->window_of(shell_)).has_value(); }, k_start_timeout));
    return found.value_or(0);
  }

  // Clicks inside the window like a user would; the page answers with a report.
  json::object click_and_report(unsigned long w) {
    const auto g = x11_->geometry(w);
    // Clicks the window's centre in screen coordinates, which lands inside the page where its
    // click listener runs.
    x11_->click(g.x + g.width / 2, g.y + g.height / 2);
    return next_report();
  }

  // Closes the window through the window-manager protocol and checks that the
  // shell and every helper process it started are gone.
  void close_and_expect_exit(unsigned long w) {
    // Helpers are listed before closing, while they are still descendants of the shell.
    const auto helpers = qv::test::descendants(shell_);
    EXPECT_FALSE(helpers.empty()) << "the web view runs in helper processes";
    x11_->request_close(w);
    const auto status = qv::test::wait_exit(shell_, 30s);
    ASSERT_TRUE(status.has_value()) << "the shell did not end after its window closed";
    EXPECT_EQ(*status, 0);
    // Marks the shell as ended so TearDown does not kill it.
    shell_ = 0;
    for (const auto pid : helpers)
      EXPECT_TRUE(eventually([&] { return !qv::test::running(pid); }, 30s)) << "helper " << pid << " outlived the shell";
  }

  fs::path home_;
  pid_t shell_ = 0;
  std::unique_ptr<qv::test::ProbeServer> server_;
  std::unique_ptr<qv::test::X11> x11_;
};

TEST_F(ShellWindow, OpensCentredAtItsSizeKeepsItsTitleAndLimitsAndEndsWhenClosed) {
  launch("window", random_token());
  const auto loaded = next_report();
  EXPECT_EQ(loaded.at("title").as_string(), "Autre titre");
  EXPECT_EQ(loaded.at("bridge").as_string(), "refused") << "pages of the service origin get no native bridge";
  EXPECT_EQ(loaded.at("notification").as_string(), "granted") << "the service origin may notify";
  // Where WebKit consults the embedder it hears "granted" for the media and
  // notification kinds; elsewhere it may answer "prompt" itself, but never
  // "granted".
  const auto& queried = loaded.at("queried").as_object();
  for (const char* name : {"notifications", "microphone", "camera"}) EXPECT_EQ(queried.at(name).as_string(), "granted") << name;
  EXPECT_NE(queried.at("geolocation").as_string(), "granted");

  const auto w = window();
  ASSERT_NE(w, 0u);
  // The page has retitled its document; the window must not follow, now or
  // a moment later when WebKit's title notification has gone round.
  EXPECT_FALSE(eventually([&] { return x11_->title(w) != "Quorvane"; }, 1500ms)) << x11_->title(w);
  EXPECT_EQ(x11_->title(w), "Quorvane");

  const auto clicked = click_and_report(w);
  EXPECT_EQ(clicked.at("kind").as_string(), "clicked");
  EXPECT_EQ(clicked.at("notification").as_string(), "granted") << "asked by the service origin";

  const auto icons = x11_->icon_sizes(w);
  EXPECT_NE(std::ranges::find(icons, std::pair{256, 256}), icons.end()) << "the window carries the 256 x 256 icon";

  const auto g = x11_->geometry(w);
  EXPECT_EQ(g.width, 1280);
  EXPECT_EQ(g.height, 800);
  const auto screen = x11_->screen();
  // Centred on the screen, give or take the frame the window manager adds.
  EXPECT_NEAR(g.x + g.width / 2, screen.width / 2, 8);
  EXPECT_NEAR(g.y + g.height / 2, screen.height / 2, 32);

  x11_->request_resize(w, 1000, 700);
  EXPECT_TRUE(eventually([&] { const auto r = x11_->geometry(w); return r.width == 1000 && r.height == 700; }, 10s))
      << "an ordinary resize is applied";
  x11_->request_resize(w, 640, 400);
  // The minimum is checked both as the settled size here and as lower bounds below.
  EXPECT_TRUE(eventually([&] { const auto r = x11_->geometry(w); return r.width == 900 && r.height == 600; }, 10s))
      << "a resize below 900 x 600 stops at the minimum";
  const auto after = x11_->geometry(w);
  EXPECT_GE(after.width, 900);
  EXPECT_GE(after.height, 600);

  close_and_expect_exit(w);
}

TEST_F(ShellWindow, LocalStorageCookiesAndServiceWorkersSurviveARestart) {
  const auto token = random_token();
  // Both launches share home_, since SetUp runs once per test; the page ignores the second token
  // because the first run's values are already stored.
  launch("window", token);
  const auto first = next_report();
  // On the first run nothing was stored before the page's own writes.
  EXPECT_TRUE(first.at("stored").is_null());
  EXPECT_EQ(first.at("cookie").as_string(), "");
  EXPECT_EQ(json::serialize(first.at("workers")), "[]");
  // Closed through the window, so the second launch is a new process reading the same storage
  // folders.
  close_and_expect_exit(window());

  launch("window", "second-run");
  const auto report = next_report();
  ASSERT_TRUE(report.at("stored").is_string()) << json::serialize(report);
  EXPECT_EQ(report.at("stored").as_string(), token);
  EXPECT_EQ(report.at("cookie").as_string(), "qv_cookie=" + token);
  EXPECT_EQ(json::serialize(report.at("workers")), R"(["/"])") << "the service-worker registration is kept";
  close_and_expect_exit(window());
}

TEST_F(ShellWindow, ApplicationSchemeAnswersFromTheAssetTable) {
  // The page first reports 'loaded' from the service origin and then navigates to the application
  // scheme, whose document sends the 'scheme' report read next.
  launch("scheme", random_token());
  (void)next_report();
  const auto report = next_report();
  ASSERT_EQ(report.at("kind").as_string(), "scheme") << json::serialize(report);
  ASSERT_TRUE(report.at("protocol").is_string()) << json::serialize(report);
  EXPECT_EQ(report.at("protocol").as_string(), "quorvane:");
  EXPECT_EQ(report.at("contentType").as_string(), "text/html");
  EXPECT_EQ(report.at("stateLoaded").as_string(), "object") << "state.js?v=6 ran in the embedded document";
  EXPECT_NE(report.at("notification").as_string(), "granted") << "only the service origin may notify";
  for (const char* name : {"notifications", "microphone"})
    EXPECT_NE(report.at("queried").as_object().at(name).as_string(), "granted") << name;
  const auto clicked = click_and_report(window());
  ASSERT_EQ(clicked.at("kind").as_string(), "scheme-clicked") << json::serialize(clicked);
  EXPECT_EQ(clicked.at("notification").as_string(), "denied") << "asked by the application origin";

  const auto& table = qv::generated::fixture_documents();
  // Maps each path the embedded document fetched to the table key expected to answer it. Query
  // strings are ignored, unknown paths fall back to /index.html, and a folder path gets its
  // index.html.
  std::map<std::string, std::string> expected_keys = {
      {"/state.js?v=6", "/state.js"}, {"/nowhere/missing.js", "/index.html"}, {"/guide/", "/guide/index.html"},
      {"/logo.png", "/logo.png"},     {"/", "/index.html"},
  };
  const auto& results = report.at("results").as_array();
  ASSERT_EQ(results.size(), expected_keys.size());
  for (const auto& item : results) {
    const auto& r = item.as_object();
    const std::string path(r.at("path").as_string());
    ASSERT_FALSE(r.contains("error")) << path << ": " << json::serialize(r);
    // The expected response is computed in-process by serve_asset for the same request path.
    const auto expected = qv::serve_asset(table, qv::request_path_of(path));
    ASSERT_TRUE(expected.ok());
    EXPECT_EQ(expected.value().key, expected_keys.at(path));
    EXPECT_EQ(r.at("status").as_int64(), 200) << path;
    ASSERT_TRUE(r.at("type").is_string()) << path << " came without a content type";
    EXPECT_EQ(r.at("type").as_string(), expected.value().content_type) << path;
    // The page sends bodies as base64 text, so they are decoded before the byte comparison.
    EXPECT_EQ(base64_decode(r.at("body").as_string()), expected.value().body) << path;
  }
  close_and_expect_exit(window());
}

// A window manager is what enforces a window's minimum size and places its
// frame; start one on the test display unless one runs already.
class WindowManager : public testing::Environment {
 public:
  // Runs once before all tests; a window manager already on the display is used as is and not
  // stopped in TearDown, since pid_ stays 0.
  void SetUp() override {
    qv::test::X11 x11;
    if (x11.window_manager_running()) return;
    pid_ = qv::test::spawn({"openbox", "--sm-disable"});
    ASSERT_TRUE(eventually([&] { return x11.window_manager_running(); }, 20s)) << "openbox did not start";
  }
  void TearDown() override {
    if (pid_ > 0) qv::test::kill_tree(pid_);
  }

 private:
  pid_t pid_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Every run of these tests (and the start-up benchmark) serves the test
  // shell's fixed loopback port: one run at a time on a machine, held for the
  // whole process so that no other run slips in between two tests.
  const int lock = ::open("/tmp/quorvane-shell-window-tests.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
  // LOCK_EX blocks until any other holder releases the lock; the descriptor is never closed, so
  // the lock lasts until the process exits.
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    std::perror("quorvane-shell-window-tests.lock");
    return 1;
  }
  // gtest takes ownership of the environment.
  testing::AddGlobalTestEnvironment(new WindowManager);
  return RUN_ALL_TESTS();
}
