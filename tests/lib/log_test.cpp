/*
 * Checks the logging module at three levels. The first is the pure functions that format a
 * timestamped line and clean its text. The second is LogFile, which appends to one file in a
 * folder and moves it to a single backup when the next line would pass kLogCap. The third is the
 * process-wide log that open_log starts and that log_info, log_warn and log_error write to. The
 * LogFile tests reach the cap and the failure paths through set_written_for_test and
 * set_open_fn_for_test instead of writing megabytes. The global tests reset that shared state
 * before and after each test, since it outlives any one of them.
 */
#include "lib/log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "support/temp_dir.hpp"

namespace va {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// 2026-12-16 09:41:07.005 UTC
constexpr int64_t kSample = 1797414067005;

// Counts copies, not bytes: repeat("ş", 500) is 1000 bytes but 500 characters, which the cleaning
// cases rely on.
std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A line is the 24-byte timestamp, a blank, the level name, a blank, the text and a line feed;
// empty text still leaves the blank before the line feed.
TEST(LogFormat, LineLayout) {
  EXPECT_EQ(format_log_line(kSample, LogLevel::Info, "Velgan Atlas 1.1.2 başladı"),
            "2026-12-16 09:41:07.005Z INFO Velgan Atlas 1.1.2 başladı\n");
  EXPECT_EQ(format_log_line(kSample, LogLevel::Warn, "x"), "2026-12-16 09:41:07.005Z WARN x\n");
  EXPECT_EQ(format_log_line(kSample, LogLevel::Error, ""), "2026-12-16 09:41:07.005Z ERROR \n");
  // Milliseconds are truncated and zero-padded; a clock before 1970 counts as the epoch.
  EXPECT_EQ(format_log_time(1797414067999), "2026-12-16 09:41:07.999Z");
  EXPECT_EQ(format_log_time(-5), "1970-01-01 00:00:00.000Z");
}

// clean_log_text turns tabs, line breaks, U+0085 and DEL into blanks and replaces invalid bytes,
// then cuts to the limit counted in characters; the last argument decides whether a cut gets the
// ellipsis, so 401 copies of "b" at limit 400 come back as 400 with no mark.
TEST(LogFormat, CleaningAndCutting) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {repeat("a", 500), repeat("a", 500)},
      {repeat("a", 501), repeat("a", 500) + "…"},
      {repeat("ş", 500), repeat("ş", 500)},           // multi-byte characters count once
      {repeat("ş", 501), repeat("ş", 500) + "…"},
      {"a\tb\nc\rd", "a b c d"},
      {"x\xC2\x85y\xC2\xA0z\x7F", "x y\xC2\xA0z "},  // U+0085 and DEL become blanks, U+00A0 stays
      {"bad\xFF", "bad\xEF\xBF\xBD"},                 // invalid bytes never reach the file
  };
  for (const auto& c : cases) EXPECT_EQ(clean_log_text(c.in, 500, true), c.out) << c.in.size();
  EXPECT_EQ(clean_log_text(repeat("b", 401), 400, false), repeat("b", 400));
}

// The existing "old line\n" is 9 bytes, so written() starts at 9 and later rotation counts what
// was already there; a false result from write_log_line means success, after which the counter
// matches the file's real size.
TEST(LogFile, AppendsAndCountsExistingLength) {
  TempDir dir;
  write_file(dir / kLogFileName, "old line\n");
  std::error_code ec;
  auto f = LogFile::open(dir.path(), ec);
  ASSERT_TRUE(f) << ec.message();
  EXPECT_EQ(f->written(), 9u);
  ASSERT_FALSE(f->write_log_line(kSample, LogLevel::Info, "new"));
  EXPECT_EQ(read_file(dir / kLogFileName), "old line\n2026-12-16 09:41:07.005Z INFO new\n");
  EXPECT_EQ(f->written(), read_file(dir / kLogFileName).size());
}

// Needs n >= 31: line_of_size(100) gives 69 letters, so the formatted INFO line is exactly 100
// bytes, as asserted below.
std::string line_of_size(size_t n) {
  // The fixed part "2026-12-16 09:41:07.005Z INFO " plus the line feed is 31 bytes.
  return repeat("z", n - 31);
}

// Rotation happens only when written plus the new line exceeds the cap: 1048476 + 100 lands
// exactly on 1048576 and is appended, while 1048500 + 100 = 1048600 rotates first, the current
// file replacing the older backup and the counter restarting at the line's 100 bytes.
TEST(LogFile, RotatesOnlyWhenTheCapWouldBePassed) {
  struct Case {
    uint64_t written;
    bool rotates;
  } cases[] = {{1048500, true}, {1048476, false}};
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / kLogFileName, "current\n");
    write_file(dir / kLogBackupName, "older backup\n");
    std::error_code ec;
    auto f = LogFile::open(dir.path(), ec);
    ASSERT_TRUE(f);
    // Only the counter is faked; the file on disk still holds just "current\n", which is what the
    // backup must contain after rotation.
    f->set_written_for_test(c.written);
    std::string text = line_of_size(100);
    ASSERT_EQ(format_log_line(kSample, LogLevel::Info, text).size(), 100u);
    ASSERT_FALSE(f->write_log_line(kSample, LogLevel::Info, text));
    std::string line = format_log_line(kSample, LogLevel::Info, text);
    if (c.rotates) {
      EXPECT_EQ(read_file(dir / kLogFileName), line);
      EXPECT_EQ(read_file(dir / kLogBackupName), "current\n");
      EXPECT_EQ(f->written(), 100u);
    } else {
      EXPECT_EQ(read_file(dir / kLogFileName), "current\n" + line);
      EXPECT_EQ(read_file(dir / kLogBackupName), "older backup\n");
      EXPECT_EQ(f->written(), 1048576u);
    }
  }
}

// Opening does not rotate: the 2000000-byte file is kept until the first write, which moves it
// whole into the backup in place of "previous" and starts a fresh file with that line.
TEST(LogFile, OversizedFileAtStartIsRotatedAtFirstLineAndOneBackupStays) {
  TempDir dir;
  write_file(dir / kLogFileName, std::string(2000000, 'q'));
  write_file(dir / kLogBackupName, "previous");
  std::error_code ec;
  auto f = LogFile::open(dir.path(), ec);
  ASSERT_TRUE(f);
  ASSERT_FALSE(f->write_log_line(kSample, LogLevel::Warn, "first"));
  EXPECT_EQ(std::filesystem::file_size(dir / kLogBackupName), 2000000u);
  EXPECT_EQ(read_file(dir / kLogFileName), "2026-12-16 09:41:07.005Z WARN first\n");

  // Write well past the cap: there are never more than the two files.
  std::string text = line_of_size(1000);
  // 2200 lines of 1000 bytes add 2.2 million bytes, forcing more than one rotation, each
  // overwriting the single backup.
  for (int i = 0; i < 2200; ++i) ASSERT_FALSE(f->write_log_line(kSample, LogLevel::Info, text));
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 2u);
  EXPECT_LE(std::filesystem::file_size(dir / kLogFileName), kLogCap);
  EXPECT_LE(std::filesystem::file_size(dir / kLogBackupName), kLogCap);
  // written() must still equal the file's size after repeated rotations.
  EXPECT_EQ(f->written(), std::filesystem::file_size(dir / kLogFileName));
}

// Shared with flaky_open: the number of opens still to fail, set by a test just before the write
// that should hit them.
int g_failures_left = 0;
// Fails with EMFILE while g_failures_left is positive, counting it down, then opens the path for
// appending, creating it with mode 0600.
int flaky_open(const char* path) {
  if (g_failures_left > 0) {
    --g_failures_left;
    errno = EMFILE;
    return -1;
  }
  return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

// Rotation succeeds but the reopen fails, so the line is lost, the file stays closed and the
// counter is 0; the next open through flaky_open succeeds, and with the counter at 0 no second
// rotation happens, so the fresh backup keeps "before rotation\n".
TEST(LogFile, FailedReopenAfterRotationKeepsTheFreshBackup) {
  TempDir dir;
  write_file(dir / kLogFileName, "before rotation\n");
  std::error_code ec;
  auto f = LogFile::open(dir.path(), ec);
  ASSERT_TRUE(f);
  f->set_open_fn_for_test(&flaky_open);
  // kLogCap - 10 plus any INFO line, at least 31 bytes, forces a rotation on the next write.
  f->set_written_for_test(kLogCap - 10);
  g_failures_left = 1;
  EXPECT_TRUE(f->write_log_line(kSample, LogLevel::Info, "lost"));  // the reopen fails
  EXPECT_FALSE(f->is_open());
  EXPECT_EQ(f->written(), 0u);
  ASSERT_FALSE(f->write_log_line(kSample, LogLevel::Info, "after"));
  EXPECT_EQ(read_file(dir / kLogBackupName), "before rotation\n");
  EXPECT_EQ(read_file(dir / kLogFileName), "2026-12-16 09:41:07.005Z INFO after\n");
}

// A non-empty folder at the backup path makes clearing the backup fail, so the write reports
// failure, writes nothing and leaves the file closed; once the folder is gone the next write
// retries the rotation and "cur\n" becomes the backup.
TEST(LogFile, FailedBackupDeletionWritesNothingAndRetries) {
  TempDir dir;
  write_file(dir / kLogFileName, "cur\n");
  // A folder in the backup's place cannot be deleted as a file.
  std::filesystem::create_directories(dir / kLogBackupName / "inner");
  std::error_code ec;
  auto f = LogFile::open(dir.path(), ec);
  ASSERT_TRUE(f);
  f->set_written_for_test(kLogCap);
  EXPECT_TRUE(f->write_log_line(kSample, LogLevel::Info, "x"));
  EXPECT_FALSE(f->is_open());
  std::filesystem::remove_all(dir / kLogBackupName);
  ASSERT_FALSE(f->write_log_line(kSample, LogLevel::Info, "y"));
  EXPECT_EQ(read_file(dir / kLogBackupName), "cur\n");
  EXPECT_EQ(read_file(dir / kLogFileName), "2026-12-16 09:41:07.005Z INFO y\n");
}

// Resets the process-wide log on both sides of every test, so an open_log from one test never
// leaks into the next.
class GlobalLog : public ::testing::Test {
 protected:
  void SetUp() override { detail::reset_log_for_tests(); }
  void TearDown() override { detail::reset_log_for_tests(); }
};

// Lines logged before open_log are dropped, not kept for later; open_log creates the missing
// nested "state/logs" folders itself.
TEST_F(GlobalLog, NothingBeforeTheOpeningSequenceAndLinesAfterIt) {
  TempDir dir;
  auto folder = dir / "state" / "logs";
  log_info("too early");
  EXPECT_FALSE(log_file_path());
  open_log(folder);
  ASSERT_EQ(log_folder(), folder);
  ASSERT_EQ(log_file_path(), folder / kLogFileName);
  log_warn("uyarı: deneme");
  std::string content = read_file(folder / kLogFileName);
  EXPECT_EQ(content.find("too early"), std::string::npos);
  EXPECT_NE(content.find(" WARN uyarı: deneme\n"), std::string::npos);
  // 24-byte timestamp + " WARN " (6) + "uyarı: deneme" (14 bytes, since ı takes two) + line feed =
  // 45, so open_log wrote no line of its own and the early line left nothing.
  EXPECT_EQ(content.size(), 24 + 6 + 14 + 1);
}

// Four threads write 200 lines each; the file must end up with exactly 800 line feeds.
TEST_F(GlobalLog, LinesFromManyThreadsStayWhole) {
  TempDir dir;
  open_log(dir.path());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) log_info("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  std::string content = read_file(dir / kLogFileName);
  size_t lines = 0, pos = 0;
  while ((pos = content.find('\n', pos)) != std::string::npos) {
    ++lines;
    ++pos;
  }
  EXPECT_EQ(lines, 800u);
}

// A folder where the log file belongs makes the open fail: the folder is still recorded, no file
// path is reported, and later log calls are dropped without throwing.
TEST_F(GlobalLog, UnopenableFileLeavesNoLogButKeepsTheFolder) {
  TempDir dir;
  std::filesystem::create_directories(dir / "logs" / kLogFileName);  // a folder where the file goes
  open_log(dir / "logs");
  EXPECT_EQ(log_folder(), dir / "logs");
  EXPECT_FALSE(log_file_path());
  log_error("dropped");
}

}  // namespace
}  // namespace va
