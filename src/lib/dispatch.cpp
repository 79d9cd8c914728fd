/*
 * Routes a page's command call to its handler and builds the shell's refusal texts. invoke_handler
 * finds the spec in the table, looks up its update rule in the sorted command list and refuses
 * over-deep arguments. It then runs the body on the calling thread through run_sync, or wraps it
 * into a task for the spawn function. Both paths apply the Reject and Null rules before the body
 * and turn exceptions into error replies.
 */
#include "lib/dispatch.hpp"

#include <algorithm>
#include <stdexcept>

#include "lib/app.hpp"
#include "lib/json_depth.hpp"
#include "lib/log.hpp"

namespace va {

const CommandInfo* find_command_info(std::span<const CommandInfo> list, std::string_view name) {
  // Binary search, so the list must be sorted by name in string_view's byte-wise order; in an
  // unsorted list an entry that is there can be missed.
  auto it = std::lower_bound(list.begin(), list.end(), name,
                             [](const CommandInfo& c, std::string_view n) { return std::string_view(c.name) < n; });
  if (it == list.end() || std::string_view(it->name) != name) return nullptr;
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
    // Each value is checked against the limit itself, so an argument like [[1]] counts as two
    // levels.
    if (json_deeper_than(it.value(), kMaxJsonDepth)) return invalid_args_text(command, it.key(), reason);
  }
  return std::nullopt;
}

DispatchConfig::DispatchConfig(std::shared_ptr<const CommandTable> table, std::span<const CommandInfo> commands,
                               SpawnTask spawn, UpdateRequiredCheck update_required)
    : table(std::move(table)),
      spawn(std::move(spawn)),
      update_required(std::move(update_required)),
      commands_(commands) {
  if (commands_.empty()) throw std::invalid_argument("the dispatcher needs the command list with its update rules");
}

bool update_required(const DispatchConfig& config, AppHandle& app) {
  if (!config.update_required) return false;
  // A check that is absent, or answers none because no remote-configuration state exists, counts
  // as no update required.
  return config.update_required(app).value_or(false);
}

namespace {

// Runs a command body on the calling thread. The update rule applies before the body for the
// commands that answer without doing any work; CurrentState commands check it themselves.
void run_sync(const DispatchConfig& config, const CommandSpec& spec, const CommandInfo* info, AppHandle& app,
              Invocation& call) {
  // Only Reject and Null are handled here; Unaffected, CurrentState and Own, and commands missing
  // from the list (info null), go straight to the body.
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
  // False means the dispatcher did not take the call: no table, or a name the table lacks. Every
  // other path resolves the call and returns true.
  if (!config.table) return false;
  const CommandSpec* spec = config.table->find(call.cmd);
  if (!spec) return false;
  const CommandInfo* info = find_command_info(config.commands(), call.cmd);
  // The depth check comes before the sync/async split, so no body of either kind sees a too-deep
  // value.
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
  // The task holds only a pointer, so the AppHandle must outlive any spawned task.
  AppHandle* app_ptr = &app;
  auto check = config.update_required;
  auto task = [fn, name, args = std::move(args), resolver, app_ptr, info, check]() mutable {
    // Checked when the task runs, not when it was spawned, so it sees the update state of that
    // moment.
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

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Length from the lead byte: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; a
    // continuation byte or 0xF8 and above gives 0.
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
      // Only one byte is skipped, so the rest are examined again on their own; the overlong
      // "\xC0\x80" gives two U+FFFD.
      i += 1;
    }
  }
  return out;
}

}  // namespace va
