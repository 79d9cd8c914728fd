/*
 * Checks panic recording. panic_log_text builds the "panik:" line from the last component of a
 * source path, a line number and a cleaned, redacted and cut message. record_panic logs it as an
 * ERROR line and writes "1" to the crash flag next to the log. The fixture opens a fresh log in
 * its own folder for each test, because record_panic does nothing before open_log.
 */
#include "lib/panic.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "lib/log.hpp"
#include "lib/thread.hpp"
#include "support/temp_dir.hpp"

namespace va {
namespace {

using test::read_file;
using test::TempDir;

class Panic : public ::testing::Test {
 protected:
  void SetUp() override {
    detail::reset_log_for_tests();
    open_log(dir.path());
  }
  void TearDown() override { detail::reset_log_for_tests(); }
  std::string log() const { return read_file(dir / kLogFileName); }
  std::string flag() const { return read_file(dir / kCrashFlagName); }
  TempDir dir;
};

TEST_F(Panic, LineTexts) {
  // Both backslash and slash end a folder name, so only "lib.rs" is kept; an empty message drops
  // the blank after the line number, and trailing blanks are trimmed.
  EXPECT_EQ(panic_log_text("src\\lib.rs", 42, "boom"), "panik: lib.rs:42 boom");
  EXPECT_EQ(panic_log_text("a/b/c.cpp", 7, ""), "panik: c.cpp:7");
  EXPECT_EQ(panic_log_text("x.cpp", 1, "a\tb "), "panik: x.cpp:1 a b");
  // Redaction runs on the cleaned message before the final cut.
  EXPECT_EQ(panic_log_text("x.cpp", 1, "open /home/someone/.cache failed"),
            "panik: x.cpp:1 open /home/<kullanıcı>/.cache failed");
  std::string long_msg(1000, 'k');
  EXPECT_EQ(panic_log_text("x.cpp", 1, long_msg), "panik: x.cpp:1 " + std::string(200, 'k'));
  // 400 characters survive cleaning; seven-digit runs become tags before the 200-character cut.
  std::string digits, expected;
  for (int i = 0; i < 100; ++i) digits += "1234567 ";
  for (int i = 0; i < 28; ++i) expected += "<sayı> ";
  // 100 copies of "1234567 " are 800 characters, cleaned down to 400, which is 50 copies; each
  // becomes "<sayı> " of 7 characters, and the 200-character cut keeps 28 of them (196) plus
  // "<say".
  EXPECT_EQ(panic_log_text("x.cpp", 1, digits), "panik: x.cpp:1 " + expected + "<say");
}

TEST_F(Panic, RecordWritesOneErrorLineAndTheCrashFlag) {
  record_panic("src\\lib.rs", 42, "boom");
  std::string content = log();
  EXPECT_NE(content.find(" ERROR panik: lib.rs:42 boom\n"), std::string::npos) << content;
  EXPECT_EQ(flag(), "1");
}

// While this thread holds LogLock, a panic on another thread skips its log line instead of
// waiting, yet still writes the flag; logging works again once the lock is released.
TEST_F(Panic, BusyLogLockStillLeavesTheFlagAndNeverWaits) {
  {
    LogLock held;
    std::thread t([] { record_panic("lib.rs", 42, "while busy"); });
    t.join();  // would hang if the handler waited for the lock
  }
  EXPECT_EQ(log().find("while busy"), std::string::npos);
  EXPECT_EQ(flag(), "1");
  log_info("still logging");
  EXPECT_NE(log().find("still logging"), std::string::npos);
}

TEST_F(Panic, ExceptionOnAWorkerIsRecordedAndEndsOnlyThatThread) {
  ASSERT_TRUE(spawn_named("velgan-atlas-test-worker", "va-test", [] { throw std::runtime_error("worker broke"); }));
  // The worker runs on its own, so the test polls for the flag for up to 500 × 10 ms; the log line
  // names the thread by its long name.
  for (int i = 0; i < 500 && !std::filesystem::exists(dir / kCrashFlagName); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(flag(), "1");
  EXPECT_NE(log().find(" ERROR panik: velgan-atlas-test-worker worker broke\n"), std::string::npos) << log();
}

TEST_F(Panic, FatalRecordsAndExitsWith101) {
  // The fast style forks the child from this process, so the child's writes land in this fixture's
  // log folder, which is read afterwards.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(VA_FATAL("durum iş parçacığı başlatılamadı: deneme"), ::testing::ExitedWithCode(101), "panicked");
  EXPECT_NE(log().find(" ERROR panik: panic_test.cpp:"), std::string::npos) << log();
  EXPECT_NE(log().find(" durum iş parçacığı başlatılamadı: deneme\n"), std::string::npos);
  EXPECT_EQ(flag(), "1");
}

// An exception leaving a std::thread body calls std::terminate, and the handler records it with
// "std::terminate" in place of a source location before the process dies.
TEST_F(Panic, UncaughtExceptionReachesTheHandlerBeforeTerminate) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_DEATH(
      {
        std::thread t([] { throw std::logic_error("escaped"); });
        t.join();
      },
      "");
  EXPECT_NE(log().find(" ERROR panik: std::terminate escaped\n"), std::string::npos) << log();
  EXPECT_EQ(flag(), "1");
}

TEST(PanicWithoutHook, DoesNothingBeforeTheOpeningSequence) {
  detail::reset_log_for_tests();
  TempDir dir;
  record_panic("x.cpp", 1, "early");
  EXPECT_FALSE(std::filesystem::exists(dir / kCrashFlagName));
}

}  // namespace
}  // namespace va
