// The pages' error lines under their rate limit, and the crash marker commands.
#include "diag/ui_error.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "diag/commands.hpp"
#include "lib/log.hpp"
#include "lib/panic.hpp"
#include "settings/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace va {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Counts lines starting with prefix; rfind from position 0 can only match at the start.
size_t count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

TEST(UiErrorLimit, TwentyLinesPerWindowAndANewWindowAfterItOrWhenTheClockGoesBack) {
  test::LogCapture log;
  FakeClock clock(1'000'000);
  // The window starts at the first call and lets 20 lines through in 60,000 ms, so calls 20 to 24
  // are dropped.
  UiErrorLimiter limiter(clock);
  for (int i = 0; i < 25; ++i) {
    log_ui_error(limiter, "loop " + std::to_string(i));
    clock.advance(2000);  // the 25 calls span 48 s, all inside the window
  }
  auto lines = log.lines();
  EXPECT_EQ(count_prefix(lines, "WARN arayüz hatası: loop "), 20u);
  EXPECT_EQ(lines.back(), "WARN arayüz hatası: loop 19");

  // The window began at 1,000,000; the first call 60,000 ms later opens the next one.
  clock.set(1'060'000);
  log_ui_error(limiter, "after");
  EXPECT_EQ(log.lines().back(), "WARN arayüz hatası: after");
  // after used one of the new window's twenty lines, so nineteen fill calls reach the limit and
  // dropped is not logged.
  for (int i = 0; i < 19; ++i) log_ui_error(limiter, "fill");
  log_ui_error(limiter, "dropped");
  EXPECT_EQ(log.lines().back(), "WARN arayüz hatası: fill");

  // A clock set back before the window's start opens a window at once.
  clock.set(5'000);
  log_ui_error(limiter, "clock went back");
  EXPECT_EQ(log.lines().back(), "WARN arayüz hatası: clock went back");
}

TEST(UiErrorText, OneCleanRedactedLineOfAtMostFiveHundredCharacters) {
  EXPECT_EQ(ui_error_log_text(""), "arayüz hatası: ");
  // Line breaks, tabs, control characters and runs of Unicode white space each collapse to one
  // space, ends are trimmed, and paths are redacted.
  EXPECT_EQ(ui_error_log_text("a\n\tb"), "arayüz hatası: a b");
  EXPECT_EQ(ui_error_log_text("  x \u00a0\u2003 y\r\n"), "arayüz hatası: x y");
  // The DEL byte and the following two-byte control sequence together collapse to one space.
  EXPECT_EQ(ui_error_log_text("a\x7f\xc2\x85" "b"), "arayüz hatası: a b");
  EXPECT_EQ(ui_error_log_text("TypeError at C:\\Users\\ab\\x.js:1"), "arayüz hatası: TypeError at <yol>");

  // 3,000 letters: cut to 2,000 first, then the prefixed text to 499 characters and "…".
  std::string expected = std::string("arayüz hatası: ") + std::string(499 - 15, 'k') + "…";
  // The prefix counts 15 characters, so 484 letters plus the ellipsis make exactly 500.
  EXPECT_EQ(ui_error_log_text(std::string(3000, 'k')), expected);
  // Characters, not bytes: 485 two-byte letters fit exactly (15 + 485 = 500).
  std::string fits;
  for (int i = 0; i < 485; ++i) fits += "ş";
  EXPECT_EQ(ui_error_log_text(fits), "arayüz hatası: " + fits);
  // One more letter makes 501 characters, so 484 letters (968 bytes) are kept and the ellipsis
  // takes the last place.
  EXPECT_EQ(ui_error_log_text(fits + "ş"), "arayüz hatası: " + fits.substr(0, 484 * 2) + "…");
}

TEST(UiErrorCommand, LogsTheMessageAndRefusesAnythingButText) {
  test::LogCapture log;
  FakeClock clock(0);
  UiErrorLimiter limiter(clock);
  // A text message is logged and answered with JSON null. A missing, numeric, null or array
  // message is refused with an error naming the argument and command, and nothing is logged.
  EXPECT_EQ(*diag_log_ui_error_reply(limiter, {{"message", "boom"}}), nlohmann::ordered_json(nullptr));
  EXPECT_EQ(log.lines().back(), "WARN arayüz hatası: boom");
  auto before = log.lines().size();
  for (const json& args : {json::object(), json{{"message", 5}}, json{{"message", nullptr}}, json{{"message", {1}}}}) {
    auto r = diag_log_ui_error_reply(limiter, args);
    ASSERT_FALSE(r) << args.dump();
    EXPECT_EQ(r.error().rfind("invalid args `message` for command `diag_log_ui_error`: ", 0), 0u) << r.error();
  }
  EXPECT_EQ(log.lines().size(), before);
}

class CrashMarker : public ::testing::Test {
 protected:
  void SetUp() override { detail::reset_log_for_tests(); }
  // Restoring owner permissions before cleanup lets TempDir remove a folder a test made read-only.
  void TearDown() override {
    ::chmod(dir.path().c_str(), 0700);
    detail::reset_log_for_tests();
  }
  test::TempDir dir;
};

TEST_F(CrashMarker, PendingAfterAPanicAndClearedOnce) {
  // Before the log folder is known there is no marker and nothing to clear.
  test::write_file(dir / kCrashFlagName, "1");
  EXPECT_EQ(*diag_pending_crash_reply(), false);
  EXPECT_EQ(*diag_clear_crash_reply(), nlohmann::ordered_json(nullptr));
  EXPECT_TRUE(fs::exists(dir / kCrashFlagName));
  fs::remove(dir / kCrashFlagName);

  open_log(dir.path());
  EXPECT_EQ(*diag_pending_crash_reply(), false);
  // record_panic writes the marker into the open log folder, so the pending check turns true.
  // Clearing then succeeds both times, the second with nothing to remove.
  record_panic("src/x.cpp", 3, "boom");
  EXPECT_EQ(*diag_pending_crash_reply(), true);
  EXPECT_EQ(*diag_clear_crash_reply(), nlohmann::ordered_json(nullptr));
  EXPECT_EQ(*diag_clear_crash_reply(), nlohmann::ordered_json(nullptr));
  EXPECT_EQ(*diag_pending_crash_reply(), false);
}

TEST_F(CrashMarker, AFolderOfThatNameIsNeitherAMarkerNorRemoved) {
  open_log(dir.path());
  // A directory at the marker's path is not reported as pending. Clearing fails with io_error,
  // logs a warning and leaves the directory in place.
  fs::create_directory(dir / kCrashFlagName);
  EXPECT_EQ(*diag_pending_crash_reply(), false);
  auto r = diag_clear_crash_reply();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "io_error");
  EXPECT_TRUE(fs::is_directory(dir / kCrashFlagName));
  EXPECT_NE(test::read_file(dir / kLogFileName).find(" WARN çökme bayrağı silinemedi\n"), std::string::npos);
}

TEST_F(CrashMarker, AMarkerThatCannotBeRemovedIsAnIoError) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser may remove files from any folder";
  open_log(dir.path());
  test::write_file(dir / kCrashFlagName, "1");
  ::chmod(dir.path().c_str(), 0500);
  EXPECT_EQ(*diag_pending_crash_reply(), true);
  EXPECT_EQ(diag_clear_crash_reply().error(), "io_error");
}

}  // namespace
}  // namespace va
