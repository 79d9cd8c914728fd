#include "lib/dispatch.hpp"

#include <algorithm>
#include <cctype>

#include "account/commands.hpp"
#include "account/service.hpp"
#include "app_config/state.hpp"
#include "build_settings.hpp"
#include "data/commands.hpp"
#include "data/scheduler.hpp"
#include "diag/commands.hpp"
#include "lib/app.hpp"
#include "lib/json_depth.hpp"
#include "lib/log.hpp"
#include "maps_pack/commands.hpp"
#include "overlay/actions.hpp"
#include "overlay/hotkeys.hpp"
#include "updater/updater.hpp"
#include "quests/commands.hpp"
#include "settings/commands.hpp"
#include "state/commands.hpp"
#include "telemetry/send.hpp"

namespace va {

const std::array<CommandInfo, 53> kCommandList = {{
#define VA_COMMAND(name, kind, rule) {#name, CommandKind::kind, UpdateRule::rule},
#include "lib/command_list.inc"
#undef VA_COMMAND
}};

const CommandInfo* find_command_info(std::string_view name) {
  auto it = std::lower_bound(kCommandList.begin(), kCommandList.end(), name,
                             [](const CommandInfo& c, std::string_view n) { return std::string_view(c.name) < n; });
  if (it == kCommandList.end() || std::string_view(it->name) != name) return nullptr;
  return &*it;
}

std::string not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::string unregistered_object_text(std::string_view command, std::string_view object) {
  return "shared object `" + std::string(object) + "` for command `" + std::string(command) +
         "` is not registered; it must be registered before the command is used";
}

std::optional<std::string> too_deep_argument_text(std::string_view command, const nlohmann::json& args) {
  const std::string reason = "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
  if (!args.is_object()) {
    // Arguments that are not an object count as one argument inside the arguments' own level.
    if (json_deeper_than(args, kMaxJsonDepth + 1)) return invalid_args_text(command, "args", reason);
    return std::nullopt;
  }
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (json_deeper_than(it.value(), kMaxJsonDepth)) return invalid_args_text(command, it.key(), reason);
  }
  return std::nullopt;
}

bool update_required(const DispatchConfig& config, AppHandle& app) {
  if (!config.update_required) return false;
  return config.update_required(app).value_or(false);
}

namespace {

// Runs a command body on the calling thread. The update rule applies before the body for the
// commands that answer without doing any work; CurrentState commands check it themselves.
void run_sync(const DispatchConfig& config, const CommandSpec& spec, const CommandInfo* info, AppHandle& app,
              Invocation& call) {
  if (info && (info->rule == UpdateRule::Reject || info->rule == UpdateRule::Null) &&
      update_required(config, app)) {
    if (info->rule == UpdateRule::Reject) call.resolver.err("update_required");
    else call.resolver.ok(nullptr);
    return;
  }
  CommandReply reply;
  try {
    reply = spec.sync(app, call.args);
  } catch (const std::exception& e) {
    // An exception never crosses the IPC boundary: the page gets the failure as text.
    log_error(std::string("komut başarısız: ") + spec.name + ": " + e.what());
    reply = command_error(std::string(e.what()));
  }
  call.resolver.resolve(std::move(reply));
}

}  // namespace

bool invoke_handler(const DispatchConfig& config, AppHandle& app, Invocation& call) {
  if (!config.table) return false;
  const CommandSpec* spec = config.table->find(call.cmd);
  if (!spec) return false;
  const CommandInfo* info = find_command_info(call.cmd);
  if (auto too_deep = too_deep_argument_text(call.cmd, call.args)) {
    call.resolver.err(std::move(*too_deep));
    return true;
  }
  if (!spec->is_async()) {
    run_sync(config, *spec, info, app, call);
    return true;
  }
  // The whole call, arguments still unread, goes to a task; nobody waits for it.
  auto fn = spec->async;
  auto name = spec->name;
  auto args = std::move(call.args);
  auto resolver = call.resolver;
  AppHandle* app_ptr = &app;
  auto check = config.update_required;
  auto task = [fn, name, args = std::move(args), resolver, app_ptr, info, check]() mutable {
    if (info && (info->rule == UpdateRule::Reject || info->rule == UpdateRule::Null) && check &&
        check(*app_ptr).value_or(false)) {
      if (info->rule == UpdateRule::Reject) resolver.err("update_required");
      else resolver.ok(nullptr);
      return;
    }
    try {
      fn(*app_ptr, std::move(args), resolver);
    } catch (const std::exception& e) {
      log_error(std::string("komut başarısız: ") + name + ": " + e.what());
      resolver.err(e.what());
    }
  };
  if (config.spawn) {
    config.spawn(std::move(task));
  } else {
    task();
  }
  return true;
}

InvokeHandler make_invoke_handler(DispatchConfig config) {
  return [config = std::move(config)](AppHandle& app, Invocation& call) { return invoke_handler(config, app, call); };
}

namespace {

bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

}  // namespace

nlohmann::ordered_json app_public_config() {
  nlohmann::ordered_json o;
  // The account side makes the same check when it starts.
  o["backend_configured"] = account::check_backend_settings(build::backend_url, build::backend_key).has_value();
  o["site_url"] = build::site_url;
  o["discord_configured"] = false;
  o["updater_enabled"] = !blank(build::updater_pubkey);
  o["telemetry_configured"] = false;
  // The same test as the sending side's, on the same build setting.
  o["diag_configured"] = diag_endpoint_configured(build::diag_endpoint);
#ifdef NDEBUG
  o["dev_build"] = false;
#else
  o["dev_build"] = true;
#endif
  return o;
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
    if (ok && len > 1) {
      // Refuse overlong forms, surrogates and values beyond U+10FFFF.
      uint32_t cp = c & (0x7f >> len);
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
      static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= kMin[len] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += 1;
    }
  }
  return out;
}

void register_shell_commands(CommandTable& table) {
  table.add_sync("app_public_config", [](AppHandle&, const nlohmann::json&) -> CommandReply {
    return app_public_config();
  });
  table.add_sync("diag_log_path", [](AppHandle&, const nlohmann::json&) -> CommandReply {
    auto path = log_file_path();
    if (!path) return nlohmann::ordered_json(nullptr);
    return nlohmann::ordered_json(to_valid_utf8(path->string()));
  });
}

std::shared_ptr<CommandTable> build_command_table() {
  auto table = std::make_shared<CommandTable>();
  register_shell_commands(*table);
  // Each subsystem adds its commands here as it lands, in the order of the command list. A name
  // not registered yet is answered by the shell as not found.
  register_settings_commands(*table);
  register_state_commands(*table);
  register_data_commands(*table);
  register_refresh_commands(*table);
  quests::register_quest_commands(*table);
  register_overlay_commands(*table);
  account::register_account_commands(*table);
  register_remote_config_commands(*table);
  register_hotkey_commands(*table);
  maps_pack::register_maps_pack_commands(*table);
  register_diag_commands(*table);
  register_telemetry_commands(*table);
  updater::register_updater_commands(*table);
  return table;
}

}  // namespace va
