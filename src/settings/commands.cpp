#include "settings/commands.hpp"

#include <string>

#include <fmt/format.h>

#include "lib/app.hpp"
#include "lib/clock.hpp"
#include "lib/log.hpp"
#include "settings/store.hpp"
#include "settings/update.hpp"

namespace va {

namespace {

std::string missing_key(std::string_view command, std::string_view key) {
  return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command, command,
                     key);
}

std::string bad_arg(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string not_registered(std::string_view command) {
  return fmt::format("state not registered for command `{}`: AppState must be registered before the command is used",
                     command);
}

const nlohmann::json* arg(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// The reply payload keeps the record's key order only as far as the JSON type of the command
// table allows; the pages read it by key.
nlohmann::json settings_reply(const Settings& s) { return nlohmann::json::parse(settings_json_text(s)); }

CommandReply get_settings(AppHandle& app, const nlohmann::json&) {
  auto db = app.registry().try_get<AppDb>();
  if (!db) return command_error(not_registered("get_settings"));
  DbResult<Settings> loaded;
  {
    std::lock_guard lk(db->mu);
    loaded = load_settings(db->conn);
  }
  if (!loaded) return command_error(loaded.error().message);
  return settings_reply(*loaded);
}

void save_settings(AppHandle& app, nlohmann::json args, Resolver resolver) {
  const nlohmann::json* s = arg(args, "s");
  if (!s) return resolver.err(missing_key("save_settings", "s"));
  auto received = read_settings_document(json_node_from(*s));
  if (!received) return resolver.err(bad_arg("save_settings", "s", received.error()));
  if (!app.registry().try_get<AppDb>()) return resolver.err(not_registered("save_settings"));

  bool folder_changed = false;
  auto change = [&](const Settings& stored) {
    Settings next = clone_settings(*received);
    // Streamer mode changes only through its own command and hotkey.
    next.streamer_mode = stored.streamer_mode;
    folder_changed = logs_folder_changed(stored.logs_dir, next.logs_dir);
    return next;
  };
  // The guard is stamped only once the new folder is stored: a failed save keeps the old folder
  // and so must not hold back the phase notifications.
  auto after_store = [&](const Settings&, const Settings&) {
    if (!folder_changed) return;
    if (auto stamp = settings_hooks(app)->phase_notify_stamp()) stamp(system_now_ms());
  };
  auto r = update_settings(app, change, after_store);
  if (!r) return resolver.err(r.error().message);
  resolver.ok(nullptr);
}

void set_streamer_mode(AppHandle& app, nlohmann::json args, Resolver resolver) {
  const nlohmann::json* on = arg(args, "on");
  if (!on) return resolver.err(missing_key("set_streamer_mode", "on"));
  if (!on->is_boolean())
    return resolver.err(
        bad_arg("set_streamer_mode", "on", fmt::format("invalid type: {}, expected a boolean", json_node_from(*on).describe())));
  if (!app.registry().try_get<AppDb>()) return resolver.err("not_ready");
  bool value = on->get<bool>();
  auto r = update_settings(app, [value](const Settings& stored) {
    Settings next = clone_settings(stored);
    next.streamer_mode = value;
    return next;
  });
  if (!r) {
    log_warn("ayar kaydedilemedi: " + db_failure_text(r.error()));
    return resolver.err("db_error");
  }
  resolver.ok(nullptr);
}

}  // namespace

void register_settings_commands(CommandTable& table) {
  table.add_sync("get_settings", get_settings);
  table.add_async("save_settings", save_settings);
  table.add_async("set_streamer_mode", set_streamer_mode);
}

}  // namespace va
