/*
 * Runs the updater's periodic check, its two commands and the window-ready hook, all through one
 * UpdaterState record guarded by its mutex. run_updater_task repeats update_check_cycle, which
 * builds a checker, reads the feed, then downloads and verifies the package and stores it as
 * `pending`, announcing it with `update_ready`. While a package is pending, later cycles stop at
 * once. update_install takes the package out, installs it, then either leaves the restart to the
 * shell loop or execs the new file itself. When anything fails, the package goes back into
 * `pending` and an error code is recorded.
 */
#include "updater/updater.hpp"

#include <atomic>
#include <cctype>
#include <cstdint>

#include "build_settings.hpp"
#include "lib/dispatch.hpp"
#include "lib/log.hpp"
#include "lib/runtime.hpp"
#include "state/worker.hpp"
#include "updater/restart.hpp"

namespace va::updater {

namespace {

// One UTF-8 sequence at `i`: its code point and length. A broken byte counts as one character of
// its own so the walk always moves on.
std::pair<uint32_t, size_t> next_char(std::string_view s, size_t i) {
  // The length comes from the lead byte's high bits: 0xC3 gives c>>5 == 0x6, so 2; 0xE2 gives 3; a
  // stray continuation byte such as 0x80 matches no pattern and counts as 1.
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
  // A sequence cut off by the end of the text is treated as one broken byte.
  if (i + len > s.size()) return {c, 1};
  // The mask keeps the lead byte's payload bits: 0x7f>>2 == 0x1f for two bytes, 0x0f for three,
  // 0x07 for four. For "é" (C3 A9) this gives (0x03<<6)|0x29 == 0xE9.
  uint32_t cp = len == 1 ? c : c & (0x7f >> len);
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    // Only the lead byte is consumed, so the next call reads the offending byte as a fresh start.
    if ((cc & 0xc0) != 0x80) return {c, 1};
    cp = (cp << 6) | (cc & 0x3f);
  }
  return {cp, len};
}

// Covers C0 controls, DEL and the C1 range; tab and carriage return are included, so the notes
// drop them.
bool is_control(uint32_t cp) { return cp <= 0x1f || (cp >= 0x7f && cp <= 0x9f); }

bool is_white_space(uint32_t cp) {
  return cp == 0x20 || (cp >= 0x09 && cp <= 0x0d) || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f ||
         cp == 0x3000;
}

// The default wait always answers true, so the task loops until the process ends.
asio::awaitable<bool> sleep_then_go_on(std::chrono::milliseconds wait) {
  co_await sleep_for(wait);
  co_return true;
}

// Clears `checking` so the status no longer shows a check in progress. A failed cycle leaves
// `available` as it was.
void fail_cycle(UpdaterState& state, const std::string& code) {
  {
    std::lock_guard lk(state.mu);
    state.checking = false;
    state.error = code;
  }
  log_info("güncelleme denetlenemedi (" + code + ")");
}

}  // namespace

// `enabled` is const and is read before the lock is taken.
nlohmann::ordered_json update_status_json(UpdaterState& state) {
  nlohmann::ordered_json out;
  out["enabled"] = state.enabled;
  std::lock_guard lk(state.mu);
  out["checking"] = state.checking;
  out["available"] = state.available ? nlohmann::ordered_json(*state.available) : nlohmann::ordered_json(nullptr);
  out["ready"] = state.ready;
  out["error"] = state.error ? nlohmann::ordered_json(*state.error) : nlohmann::ordered_json(nullptr);
  return out;
}

std::optional<std::string> clean_release_notes(const std::optional<std::string>& notes) {
  if (!notes) return std::nullopt;
  std::string_view text = *notes;
  std::string out;
  size_t kept = 0;
  bool only_space = true;
  // The limit counts kept characters, not bytes: 5,000 "é" yield 4,000 characters (8,000 bytes).
  // Removed control characters do not count toward it.
  for (size_t i = 0; i < text.size() && kept < kNotesLimit;) {
    auto [cp, len] = next_char(text, i);
    if (cp == '\n' || !is_control(cp)) {
      out.append(text.substr(i, len));
      ++kept;
      if (!is_white_space(cp)) only_space = false;
    }
    i += len;
  }
  // Empty notes also end here, because only_space starts true. A line feed counts as white space,
  // so "\t\n" becomes none.
  if (only_space) return std::nullopt;
  return out;
}

// The early returns leave the state untouched; an unusable feed address does not even set an
// error.
asio::awaitable<void> update_check_cycle(AppHandle& app, const UpdaterTaskInputs& in) {
  auto state = app.registry().try_get<UpdaterState>();
  if (!state) co_return;
  {
    std::lock_guard lk(state->mu);
    // A package waits for installation: no further checks in this process.
    if (state->pending) co_return;
  }
  std::string feed_url = in.updates_base + "/stable/latest.json";
  if (!parses_as_url(feed_url)) co_return;
  {
    std::lock_guard lk(state->mu);
    // Any later failure goes through fail_cycle, which clears `checking` again.
    state->checking = true;
    state->error.reset();
  }
  auto settings = app.registry().try_get<UpdaterSettings>();
  // `settings` may be null; build_update_checker then fails, and the cycle reports "config".
  auto checker = build_update_checker(settings.get(), feed_url, in.user_agent, in.running_version, in.fetcher);
  if (!checker) {
    fail_cycle(*state, "config");
    co_return;
  }
  auto checking = check_for_update(*checker);
  auto found = co_await std::move(checking);
  if (!found) {
    fail_cycle(*state, "check_failed");
    co_return;
  }
  // Nothing newer: `error` was already cleared when the check began.
  if (!*found) {
    std::lock_guard lk(state->mu);
    state->checking = false;
    state->available.reset();
    co_return;
  }
  UpdateHandle update = std::move(**found);
  {
    std::lock_guard lk(state->mu);
    // The version is shown while the download runs. A failed download keeps it there, next to
    // "download_failed".
    state->available = update.version;
  }
  auto downloading = download_update(*checker, update);
  auto bytes = co_await std::move(downloading);
  if (!bytes) {
    fail_cycle(*state, "download_failed");
    co_return;
  }
  nlohmann::ordered_json payload;
  payload["version"] = update.version;
  auto notes = clean_release_notes(update.notes);
  payload["notes"] = notes ? nlohmann::ordered_json(*notes) : nlohmann::ordered_json(nullptr);
  {
    std::lock_guard lk(state->mu);
    state->available = update.version;
    state->error.reset();
    state->checking = false;
    state->ready = true;
    // Storing `pending` last, under the lock, makes every later cycle return at the pending check.
    state->pending = PendingUpdate{std::move(update), std::move(*bytes)};
  }
  log_info("güncelleme: yeni sürüm indirildi, kuruluma hazır");
  // A failed emit is only logged; the package stays ready for update_install.
  if (!app.emit("update_ready", payload)) log_warn("olay arayüze gönderilemedi: update_ready");
}

asio::awaitable<void> run_updater_task(AppHandle& app, UpdaterTaskInputs in) {
  if (!in.wait) in.wait = sleep_then_go_on;
  for (;;) {
    bool broke_off = false;
    try {
      auto cycle = update_check_cycle(app, in);
      co_await std::move(cycle);
    } catch (const std::exception&) {
      broke_off = true;
    }
    // Nothing thrown leaves the task: a cycle that broke off counts as a failed check.
    if (broke_off) {
      if (auto state = app.registry().try_get<UpdaterState>()) fail_cycle(*state, "check_failed");
    }
    // The interval runs from the end of the cycle, not from its start.
    auto waiting = in.wait(std::chrono::duration_cast<std::chrono::milliseconds>(kUpdateInterval));
    // A false answer ends the task; tests use this to stop the loop.
    if (!co_await std::move(waiting)) co_return;
  }
}

// When the record cannot be found, the lookup's error is passed on as the reply.
CommandReply update_status(AppHandle& app, const nlohmann::json&) {
  auto state = shared_object<UpdaterState>(app, "update_status", "updater");
  if (!state) return command_error(state.error());
  return update_status_json(**state);
}

void update_install(AppHandle& app, const nlohmann::json&, Resolver resolver) {
  auto found = shared_object<UpdaterState>(app, "update_install", "updater");
  if (!found) return resolver.err(found.error());
  UpdaterState& state = **found;
  if (!state.enabled) return resolver.err("disabled");
  auto app_state = app.registry().try_get<AppState>();
  if (!app_state) return resolver.err("not_ready");
  RaidPhase phase;
  {
    std::lock_guard lk(app_state->live->mu);
    phase = build_state_snapshot(app_state->live->state).phase;
  }
  std::optional<PendingUpdate> taken;
  {
    std::lock_guard lk(state.mu);
    // The phase was read earlier under the live state's lock and is tested here together with the
    // pending check.
    if (phase != RaidPhase::Menu) return resolver.err("in_raid");
    if (!state.pending) return resolver.err("not_ready");
    // Taking the package out means a second concurrent install answers "not_ready".
    taken = std::move(state.pending);
    state.pending.reset();
  }
  log_info("güncelleme: kuruluyor");
  auto executable = state.executable ? state.executable : running_executable();
  // With no known executable, the install counts as failed without trying.
  tl::expected<void, std::string> installed = tl::unexpected(std::string("install_failed"));
  if (executable) installed = install_update(taken->update, taken->bytes, *executable);
  if (installed) {
    // The shell closes the windows and ends its loop; the run function then starts the new file
    // in this process. Without a shell loop the new file is started at once.
    request_restart_after_loop(*executable);
    auto windows = app.registry().try_get<WindowService>();
    // The resolver is left unanswered; the process is about to be replaced.
    if (windows && windows->request_restart()) return;
    (void)take_requested_restart();
    // The databases stay open here: when exec fails this process goes on and still needs them.
    // A write that exec cuts short is rolled back from its journal at the next open.
    flush_log();
    // stdio buffers would be lost with the old process image.
    std::fflush(nullptr);
    auto why = exec_program(*executable, original_arguments());
    log_error("güncelleme kuruldu ama program yeniden başlatılamadı: " + why);
    // The new file does not start: the old program goes back before anything is answered, so a
    // failure is only reported while a working program is in place.
    if (!restore_kept_copy(*executable)) {
      log_error("güncelleme geri alınamadı");
      std::lock_guard lk(state.mu);
      state.error = "restore_failed";
      // The package is kept so that a later install can try again.
      state.pending = std::move(taken);
      return resolver.err("restore_failed");
    }
  }
  log_warn("güncelleme kurulamadı");
  {
    std::lock_guard lk(state.mu);
    state.error = "install_failed";
    state.pending = std::move(taken);
  }
  resolver.err("install_failed");
}

void remove_kept_copy_on_main_ready(AppHandle&, const std::string& label) {
  static std::atomic<bool> done{false};
  // The exchange lets only the first "main" ready event in the process remove the kept copy.
  if (label != "main" || done.exchange(true)) return;
  if (auto executable = running_executable()) remove_kept_copy(*executable);
}

void register_updater_commands(CommandTable& table) {
  table.add_sync("update_status", update_status);
  table.add_async("update_install", update_install);
}

void start_updater(AppHandle& app, const std::string& public_key_text, const std::string& updates_base) {
  // Trimming makes a key of only spaces or line breaks count as blank.
  std::string_view key = public_key_text;
  while (!key.empty() && std::isspace(static_cast<unsigned char>(key.front()))) key.remove_prefix(1);
  while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.remove_suffix(1);
  auto state = std::make_shared<UpdaterState>(!key.empty());
  app.registry().manage(state);
  // A disabled updater is still registered, so `update_status` can report it and `update_install`
  // can answer "disabled".
  if (!state->enabled) return;
  UpdaterTaskInputs in;
  in.running_version = build::version;
  std::string base = updates_base;
  while (!base.empty() && (base.back() == '/' || std::isspace(static_cast<unsigned char>(base.back())))) base.pop_back();
  in.updates_base = std::move(base);
  in.user_agent = program_user_agent();
  in.fetcher = std::make_shared<HttpFetcher>(build_http_client());
  Runtime::shared().spawn("güncelleme", run_updater_task(app, std::move(in)));
}

}  // namespace va::updater
