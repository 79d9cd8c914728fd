#include "quests/forwarder.hpp"

#include <type_traits>

#include "lib/log.hpp"
#include "lib/panic.hpp"
#include "lib/thread.hpp"

namespace va::quests {

namespace {

QuestEventKind kind_of(QuestNoticeKind k) {
  switch (k) {
    case QuestNoticeKind::Started: return QuestEventKind::Started;
    case QuestNoticeKind::Failed: return QuestEventKind::Failed;
    case QuestNoticeKind::Finished: return QuestEventKind::Finished;
  }
  return QuestEventKind::Started;
}

}  // namespace

void run_log_forwarder(Receiver<LogEvent> events, StateLogSender to_state, Sender<QuestEvent> to_writer,
                       std::shared_ptr<std::atomic<int64_t>> last_log_event_ms,
                       std::shared_ptr<std::atomic<bool>> quest_parser_off, const Clock& clock) {
  // The game session's mode is only known once its session-mode line was read; it is memory of
  // this thread and starts unknown with every program start and every new session.
  enum class Known : uint8_t { Unknown, Regular, Pve };
  Known session_mode = Known::Unknown;
  bool unknown_mode_logged = false;
  bool writer_alive = true;

  for (;;) {
    auto event = events.recv();
    if (!event) return;
    bool session_boundary =
        std::holds_alternative<SessionChanged>(*event) || std::holds_alternative<LogReset>(*event);
    // Stamped before anything else, so notices dropped below still count as game activity.
    if (!session_boundary) last_log_event_ms->store(std::max<int64_t>(0, clock.now_ms()));

    if (auto* notice = std::get_if<QuestNotice>(&*event)) {
      if (quest_parser_off->load()) continue;
      GameMode mode = GameMode::Regular;
      if (session_mode != Known::Unknown) {
        mode = session_mode == Known::Pve ? GameMode::Pve : GameMode::Regular;
      } else if (!unknown_mode_logged) {
        log_info("görev olayı oturum modu bilinmeden geldi; PvP (regular) sayıldı");
        unknown_mode_logged = true;
      }
      if (writer_alive) {
        QuestEvent qe{notice->task_id, static_cast<uint64_t>(std::max<int64_t>(0, notice->at_ms)), mode,
                      QuestEventSource::Log, kind_of(notice->kind)};
        // A writer that is gone only costs the quest events; everything else is still routed.
        writer_alive = to_writer.send(std::move(qe));
      }
      continue;
    }
    if (auto* sm = std::get_if<SessionMode>(&*event)) {
      session_mode = sm->pve ? Known::Pve : Known::Regular;
    } else if (session_boundary) {
      session_mode = Known::Unknown;
      unknown_mode_logged = false;
    }
    if (!to_state(std::move(*event))) return;
  }
}

LogForwarder start_log_forwarder(StateLogSender to_state, Sender<QuestEvent> to_writer,
                                 std::shared_ptr<std::atomic<bool>> quest_parser_off) {
  auto [tx, rx] = make_channel<LogEvent>();
  LogForwarder out{std::move(tx), std::make_shared<std::atomic<int64_t>>(0)};
  auto rx_box = std::make_shared<Receiver<LogEvent>>(std::move(rx));
  bool started = spawn_named(
      "velgan-atlas-log-forwarder", "va-logfwd",
      [rx_box, to_state = std::move(to_state), to_writer = std::move(to_writer), last = out.last_log_event_ms,
       off = std::move(quest_parser_off)]() mutable {
        run_log_forwarder(std::move(*rx_box), std::move(to_state), std::move(to_writer), last, off);
      });
  if (!started) VA_FATAL("log aktarıcı iş parçacığı başlatılamadı: iş parçacığı oluşturulamadı");
  return out;
}

}  // namespace va::quests
