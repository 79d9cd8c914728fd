/*
 * Tests the inotify-based folder watcher on real temporary folders. `start` routes the watcher's
 * callback into a channel, so the test thread can read reports with timeouts. `collect` drains
 * that channel until a predicate holds or two seconds pass. `has` looks for a report of a given
 * kind that names exactly one path. A report that tests false is an error and carries an error
 * code instead of a change.
 */
#include "platform/file_watcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "lib/channel.hpp"
#include "support/game_log_writer.hpp"

namespace va {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// Keeps the watcher and the receiving end of its report channel together, so a test can drive the
// watcher and read what it reported.
struct Watched {
  std::unique_ptr<FolderWatcher> watcher;
  Receiver<FolderWatchReport> reports;
};

Watched start() {
  auto [tx, rx] = make_channel<FolderWatchReport>();
  // The lambda holds its own copy of the sender, so reports can still be sent after the structured
  // binding goes out of scope.
  auto w = make_inotify_folder_watcher([tx = tx](const FolderWatchReport& r) { tx.send(r); });
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions that return
  // void.
  EXPECT_TRUE(w.has_value());
  return Watched{std::move(*w), std::move(rx)};
}

// Collects reports until `done` says enough or two seconds pass.
template <class F>
std::vector<FolderWatchReport> collect(Receiver<FolderWatchReport>& rx, F done) {
  std::vector<FolderWatchReport> got;
  auto until = std::chrono::steady_clock::now() + 2s;
  // The predicate is checked before each wait, and each wait lasts at most 50 ms, so the loop
  // stops at most about 50 ms past the deadline.
  while (!done(got) && std::chrono::steady_clock::now() < until)
    if (auto r = rx.recv_for(50ms)) got.push_back(std::move(*r));
  return got;
}

bool has(const std::vector<FolderWatchReport>& v, FolderChangeKind k, const fs::path& p) {
  for (const auto& r : v)
    if (r && r->kind == k && r->paths.size() == 1 && r->paths[0] == p) return true;
  return false;
}

TEST(InotifyFolderWatcher, ReportsDirectEntriesWithFullPaths) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "sub");
  auto w = start();
  ASSERT_TRUE(w.watcher->watch(tmp.path()));
  auto file = tmp.path() / "application.log";
  std::ofstream(file) << "x";
  // Entries of a sub-folder are not reported.
  std::ofstream(tmp.path() / "sub" / "deep.log") << "y";
  fs::rename(file, tmp.path() / "renamed.log");
  fs::remove(tmp.path() / "renamed.log");
  // The test waits for the last change in the sequence, the removal, on the basis that reports
  // arrive in the order the changes happened.
  auto got = collect(w.reports, [&](auto& v) { return has(v, FolderChangeKind::Removed, tmp.path() / "renamed.log"); });
  EXPECT_TRUE(has(got, FolderChangeKind::Created, file));
  EXPECT_TRUE(has(got, FolderChangeKind::Modified, file));
  EXPECT_TRUE(has(got, FolderChangeKind::RenamedFrom, file));
  EXPECT_TRUE(has(got, FolderChangeKind::RenamedTo, tmp.path() / "renamed.log"));
  EXPECT_TRUE(has(got, FolderChangeKind::Removed, tmp.path() / "renamed.log"));
  // Every report must be a success, and none may name the file inside the sub-folder.
  for (const auto& r : got) {
    ASSERT_TRUE(r);
    EXPECT_NE(r->paths[0], tmp.path() / "sub" / "deep.log");
  }

  // Reading an entry wakes nobody.
  std::string s;
  std::ofstream(tmp.path() / "quiet.log") << "z";
  // Drains whatever the write of quiet.log produced until 200 ms pass with nothing, so the next
  // check sees only what the read causes.
  while (w.reports.recv_for(200ms)) {
  }
  std::ifstream(tmp.path() / "quiet.log") >> s;
  EXPECT_FALSE(w.reports.recv_for(200ms));

  // After unwatch nothing more arrives.
  ASSERT_TRUE(w.watcher->unwatch(tmp.path()));
  // A second unwatch of the same folder fails, because it is no longer watched.
  EXPECT_FALSE(w.watcher->unwatch(tmp.path()));
  std::ofstream(tmp.path() / "late.log") << "x";
  EXPECT_FALSE(w.reports.recv_for(200ms));
}

TEST(InotifyFolderWatcher, MissingFolderFailsAndRemovedFolderIsAnError) {
  TempDir tmp;
  auto w = start();
  EXPECT_FALSE(w.watcher->watch(tmp.path() / "missing"));
  std::ofstream(tmp.path() / "file") << "x";
  EXPECT_FALSE(w.watcher->watch(tmp.path() / "file"));  // not a folder

  fs::create_directories(tmp.path() / "logs");
  ASSERT_TRUE(w.watcher->watch(tmp.path() / "logs"));
  fs::remove_all(tmp.path() / "logs");
  auto got = collect(w.reports, [](auto& v) { return !v.empty() && !v.back(); });
  ASSERT_FALSE(got.empty());
  EXPECT_FALSE(got.back());
  EXPECT_EQ(got.back().error().code, "watch_error");
}

TEST(InotifyFolderWatcher, MayBeDestroyedFromItsOwnCallback) {
  TempDir tmp;
  std::unique_ptr<FolderWatcher> holder;
  auto [tx, rx] = make_channel<int>();
  auto w = make_inotify_folder_watcher([&holder, tx = tx](const FolderWatchReport&) {
    holder.reset();
    tx.send(1);
  });
  ASSERT_TRUE(w);
  holder = std::move(*w);
  ASSERT_TRUE(holder->watch(tmp.path()));
  std::ofstream(tmp.path() / "a") << "x";
  EXPECT_TRUE(rx.recv_for(2s));
  EXPECT_FALSE(holder);
}

}  // namespace
}  // namespace va
