#include <gtest/gtest.h>

#include <thread>

#include "data/update_gate.hpp"
#include "ocr/worker.hpp"
#include "support/price_tip_fakes.hpp"

namespace va {
namespace {

using namespace std::chrono_literals;

// The triggers alone: the lookup is replaced by a recorder that, like a successful lookup, shows
// a tip at the cursor.
class TriggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    windows_ = std::make_shared<pricetip_fakes::FakeWindows>();
    app_.registry().manage(std::static_pointer_cast<WindowService>(windows_));
    w_ = make_price_tip_worker(&app_, Settings{}, nullptr, nullptr, {}, [this] { return t0_ + now_; });
    w_.lookup = [this](PriceTipWorker& w, int32_t x, int32_t y) {
      lookups_.push_back({x, y, now_.count()});
      if (shows_) {
        w.shown_tip = ShownTip{x, y, scale_, w.now()};
        w.attempts = 3;
      }
    };
  }
  // Ticks every 33 ms from now up to `until` with the cursor at (x, y).
  void rest(int32_t x, int32_t y, std::chrono::milliseconds until, bool shift = false, bool left = false) {
    while (now_ <= until) {
      price_tip_tick(w_, CursorProbe{x, y, shift, left});
      now_ += 33ms;
    }
  }
  struct Lookup {
    int32_t x, y;
    int64_t at_ms;
  };
  std::vector<int64_t> lookup_times() const {
    std::vector<int64_t> t;
    for (const auto& l : lookups_) t.push_back(l.at_ms);
    return t;
  }

  AppHandle app_;
  std::shared_ptr<pricetip_fakes::FakeWindows> windows_;
  PriceTipWorker w_;
  MonotonicTime t0_ = std::chrono::steady_clock::now();
  std::chrono::milliseconds now_{0};
  std::vector<Lookup> lookups_;
  bool shows_ = false;
  double scale_ = 1.0;
};

TEST_F(TriggerTest, IdleWorkerWaitsASecondAndTheHotkeyStillWorks) {
  auto cursor = std::make_shared<pricetip_fakes::FakeCursor>();
  w_.devices.cursor = cursor;
  EXPECT_FALSE(price_tip_active(w_));
  EXPECT_EQ(price_tip_wait(w_), 1000ms);

  cursor->probe = CursorProbe{500, 400, false, false};
  handle_price_tip_message(w_, std::nullopt);
  ASSERT_EQ(lookups_.size(), 1u);
  EXPECT_EQ(lookups_[0].x, 500);

  // The game not in front: nothing. The hotkey off: the trigger is consumed and ignored.
  cursor->probe.reset();
  handle_price_tip_message(w_, std::nullopt);
  cursor->probe = CursorProbe{500, 400, false, false};
  Settings off;
  off.price.hotkey = false;
  handle_price_tip_message(w_, off);
  handle_price_tip_message(w_, std::nullopt);
  EXPECT_EQ(lookups_.size(), 1u);
  EXPECT_EQ(cursor->probes, 2);  // never probed with the hotkey off

  Settings hover;
  hover.price.hover = true;
  handle_price_tip_message(w_, hover);
  EXPECT_EQ(price_tip_wait(w_), 33ms);
}

TEST_F(TriggerTest, HoverLooksUpThreeTimesAfterTheCursorRests) {
  w_.settings.price.hover = true;
  w_.settings.price.dwell_ms = 300;
  // Moving 10 pixels per tick re-anchors every tick.
  for (int i = 0; i < 10; ++i) {
    price_tip_tick(w_, CursorProbe{100 + 10 * i, 100, false, false});
    now_ += 33ms;
  }
  EXPECT_TRUE(lookups_.empty());
  const int64_t rest_from = now_.count() - 33;  // the last move anchored here
  rest(190, 100, now_ + 1500ms);
  ASSERT_EQ(lookups_.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    // The first tick at or after k × 300 ms past the anchoring.
    EXPECT_GE(lookups_[k].at_ms, rest_from + 300 * (k + 1));
    EXPECT_LT(lookups_[k].at_ms, rest_from + 300 * (k + 1) + 33);
  }

  // 3 pixels from the anchor is still resting; 5 pixels re-anchors and starts over.
  rest(193, 100, now_ + 400ms);
  EXPECT_EQ(lookups_.size(), 3u);
  const int64_t moved_at = now_.count();
  rest(195, 100, now_ + 340ms);
  ASSERT_EQ(lookups_.size(), 4u);
  EXPECT_GE(lookups_[3].at_ms, moved_at + 300);
}

TEST_F(TriggerTest, ShownTipHidesOnMoveTimeoutOrLostForegroundAndDoesNotComeBack) {
  w_.settings.price.hover = true;
  w_.settings.price.dwell_ms = 150;
  shows_ = true;
  windows_->existing.insert("pricetip");
  rest(300, 300, 200ms);
  ASSERT_EQ(lookups_.size(), 1u);
  ASSERT_TRUE(w_.shown_tip);
  EXPECT_TRUE(price_tip_active(w_));

  // Resting on: the tip goes after 6 s and, as the lookup set attempts to 3, does not come back.
  rest(300, 300, now_ + 6500ms);
  EXPECT_FALSE(w_.shown_tip);
  EXPECT_EQ(windows_->hidden, 1);
  EXPECT_EQ(lookups_.size(), 1u);

  // Moving on and resting again brings a new tip; losing the foreground hides it at once.
  rest(340, 300, now_ + 200ms);
  ASSERT_EQ(lookups_.size(), 2u);
  price_tip_tick(w_, std::nullopt);
  EXPECT_FALSE(w_.shown_tip);
  EXPECT_EQ(windows_->hidden, 2);
  EXPECT_FALSE(w_.anchor);
  EXPECT_EQ(w_.attempts, 0u);

  // A 25-pixel move hides a tip shown at scale 1.0, not one shown at 1.25 (limit 30).
  for (double scale : {1.0, 1.25}) {
    scale_ = scale;
    w_.shown_tip = ShownTip{500, 500, scale, w_.now()};
    price_tip_tick(w_, CursorProbe{525, 500, false, false});
    EXPECT_EQ(w_.shown_tip.has_value(), scale == 1.25) << scale;
  }
}

TEST_F(TriggerTest, ShiftClickLooksUpOncePerPress) {
  w_.settings.price.shift_click = true;
  rest(10, 10, 100ms, /*shift=*/true, /*left=*/false);
  rest(10, 10, now_ + 400ms, true, true);  // held down across many ticks
  rest(10, 10, now_ + 100ms, true, false);
  rest(10, 10, now_ + 100ms, true, true);
  EXPECT_EQ(lookups_.size(), 2u);
  EXPECT_GT(lookups_[1].at_ms - lookups_[0].at_ms, 250);

  // The left button alone is no Shift-click; with Shift-click off nothing happens.
  rest(10, 10, now_ + 100ms, false, true);
  w_.settings.price.shift_click = false;
  rest(10, 10, now_ + 100ms, true, false);
  rest(10, 10, now_ + 100ms, true, true);
  EXPECT_EQ(lookups_.size(), 2u);
}

TEST_F(TriggerTest, SwitchingHoverOffStopsDwellLookups) {
  w_.settings.price.hover = true;
  w_.settings.price.dwell_ms = 300;
  rest(50, 50, 350ms);
  ASSERT_EQ(lookups_.size(), 1u);
  Settings off;
  off.price.hover = false;
  handle_price_tip_message(w_, off);
  rest(50, 50, now_ + 1000ms);
  EXPECT_EQ(lookups_.size(), 1u);
}

TEST_F(TriggerTest, UpdateRequiredStopsHoverAndHotkeyButNotShiftClick) {
  struct Required : UpdateRequirement {
    bool update_required() const override { return true; }
  };
  app_.registry().manage(std::static_pointer_cast<UpdateRequirement>(std::make_shared<Required>()));
  auto cursor = std::make_shared<pricetip_fakes::FakeCursor>();
  cursor->probe = CursorProbe{1, 1, false, false};
  w_.devices.cursor = cursor;
  w_.settings.price.hover = true;
  w_.settings.price.shift_click = true;
  rest(50, 50, 1000ms);
  handle_price_tip_message(w_, std::nullopt);
  EXPECT_TRUE(lookups_.empty());
  rest(50, 50, now_ + 100ms, true, true);
  EXPECT_EQ(lookups_.size(), 1u);
}

TEST(PriceTipWorkerLoop, TakesSettingsAndEndsWhenTheChannelCloses) {
  auto [tx, rx] = make_channel<PriceTipMessage>();
  AppHandle app;
  auto w = make_price_tip_worker(&app, Settings{}, nullptr, nullptr, {});
  std::atomic<int> looked{0};
  Settings seen;
  w.lookup = [&](PriceTipWorker& worker, int32_t, int32_t) {
    seen = worker.settings;
    ++looked;
  };
  auto cursor = std::make_shared<pricetip_fakes::FakeCursor>();
  cursor->probe = CursorProbe{3, 4, false, false};
  w.devices.cursor = cursor;
  std::thread t([&, rx = std::move(rx), w = std::move(w)]() mutable { run_price_tip_worker(std::move(w), std::move(rx)); });
  Settings s;
  s.game_language = Language::Ru;
  tx.send(s);
  tx.send(std::nullopt);
  { auto drop = std::move(tx); }
  t.join();
  EXPECT_EQ(looked.load(), 1);
  EXPECT_EQ(seen.game_language, Language::Ru);
}

}  // namespace
}  // namespace va
