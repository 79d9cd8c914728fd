#pragma once
// The price-tip worker's state and its lookup: from the cursor position to a shown tooltip. The
// lookup captures the screen around the cursor, finds the game's item tooltip in it, recognises
// its text, matches the text against the item list (remembering recent matches), gathers prices
// and open needs and shows them in the tooltip window. Every failed step ends the lookup
// silently; the worker's triggers try again later.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "data/service.hpp"
#include "lib/app.hpp"
#include "lib/shell_api.hpp"
#include "ocr/match_cache.hpp"
#include "ocr/recognize.hpp"
#include "ocr/screen.hpp"
#include "ocr/tip.hpp"
#include "ocr/tooltip_image.hpp"
#include "search/item_search.hpp"
#include "settings/settings.hpp"
#include "state/worker.hpp"

namespace va {

using MonotonicTime = std::chrono::steady_clock::time_point;
using MonotonicClock = std::function<MonotonicTime()>;

// The operating system's parts of the price tooltip, used by the worker thread only.
struct PriceTipDevices {
  std::shared_ptr<GameCursor> cursor;
  std::shared_ptr<ScreenCapture> capture;
  std::shared_ptr<TextRecognizer> recognizer;
};

// The tip on screen: the cursor at the lookup that produced it, the monitor's scale factor as the
// monitor reported it, and when it was shown.
struct ShownTip {
  int32_t x = 0;
  int32_t y = 0;
  double scale = 1.0;
  MonotonicTime shown_at;
};

struct CursorAnchor {
  int32_t x = 0;
  int32_t y = 0;
};

struct PriceTipWorker;
using PriceLookup = std::function<void(PriceTipWorker&, int32_t x, int32_t y)>;

struct PriceTipWorker {
  AppHandle* app = nullptr;
  // The worker's own copy, replaced whole by each settings message.
  Settings settings;
  std::shared_ptr<DataService> data;
  std::shared_ptr<LiveStateCell> live;
  PriceTipDevices devices;
  MonotonicClock now = [] { return std::chrono::steady_clock::now(); };
  // The lookup the triggers run: lookup_price_at, unless a test watches the triggers alone.
  PriceLookup lookup;

  MonotonicTime started;
  std::optional<MonotonicTime> last_lookup;
  std::optional<ShownTip> shown_tip;

  // The search index of one items dataset and language, and the matches found with it.
  int64_t items_fetched_at_ms = 0;
  Language index_language = Language::En;
  std::optional<SearchIndex> index;
  MatchCache match_cache;

  // Hover: where the cursor came to rest, when (ms since `started`), and the lookups made there.
  std::optional<CursorAnchor> anchor;
  uint64_t anchor_ms = 0;
  uint32_t attempts = 0;
  // Shift and the left button were both down at the previous probe.
  bool click_down = false;
};

// A worker in its initial state, started now.
PriceTipWorker make_price_tip_worker(AppHandle* app, Settings settings, std::shared_ptr<DataService> data,
                                     std::shared_ptr<LiveStateCell> live, PriceTipDevices devices,
                                     MonotonicClock now = {});

// The whole lookup at a cursor position in physical screen pixels; at most one per 250 ms.
void lookup_price_at(PriceTipWorker& w, int32_t x, int32_t y);

// The first monitor that holds the point (left and top edges inside, right and bottom outside).
std::optional<MonitorInfo> monitor_containing(const std::vector<MonitorInfo>& monitors, int64_t x, int64_t y);

// The game mode of the current game as the live state saw it: player-versus-environment only when
// the game's log said so.
GameMode current_game_mode(LiveStateCell* live);

// Counts one shown tip for the account's activity; nothing while no activity feed is registered.
void count_price_tip_use(AppHandle& app);

// Sizes, places and shows the tooltip window for a tip and records it as the shown tip. The first
// tip creates the window with the tip in its page address; later ones move it and send the tip as
// the `pricetip` event.
void show_price_tip(PriceTipWorker& w, const PriceTip& tip, int32_t x, int32_t y, double scale,
                    const ScreenRect& monitor);

}  // namespace va
