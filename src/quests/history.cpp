#include "quests/history.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "lib/files.hpp"
#include "lib/log.hpp"
#include "logs/discovery.hpp"
#include "logs/parse.hpp"
#include "logs/text.hpp"
#include "logs/watcher.hpp"
#include "settings/store.hpp"

namespace va::quests {

namespace fs = std::filesystem;

nlohmann::ordered_json import_summary_json(const ImportSummary& s) {
  nlohmann::ordered_json j;
  j["sessions_scanned"] = s.sessions_scanned;
  j["events_found"] = s.events_found;
  j["events_added"] = s.events_added;
  j["regular"] = s.regular;
  j["pve"] = s.pve;
  j["unknown_mode_sessions"] = s.unknown_mode_sessions;
  return j;
}

CommandReply serialize_import_summary(const tl::expected<ImportSummary, std::string>& result) {
  if (!result) return command_error(result.error());
  return import_summary_json(*result);
}

// ---- line reader ------------------------------------------------------------------------------

bool for_each_log_line(const fs::path& file, const std::function<void(std::string_view)>& on_line) {
  // A named pipe is refused instead of waiting for a writer; a regular file reads the same either way.
  auto opened = ReadableFile::open(file);
  if (!opened) return false;

  char buf[kLogReadBufferBytes];
  size_t pos = 0;
  size_t len = 0;
  std::string piece;  // bytes of a piece that spans more than one buffer fill
  std::string text;   // the piece as UTF-8 text, handed to the caller

  auto deliver = [&](std::string_view bytes) {
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.remove_suffix(1);
    text.clear();
    append_utf8_lossy(text, bytes);
    on_line(text);
  };

  for (;;) {
    if (pos == len) {
      ssize_t n = opened->read_some(buf, sizeof buf);
      if (n < 0) return true;  // a read error ends the file; an unfinished piece is dropped
      if (n == 0) {
        if (!piece.empty()) deliver(piece);
        return true;
      }
      pos = 0;
      len = static_cast<size_t>(n);
    }
    size_t room = kLogLinePieceBytes - piece.size();
    size_t span = std::min(len - pos, room);
    const char* start = buf + pos;
    const void* nl = std::memchr(start, '\n', span);
    if (nl) {
      size_t take = static_cast<size_t>(static_cast<const char*>(nl) - start) + 1;
      pos += take;
      if (piece.empty()) {
        deliver(std::string_view(start, take));
      } else {
        piece.append(start, take);
        deliver(piece);
        piece.clear();
      }
      continue;
    }
    piece.append(start, span);
    pos += span;
    if (piece.size() == kLogLinePieceBytes) {
      deliver(piece);
      piece.clear();
    }
  }
}

// ---- scan -------------------------------------------------------------------------------------

std::vector<fs::path> history_logs_folders(AppHandle& app) {
  if (auto db = app.registry().try_get<AppDb>()) {
    DbResult<Settings> settings;
    {
      std::lock_guard lk(db->mu);
      settings = load_settings(db->conn);
    }
    if (settings && settings->logs_dir) return {*settings->logs_dir};
  }
  return find_game_log_dirs();
}

namespace {

struct SessionModeMark {
  std::string stamp;
  bool pve = false;
};

struct StampedNotice {
  std::string stamp;
  QuestNotice notice;
};

// Only a line holding this text can be a "Session mode" line; every other application line is
// passed over without running the parser.
constexpr std::string_view kSessionModeText = "Session mode:";

void read_mode_marks(const fs::path& session, std::vector<SessionModeMark>& marks) {
  for (const auto& file : list_session_logs(session, "application")) {
    for_each_log_line(file, [&](std::string_view line) {
      if (line.find(kSessionModeText) == std::string_view::npos) return;
      auto stamp = log_line_timestamp(line);
      if (!stamp) return;
      auto event = parse_application_line(line);
      if (!event) return;
      if (const auto* mode = std::get_if<SessionMode>(&*event)) marks.push_back({std::string(*stamp), mode->pve});
    });
  }
  std::stable_sort(marks.begin(), marks.end(),
                   [](const SessionModeMark& a, const SessionModeMark& b) { return a.stamp < b.stamp; });
}

void read_notices(const fs::path& session, std::vector<StampedNotice>& notices) {
  for (const auto& file : list_session_logs(session, "notifications")) {
    NotificationPayload pending;
    std::string current_stamp;
    auto keep = [&](std::optional<LogEvent> event) {
      if (!event) return;
      if (auto* n = std::get_if<QuestNotice>(&*event)) notices.push_back({current_stamp, std::move(*n)});
    };
    for_each_log_line(file, [&](std::string_view line) {
      if (auto stamp = log_line_timestamp(line)) {
        // A notification text still open belongs to the stamped line that opened it, so it is
        // finished here, before this line's stamp takes over.
        if (pending) keep(flush_notification_payload(pending));
        current_stamp.assign(stamp->data(), stamp->size());
      }
      for (auto& e : parse_notifications_line(pending, line)) keep(std::move(e));
    });
    // A text cut short by the end of its file still counts, with the stamp that opened it.
    keep(flush_notification_payload(pending));
  }
  std::stable_sort(notices.begin(), notices.end(),
                   [](const StampedNotice& a, const StampedNotice& b) { return a.stamp < b.stamp; });
}

}  // namespace

HistoryScan scan_history_logs(const std::vector<fs::path>& folders) {
  HistoryScan scan;
  std::vector<SessionModeMark> marks;
  std::vector<StampedNotice> notices;
  for (const auto& session : list_log_sessions(folders)) {
    ++scan.sessions_scanned;
    marks.clear();
    notices.clear();
    read_mode_marks(session, marks);
    read_notices(session, notices);
    bool unknown = false;
    for (auto& sn : notices) {
      // The last mark at or before the notice (stamps compared as text) gives its mode.
      auto after = std::upper_bound(marks.begin(), marks.end(), sn.stamp,
                                    [](const std::string& s, const SessionModeMark& m) { return s < m.stamp; });
      GameMode mode = GameMode::Regular;
      if (after == marks.begin()) {
        unknown = true;
      } else if (std::prev(after)->pve) {
        mode = GameMode::Pve;
      }
      scan.events.push_back(QuestEvent{std::move(sn.notice.task_id), static_cast<uint64_t>(sn.notice.at_ms), mode,
                                       QuestEventSource::Import, static_cast<QuestEventKind>(sn.notice.kind)});
    }
    if (unknown) ++scan.unknown_mode_sessions;
  }
  std::stable_sort(scan.events.begin(), scan.events.end(),
                   [](const QuestEvent& a, const QuestEvent& b) { return a.at_ms < b.at_ms; });
  return scan;
}

DbResult<HistoryInsert> insert_history_events(QuestConnection& c, const HistoryScan& scan) {
  auto added = insert_quest_events(c, scan.events);
  if (!added) return tl::unexpected(added.error());
  HistoryInsert out;
  out.summary.sessions_scanned = scan.sessions_scanned;
  out.summary.unknown_mode_sessions = scan.unknown_mode_sessions;
  out.summary.events_found = scan.events.size();
  for (const auto& e : scan.events) ++(e.mode == GameMode::Pve ? out.summary.pve : out.summary.regular);
  for (const auto& [mode, n] : *added) {
    out.summary.events_added += n;
    if (n > 0) out.changed.push_back(mode);
  }
  return out;
}

CommandReply quest_import_history(AppHandle& app) {
  constexpr std::string_view cmd = "quest_import_history";
  auto store = shared_object<QuestStore>(app, cmd, "QuestStore");
  if (!store) return command_error(store.error());
  if ((*store)->quest_parser_off->load()) return command_error("quest_parser_disabled");

  // The files are read without the store's lock, so the quest writer keeps writing meanwhile.
  HistoryScan scan = scan_history_logs(history_logs_folders(app));
  DbResult<HistoryInsert> r;
  {
    std::lock_guard lk((*store)->mutex);
    r = insert_history_events((*store)->connection, scan);
  }
  if (!r) return command_error(log_quest_db_error(r.error()));
  log_info(fmt::format("geçmiş loglardan görev içe aktarma: {} oturum, {} olay, {} yeni", r->summary.sessions_scanned,
                       r->summary.events_found, r->summary.events_added));
  emit_quests_changed_for_modes(app, r->changed);
  return serialize_import_summary(r->summary);
}

}  // namespace va::quests
