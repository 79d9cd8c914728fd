#pragma once
// The quest writer: records the quest events that the quest-event router takes from the game's
// log, a whole burst in one transaction, and tells the pages which game modes changed.
#include <memory>

#include "lib/channel.hpp"
#include "quests/store.hpp"

namespace va {
class AppHandle;
}

namespace va::quests {

// The thread body; returns when the quest channel has no sender left.
void run_quest_writer(AppHandle& app, std::shared_ptr<QuestStore> store, Receiver<QuestEvent> events);

// Creates the quest channel and starts the writer on its own named thread; stops the program when
// the thread cannot be started. The sender goes to the quest-event router.
Sender<QuestEvent> start_quest_writer(AppHandle& app, std::shared_ptr<QuestStore> store);

struct QuestWriterStart {
  std::shared_ptr<QuestStore> store;
  Sender<QuestEvent> quest_sender;  // for the quest-event router
};

// The start-up step of the quest side: opens the quest store on the application data folder (or
// in memory), starts the writer and registers the store for the commands.
QuestWriterStart start_quest_store(AppHandle& app);

}  // namespace va::quests
