/*
 * Exercises the log watcher thread end to end, along with its parts: the session scan that picks a
 * folder and merges its logs, the mapping from folder-watch reports to signals, and the session
 * and log listings. RunningWatcher wires three channels the way a real start does. Signals flow
 * into the thread, parsed events and the watching flag flow out, and a Shutdown signal ends the
 * thread. The stub FolderWatcher classes take inotify out of the picture, so idle passes and burst
 * timing can be checked on their own. Waits on the channels are bounded, so a missing event fails
 * a test instead of hanging it.
 */
#include "logs/watcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/file_watcher.hpp"
#include "support/game_log_writer.hpp"

namespace va {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::app_line;
using testing::GameLogWriter;
using testing::notif_line;
using testing::quest_notice_lines;
using testing::TempDir;

// Stamps in ascending order. Events are ordered and filtered by these stamps, so S1 < S2 < S3
// matters.
const std::string S1 = "2024-05-01 12:00:01.000 +03:00";
const std::string S2 = "2024-05-01 12:00:02.000 +03:00";
const std::string S3 = "2024-05-01 12:00:03.000 +03:00";
const char* kTask = "0123456789abcdef01234567";

// Captures the watcher's own log lines.
struct Lines {
  // Guards lines, because the sink runs on the watcher thread while the test thread reads through
  // contains.
  std::mutex mu;
  std::vector<std::string> lines;
  // The callback captures this, so the Lines object must outlive every holder of the sink.
  // RunningWatcher and Scan keep it as a member.
  LogLineSink sink() {
    return [this](LogLevel, std::string_view t) {
      std::lock_guard lk(mu);
      lines.emplace_back(t);
    };
  }
  // Substring search, so a test can match a fixed piece of a longer message.
  bool contains(const std::string& needle) {
    std::lock_guard lk(mu);
    for (const auto& l : lines)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }
};

// A folder watcher that watches nothing and reports nothing: the watcher then relies on its
// idle passes alone.
class SilentWatcher final : public FolderWatcher {
 public:
  // Succeeds only for an existing directory, so armed tells whether the logs folder exists, but no
  // change is ever reported.
  Result<void> watch(const fs::path& p) override {
    if (auto m = file_meta(p); m && m->is_dir) return {};
    return fail("watch_failed");
  }
  Result<void> unwatch(const fs::path&) override { return {}; }
};

// Runs the watcher thread over a logs folder the way the watcher start does.
class RunningWatcher {
 public:
  // All channels exist before the thread starts. The test keeps the signal sender and the two
  // receivers, and the context takes the other ends.
  RunningWatcher(const fs::path& logs, bool real_inotify) {
    auto [sig_tx, sig_rx] = make_channel<WatchSignal>();
    auto [ev_tx, ev_rx] = make_channel<LogEvent>();
    auto [w_tx, w_rx] = make_channel<bool>();
    signals_ = sig_tx;
    events = std::move(ev_rx);
    watching = std::move(w_rx);
    LogWatcherContext ctx;
    if (real_inotify) {
      // The folder callback turns filesystem reports into signals on sig_tx, the same sender the
      // test uses for Shutdown.
      auto w = make_inotify_folder_watcher(make_log_dir_callback(sig_tx, logs));
      EXPECT_TRUE(w);
      ctx.watcher = std::move(*w);
    } else {
      ctx.watcher = std::make_unique<SilentWatcher>();
    }
    // armed records whether the first watch succeeded; for a missing logs folder it is false, and
    // the thread arms the folder later.
    ctx.armed = ctx.watcher->watch(logs).has_value();
    // w_tx is copied into the lambda because the structured binding goes out of scope when the
    // constructor returns.
    ctx.send_logs_watching = [w_tx = w_tx](bool b) { w_tx.send(b); };
    ctx.events = ev_tx;
    ctx.signals = std::move(sig_rx);
    ctx.logs_folder = logs;
    ctx.log = lines.sink();
    // ctx is moved into the thread, so it must be complete before this line; from here on the
    // thread owns the watcher.
    thread_ = std::thread([c = std::move(ctx)]() mutable { run_log_watcher(std::move(c)); });
  }
  ~RunningWatcher() { stop(); }
  // Runs only once: after the first join, joinable is false, so the destructor's call after an
  // explicit stop does nothing.
  void stop() {
    if (!thread_.joinable()) return;
    // The thread is told to stop through the signal channel first; join then waits for it to act
    // on that signal.
    signals_.send(WatchSignal::Shutdown);
    thread_.join();
  }
  // Both waits give up after the given time. nullopt means nothing arrived in time.
  std::optional<LogEvent> next(std::chrono::milliseconds within = 3s) { return events.recv_for(within); }
  std::optional<bool> next_watching(std::chrono::milliseconds within = 3s) { return watching.recv_for(within); }

  Receiver<LogEvent> events;
  Receiver<bool> watching;
  Lines lines;

 private:
  // Kept so that stop can send Shutdown after the constructor's locals are gone.
  Sender<WatchSignal> signals_;
  std::thread thread_;
};

TEST(LogWatcher, FollowsAppendedLinesAndSwitchesToNewerSession) {
  TempDir tmp;
  GameLogWriter game(tmp.path() / "Logs");
  auto s1 = game.session("log_1");
  // An empty file gives the session an application log before the watcher starts.
  GameLogWriter::append(s1 / "application_000.log", "");
  // Makes the first session 60 seconds older, so a folder created later is clearly newer. The scan
  // picks by last-write time.
  GameLogWriter::set_age(s1, 60);
  RunningWatcher w(game.logs(), true);
  EXPECT_EQ(w.next_watching(), true);
  EXPECT_TRUE(w.lines.contains(std::string(log_watcher_text::kWatching)));

  auto t0 = std::chrono::steady_clock::now();
  // The trailing _preset is stripped, giving harbor.
  GameLogWriter::append(s1 / "application_000.log", app_line(S1, "scene preset path:maps/harbor_preset"));
  auto e = w.next();
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, LogEvent(SceneMap{"harbor"}));
  // Within one idle pass (with room for a slow machine).
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);

  // The game starts a new run: a newer session folder. The switch comes first, then the new
  // session's events from the beginning of its logs.
  auto s2 = game.logs() / "log_2";
  fs::create_directories(s2);
  GameLogWriter::append(s2 / "application_000.log",
                        app_line(S2, "Session mode: PVE") + app_line(S3, "TRACE-NetworkGameCreate Location: harbor shortId: X1"));
  // Collects until three events arrive or a wait times out, so a missing event ends the loop.
  std::vector<LogEvent> got;
  while (got.size() < 3)
    if (auto n = w.next()) got.push_back(*n); else break;
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], LogEvent(SessionChanged{}));
  EXPECT_EQ(got[1], LogEvent(SessionMode{true}));
  EXPECT_EQ(got[2], LogEvent((GameCreated{"harbor", "X1"})));
  // No duplicates arrive from either session after the switch.
  EXPECT_FALSE(w.next(700ms));
}

TEST(LogWatcher, IdlePassReadsWithoutAnyChangeNotice) {
  TempDir tmp;
  GameLogWriter game(tmp.path() / "Logs");
  auto s = game.session("log_7");
  GameLogWriter::append(s / "application.log", "");
  // No change notice ever comes from SilentWatcher, so the event can only arrive through an idle
  // pass.
  RunningWatcher w(game.logs(), false);
  EXPECT_EQ(w.next_watching(), true);
  GameLogWriter::append(s / "application.log", app_line(S1, "GameStarted"));
  auto e = w.next(2s);
  ASSERT_TRUE(e);
  // GameStarted carries S1 converted to UTC milliseconds.
  EXPECT_EQ(*e, LogEvent(GameStarted{1714554001000}));
}

TEST(LogWatcher, QuestNoticeWrittenInPiecesArrivesOnce) {
  TempDir tmp;
  GameLogWriter game(tmp.path() / "Logs");
  auto s = game.session("log_1");
  GameLogWriter::append(s / "application.log", "");
  RunningWatcher w(game.logs(), true);
  EXPECT_EQ(w.next_watching(), true);
  std::string text = quest_notice_lines(S1, 11, "0123456789ABCDEF01234567", 1700000000);
  // The notice is split in the middle, with a pause long enough for a pass in between. A
  // half-written notice must be held, not emitted or lost.
  size_t half = text.size() / 2;
  GameLogWriter::append(s / "notifications.log", text.substr(0, half));
  std::this_thread::sleep_for(300ms);
  GameLogWriter::append(s / "notifications.log", text.substr(half));
  auto e = w.next();
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, LogEvent(QuestNotice{kTask, 1700000000000, QuestNoticeKind::Failed}));
  // Only one notice arrives: the second write completes the held notice rather than starting a new
  // one.
  EXPECT_FALSE(w.next(800ms));
}

TEST(LogWatcher, WatchingStateFollowsFolderAndSessionName) {
  TempDir tmp;
  fs::path logs = tmp.path() / "Logs";
  RunningWatcher w(logs, true);
  // The logs folder does not exist yet.
  EXPECT_EQ(w.next_watching(), false);
  EXPECT_TRUE(w.lines.contains(std::string(log_watcher_text::kNotWatching)));
  GameLogWriter game(logs);
  auto s = game.session("old logs");
  GameLogWriter::append(s / "application.log", app_line(S1, "scene preset path:maps/a"));
  // A session folder not named "log_…" is read all the same, but not reported as watched.
  auto e = w.next();
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, LogEvent(SceneMap{"a"}));
  // nullopt here means no flag was sent at all, not that false was sent.
  EXPECT_FALSE(w.next_watching(700ms));
  // The prefix test ignores case, so LOG_2 counts as a watched session; it is also the newer
  // folder.
  auto s2 = game.session("LOG_2");
  GameLogWriter::append(s2 / "application.log", "");
  EXPECT_EQ(w.next_watching(), true);
  // The logs folder goes away: no longer watching.
  fs::remove_all(logs);
  // Removing the whole folder turns the flag false once the watcher sees the folder gone.
  EXPECT_EQ(w.next_watching(), false);
}

// Counts the watcher's passes: with the logs folder missing, every pass tries to watch it once.
class CountingWatcher final : public FolderWatcher {
 public:
  explicit CountingWatcher(std::shared_ptr<std::atomic<int>> n) : n_(std::move(n)) {}
  // Always fails, so the thread tries again on every pass and the counter equals the number of
  // passes.
  Result<void> watch(const fs::path&) override {
    ++*n_;
    return fail("watch_failed");
  }
  Result<void> unwatch(const fs::path&) override { return {}; }

 private:
  std::shared_ptr<std::atomic<int>> n_;
};

TEST(LogWatcher, BurstOfSignalsGivesOneScanAndShutdownEndsAtOnce) {
  TempDir tmp;
  auto passes = std::make_shared<std::atomic<int>>(0);
  auto [sig_tx, sig_rx] = make_channel<WatchSignal>();
  auto [ev_tx, ev_rx] = make_channel<LogEvent>();
  auto [w_tx, w_rx] = make_channel<bool>();
  LogWatcherContext ctx;
  ctx.watcher = std::make_unique<CountingWatcher>(passes);
  ctx.send_logs_watching = [w_tx = w_tx](bool b) { w_tx.send(b); };
  ctx.events = ev_tx;
  ctx.signals = std::move(sig_rx);
  ctx.logs_folder = tmp.path() / "missing";
  ctx.log = [](LogLevel, std::string_view) {};
  std::thread th([c = std::move(ctx)]() mutable { run_log_watcher(std::move(c)); });
  ASSERT_EQ(w_rx.recv_for(3s), false);  // the first pass has run
  // Exactly one watch attempt after the first pass, so the count can serve as a pass counter from
  // here on.
  ASSERT_EQ(passes->load(), 1);

  // Three signals within 150 ms of the first: one pass, 150 ms after the first signal; the next
  // idle pass comes 500 ms after that.
  auto t0 = std::chrono::steady_clock::now();
  sig_tx.send(WatchSignal::ContentChanged);
  std::this_thread::sleep_for(40ms);
  sig_tx.send(WatchSignal::FolderChanged);
  std::this_thread::sleep_for(40ms);
  sig_tx.send(WatchSignal::ContentChanged);
  // Sleeping until t0+400ms checks the timing. By then the burst pass at about 150 ms has run, and
  // the next idle pass at about 650 ms has not, so the count is exactly 2.
  std::this_thread::sleep_until(t0 + 400ms);
  EXPECT_EQ(passes->load(), 2);

  // Shutdown while collecting a burst ends the thread without another pass.
  int before = passes->load();
  // ContentChanged opens a burst wait. Shutdown arrives inside that wait and must end the thread
  // before the delayed pass.
  sig_tx.send(WatchSignal::ContentChanged);
  sig_tx.send(WatchSignal::Shutdown);
  th.join();
  EXPECT_EQ(passes->load(), before);
}

// The session scan itself, driven directly.
struct Scan {
  LogSessionState state;
  Lines lines;
  // Sends the scan's messages to Lines, so a test can look for them.
  explicit Scan(const fs::path& logs) {
    state.logs_folder = logs;
    state.log = lines.sink();
  }
};

TEST(LogSessionScan, ClosedSessionRule) {
  struct Case {
    std::string lines;
    double age_seconds;
    bool closed;
  };
  // The rows vary the age of the newest write around 300 seconds and the state in which the log
  // ends. A negative age, a write in the future, never counts as stale. With age 299 the
  // notifications log is 304 s old, yet the session stays open, so the newest file decides. A raid
  // ended by BEClient exit, or a log ending on a session mode line, stays open however old it is.
  const Case cases[] = {
      {app_line(S1, "scene preset path:maps/a") + app_line(S2, "GameStarted"), 301, true},
      {app_line(S1, "scene preset path:maps/a") + app_line(S2, "GameStarted"), 299, false},
      {app_line(S1, "scene preset path:maps/a") + app_line(S2, "GameStarted"), -3600, false},
      // Matching that never reached the raid still counts as open.
      {app_line(S1, "scene preset path:maps/a") + app_line(S2, "|application|BEClient exit"), 900, true},
      {app_line(S1, "GameStarted") + app_line(S2, "|application|BEClient exit"), 900, false},
      {app_line(S1, "Session mode: pve"), 900, false},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    GameLogWriter game(tmp.path());
    auto s = game.session("log_1");
    GameLogWriter::append(s / "application.log", c.lines);
    GameLogWriter::append(s / "notifications.log", "");
    GameLogWriter::set_age(s / "application.log", c.age_seconds);
    GameLogWriter::set_age(s / "notifications.log", c.age_seconds + 5);
    // A sub-folder, however new, does not keep the session alive.
    fs::create_directories(s / "crash");
    Scan scan(tmp.path());
    auto ev = scan_log_session(scan.state, true);
    ASSERT_FALSE(ev.empty());
    // When the session is judged closed, SessionChanged is the last of the returned events.
    EXPECT_EQ(ev.back() == LogEvent(SessionChanged{}), c.closed) << c.lines << c.age_seconds;
    // The scan writes this message only when it judges the session closed.
    EXPECT_EQ(scan.lines.contains("son log oturumu raid/eşleşme içinde bitiyor"), c.closed);
    if (c.closed && c.age_seconds == 301) {
      // The minute count comes from the age in whole minutes: 301 s is shown as 5.
      EXPECT_TRUE(scan.lines.contains("ama 5 dk'dır yazılmıyor; oyun kapalı sayıldı (Menüde)"));
    }
    // Only once per watcher.
    GameLogWriter::append(s / "application.log", app_line(S3, "GameStarted"));
    GameLogWriter::set_age(s / "application.log", 1000);
    auto again = scan_log_session(scan.state, true);
    EXPECT_TRUE(again.empty() || again.back() != LogEvent(SessionChanged{}));
  }
}

// The stale-session line reaches the program's own log file through the default sink.
TEST(LogSessionScan, StaleSessionLineGoesToProgramLog) {
  TempDir logdir;
  // The program log is global. It is reset before it is opened in the temporary folder, and reset
  // again after reading, so other tests are untouched.
  detail::reset_log_for_tests();
  open_log(logdir.path());
  {
    TempDir tmp;
    GameLogWriter game(tmp.path());
    auto s = game.session("log_1");
    GameLogWriter::append(s / "application.log", app_line(S1, "GameStarted"));
    // 3*3600+30 is 10830 s, which is 180 whole minutes in the expected line.
    GameLogWriter::set_age(s / "application.log", 3 * 3600 + 30);
    LogSessionState state;
    state.logs_folder = tmp.path();
    auto ev = scan_log_session(state, true);
    // The two events are the replayed GameStarted and the SessionChanged. state.log is left unset
    // here.
    ASSERT_EQ(ev.size(), 2u);
  }
  std::string text = va::test::read_file(logdir.path() / kLogFileName);
  detail::reset_log_for_tests();
  EXPECT_NE(text.find(" INFO açılış: son log oturumu raid/eşleşme içinde bitiyor ama 180 dk'dır yazılmıyor; oyun "
                      "kapalı sayıldı (Menüde)"),
            std::string::npos)
      << text;
}

TEST(LogSessionScan, SelectionAndMerge) {
  TempDir tmp;
  GameLogWriter game(tmp.path());
  auto a = game.session("log_a");
  GameLogWriter::append(a / "application.log", app_line(S1, "scene preset path:maps/a") + app_line(S3, "GameStarted"));
  GameLogWriter::append(a / "notifications.log", notif_line(S2, "Got notification | UserMatchOver") +
                                                    notif_line(S3, "Got notification | UserMatchOver"));
  Scan scan(tmp.path());
  auto ev = scan_log_session(scan.state, true);
  // Merged by stamp; on equal stamps the application log goes first.
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0], LogEvent(SceneMap{"a"}));
  EXPECT_EQ(ev[1], LogEvent(MatchEnded{}));
  // Index 2 is the application log's S3 line, because the application log wins the tie with the
  // notification at S3. It is checked by tag only.
  EXPECT_EQ(log_event_tag(ev[2]), 2u);
  EXPECT_EQ(ev[3], LogEvent(MatchEnded{}));

  // Re-selecting the same folder sends no switch.
  EXPECT_TRUE(scan_log_session(scan.state, true).empty());

  // The logs folder emptied, then the same session back: no switch, read again from the start.
  fs::rename(a, tmp.path() / ".." / (tmp.path().filename().string() + "-aside"));
  EXPECT_TRUE(scan_log_session(scan.state, true).empty());
  EXPECT_FALSE(scan.state.session_dir);
  fs::rename(tmp.path() / ".." / (tmp.path().filename().string() + "-aside"), a);
  // Reading restarts from the start of each log, so all four events come again.
  ev = scan_log_session(scan.state, true);
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0], LogEvent(SceneMap{"a"}));

  // Another folder after an empty spell sends one switch. The folder name plays no part, only
  // the last-write time.
  auto b = game.session("zzz");
  // a was last written 100 s ago and b 10 s ago, so b wins.
  GameLogWriter::set_age(a, 100);
  GameLogWriter::set_age(b, 10);
  ev = scan_log_session(scan.state, true);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0], LogEvent(SessionChanged{}));
  EXPECT_EQ(scan.state.session_dir->filename(), "zzz");
  // Equal times go to the greater path.
  GameLogWriter::set_age(a, 5);
  GameLogWriter::set_age(b, 5);
  auto c = game.session("log_c");
  GameLogWriter::set_age(c, 5);
  // All three folders get b's exact time, so only the tie-break decides, and zzz is the greatest
  // of the three paths.
  auto t = fs::last_write_time(b);
  fs::last_write_time(a, t);
  fs::last_write_time(c, t);
  scan_log_session(scan.state, true);
  EXPECT_EQ(scan.state.session_dir->filename(), "zzz");
}

TEST(LogDirEvent, SignalsByWhatChanged) {
  // No folder is created; the mapping works from the reported paths alone.
  fs::path logs = "/games/Logs";
  struct Case {
    FolderWatchReport report;
    std::optional<WatchSignal> want;
  };
  auto change = [](FolderChangeKind k, std::vector<fs::path> p) { return FolderWatchReport(FolderChange{k, std::move(p)}); };
  // A watch error asks for a folder rescan, and so does a change to a direct child of the logs
  // folder. Inside a session, any newly created or renamed file is content. A modification counts
  // only for application or notifications logs, with name case ignored. An empty path list gives
  // no signal, and neither does an access report on a .txt file.
  const Case cases[] = {
      {fail("watch_error", "x"), WatchSignal::FolderChanged},
      {change(FolderChangeKind::Created, {}), std::nullopt},
      {change(FolderChangeKind::Created, {"/games/Logs/log_9"}), WatchSignal::FolderChanged},
      {change(FolderChangeKind::Modified, {"/games/Logs/log_9"}), WatchSignal::FolderChanged},
      {change(FolderChangeKind::Created, {"/games/Logs/log_9/x.txt"}), WatchSignal::ContentChanged},
      {change(FolderChangeKind::RenamedTo, {"/games/Logs/log_9/x.txt"}), WatchSignal::ContentChanged},
      {change(FolderChangeKind::Modified, {"/games/Logs/log_9/Application_1.LOG"}), WatchSignal::ContentChanged},
      {change(FolderChangeKind::Modified, {"/games/Logs/log_9/notifications.log"}), WatchSignal::ContentChanged},
      {change(FolderChangeKind::Modified, {"/games/Logs/log_9/backend.log"}), std::nullopt},
      {change(FolderChangeKind::Access, {"/games/Logs/log_9/application.txt"}), std::nullopt},
  };
  for (const auto& c : cases) {
    auto [tx, rx] = make_channel<WatchSignal>();
    on_log_dir_event(tx, logs, c.report);
    // try_recv does not wait, so nullopt means the handler sent nothing.
    EXPECT_EQ(rx.try_recv(), c.want);
  }
}

TEST(LogListings, SessionsAndSessionLogs) {
  TempDir tmp;
  GameLogWriter game(tmp.path() / "Logs");
  game.session("log_b");
  game.session("LOG_a");
  game.session("other");
  GameLogWriter::append(game.logs() / "log_file", "x");
  fs::create_directory_symlink(game.logs() / "log_b", game.logs() / "log_c_link");
  // The logs folder is given twice and a missing folder once. Only LOG_a and log_b come back:
  // there are no duplicates, nothing is added for the missing folder, and other, log_file and the
  // link are all absent.
  auto list = list_log_sessions({game.logs(), tmp.path() / "missing", game.logs()});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].filename(), "LOG_a");
  EXPECT_EQ(list[1].filename(), "log_b");

  auto s = game.session("log_b");
  for (const char* n : {"Application_2.log", "application_10.log", "notifications_1.log", "application.txt"})
    GameLogWriter::append(s / n, "x");
  fs::create_directories(s / "application_dir.log");
  // Only the two application logs are kept, whatever their case. The .txt file, the notifications
  // log and the directory named like a log are left out. application_10 comes first.
  auto logs = list_session_logs(s, "application");
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].filename(), "application_10.log");
  EXPECT_EQ(logs[1].filename(), "Application_2.log");
  // A missing session folder yields an empty list.
  EXPECT_TRUE(list_session_logs(tmp.path() / "nope", "application").empty());
}

}  // namespace
}  // namespace va
