#pragma once
// The quest-event router: takes every event of the game's logs in the order the log watcher sent
// it, remembers the game mode of the current game session, stamps the time of the last log event,
// turns quest notices into quest events for the writer and passes everything else on to the
// live-state worker.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "lib/channel.hpp"
#include "lib/clock.hpp"
#include "logs/events.hpp"
#include "quests/store.hpp"

namespace va::quests {

// The road to the live-state worker: hands one log event on unchanged and answers false once the
// worker is gone. The start-up hook wires it to the worker's channel.
using StateLogSender = std::function<bool(LogEvent)>;

// The thread body; returns when the log channel has no sender left or the live-state worker is gone.
void run_log_forwarder(Receiver<LogEvent> events, StateLogSender to_state, Sender<QuestEvent> to_writer,
                       std::shared_ptr<std::atomic<int64_t>> last_log_event_ms,
                       std::shared_ptr<std::atomic<bool>> quest_parser_off,
                       const Clock& clock = SystemClock::instance());

struct LogForwarder {
  Sender<LogEvent> sender;  // goes to the game-log watcher
  std::shared_ptr<std::atomic<int64_t>> last_log_event_ms;  // read by the game-data refresh
};

// Creates the log channel and the shared last-event time (0) and starts the router on its own
// named thread; stops the program when the thread cannot be started.
LogForwarder start_log_forwarder(StateLogSender to_state, Sender<QuestEvent> to_writer,
                                 std::shared_ptr<std::atomic<bool>> quest_parser_off);

}  // namespace va::quests
