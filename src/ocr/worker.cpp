/*
 * Decides on the "pricetip" thread when a price lookup runs and when a shown tip is dropped.
 * run_price_tip_worker waits on the channel with a timeout set by price_tip_wait. A message goes
 * to handle_price_tip_message. A timeout while active probes the cursor once and passes that
 * result to price_tip_tick. All hover, click and tip state lives in the PriceTipWorker value the
 * thread owns, so no lock guards it. Only the devices factory, which is installed from another
 * thread, sits behind a mutex.
 */
#include "ocr/worker.hpp"

#include <cmath>
#include <limits>
#include <mutex>

#include "data/update_gate.hpp"
#include "lib/thread.hpp"
#include "ocr/tip_window.hpp"
#include "overlay/overlay.hpp"
#include "overlay/window_style.hpp"
#include "settings/update.hpp"

namespace va {

using namespace std::chrono_literals;

namespace {

// Shared by install_price_tip_platform and start_price_tip, which may run on different threads; mu
// guards factory.
struct PriceTipPlatform {
  std::mutex mu;
  PriceTipDevicesFactory factory;
};

PriceTipPlatform& price_tip_platform() {
  static PriceTipPlatform p;
  return p;
}

constexpr double kHoverRadius = 4.0;
constexpr auto kTipLifetime = 6000ms;

uint64_t ms_since(MonotonicTime start, MonotonicTime now) {
  // A start later than now gives 0 instead of casting a negative duration to a huge unsigned
  // value.
  if (now < start) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

bool tip_should_hide(const PriceTipWorker& w, const std::optional<CursorProbe>& probe, MonotonicTime now) {
  const ShownTip& tip = *w.shown_tip;
  // A missing probe result means the game cursor was lost, so the tip goes at once.
  if (!probe) return true;
  // The hide distance grows with the tip's scale. At scale 1.5 the limit is 36 px, so a move from
  // (100,100) to (130,120), about 36.06 px, hides the tip. A zero, negative or non-finite scale
  // falls back to 24 px.
  const double limit = std::isfinite(tip.scale) && tip.scale > 0 ? 24.0 * tip.scale : 24.0;
  const double moved = std::hypot(static_cast<double>(probe->x) - tip.x, static_cast<double>(probe->y) - tip.y);
  if (moved > limit) return true;
  return ms_since(tip.shown_at, now) >= static_cast<uint64_t>(kTipLifetime.count());
}

void run_lookup(PriceTipWorker& w, int32_t x, int32_t y) {
  // Without a lookup callback the triggers still run their logic, but no lookup happens.
  if (w.lookup) w.lookup(w, x, y);
}

}  // namespace

void install_price_tip_platform(PriceTipDevicesFactory factory) {
  auto& p = price_tip_platform();
  std::lock_guard lk(p.mu);
  p.factory = std::move(factory);
}

bool price_tip_active(const PriceTipWorker& w) {
  // A shown tip keeps the worker active even with both triggers off, so the tip is still timed out
  // and hidden.
  return w.settings.price.shift_click || w.shown_tip.has_value() || w.settings.price.hover;
}

std::chrono::milliseconds price_tip_wait(const PriceTipWorker& w) { return price_tip_active(w) ? 33ms : 1000ms; }

void hide_price_tip(PriceTipWorker& w) {
  // The tip is forgotten before the window checks, so the worker state is cleared even without an
  // app or a window service.
  w.shown_tip.reset();
  if (!w.app) return;
  auto windows = w.app->registry().try_get<WindowService>();
  const std::string label(kPriceTipLabel);
  if (windows && windows->exists(label)) hide_window(*windows, label);
}

void handle_price_tip_message(PriceTipWorker& w, PriceTipMessage message) {
  if (message) {
    // A settings message replaces the whole copy and never triggers a lookup.
    w.settings = std::move(*message);
    return;
  }
  if (!w.settings.price.hotkey) return;
  // While a newer program version is required, the price hotkey does nothing.
  if (w.app && update_required(*w.app)) return;
  if (!w.devices.cursor) return;
  if (auto probe = w.devices.cursor->probe_game_cursor()) run_lookup(w, probe->x, probe->y);
}

void price_tip_tick(PriceTipWorker& w, const std::optional<CursorProbe>& probe) {
  const MonotonicTime now = w.now();
  if (w.shown_tip && tip_should_hide(w, probe, now)) hide_price_tip(w);

  // Without a probe, the click edge and the hover rest start over, so a press held while the
  // cursor was gone does not count as a new press later.
  if (!probe) {
    w.click_down = false;
    w.anchor.reset();
    w.anchor_ms = 0;
    w.attempts = 0;
    return;
  }

  if (w.settings.price.shift_click) {
    // Only the edge from released to pressed looks up; holding Shift and the button does not
    // repeat the lookup, and the return below skips hover for this tick.
    const bool pressed = probe->shift && probe->left_button;
    const bool was = w.click_down;
    w.click_down = pressed;
    if (pressed && !was) {
      run_lookup(w, probe->x, probe->y);
      return;
    }
  }

  // Hover does not look up while a tip is shown, so it never fires again under its own tip.
  if (w.shown_tip || !w.settings.price.hover) return;
  // While a newer program version is required, hovering looks nothing up.
  if (w.app && update_required(*w.app)) return;
  const uint64_t now_ms = ms_since(w.started, now);
  // The cursor rests while it stays within 4 px of the anchor; a larger move re-anchors and
  // restarts the dwell and the attempt count.
  const bool resting =
      w.anchor && std::hypot(static_cast<double>(probe->x) - w.anchor->x, static_cast<double>(probe->y) - w.anchor->y) <=
                      kHoverRadius;
  if (!resting) {
    w.anchor = CursorAnchor{probe->x, probe->y};
    w.anchor_ms = now_ms;
    w.attempts = 0;
    return;
  }
  // A dwell of 0 is taken as 1 ms, so the wait never collapses to zero.
  const uint64_t dwell = std::max<uint64_t>(w.settings.price.dwell_ms, 1);
  const uint64_t wait = dwell * (uint64_t{w.attempts} + 1);  // at most 800 × 4
  // Adding the wait saturates at the largest value instead of wrapping around.
  const uint64_t due = w.anchor_ms > std::numeric_limits<uint64_t>::max() - wait ? std::numeric_limits<uint64_t>::max()
                                                                                  : w.anchor_ms + wait;
  // Each retry waits one more dwell from the anchor time. With dwell 800 and the anchor at 1000
  // ms, lookups fall due at 1800, 2600 and 3400 ms. After three attempts nothing more runs until
  // the cursor moves.
  if (w.attempts <= 2 && now_ms >= due) {
    w.attempts += 1;
    run_lookup(w, probe->x, probe->y);
  }
}

void run_price_tip_worker(PriceTipWorker w, Receiver<PriceTipMessage> inbox) {
  for (;;) {
    RecvStatus status = RecvStatus::Ok;
    auto message = inbox.recv_for(price_tip_wait(w), &status);
    // Disconnected ends the thread. Any status other than Ok or Disconnected is treated as a
    // timeout tick.
    if (status == RecvStatus::Disconnected) return;
    if (status == RecvStatus::Ok) {
      handle_price_tip_message(w, std::move(*message));
      continue;
    }
    // While inactive the loop only waits on messages and never probes the cursor.
    if (!price_tip_active(w)) continue;
    std::optional<CursorProbe> probe;
    if (w.devices.cursor) probe = w.devices.cursor->probe_game_cursor();
    price_tip_tick(w, probe);
  }
}

void start_price_tip(AppHandle& app, const Settings& settings, std::shared_ptr<DataService> data,
                     std::shared_ptr<LiveStateCell> live) {
  if (!data) return;
  auto [sender, receiver] = make_channel<PriceTipMessage>();
  auto channel = std::make_shared<PriceTipChannel>(sender);
  app.registry().manage(channel);
  std::weak_ptr<PriceTipChannel> weak = channel;
  // The hook holds the channel weakly, so it does not keep the channel alive; once the registry
  // drops it, settings sent here go nowhere.
  settings_hooks(app)->set_price_tip([weak](const Settings& next) {
    if (auto c = weak.lock()) c->send(clone_settings(next));
  });

  PriceTipDevicesFactory factory;
  {
    // The factory is copied under the lock, so a concurrent install cannot race with the copy; an
    // install after this point does not reach this worker.
    auto& p = price_tip_platform();
    std::lock_guard lk(p.mu);
    factory = p.factory;
  }
  // The thread owns the receiving end; the registered channel keeps the only long-lived sender.
  auto inbox = std::make_shared<Receiver<PriceTipMessage>>(std::move(receiver));
  // The lambda holds app by reference, so app must outlive the thread; the receiver is moved out
  // of its shared holder once, on the thread.
  spawn_named("pricetip", "pricetip",
              [&app, copy = clone_settings(settings), data, live, factory, inbox]() mutable {
                PriceTipDevices devices;
                if (factory) devices = factory();
                auto w = make_price_tip_worker(&app, std::move(copy), std::move(data), std::move(live),
                                               std::move(devices));
                run_price_tip_worker(std::move(w), std::move(*inbox));
              });
}

}  // namespace va
