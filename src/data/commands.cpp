/*
 * Exposes the four dataset getters and the status list as asynchronous commands. Each registered
 * handler passes its reply function to run_async, which runs it on the blocking pool and answers
 * once through the resolver. The getters keep one order: find the DataService, read the arguments,
 * check the update gate, and only then read the snapshot. Because of that order, an argument error
 * is reported even while an update is required.
 */
#include "data/commands.hpp"

#include "data/status.hpp"
#include "data/update_gate.hpp"
#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "lib/log.hpp"
#include "lib/runtime.hpp"

namespace va {

namespace {

// The service is registered at start-up in every case; without it the call fails like any call
// that needs an unregistered shared object.
tl::expected<std::shared_ptr<DataService>, std::string> service_of(AppHandle& app, std::string_view command) {
  // Fails with the lookup's error text when no DataService object is registered for the app.
  return shared_object<DataService>(app, command, "DataService");
}

template <class T>
nlohmann::ordered_json reply_of(const std::optional<DatasetSnapshot<T>>& snap) {
  // A missing snapshot answers JSON null; a present one sends its prepared bytes as the raw reply.
  return snap ? raw_json_reply(dataset_reply_bytes(*snap)) : nlohmann::ordered_json(nullptr);
}

// Runs a command body on the runtime's blocking pool (it may read and parse a dataset on its first
// call) and answers once. A body that throws answers "internal" instead of leaving the page
// waiting; the runtime records the panic.
void run_async(const char* name, AppHandle& app, nlohmann::json args, Resolver resolver,
               CommandReply (*body)(AppHandle&, const nlohmann::json&)) {
  // app is captured by reference, so the application handle must outlive every posted body; args
  // is moved and the resolver copied into the task.
  Runtime::shared().post_blocking(name, [&app, args = std::move(args), resolver, body]() {
    try {
      resolver.resolve(body(app, args));
    } catch (...) {
      resolver.err("internal");
      throw;
    }
  });
}

}  // namespace

CommandReply get_items_reply(AppHandle& app, const nlohmann::json& args) {
  auto svc = service_of(app, "get_items");
  if (!svc) return command_error(svc.error());
  auto lang = deserialize_language(args, "get_items");
  if (!lang) return command_error(lang.error().detail);
  // A required update answers null, the same reply as a dataset with no snapshot, but only after
  // the language has been checked.
  if (update_required(app)) return nlohmann::ordered_json(nullptr);
  return reply_of(items_snapshot(**svc, *lang));
}

CommandReply get_prices_reply(AppHandle& app, const nlohmann::json& args) {
  auto svc = service_of(app, "get_prices");
  if (!svc) return command_error(svc.error());
  auto mode = deserialize_game_mode(args, "get_prices");
  if (!mode) return command_error(mode.error().detail);
  if (update_required(app)) return nlohmann::ordered_json(nullptr);
  return reply_of(prices_snapshot(**svc, *mode));
}

CommandReply get_tasks_reply(AppHandle& app, const nlohmann::json& args) {
  auto svc = service_of(app, "get_tasks");
  if (!svc) return command_error(svc.error());
  // The language is read before the mode, so when both are bad only the language error is
  // reported.
  auto lang = deserialize_language(args, "get_tasks");
  if (!lang) return command_error(lang.error().detail);
  auto mode = deserialize_game_mode(args, "get_tasks");
  if (!mode) return command_error(mode.error().detail);
  if (update_required(app)) return nlohmann::ordered_json(nullptr);
  return reply_of(tasks_snapshot(**svc, *lang, *mode));
}

CommandReply get_hideout_reply(AppHandle& app, const nlohmann::json& args) {
  auto svc = service_of(app, "get_hideout");
  if (!svc) return command_error(svc.error());
  auto lang = deserialize_language(args, "get_hideout");
  if (!lang) return command_error(lang.error().detail);
  if (update_required(app)) return nlohmann::ordered_json(nullptr);
  return reply_of(hideout_snapshot(**svc, *lang));
}

// Unlike the getters, the status list ignores its arguments and is not held back by the update
// gate.
CommandReply data_status_reply(AppHandle& app, const nlohmann::json&) {
  auto svc = service_of(app, "data_status");
  if (!svc) return command_error(svc.error());
  return serialize_status_list(dataset_status_list(**svc));
}

// All five commands follow one pattern: each lambda only forwards to run_async with the matching
// name and reply function.
void register_data_commands(CommandTable& table) {
  table.add_async("get_items", [](AppHandle& app, nlohmann::json args, Resolver r) {
    run_async("get_items", app, std::move(args), std::move(r), get_items_reply);
  });
  table.add_async("get_prices", [](AppHandle& app, nlohmann::json args, Resolver r) {
    run_async("get_prices", app, std::move(args), std::move(r), get_prices_reply);
  });
  table.add_async("get_tasks", [](AppHandle& app, nlohmann::json args, Resolver r) {
    run_async("get_tasks", app, std::move(args), std::move(r), get_tasks_reply);
  });
  table.add_async("get_hideout", [](AppHandle& app, nlohmann::json args, Resolver r) {
    run_async("get_hideout", app, std::move(args), std::move(r), get_hideout_reply);
  });
  table.add_async("data_status", [](AppHandle& app, nlohmann::json args, Resolver r) {
    run_async("data_status", app, std::move(args), std::move(r), data_status_reply);
  });
}

}  // namespace va
