#pragma once
// The price-tip worker thread "pricetip": decides when a price lookup runs (the price hotkey, a
// Shift+left-click in the game, or the cursor resting on one spot) and when a shown tip goes away
// (the cursor moved, 6 seconds passed, or the game left the foreground).
#include <chrono>
#include <memory>
#include <optional>

#include "lib/channel.hpp"
#include "ocr/tooltip.hpp"

namespace va {

// A message of the worker's channel: new settings, or none for "look up the price now".
using PriceTipMessage = std::optional<Settings>;

// Makes the operating system's parts; called once on the worker thread when it starts, so that
// anything tied to a thread (a display connection) belongs to the worker.
using PriceTipDevicesFactory = std::function<PriceTipDevices()>;

// Installed by the program's entry before start-up; without it the worker runs without a screen
// and never sees the game in front.
void install_price_tip_platform(PriceTipDevicesFactory factory);

// Something can happen on a tick: Shift-click or hover is on, or a tip is shown.
bool price_tip_active(const PriceTipWorker& w);

// How long the loop waits for a message: 33 ms while active, else 1 s.
std::chrono::milliseconds price_tip_wait(const PriceTipWorker& w);

// Settings replace the worker's copy; the trigger (none) looks up the price at the cursor when the
// price hotkey is on and the game is in front.
void handle_price_tip_message(PriceTipWorker& w, PriceTipMessage message);

// One tick with one probe result: hides a tip that should go, then Shift-click, then hover.
void price_tip_tick(PriceTipWorker& w, const std::optional<CursorProbe>& probe);

// Forgets the shown tip and hides the window when it exists.
void hide_price_tip(PriceTipWorker& w);

// The thread body; returns when every sender of the channel is gone.
void run_price_tip_worker(PriceTipWorker w, Receiver<PriceTipMessage> inbox);

// The price tooltip's start-up step: the channel, its registered sending end, the settings path's
// road to it and the thread "pricetip". Without a data service there is nothing to look up and no
// worker starts. A thread that cannot start leaves the program without the price tooltip.
void start_price_tip(AppHandle& app, const Settings& settings, std::shared_ptr<DataService> data,
                     std::shared_ptr<LiveStateCell> live);

}  // namespace va
