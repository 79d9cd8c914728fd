/*
 * Runs the log-watcher loop. Each pass re-arms the logs folder watch, scans the chosen session
 * through two tails, moves the session folder watch along, reports any change in the watching
 * state, and sends the events before it waits for a signal. scan_log_session selects the newest
 * folder, resets the tail state when the folder changes, and merges the two tails' events by
 * stamp. On the first scan it may append a session change for a stale session. The folder
 * watcher's callback turns change reports into FolderChanged or ContentChanged signals, and the
 * listing functions serve a separate enumeration of all sessions.
 */
#include "logs/watcher.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "logs/paths.hpp"
#include "logs/text.hpp"

namespace va {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

bool parent_is(const fs::path& p, const fs::path& folder) { return paths_equal(p.parent_path(), folder); }

bool name_starts_with_log(const fs::path& p) {
  const std::string name = p.filename().native();
  return is_valid_utf8(name) && istarts_with_ascii(name, "log_");
}

// Uses wall-clock time, the same clock as the file modification times it is compared against.
int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Forgets both tails and their stamp filters, so the next scan reads the new session's files from
// the beginning.
void drop_session(LogSessionState& s) {
  s.application_tail.reset();
  s.notifications_tail.reset();
  s.application_last_stamp.reset();
  s.notifications_last_stamp.reset();
}

// Replays the events with the phase rules in mind: whether the session ends in matching or in a
// raid.
bool ends_open(const std::vector<LogEvent>& events) {
  // `open` records that a phase is still in progress, and `started` separates a started game from
  // one that was only created. Example: GameCreated then MatchEnded leaves open true, while
  // GameCreated, GameStarted, MatchEnded leaves it false.
  bool open = false, started = false;
  for (const auto& e : events) {
    switch (log_event_tag(e)) {
      case 0:  // SceneMap
      case 1:  // GameCreated
        open = true;
        started = false;
        break;
      case 2:  // GameStarted
        open = true;
        started = true;
        break;
      case 3:  // MatchEnded
        open = open && !started;
        started = false;
        break;
      case 5:  // SessionChanged
      case 6:  // LogReset
        open = false;
        started = false;
        break;
      default: break;
    }
  }
  return open;
}

// The newest last-write time among the session's entries other than plain sub-folders.
std::optional<int64_t> newest_entry_time(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::optional<int64_t> newest;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    fs::file_status st = it->symlink_status(sec);
    if (sec) continue;
    // Only real sub-folders are skipped. A link to a folder still counts, with its target's time,
    // because file_meta follows links.
    if (fs::is_directory(st)) continue;
    auto m = file_meta(it->path());
    if (!m) continue;
    if (!newest || m->mtime_ns > *newest) newest = m->mtime_ns;
  }
  return newest;
}

void apply_closed_session_rule(LogSessionState& s, std::vector<LogEvent>& events) {
  // Runs once, on the first scan that has an application tail. Scans before that leave first_scan
  // set.
  if (!s.first_scan || !s.application_tail) return;
  s.first_scan = false;
  if (events.empty() || !ends_open(events)) return;
  auto newest = newest_entry_time(*s.last_selected_dir);
  if (!newest) return;
  int64_t now = now_ns();
  // A newest time ahead of the clock is left alone, so the age is never negative.
  if (*newest > now) return;
  int64_t age_ns = now - *newest;
  // Stale means older than 300 s. Example: an age of 1250 s passes and is logged as 20 minutes,
  // because of integer division.
  if (age_ns <= kStaleSessionSeconds * 1000000000LL) return;
  int64_t minutes = age_ns / 60000000000LL;
  s.log(LogLevel::Info, "açılış: son log oturumu raid/eşleşme içinde bitiyor ama " + std::to_string(minutes) +
                            " dk'dır yazılmıyor; oyun kapalı sayıldı (Menüde)");
  events.push_back(SessionChanged{});
}

std::optional<fs::path> select_session(const fs::path& logs_folder) {
  std::error_code ec;
  fs::directory_iterator it(logs_folder, ec);
  if (ec) return std::nullopt;
  std::optional<SessionCandidate> best;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A listing error part-way through abandons the whole selection instead of choosing from part
    // of the listing.
    if (ec) return std::nullopt;
    auto c = session_dir_candidate(*it);
    if (!c) continue;
    // With equal times, a candidate whose path is not smaller replaces the best, so the greatest
    // path wins the tie.
    if (!best || c->mtime_ns > best->mtime_ns ||
        (c->mtime_ns == best->mtime_ns && path_compare(c->path, best->path) >= 0))
      best = std::move(c);
  }
  if (!best) return std::nullopt;
  return best->path;
}

}  // namespace

std::optional<SessionCandidate> session_dir_candidate(const fs::directory_entry& entry) {
  auto m = file_meta(entry.path());
  if (!m || !m->is_dir) return std::nullopt;
  return SessionCandidate{m->mtime_ns, entry.path()};
}

std::vector<LogEvent> scan_log_session(LogSessionState& s, bool reselect) {
  std::optional<fs::path> selection;
  if (reselect) {
    selection = select_session(s.logs_folder);
  } else {
    // Without reselection and with no session yet, a scan does nothing.
    if (!s.session_dir) return {};
    selection = s.session_dir;
  }
  if (!selection) {
    if (s.session_dir) {
      s.session_dir.reset();
      drop_session(s);
    }
    return {};
  }
  std::vector<LogEvent> events;
  // SessionChanged is emitted only when an earlier selection exists and differs from this one. The
  // very first selection emits nothing.
  if (s.last_selected_dir && !paths_equal(*s.last_selected_dir, *selection)) events.push_back(SessionChanged{});
  s.last_selected_dir = selection;
  if (!s.session_dir || !paths_equal(*s.session_dir, *selection)) {
    s.session_dir = selection;
    drop_session(s);
  }

  auto app = tail_log_file(*selection, LogKind::Application, s.application_tail, s.application_last_stamp);
  auto notif = tail_log_file(*selection, LogKind::Notifications, s.notifications_tail, s.notifications_last_stamp);
  events.reserve(events.size() + app.size() + notif.size());
  size_t i = 0, j = 0;
  while (i < app.size() || j < notif.size()) {
    // Merges two stamp-sorted lists, and application events win ties. Example: app [t1,t3] and
    // notif [t1,t2] give app t1, notif t1, notif t2, app t3.
    if (j == notif.size() || (i < app.size() && !(notif[j].stamp < app[i].stamp)))
      events.push_back(std::move(app[i++].event));
    else
      events.push_back(std::move(notif[j++].event));
  }
  apply_closed_session_rule(s, events);
  return events;
}

void on_log_dir_event(const Sender<WatchSignal>& signals, const fs::path& logs_folder,
                      const FolderWatchReport& report) {
  // An empty report, meaning the watcher failed, is treated as a folder change, so the loop
  // reselects.
  if (!report) {
    signals.send(WatchSignal::FolderChanged);
    return;
  }
  const FolderChange& c = *report;
  if (c.paths.empty()) return;
  for (const auto& p : c.paths) {
    // Any path directly inside the logs folder means sessions may have appeared or gone, so a
    // FolderChanged signal is sent.
    if (parent_is(p, logs_folder)) {
      signals.send(WatchSignal::FolderChanged);
      return;
    }
  }
  // Modify and access reports matter only for application or notifications .log files. Every other
  // kind of change inside a session counts as a content change.
  if (c.kind == FolderChangeKind::Modified || c.kind == FolderChangeKind::Access) {
    bool relevant = false;
    for (const auto& p : c.paths) {
      const std::string name = p.filename().native();
      if (!is_valid_utf8(name)) continue;
      std::string lower = ascii_lower(name);
      if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".log") == 0 &&
          (lower.find("application") != std::string::npos || lower.find("notifications") != std::string::npos))
        relevant = true;
    }
    if (relevant) signals.send(WatchSignal::ContentChanged);
    return;
  }
  signals.send(WatchSignal::ContentChanged);
}

FolderWatchCallback make_log_dir_callback(Sender<WatchSignal> signals, fs::path logs_folder) {
  return [signals = std::move(signals), folder = std::move(logs_folder)](const FolderWatchReport& r) {
    on_log_dir_event(signals, folder, r);
  };
}

void run_log_watcher(LogWatcherContext ctx) {
  LogSessionState state;
  state.logs_folder = ctx.logs_folder;
  state.log = ctx.log;
  // force starts true so that the first scan selects a session straight away.
  bool force = true;
  Steady::time_point last_selection = Steady::now();
  std::optional<fs::path> watched_session;
  std::optional<bool> reported;

  auto unwatch = [&](const fs::path& p) {
    if (ctx.watcher) (void)ctx.watcher->unwatch(p);
  };
  auto watch = [&](const fs::path& p) { return ctx.watcher && ctx.watcher->watch(p).has_value(); };

  for (;;) {
    // 1. The logs folder watch.
    if (ctx.armed) {
      // An armed watch is dropped when the logs folder disappears or is no longer a folder. It is
      // armed again on a later pass.
      auto m = file_meta(ctx.logs_folder);
      if (!m || !m->is_dir) {
        unwatch(ctx.logs_folder);
        ctx.armed = false;
        force = true;
      }
    }
    if (!ctx.armed) {
      ctx.armed = watch(ctx.logs_folder);
      // A newly placed watch forces reselection on the following scan.
      if (ctx.armed) force = true;
    }

    // 2. The scan.
    std::vector<LogEvent> events;
    auto now = Steady::now();
    // Reselection happens at least every 5 s even without signals, and a forced scan restarts that
    // interval too.
    if (now - last_selection >= std::chrono::milliseconds(kLogWatchReselectMs)) {
      events = scan_log_session(state, true);
      last_selection = now;
    } else {
      events = scan_log_session(state, force);
      if (force) last_selection = now;
    }

    // 3. The session folder watch follows the selected session.
    if (!watched_session && state.session_dir) {
      if (watch(*state.session_dir)) watched_session = state.session_dir;
    } else if (watched_session && !state.session_dir) {
      unwatch(*watched_session);
      watched_session.reset();
    } else if (watched_session && state.session_dir && !paths_equal(*watched_session, *state.session_dir)) {
      unwatch(*watched_session);
      watched_session.reset();
      if (watch(*state.session_dir)) watched_session = state.session_dir;
    }

    // 4. The watching state.
    bool watching = ctx.armed && state.application_tail && state.session_dir && name_starts_with_log(*state.session_dir);
    // The state is reported only when it changes, plus once at the start when nothing has been
    // reported yet.
    if (!reported || *reported != watching) {
      ctx.log(LogLevel::Info, watching ? log_watcher_text::kWatching : log_watcher_text::kNotWatching);
      if (ctx.send_logs_watching) ctx.send_logs_watching(watching);
      reported = watching;
    }

    // 5. The events, in order.
    for (auto& e : events)
      if (!ctx.events.send(std::move(e))) return;

    // 6. Wait for a change, or at most one idle interval.
    RecvStatus st;
    auto sig = ctx.signals.recv_for(std::chrono::milliseconds(kLogWatchIdleMs), &st);
    if (!sig) {
      if (st == RecvStatus::Disconnected) return;
      // An idle timeout leads to another scan without reselection.
      force = false;
      continue;
    }
    if (*sig == WatchSignal::Shutdown) return;
    // Only FolderChanged forces reselection. ContentChanged just rescans the current session.
    force = *sig == WatchSignal::FolderChanged;
    // Collect the rest of a burst so that one write of the game causes one scan.
    auto until = Steady::now() + std::chrono::milliseconds(kLogWatchDebounceMs);
    for (;;) {
      // The 150 ms window is fixed from the first signal, so a steady stream of signals cannot
      // postpone the scan beyond it.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Steady::now());
      if (left.count() <= 0) break;
      auto more = ctx.signals.recv_for(left, &st);
      if (!more) {
        if (st == RecvStatus::Disconnected) return;
        break;
      }
      if (*more == WatchSignal::Shutdown) return;
      if (*more == WatchSignal::FolderChanged) force = true;
    }
  }
}

bool next_listed_session(const fs::directory_entry& entry) {
  auto m = file_meta(entry.path());
  return m && m->is_dir && name_starts_with_log(entry.path());
}

bool next_listed_log(const fs::directory_entry& entry, std::string_view word) {
  // Unlike log_file_name_matches, names with invalid UTF-8 are repaired rather than rejected. Only
  // regular files count, with links followed.
  std::string lower = ascii_lower(utf8_lossy(entry.path().filename().native()));
  if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".log") != 0) return false;
  if (lower.find(word) == std::string::npos) return false;
  auto m = file_meta(entry.path());
  return m && m->is_file;
}

std::vector<fs::path> list_log_sessions(const std::vector<fs::path>& folders) {
  std::vector<fs::path> out;
  std::vector<fs::path> seen;
  for (const auto& folder : folders) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    std::vector<fs::path> kept;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (next_listed_session(*it)) kept.push_back(it->path());
    }
    // The stable sort in path order keeps listing order for paths that compare equal.
    std::stable_sort(kept.begin(), kept.end(), [](const fs::path& a, const fs::path& b) { return path_less(a, b); });
    for (auto& p : kept) {
      std::error_code cec;
      // Canonical paths catch a session reached through a link or listed by two folders, and if
      // canonical fails the plain path serves as the key. The first folder that lists a session
      // keeps it.
      fs::path key = fs::canonical(p, cec);
      if (cec) key = p;
      if (std::any_of(seen.begin(), seen.end(), [&](const fs::path& s) { return paths_equal(s, key); })) continue;
      seen.push_back(key);
      out.push_back(std::move(p));
    }
  }
  return out;
}

std::vector<fs::path> list_session_logs(const fs::path& session_dir, std::string_view word) {
  std::error_code ec;
  fs::directory_iterator it(session_dir, ec);
  if (ec) return {};
  std::vector<std::pair<std::string, fs::path>> kept;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (next_listed_log(*it, word)) kept.emplace_back(ascii_lower(utf8_lossy(it->path().filename().native())), it->path());
  }
  // Sorts by the lower-cased, repaired name, compared byte-wise, and ties keep listing order.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<fs::path> out;
  for (auto& k : kept) out.push_back(std::move(k.second));
  return out;
}

}  // namespace va
