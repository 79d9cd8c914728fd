#pragma once
// The front end's game-data commands: get_items, get_prices, get_tasks, get_hideout and
// data_status. All five are asynchronous and answer through their resolver once.
#include <nlohmann/json.hpp>

#include "data/store.hpp"
#include "lib/commands.hpp"

namespace va {

void register_data_commands(CommandTable& table);

// A dataset reply: the members data, fetched_at_ms, source and freshness, in this order.
template <class T>
nlohmann::ordered_json dataset_reply(const DatasetSnapshot<T>& snap) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["data"] = list_to_json(snap.data);
  o["fetched_at_ms"] = snap.fetched_at_ms;
  serialize_source_field(o, snap.source);
  serialize_freshness_field(o, snap.freshness);
  return o;
}

// The bodies of the five commands, run on the caller's thread; the registered commands run them
// off the dispatching thread.
CommandReply get_items_reply(AppHandle& app, const nlohmann::json& args);
CommandReply get_prices_reply(AppHandle& app, const nlohmann::json& args);
CommandReply get_tasks_reply(AppHandle& app, const nlohmann::json& args);
CommandReply get_hideout_reply(AppHandle& app, const nlohmann::json& args);
CommandReply data_status_reply(AppHandle& app, const nlohmann::json& args);

}  // namespace va
