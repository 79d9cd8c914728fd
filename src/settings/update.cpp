/*
 * Routes every settings change through one serialised path. update_settings takes the watcher-set
 * lock (or a process-wide fallback mutex), then the database mutex. It loads the stored record,
 * applies the caller's change, keeps stored bindings in place of unparsable hotkeys, sanitizes and
 * stores, and only then hands the result to the hooks that subsystems registered in SettingsHooks.
 * The hooks are read through locked getters that return copies, so each hook runs outside
 * SettingsHooks' own mutex. The folder helpers split paths into normalised components, and
 * logs_folder_changed builds on them.
 */
#include "settings/update.hpp"

#include <string>
#include <vector>

#include "lib/clock.hpp"
#include "lib/log.hpp"

namespace va {

void SettingsHooks::set_watcher_lock(LockFn fn) {
  std::lock_guard lk(mu_);
  watcher_lock_ = std::move(fn);
}
void SettingsHooks::set_restart_watchers(SettingsFn fn) {
  std::lock_guard lk(mu_);
  restart_watchers_ = std::move(fn);
}
void SettingsHooks::set_overlay(SettingsFn fn) {
  std::lock_guard lk(mu_);
  overlay_ = std::move(fn);
}
void SettingsHooks::set_price_tip(SettingsFn fn) {
  std::lock_guard lk(mu_);
  price_tip_ = std::move(fn);
}
void SettingsHooks::set_register_hotkeys(std::function<void()> fn) {
  std::lock_guard lk(mu_);
  register_hotkeys_ = std::move(fn);
}
void SettingsHooks::set_phase_notify_stamp(std::function<void(int64_t)> fn) {
  std::lock_guard lk(mu_);
  phase_notify_stamp_ = std::move(fn);
}
// Each getter returns a copy taken under mu_, so the caller invokes the hook without holding mu_,
// and a concurrent setter cannot replace it mid-call.
SettingsHooks::LockFn SettingsHooks::watcher_lock() const {
  std::lock_guard lk(mu_);
  return watcher_lock_;
}
SettingsHooks::SettingsFn SettingsHooks::restart_watchers() const {
  std::lock_guard lk(mu_);
  return restart_watchers_;
}
SettingsHooks::SettingsFn SettingsHooks::overlay() const {
  std::lock_guard lk(mu_);
  return overlay_;
}
SettingsHooks::SettingsFn SettingsHooks::price_tip() const {
  std::lock_guard lk(mu_);
  return price_tip_;
}
std::function<void()> SettingsHooks::register_hotkeys() const {
  std::lock_guard lk(mu_);
  return register_hotkeys_;
}
std::function<void(int64_t)> SettingsHooks::phase_notify_stamp() const {
  std::lock_guard lk(mu_);
  return phase_notify_stamp_;
}

std::shared_ptr<SettingsHooks> settings_hooks(AppHandle& app) {
  return app.registry().get_or_make<SettingsHooks>();
}

namespace {

// Serialises update runs while no watcher-set lock is wired.
std::mutex& fallback_update_lock() {
  // A function-local static: one mutex, created on first use and shared by every update run in the
  // process.
  static std::mutex mu;
  return mu;
}

// Returned when no AppDb is registered. Both codes are kDbConversionFailure, so only the message
// "not_ready" sets it apart from other failures carrying that code.
DbError not_ready() {
  DbError e;
  e.code = kDbConversionFailure;
  e.extended_code = kDbConversionFailure;
  e.message = "not_ready";
  return e;
}

}  // namespace

DbResult<Settings> update_settings(AppHandle& app, const SettingsChange& change, const AfterStore& after_store) {
  auto db = app.registry().try_get<AppDb>();
  if (!db) return tl::unexpected(not_ready());
  auto hooks = settings_hooks(app);

  // The watcher-set lock is taken first, then db->mu. Any early return below releases both through
  // their destructors, so a failed load or store leaves nothing locked.
  std::unique_lock<std::mutex> watchers;
  if (auto lock = hooks->watcher_lock())
    watchers = lock();
  else
    watchers = std::unique_lock<std::mutex>(fallback_update_lock());

  Settings next;
  {
    std::lock_guard db_lock(db->mu);
    auto stored = load_settings(db->conn);
    if (!stored) return tl::unexpected(stored.error());
    next = change(*stored);
    // Each binding that does not parse is logged by action name here, before normalize_hotkeys
    // puts the stored binding in its place.
    for (const auto& [action, text] : next.hotkeys) {
      if (!parse_accelerator(text)) log_warn("geçersiz kısayol kaydedilmedi: " + std::string(hotkey_action_name(action)));
    }
    // A binding that does not parse keeps the stored one rather than falling back to the default.
    next.hotkeys = normalize_hotkeys(next.hotkeys, &stored->hotkeys);
    // Sanitizing comes after hotkey normalisation, so the record stored and returned is the
    // clamped one.
    next = sanitize_settings(std::move(next));
    if (auto r = store_settings(db->conn, next); !r) return tl::unexpected(r.error());
    // after_store sees the pre-change and the stored record while db->mu is still held, so no
    // other run can load in between.
    if (after_store) after_store(*stored, next);
  }

  // Hooks run after db->mu is released but while the watcher-set lock is still held, so a watcher
  // restart or overlay handoff never interleaves with another update. The price tip receives a
  // clone.
  if (auto restart = hooks->restart_watchers()) restart(next);
  notify_overlay_settings(app, next);
  if (auto price_tip = hooks->price_tip()) price_tip(clone_settings(next));
  // A lock returned by a wired hook may own no mutex, and unlocking a std::unique_lock that owns
  // none throws std::system_error, hence the check.
  if (watchers.owns_lock()) watchers.unlock();

  // Announcing happens with no update lock held, because emit_settings_changed also re-registers
  // the hotkeys.
  emit_settings_changed(app, next);
  return next;
}

void emit_settings_changed(AppHandle& app, const Settings& s) {
  bool sent = false;
  // Starts as the event name, so a false return without an exception still logs something. An
  // exception replaces it with its message and leaves sent false.
  std::string failure = "settings_changed";
  try {
    sent = app.emit_json("settings_changed", settings_json_text(s));
  } catch (const std::exception& ex) {
    failure = ex.what();
  }
  if (!sent) log_warn("olay arayüze gönderilemedi: " + failure);
  // Hotkeys are registered again whether or not the event reached the pages.
  if (auto hotkeys = settings_hooks(app)->register_hotkeys()) hotkeys();
}

void notify_overlay_settings(AppHandle& app, const Settings& s) {
  if (auto overlay = settings_hooks(app)->overlay()) overlay(clone_settings(s));
}

namespace {

// Example: "c:\a\.\b\" gives ["C:", "/", "a", "b"], the same as "C:/a/b". "./a" keeps its leading
// "." and so differs from "a". ".." stays a component, so "a/../b" differs from "b".
std::vector<std::string> path_components(const std::string& text) {
  std::vector<std::string> parts;
  size_t i = 0;
  // A drive prefix ("C:") keeps its own component, upper-cased, so "c:\a" and "C:/a" are the same.
  if (text.size() >= 2 && text[1] == ':' &&
      ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) {
    char letter = text[0] >= 'a' ? static_cast<char>(text[0] - 'a' + 'A') : text[0];
    parts.push_back(std::string(1, letter) + ":");
    i = 2;
  }
  bool rooted = i < text.size() && (text[i] == '/' || text[i] == '\\');
  if (rooted) parts.push_back("/");
  // A "." is dropped inside the path; one that begins a relative path still counts.
  bool leading = !rooted;
  std::string cur;
  // The loop runs one past the end so the last component is flushed without a trailing separator.
  for (; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/' || text[i] == '\\') {
      if (!cur.empty() && (cur != "." || leading)) parts.push_back(cur);
      if (!cur.empty()) leading = false;
      cur.clear();
    } else {
      cur.push_back(text[i]);
    }
  }
  return parts;
}

}  // namespace

bool same_folder_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_components(a.native()) == path_components(b.native());
}

bool logs_folder_changed(const std::optional<std::filesystem::path>& before,
                         const std::optional<std::filesystem::path>& after) {
  // Both absent counts as unchanged and exactly one absent as changed; only two present paths are
  // compared.
  if (before.has_value() != after.has_value()) return true;
  if (!before) return false;
  return !same_folder_path(*before, *after);
}

}  // namespace va
