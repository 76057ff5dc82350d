/*
 * Tests the shell core without a display. It covers building the application context from a
 * service origin, asset table and icon, reading PNG dimensions, and running start-up work on a
 * thread with a large stack. It also covers run_shell's handoff to a platform backend. A fake
 * backend records what run_shell passes it and returns a preset outcome, so success, backend
 * failure and an unbuildable context can each be observed. An unbuildable context aborts the
 * process, which needs a death test.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/embedded.hpp"
#include "core/shell.hpp"
#include "core/startup_thread.hpp"

namespace {

// Inputs that build successfully: a parsable https origin, the fixture table and the 256 x 256
// window icon; the failure tests change one field.
qv::ContextInputs good_inputs(const char* origin = "https://chat.example.eu") {
  return {.service_origin = origin,
          .assets = &qv::generated::fixture_documents(),
          .window_icon_png = qv::generated::window_icon_png()};
}

TEST(AppContext, DescribesTheMainWindow) {
  const auto built = qv::build_app_context(good_inputs("https://chat.example.eu:8443"));
  ASSERT_TRUE(built.ok()) << built.error();
  const auto& c = built.value();
  EXPECT_EQ(c.identity.product_name, "Quorvane");
  EXPECT_EQ(c.identity.application_version, "1.0.0");
  EXPECT_EQ(c.identity.package_version, "0.1.0");
  EXPECT_EQ(c.identity.company, "quorvane");
  EXPECT_EQ(c.identity.identifier, "com.quorvane.app");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.title, "Quorvane");
  // The content address is the origin with a trailing slash, while granted_origin below is the
  // origin without it.
  EXPECT_EQ(c.window.content_address, "https://chat.example.eu:8443/");
  EXPECT_EQ(c.window.inner_size.width, 1280);
  EXPECT_EQ(c.window.inner_size.height, 800);
  EXPECT_EQ(c.window.minimum_inner_size.width, 900);
  EXPECT_EQ(c.window.minimum_inner_size.height, 600);
  EXPECT_TRUE(c.window.centred);
  EXPECT_TRUE(c.window.decorated);
  EXPECT_FALSE(c.window.page_zoom_shortcuts);
  EXPECT_EQ(c.icon.size.width, 256);
  EXPECT_EQ(c.icon.size.height, 256);
  EXPECT_EQ(c.permissions.granted_origin, "https://chat.example.eu:8443");
  EXPECT_EQ(c.assets, &qv::generated::fixture_documents());
}

TEST(AppContext, RefusesUnusableInputs) {
  // Plain http off loopback fails origin parsing, so the context cannot be built.
  auto bad_origin = good_inputs("http://chat.example.eu");
  EXPECT_FALSE(qv::build_app_context(bad_origin).ok());
  auto no_table = good_inputs();
  // A null asset table must make building fail.
  no_table.assets = nullptr;
  EXPECT_FALSE(qv::build_app_context(no_table).ok());
  // The fixture logo is a 16 x 16 RGBA image: a valid PNG of the wrong size.
  const auto small = qv::decompress(*qv::generated::fixture_documents().find("/logo.png"));
  ASSERT_TRUE(small.ok());
  auto small_icon = good_inputs();
  small_icon.window_icon_png = small.value();
  EXPECT_FALSE(qv::build_app_context(small_icon).ok());
}

TEST(PngRgbaSize, ReadsTheHeader) {
  const auto icon = qv::generated::window_icon_png();
  const auto size = qv::png_rgba_size(icon);
  ASSERT_TRUE(size.ok()) << size.error();
  EXPECT_EQ(size.value().width, 256);
  EXPECT_EQ(size.value().height, 256);

  std::vector<std::uint8_t> rgb(icon.begin(), icon.end());
  rgb[25] = 2;  // colour type: RGB without alpha
  EXPECT_FALSE(qv::png_rgba_size(rgb).ok());
  // The first 20 bytes stop before the header's height field, so a truncated header is an error.
  EXPECT_FALSE(qv::png_rgba_size(icon.first(20)).ok());
  // Bytes without the PNG signature are refused.
  const std::vector<std::uint8_t> garbage(64, 0x42);
  EXPECT_FALSE(qv::png_rgba_size(garbage).ok());
}

TEST(StartupThread, RunsTheWorkOnItsOwnThreadWithAnEightMebibyteStack) {
  const auto caller = std::this_thread::get_id();
  std::thread::id worker;
  std::size_t stack = 0;
  const auto ran = qv::run_on_thread_with_stack(qv::k_startup_stack_size, [&] {
    worker = std::this_thread::get_id();
    // Recorded inside the work, so it measures the thread that run_on_thread_with_stack created,
    // not the caller's.
    stack = qv::current_thread_stack_size();
  });
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_NE(worker, caller);
  EXPECT_EQ(qv::k_startup_stack_size, 8u * 1024 * 1024);
  // At least, not equal: the platform may round the requested size up.
  EXPECT_GE(stack, qv::k_startup_stack_size);
}

TEST(StartupThread, ReportsAThreadThatCannotBeCreated) {
  // No platform can give a thread a stack of nearly all the address space.
  const auto ran = qv::run_on_thread_with_stack(SIZE_MAX / 2, [] {});
  EXPECT_FALSE(ran.ok());
}

class FakeBackend final : public qv::platform::Backend {
 public:
  explicit FakeBackend(qv::Result<qv::Ok> outcome) : outcome_(std::move(outcome)) {}
  qv::Result<qv::Ok> run(const qv::AppContext& context) override {
    ++runs;
    title = context.window.title;
    address = context.window.content_address;
    thread = std::this_thread::get_id();
    return outcome_;
  }
  int runs = 0;
  std::string title, address;
  std::thread::id thread;

 private:
  qv::Result<qv::Ok> outcome_;
};

TEST(RunShell, HandsTheContextToTheBackendOnTheCallingThread) {
  FakeBackend backend{qv::Ok{}};
  EXPECT_EQ(qv::run_shell(good_inputs(), backend), EXIT_SUCCESS);
  EXPECT_EQ(backend.runs, 1);
  EXPECT_EQ(backend.title, "Quorvane");
  EXPECT_EQ(backend.address, "https://chat.example.eu/");
  // The backend runs on the test's own thread.
  EXPECT_EQ(backend.thread, std::this_thread::get_id());
}

TEST(RunShell, ABackendFailureEndsWithAFatalMessage) {
  FakeBackend backend{qv::Error{"no display"}};
  // gtest's internal capture collects everything written to stderr until GetCapturedStderr is
  // called.
  testing::internal::CaptureStderr();
  EXPECT_EQ(qv::run_shell(good_inputs(), backend), EXIT_FAILURE);
  const auto err = testing::internal::GetCapturedStderr();
  // The backend's error text is expected after a fixed prefix.
  EXPECT_NE(err.find("error while running the application: no display"), std::string::npos) << err;
}

TEST(RunShellDeathTest, AContextThatCannotBeBuiltAborts) {
  // The threadsafe style re-executes the test binary for the death statement instead of forking
  // the current process, which matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        FakeBackend backend{qv::Ok{}};
        (void)qv::run_shell(good_inputs("http://chat.example.eu"), backend);
      },
      "application context failed during creation");
}

}  // namespace
