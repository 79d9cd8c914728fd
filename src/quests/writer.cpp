#include "quests/writer.hpp"

#include <fmt/format.h>

#include "lib/app.hpp"
#include "lib/db_error.hpp"
#include "lib/log.hpp"
#include "lib/panic.hpp"
#include "lib/thread.hpp"

namespace va::quests {

void run_quest_writer(AppHandle& app, std::shared_ptr<QuestStore> store, Receiver<QuestEvent> events) {
  for (;;) {
    auto first = events.recv();
    if (!first) return;
    // Everything already waiting joins the batch, so a burst read from one scan of the game's logs
    // costs one transaction and at most one event per mode.
    std::vector<QuestEvent> batch;
    batch.push_back(std::move(*first));
    while (auto more = events.try_recv()) batch.push_back(std::move(*more));

    DbResult<std::map<GameMode, uint64_t>> added;
    {
      std::lock_guard lk(store->mutex);
      added = insert_quest_events(store->connection, batch);
    }
    if (!added) {
      // The transaction left the table as it was; the batch is not retried.
      log_error(fmt::format("logdan gelen {} görev olayı günlüğe yazılamadı: {}", batch.size(),
                            db_error_message(added.error())));
      continue;
    }
    std::vector<GameMode> modes;
    for (const auto& [mode, n] : *added) {
      if (n > 0) modes.push_back(mode);
    }
    emit_quests_changed_for_modes(app, modes);
  }
}

Sender<QuestEvent> start_quest_writer(AppHandle& app, std::shared_ptr<QuestStore> store) {
  auto [tx, rx] = make_channel<QuestEvent>();
  auto rx_box = std::make_shared<Receiver<QuestEvent>>(std::move(rx));
  AppHandle* app_ptr = &app;
  bool started = spawn_named("velgan-atlas-quests", "va-quests", [app_ptr, store, rx_box] {
    run_quest_writer(*app_ptr, store, std::move(*rx_box));
  });
  if (!started) VA_FATAL("görev iş parçacığı başlatılamadı: iş parçacığı oluşturulamadı");
  return std::move(tx);
}

QuestWriterStart start_quest_store(AppHandle& app) {
  QuestWriterStart out;
  out.store = open_quest_store(app.paths().app_data_dir);
  out.quest_sender = start_quest_writer(app, out.store);
  app.registry().manage(out.store);
  return out;
}

}  // namespace va::quests
