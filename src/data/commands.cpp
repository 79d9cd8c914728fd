#include "data/commands.hpp"

#include <thread>

#include "data/status.hpp"
#include "data/update_gate.hpp"
#include "lib/app.hpp"
#include "lib/log.hpp"
#include "lib/thread.hpp"

namespace va {

namespace {

// The service is registered at start-up in every case; without it the call fails like any call
// that needs an unregistered shared object.
std::shared_ptr<DataService> service_of(AppHandle& app) { return app.registry().try_get<DataService>(); }

constexpr const char* kNoService = "state not managed for field `DataService`";

template <class T>
nlohmann::ordered_json reply_of(const std::optional<DatasetSnapshot<T>>& snap) {
  return snap ? dataset_reply(*snap) : nlohmann::ordered_json(nullptr);
}

// Runs a command body off the dispatching thread and answers once. A body that throws answers
// "internal" instead of leaving the page waiting.
void run_async(const char* name, AppHandle& app, nlohmann::json args, Resolver resolver,
               CommandReply (*body)(AppHandle&, const nlohmann::json&)) {
  std::thread([name, &app, args = std::move(args), resolver, body]() {
    run_guarded(name, [&] {
      try {
        resolver.resolve(body(app, args));
      } catch (...) {
        resolver.err("internal");
        throw;
      }
    });
  }).detach();
}

}  // namespace

CommandReply get_items_reply(AppHandle& app, const nlohmann::json& args) {
  auto svc = service_of(app);
  if (!svc) return command_error(kNoService);
  auto lang = deserialize_language(args, "get_items");
  if (!lang) return command_error(lang.error().detail);
  if (update_required(app)) return nlohmann::ordered_json(nullptr);
  return reply_of(items_snapshot(*svc, *lang));
}

CommandReply get_prices_reply(AppHandle& app, const nlohmann::json& args) {
  auto svc = service_of(app);
  if (!svc) return command_error(kNoService);
  auto mode = deserialize_game_mode(args, "get_prices");
  if (!mode) return command_error(mode.error().detail);
  if (update_required(app)) return nlohmann::ordered_json(nullptr);
  return reply_of(prices_snapshot(*svc, *mode));
}

CommandReply get_tasks_reply(AppHandle& app, const nlohmann::json& args) {
  auto svc = service_of(app);
  if (!svc) return command_error(kNoService);
  auto lang = deserialize_language(args, "get_tasks");
  if (!lang) return command_error(lang.error().detail);
  auto mode = deserialize_game_mode(args, "get_tasks");
  if (!mode) return command_error(mode.error().detail);
  if (update_required(app)) return nlohmann::ordered_json(nullptr);
  return reply_of(tasks_snapshot(*svc, *lang, *mode));
}

CommandReply get_hideout_reply(AppHandle& app, const nlohmann::json& args) {
  auto svc = service_of(app);
  if (!svc) return command_error(kNoService);
  auto lang = deserialize_language(args, "get_hideout");
  if (!lang) return command_error(lang.error().detail);
  if (update_required(app)) return nlohmann::ordered_json(nullptr);
  return reply_of(hideout_snapshot(*svc, *lang));
}

CommandReply data_status_reply(AppHandle& app, const nlohmann::json&) {
  auto svc = service_of(app);
  if (!svc) return command_error(kNoService);
  return serialize_status_list(dataset_status_list(*svc));
}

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
