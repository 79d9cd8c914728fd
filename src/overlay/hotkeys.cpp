/*
 * Turns the stored hotkey bindings into shortcuts held with the shortcut service, and routes their
 * presses. register_hotkeys reads the bindings under the database lock and hands them to
 * register_hotkey_list. That function either registers the whole list anew or, when the list is
 * unchanged, only retries the "in_use" entries. It then rebuilds the id-to-action map from the
 * identifiers the service answered and publishes new statuses. handle_hotkey_press looks ids up in
 * that map, and the hotkeys_status command reads the published statuses. The registry's record
 * lock must be held for a whole run.
 */
#include "overlay/hotkeys.hpp"

#include <algorithm>
#include <set>

#include "lib/dispatch.hpp"
#include "lib/log.hpp"
#include "overlay/overlay.hpp"
#include "settings/store.hpp"
#include "settings/update.hpp"

namespace va {

nlohmann::ordered_json hotkey_status_json(const HotkeyStatus& s) {
  nlohmann::ordered_json j;
  j["action"] = std::string(hotkey_action_name(s.action));
  j["accelerator"] = s.accelerator;
  j["ok"] = s.ok;
  j["error"] = s.error ? nlohmann::ordered_json(*s.error) : nlohmann::ordered_json(nullptr);
  return j;
}

std::vector<HotkeyBinding> hotkey_binding_list(const HotkeyMap& hotkeys) {
  std::vector<HotkeyBinding> out;
  for (const auto& [action, text] : hotkeys) {
    // These two actions act only inside the pages, so they are never registered globally; the
    // map's order is kept for the rest.
    if (action == HotkeyAction::NextFloor || action == HotkeyAction::MeasureDistance) continue;
    out.emplace_back(action, text);
  }
  return out;
}

tl::expected<void, std::string> register_binding(std::vector<RegisteredShortcut>& registered, ShortcutService* service,
                                                 std::string_view text) {
  auto parsed = parse_accelerator(text);
  if (!parsed) return tl::unexpected(std::string("invalid"));
  // Without a service nothing can be registered, and this is reported as "in_use" so that a later
  // run with unchanged bindings tries the binding again.
  if (!service) return tl::unexpected(std::string("in_use"));
  // The service refuses a key the keyboard map lacks, and everything without an X11 display, as
  // "invalid"; for the user every refusal of the service means the combination cannot be had.
  auto id = service->register_shortcut(format_accelerator(*parsed));
  if (!id) return tl::unexpected(std::string("in_use"));
  // The parsed form is stored, not the text, so the action map is later matched by Accelerator
  // equality.
  registered.push_back(RegisteredShortcut{*parsed, *id});
  return {};
}

std::vector<HotkeyStatus> retry_in_use_hotkeys(const std::vector<HotkeyStatus>& statuses,
                                               std::vector<RegisteredShortcut>& registered, ShortcutService* service) {
  std::vector<HotkeyStatus> out = statuses;
  for (auto& s : out) {
    // Only "in_use" entries are retried. In this file "invalid" comes only from a failed parse,
    // and neither it nor "conflict_internal" can change while the bindings stay the same.
    if (s.error != std::optional<std::string>("in_use")) continue;
    // A failed retry leaves the entry untouched, so the caller can compare the result with its
    // snapshot to see whether anything changed.
    if (register_binding(registered, service, s.accelerator)) {
      s.ok = true;
      s.error.reset();
    }
  }
  return out;
}

std::vector<HotkeyStatus> hotkey_status_snapshot(const HotkeyRegistry& registry) { return registry.statuses(); }

namespace {

void log_outcome(const std::vector<HotkeyStatus>& statuses) {
  size_t ok = 0;
  std::string failed;
  for (const auto& s : statuses) {
    if (s.ok) {
      ++ok;
      continue;
    }
    if (!failed.empty()) failed += ", ";
    failed += std::string(hotkey_action_name(s.action)) + " (" + s.error.value_or("") + ")";
  }
  if (failed.empty()) log_info("kısayollar kaydedildi: " + std::to_string(statuses.size()));
  else log_warn("kısayollar: " + std::to_string(ok) + " kayıtlı, kaydedilemeyen: " + failed);
}

}  // namespace

void register_hotkey_list(HotkeyRegistry& registry, const std::unique_lock<std::mutex>&,
                          const std::vector<HotkeyBinding>& bindings, ShortcutService* service) {
  HotkeyRegistry::Record& record = registry.record();
  std::vector<HotkeyStatus> statuses;

  // applied is empty before the first run, so the first run always takes the full path.
  if (record.applied && *record.applied == bindings) {
    // Unchanged bindings: only a combination another program held may have been freed since.
    auto snapshot = hotkey_status_snapshot(registry);
    bool any_in_use = std::any_of(snapshot.begin(), snapshot.end(),
                                  [](const HotkeyStatus& s) { return s.error == std::optional<std::string>("in_use"); });
    if (!any_in_use) return;
    statuses = retry_in_use_hotkeys(snapshot, record.registered, service);
    // No retry succeeded, so the action map and statuses stay as they are and nothing is logged.
    if (statuses == snapshot) return;
  } else {
    // The exchange empties record.registered, so the new registrations never sit beside
    // identifiers from the previous run. unregister_all is called only when something was held and
    // a service exists.
    auto previous = std::exchange(record.registered, {});
    if (!previous.empty() && service) service->unregister_all();
    std::set<std::string> seen;
    for (const auto& [action, text] : bindings) {
      HotkeyStatus s;
      s.action = action;
      auto parsed = parse_accelerator(text);
      if (!parsed) {
        s.accelerator = text;
        s.error = "invalid";
      } else {
        s.accelerator = format_accelerator(*parsed);
        // Canonical texts are compared, so two bindings written differently that mean the same
        // combination collide. The first one in the list keeps it, and each later one gets
        // "conflict_internal" without reaching the service.
        if (!seen.insert(s.accelerator).second) {
          s.error = "conflict_internal";
        } else if (auto r = register_binding(record.registered, service, s.accelerator); r) {
          s.ok = true;
        } else {
          s.error = r.error();
        }
      }
      statuses.push_back(std::move(s));
    }
  }

  // The service hands out the identifiers, so the map is built from what it answered.
  std::unordered_map<uint32_t, HotkeyAction> actions;
  // On the retry path record.registered also holds the shortcuts kept from earlier runs, so their
  // identifiers are found too.
  for (const auto& s : statuses) {
    if (!s.ok) continue;
    auto parsed = parse_accelerator(s.accelerator);
    if (!parsed) continue;
    for (const auto& r : record.registered) {
      if (r.accelerator == *parsed) actions[r.id] = s.action;
    }
  }
  // Actions are set before statuses, the lock order the registry documents.
  registry.set_actions(std::move(actions));
  log_outcome(statuses);
  registry.set_statuses(std::move(statuses));
  // applied is written last, so the next run with identical bindings takes the retry path.
  record.applied = bindings;
}

void register_hotkeys(AppHandle& app) {
  auto registry = app.registry().try_get<HotkeyRegistry>();
  if (!registry) return;
  // Taking the record lock first serialises overlapping runs from the start; every early return
  // below releases it.
  auto record_lock = registry->lock_record();
  auto db = app.registry().try_get<AppDb>();
  if (!db) return;
  std::vector<HotkeyBinding> bindings;
  {
    std::lock_guard lk(db->mu);
    // Settings that cannot be read leave nothing registered.
    if (auto s = load_settings(db->conn)) bindings = hotkey_binding_list(s->hotkeys);
  }
  auto service = app.registry().try_get<ShortcutService>();
  // The service may be null; register_hotkey_list then records every parsed, non-conflicting
  // binding as "in_use".
  register_hotkey_list(*registry, record_lock, bindings, service.get());
}

void handle_hotkey_press(AppHandle& app, uint32_t id, bool pressed) {
  // Releases are ignored; only presses act.
  if (!pressed) return;
  auto registry = app.registry().try_get<HotkeyRegistry>();
  if (!registry) return;
  auto action = registry->action_for(id);
  // An id missing from the current map, such as one from a replaced registration, is dropped.
  if (!action) return;
  nlohmann::ordered_json payload;
  payload["action"] = std::string(hotkey_action_name(*action));
  // The overlay message is sent even when the event could not be emitted.
  if (!app.emit("hotkey", payload)) log_warn("olay arayüze gönderilemedi: hotkey");
  if (auto overlay = app.registry().try_get<OverlayHandle>()) overlay->send(overlay_msg::Hotkey{*action});
}

void register_hotkey_registry(AppHandle& app) {
  app.registry().manage(std::make_shared<HotkeyRegistry>());
  // The hook keeps a raw pointer to app, so the AppHandle must outlive the settings hooks.
  AppHandle* handle = &app;
  settings_hooks(app)->set_register_hotkeys([handle] { register_hotkeys(*handle); });
}

namespace {

void hotkeys_status(AppHandle& app, nlohmann::json, Resolver resolver) {
  auto registry = shared_object<HotkeyRegistry>(app, "hotkeys_status", "HotkeyRegistry");
  if (!registry) return resolver.err(registry.error());
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& s : hotkey_status_snapshot(**registry)) list.push_back(hotkey_status_json(s));
  resolver.ok(std::move(list));
}

}  // namespace

void register_hotkey_commands(CommandTable& table) { table.add_async("hotkeys_status", hotkeys_status); }

}  // namespace va
