#include <gtest/gtest.h>

#include "data/cache.hpp"
#include "data/snapshot_index.hpp"
#include "data/update_gate.hpp"
#include "ocr/tip_window.hpp"
#include "ocr/tooltip.hpp"
#include "quests/store.hpp"
#include "support/price_tip_fakes.hpp"
#include "support/temp_dir.hpp"
#include "settings/log_capture.hpp"
#include "support/tooltip_canvas.hpp"

namespace va {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kRation = "6a0000000000000000000001";
constexpr const char* kGpu = "6a0000000000000000000003";

// The page address's fragment read back the way the tooltip page reads it.
nlohmann::json decode_page(const std::string& page) {
  std::string enc = page.substr(page.find('#') + 1), out;
  for (size_t i = 0; i < enc.size(); ++i) {
    if (enc[i] == '+') out.push_back(' ');
    else if (enc[i] == '%') {
      out.push_back(static_cast<char>(std::stoi(enc.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else out.push_back(enc[i]);
  }
  return nlohmann::json::parse(out);
}

// The whole lookup over the installation's data snapshot, a desktop of one 1920 × 1080 monitor with
// a game tooltip drawn on it, and a recognizer that reads a fixed text.
class LookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto index = load_snapshot_index(fs::path(VA_SOURCE_DIR) / "resources");
    ASSERT_FALSE(index.entries.empty());
    auto cache = open_data_cache(tmp_.path() / "data-cache.db");
    ASSERT_TRUE(cache);
    // An hour after the snapshot was made: its prices are fresh.
    clock_ = std::make_shared<FakeClock>(index.entries.begin()->second.fetched_at_ms + 60'000);
    data_ = std::make_shared<DataService>("", "", "ua", index, nullptr, std::move(*cache), clock_);

    windows_ = std::make_shared<pricetip_fakes::FakeWindows>();
    app_.registry().manage(std::static_pointer_cast<WindowService>(windows_));
    sink_ = std::make_shared<pricetip_fakes::RecordingSink>();
    app_.set_event_sink(sink_);
    feed_ = std::make_shared<pricetip_fakes::CountingFeed>();
    app_.registry().manage(std::static_pointer_cast<ActivityFeed>(feed_));
    live_ = std::make_shared<LiveStateCell>();

    capture_ = std::make_shared<pricetip_fakes::FakeCapture>();
    test::Canvas screen(1920, 1080);
    screen.tooltip(900, 380, 300, 110);
    capture_->screen = std::move(screen.px);
    capture_->width = 1920;
    recognizer_ = std::make_shared<pricetip_fakes::FakeRecognizer>();
    recognizer_->lines = {"Ivo field ration", "Provisions"};

    w_ = make_price_tip_worker(&app_, Settings{}, data_, live_, PriceTipDevices{nullptr, capture_, recognizer_},
                               [this] { return t0_ + now_; });
  }

  // Each lookup comes after the 250 ms rate limit.
  void lookup(int32_t x = 1000, int32_t y = 450) {
    now_ += 300ms;
    lookup_price_at(w_, x, y);
  }

  test::TempDir tmp_;
  std::shared_ptr<FakeClock> clock_;
  std::shared_ptr<DataService> data_;
  AppHandle app_;
  std::shared_ptr<pricetip_fakes::FakeWindows> windows_;
  std::shared_ptr<pricetip_fakes::RecordingSink> sink_;
  std::shared_ptr<pricetip_fakes::CountingFeed> feed_;
  std::shared_ptr<LiveStateCell> live_;
  std::shared_ptr<pricetip_fakes::FakeCapture> capture_;
  std::shared_ptr<pricetip_fakes::FakeRecognizer> recognizer_;
  PriceTipWorker w_;
  MonotonicTime t0_ = std::chrono::steady_clock::now();
  std::chrono::milliseconds now_{0};
};

TEST_F(LookupTest, FirstTipCreatesTheWindowLaterTipsMoveItAndSendTheEvent) {
  lookup(1000, 450);
  ASSERT_EQ(windows_->created.size(), 1u);
  const WindowSpec& spec = windows_->created[0];
  EXPECT_EQ(spec.label, "pricetip");
  EXPECT_EQ(spec.title, "Velgan Atlas");
  EXPECT_TRUE(spec.transparent && spec.always_on_top && spec.skip_taskbar);
  EXPECT_FALSE(spec.decorations || spec.resizable || spec.focus || spec.focus_on_map);

  // The field ration: the open quest First Watch and Sickbay level 2 (rows 2 + heading): 300 × 204.
  auto tip = decode_page(spec.page);
  ASSERT_EQ(spec.page.rfind("pricetip.html#", 0), 0u);
  EXPECT_EQ(tip["items"][0]["id"], kRation);
  EXPECT_EQ(tip["items"][0]["needs"].size(), 2u);
  EXPECT_EQ(tip["items"][0]["needs"][0]["kind"], "task");
  EXPECT_EQ(tip["items"][0]["needs"][1]["kind"], "hideout");
  EXPECT_EQ(tip["pve"], false);
  EXPECT_EQ(tip["freshness"], "fresh");
  EXPECT_EQ(spec.width, 300);
  EXPECT_EQ(spec.height, 204);
  const std::vector<std::string> first{"position 688 234", "size 300 204", "ignore 1", "top 1", "show_no_activate"};
  EXPECT_EQ(windows_->calls, first);
  ASSERT_TRUE(w_.shown_tip);
  EXPECT_EQ(w_.shown_tip->x, 1000);
  EXPECT_EQ(w_.attempts, 3u);
  EXPECT_EQ(feed_->uses, 1);
  EXPECT_TRUE(sink_->events.empty());

  // The same tooltip again: the window moves, the tip arrives as the event, the match comes from
  // the cache (one entry, touched twice) rather than a second search. The tool-window style (here
  // only its keep-above part shows) was applied once, at creation.
  windows_->calls.clear();
  lookup(1010, 460);
  EXPECT_EQ(windows_->created.size(), 1u);
  const std::vector<std::string> second{"position 698 244", "size 300 204", "show_no_activate"};
  EXPECT_EQ(windows_->calls, second);
  ASSERT_EQ(sink_->events.size(), 1u);
  EXPECT_EQ(sink_->events[0].first, "pricetip");
  EXPECT_EQ(nlohmann::json::parse(sink_->events[0].second), tip);
  EXPECT_EQ(w_.match_cache.entries.size(), 1u);
  EXPECT_EQ(w_.match_cache.counter, 2u);
  EXPECT_EQ(recognizer_->calls, 2);
  EXPECT_EQ(feed_->uses, 2);
}

TEST_F(LookupTest, AtMostOneLookupPer250Milliseconds) {
  lookup();
  now_ += 100ms;
  lookup_price_at(w_, 1000, 450);
  now_ -= 50ms;  // a clock reading earlier than the last lookup also waits
  lookup_price_at(w_, 1000, 450);
  EXPECT_EQ(capture_->grabs, 1);
  now_ += 200ms;
  lookup_price_at(w_, 1000, 450);
  EXPECT_EQ(capture_->grabs, 2);
}

TEST_F(LookupTest, IndexAndCacheFollowTheLanguageAndTheGameModeChoosesThePrices) {
  lookup();
  EXPECT_EQ(w_.index_language, Language::En);
  EXPECT_EQ(recognizer_->asked, Language::En);

  w_.settings.game_language = Language::Tr;
  recognizer_->lines = {"Sinyal yükseltici kartı"};
  lookup();
  EXPECT_EQ(w_.index_language, Language::Tr);
  EXPECT_EQ(w_.match_cache.entries.size(), 1u);  // emptied with the new index
  EXPECT_EQ(w_.match_cache.counter, 1u);
  ASSERT_EQ(sink_->events.size(), 1u);
  auto regular = nlohmann::json::parse(sink_->events.back().second);
  EXPECT_EQ(regular["items"][0]["id"], kGpu);
  EXPECT_EQ(regular["items"][0]["flea_low"], 298000);
  EXPECT_EQ(regular["items"][0]["per_cell"], 149000);  // 2 × 1 cells

  {
    std::lock_guard lk(live_->mu);
    live_->state.pve = true;
  }
  lookup();
  ASSERT_EQ(sink_->events.size(), 2u);
  auto pve = nlohmann::json::parse(sink_->events.back().second);
  EXPECT_EQ(pve["pve"], true);
  EXPECT_EQ(pve["items"][0]["flea_low"], 238400);
}

TEST_F(LookupTest, DoneQuestsAndARequiredUpdateLeaveNeedsOut) {
  auto store = std::make_shared<quests::QuestStore>(*Database::open_memory());
  {
    std::lock_guard lk(store->mutex);
    ASSERT_TRUE(quests::create_quest_tables(store->connection.db()));
    ASSERT_TRUE(quests::insert_quest_event(
        store->connection, quests::QuestEvent{"7b0000000000000000000001", 1000, GameMode::Regular,
                                              quests::QuestEventSource::Manual, quests::QuestEventKind::Finished}));
  }
  app_.registry().manage(store);
  lookup();
  ASSERT_EQ(windows_->created.size(), 1u);
  auto tip = decode_page(windows_->created[0].page);
  ASSERT_EQ(tip["items"][0]["needs"].size(), 1u);
  EXPECT_EQ(tip["items"][0]["needs"][0]["name"], "Sickbay");
  EXPECT_EQ(tip["items"][0]["needs"][0]["level"], 2);

  struct Required : UpdateRequirement {
    bool update_required() const override { return true; }
  };
  app_.registry().manage(std::static_pointer_cast<UpdateRequirement>(std::make_shared<Required>()));
  lookup();
  ASSERT_EQ(sink_->events.size(), 1u);
  auto bare = nlohmann::json::parse(sink_->events.back().second);
  EXPECT_TRUE(bare["items"][0]["needs"].empty());
  EXPECT_EQ(bare["items"][0]["flea_low"], 19500);
}

TEST_F(LookupTest, EachFailedStepEndsTheLookupQuietly) {
  // No monitor at the cursor: nothing is captured.
  lookup(5000, 5000);
  EXPECT_EQ(capture_->grabs, 0);

  // A desktop without a tooltip, and a tooltip without text: nothing is recognised.
  test::Canvas plain(1920, 1080);
  std::swap(capture_->screen, plain.px);
  lookup();
  EXPECT_EQ(capture_->grabs, 1);
  test::Canvas blank(1920, 1080);
  blank.tooltip(900, 380, 300, 110, /*with_text=*/false);
  capture_->screen = blank.px;
  lookup();
  EXPECT_EQ(recognizer_->calls, 0);
  std::swap(capture_->screen, plain.px);

  // Text that matches no item: no tip, and the outcome is remembered.
  recognizer_->lines = {"Zzzz qqqq"};
  lookup();
  EXPECT_EQ(recognizer_->calls, 1);
  EXPECT_TRUE(windows_->created.empty());
  EXPECT_EQ(w_.match_cache.entries.size(), 1u);

  // A window that cannot be made: logged, no tip recorded, the next tip tries again.
  test::LogCapture log;
  recognizer_->lines = {"Ivo field ration"};
  windows_->fail_create = true;
  lookup();
  EXPECT_FALSE(w_.shown_tip);
  EXPECT_EQ(feed_->uses, 1);  // the use counts before the window is asked for
  windows_->fail_create = false;
  lookup();
  EXPECT_TRUE(w_.shown_tip);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN fiyat kutusu penceresi açılamadı: pencere kurulamadı"});
}

}  // namespace
}  // namespace va
