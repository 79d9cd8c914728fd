#pragma once
// The front end's game-data commands: get_items, get_prices, get_tasks, get_hideout and
// data_status. All five are asynchronous and answer through their resolver once.
#include <nlohmann/json.hpp>

#include "data/store.hpp"
#include "lib/commands.hpp"

namespace va {

void register_data_commands(CommandTable& table);

// A dataset reply as JSON text (UTF-8 bytes): the members data, fetched_at_ms, source and freshness, in this
// order.
template <class T>
std::vector<uint8_t> dataset_reply_bytes(const DatasetSnapshot<T>& snap) {
  JsonWriter w;
  w.reserve(snap.data.size() * 256 + 256);
  w.begin_object();
  w.key("data");
  write_json(w, snap.data);
  w.member("fetched_at_ms", snap.fetched_at_ms);
  w.member("source", source_word(snap.source));
  w.member("freshness", freshness_word(snap.freshness));
  w.end_object();
  return w.take_bytes();
}

// The bodies of the five commands, run on the caller's thread; the registered commands run them
// off the dispatching thread.
CommandReply get_items_reply(AppHandle& app, const nlohmann::json& args);
CommandReply get_prices_reply(AppHandle& app, const nlohmann::json& args);
CommandReply get_tasks_reply(AppHandle& app, const nlohmann::json& args);
CommandReply get_hideout_reply(AppHandle& app, const nlohmann::json& args);
CommandReply data_status_reply(AppHandle& app, const nlohmann::json& args);

}  // namespace va
