#include "settings/commands.hpp"

#include "logs/discovery.hpp"

#include <string>

#include "lib/app.hpp"
#include "lib/clock.hpp"
#include "lib/dispatch.hpp"
#include "lib/log.hpp"
#include "settings/store.hpp"
#include "settings/update.hpp"

namespace va {

namespace {

// The registered object the settings commands need: the application database with its lock.
constexpr std::string_view kAppDbName = "AppDb";

// The reply keeps the record's key order; a stored text with invalid UTF-8 has its bad bytes
// replaced, so the reply always serialises.
nlohmann::ordered_json settings_reply(const Settings& s) { return nlohmann::ordered_json::parse(settings_json_text(s)); }

CommandReply get_settings(AppHandle& app, const nlohmann::json&) {
  auto db = shared_object<AppDb>(app, "get_settings", kAppDbName);
  if (!db) return command_error(db.error());
  DbResult<Settings> loaded;
  {
    std::lock_guard lk((*db)->mu);
    loaded = load_settings((*db)->conn);
  }
  if (!loaded) return command_error(loaded.error().message);
  return settings_reply(*loaded);
}

void save_settings(AppHandle& app, nlohmann::json args, Resolver resolver) {
  if (!args.is_object() || !args.contains("s") || args.at("s").is_null())
    return resolver.err(invalid_args_text("save_settings", "s", "command save_settings missing required key s"));
  auto node = json_node_from(args.at("s"));
  if (!node) return resolver.err(invalid_args_text("save_settings", "s", node.error()));
  auto received = read_settings_document(*node);
  if (!received) return resolver.err(invalid_args_text("save_settings", "s", received.error()));
  if (auto db = shared_object<AppDb>(app, "save_settings", kAppDbName); !db) return resolver.err(db.error());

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
  auto on = required_arg<bool>("set_streamer_mode", args, "on");
  if (!on) return resolver.err(on.error());
  if (!app.registry().try_get<AppDb>()) return resolver.err("not_ready");
  bool value = *on;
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

// The folders the program would use when the user has chosen none; every call looks afresh.
void detect_folders(AppHandle&, nlohmann::json, Resolver resolver) {
  auto reply = detect_folders_reply();
  if (!reply) return resolver.err(reply.error());
  resolver.ok(std::move(*reply));
}

}  // namespace

void register_settings_commands(CommandTable& table) {
  table.add_sync("get_settings", get_settings);
  table.add_async("save_settings", save_settings);
  table.add_async("set_streamer_mode", set_streamer_mode);
  table.add_async("detect_folders", detect_folders);
}

}  // namespace va
