#pragma once
// The one road every settings change takes: load the stored record, apply the change, check and
// complete the hotkeys, clamp, store, re-apply to the running parts, announce to the pages.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "lib/app.hpp"
#include "lib/db.hpp"
#include "settings/settings.hpp"
#include "settings/store.hpp"

namespace va {

// What the update path re-applies a stored change to. Each subsystem fills in its own slot when it
// starts; a slot that is empty is skipped without a word (the subsystem is not running).
class SettingsHooks {
 public:
  using SettingsFn = std::function<void(const Settings&)>;
  // Takes the watcher-set lock. Every run of update_settings holds it from before the load until
  // the running parts have the new record, so two runs never overlap. Without a wired lock the
  // store's own lock serves the same purpose.
  using LockFn = std::function<std::unique_lock<std::mutex>()>;

  void set_watcher_lock(LockFn fn);
  // Restarts the game-log and screenshot watchers for the new record; called with the watcher-set
  // lock held.
  void set_restart_watchers(SettingsFn fn);
  // Hands the new record to the overlay controller.
  void set_overlay(SettingsFn fn);
  // Hands a copy of the new record to the price-tooltip worker.
  void set_price_tip(SettingsFn fn);
  // Registers the thirteen global hotkeys again from the stored settings; called after every lock
  // of the update path has been released.
  void set_register_hotkeys(std::function<void()> fn);
  // Stamps the phase-notification guard with the given time, so that no match notification is
  // raised while the newly chosen log folder is read from its start.
  void set_phase_notify_stamp(std::function<void(int64_t now_ms)> fn);

  LockFn watcher_lock() const;
  SettingsFn restart_watchers() const;
  SettingsFn overlay() const;
  SettingsFn price_tip() const;
  std::function<void()> register_hotkeys() const;
  std::function<void(int64_t)> phase_notify_stamp() const;

 private:
  mutable std::mutex mu_;
  LockFn watcher_lock_;
  SettingsFn restart_watchers_;
  SettingsFn overlay_;
  SettingsFn price_tip_;
  std::function<void()> register_hotkeys_;
  std::function<void(int64_t)> phase_notify_stamp_;
};

// The hooks registered with the application, registering an empty set on first use.
std::shared_ptr<SettingsHooks> settings_hooks(AppHandle& app);

// The change a caller makes: given the stored record (freshly loaded and sanitized), the record to
// store. It cannot fail.
using SettingsChange = std::function<Settings(const Settings& stored)>;
// Runs once the new record is stored, with the database lock still held; `stored` is the record
// from before the change.
using AfterStore = std::function<void(const Settings& stored, const Settings& next)>;

// Stores, re-applies and announces a change. Returns the record that was stored, or the database
// error of the load or the store unchanged (then nothing was changed, re-applied or announced).
// A missing application database is reported as a failure with the message "not_ready".
DbResult<Settings> update_settings(AppHandle& app, const SettingsChange& change, const AfterStore& after_store = {});

// Sends `settings_changed` with the whole record to every window, then registers the hotkeys again.
void emit_settings_changed(AppHandle& app, const Settings& s);

// Hands the record to the overlay controller when one is running.
void notify_overlay_settings(AppHandle& app, const Settings& s);

// Whether two folder paths name the same folder, compared component by component: "\" and "/"
// both separate, repeated and trailing separators and "." components do not count, a drive
// letter's case does not count, every other letter's case does.
bool same_folder_path(const std::filesystem::path& a, const std::filesystem::path& b);
bool logs_folder_changed(const std::optional<std::filesystem::path>& before,
                         const std::optional<std::filesystem::path>& after);

}  // namespace va
