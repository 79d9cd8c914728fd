/*
 * Runs the price-tip lookup from a cursor position to a shown window. lookup_price_at throttles
 * calls, finds the cursor's monitor, captures the area around the cursor, finds the tooltip and
 * crops it. match_and_show recognises the text, matches it through a cached search index, then
 * adds prices and, unless an update is required, open quest and hideout needs. show_price_tip
 * creates or moves the single labelled window. The worker carries the index, the match cache, the
 * last lookup time and the shown tip from one call to the next.
 */
#include "ocr/tooltip.hpp"

#include <cmath>
#include <set>

#include "data/store.hpp"
#include "data/update_gate.hpp"
#include "lib/log.hpp"
#include "ocr/normalize.hpp"
#include "ocr/tip_window.hpp"
#include "overlay/overlay.hpp"
#include "overlay/window_style.hpp"
#include "quests/store.hpp"

namespace va {

using namespace std::chrono_literals;

PriceTipWorker make_price_tip_worker(AppHandle* app, Settings settings, std::shared_ptr<DataService> data,
                                     std::shared_ptr<LiveStateCell> live, PriceTipDevices devices, MonotonicClock now) {
  PriceTipWorker w;
  w.app = app;
  w.settings = std::move(settings);
  w.data = std::move(data);
  w.live = std::move(live);
  w.devices = std::move(devices);
  // An empty clock keeps the member's default, steady_clock::now.
  if (now) w.now = std::move(now);
  w.lookup = lookup_price_at;
  // This is read only after the clock is chosen, so later times measured from started use the same
  // clock.
  w.started = w.now();
  return w;
}

std::optional<MonitorInfo> monitor_containing(const std::vector<MonitorInfo>& monitors, int64_t x, int64_t y) {
  for (const auto& m : monitors) {
    // The sums are widened to 64 bits so x + width cannot overflow. The right and bottom edges are
    // excluded, so a point on the seam between side-by-side monitors belongs to the right one.
    if (m.x <= x && x < int64_t{m.x} + m.width && m.y <= y && y < int64_t{m.y} + m.height) return m;
  }
  return std::nullopt;
}

GameMode current_game_mode(LiveStateCell* live) {
  if (!live) return GameMode::Regular;
  // The state is read under the cell's mutex. Anything but a pve value of true, including an unset
  // one, gives Regular.
  std::lock_guard lk(live->mu);
  const StateSnapshot snap = build_state_snapshot(live->state);
  return snap.pve == true ? GameMode::Pve : GameMode::Regular;
}

void count_price_tip_use(AppHandle& app) {
  if (auto feed = app.registry().try_get<ActivityFeed>()) feed->add_price_tip_use();
}

namespace {

// Steps 8 to 17 of a lookup: the recognised text to a shown tip.
void match_and_show(PriceTipWorker& w, const OcrImage& image, int32_t x, int32_t y, const MonitorInfo& monitor) {
  // Without a data service or an app there is nothing to look in and nothing to show.
  if (!w.data || !w.app) return;
  const Language lang = w.settings.game_language;
  // The lists are read where the data service keeps them, so a lookup copies none of the four
  // datasets it looks into.
  auto items = shared_snapshot<Item>(*w.data, DatasetId::items(lang));
  if (!items) return;

  // The index follows the items dataset and the language; a new index starts a new match cache.
  if (!w.index || w.index_language != lang || w.items_fetched_at_ms != static_cast<int64_t>(items->fetched_at_ms)) {
    w.index = build_search_index(lang, *items->data, ocr_text_normalizer());
    w.index_language = lang;
    w.items_fetched_at_ms = static_cast<int64_t>(items->fetched_at_ms);
    w.match_cache = MatchCache{};
  }

  auto text = recognize_text(w.devices.recognizer.get(), image.bgra, image.width, image.height, lang);
  if (!text) return;

  // The cache key uses the trimmed text, so recognitions that differ only in surrounding spaces
  // share one entry. search_items still gets the untrimmed text.
  MatchKey key{lang, trim_unicode_space(*text)};
  MatchOutcome outcome;
  if (auto hit = ocr_match_cache_get(w.match_cache, key)) {
    outcome = std::move(*hit);
  } else {
    outcome = search_items(*w.index, *text);
    ocr_match_cache_put(w.match_cache, std::move(key), outcome);
  }

  // The mode chooses the price list, the task list and which saved quest progress counts as done.
  const GameMode mode = current_game_mode(w.live.get());
  SharedDataset price_list;  // keeps the prices read below alive for this lookup
  std::optional<TipPrices> prices;
  // Freshness is judged against the data service's clock at lookup time. Without a price list,
  // prices stays empty and the tip carries items without prices.
  if (auto list = shared_snapshot<ItemPrice>(*w.data, DatasetId::prices(mode))) {
    prices = TipPrices{list->data, list->fetched_at_ms,
                       freshness_for(DatasetKind::Prices, list->fetched_at_ms, w.data->now_ms())};
    price_list = std::move(list->keep);
  }
  // The lookup ends here when no candidate is in the item list.
  auto tip = evaluate_tip_prices(outcome, *items->data, prices, mode == GameMode::Pve);
  if (!tip) return;

  // While a newer program version is required, the tip shows prices only.
  if (!update_required(*w.app)) {
    auto tasks = shared_snapshot<Task>(*w.data, DatasetId::tasks(lang, mode));
    auto stations = shared_snapshot<HideoutStation>(*w.data, DatasetId::hideout(lang));
    std::set<std::string> done;
    // Only quests marked Done in this mode's saved progress are excluded. Without a quest store,
    // every quest counts as open.
    if (auto store = w.app->registry().try_get<quests::QuestStore>()) {
      if (auto progress = quests::load_quest_progress(*store, mode)) {
        for (const auto& task : progress->tasks)
          if (task.progress.status == quests::QuestStatus::Done) done.insert(task.task_id);
      }
    }
    // A missing task or hideout dataset is passed as null, so needs of that kind are skipped.
    collect_tip_needs(tip->items, tasks ? tasks->data : nullptr, done, stations ? stations->data : nullptr,
                      w.settings.needs.hideout_levels);
  }

  // The use is counted before the window is shown, so it is counted even when the window cannot be
  // created.
  count_price_tip_use(*w.app);
  show_price_tip(w, *tip, x, y, monitor.scale_factor, ScreenRect{monitor.x, monitor.y, monitor.width, monitor.height});
}

}  // namespace

void lookup_price_at(PriceTipWorker& w, int32_t x, int32_t y) {
  const MonotonicTime now = w.now();
  // A clock that went backwards also skips the call. A skipped call leaves last_lookup as it was,
  // so the 250 ms are measured from the last lookup that ran.
  if (w.last_lookup && (now < *w.last_lookup || now - *w.last_lookup < 250ms)) return;
  // This is set before any step can fail, so a lookup that finds nothing still holds off the next
  // one for 250 ms.
  w.last_lookup = now;
  if (!w.app) return;

  auto windows = w.app->registry().try_get<WindowService>();
  if (!windows) return;
  auto monitors = windows->monitors();
  if (!monitors) return;
  auto monitor = monitor_containing(*monitors, x, y);
  if (!monitor) return;

  // The box search gets the sanitized scale, while tooltip_capture_rect sanitizes the raw factor
  // itself.
  const double scale = sanitized_scale(monitor->scale_factor);
  const CaptureRect rect =
      tooltip_capture_rect(x, y, ScreenRect{monitor->x, monitor->y, monitor->width, monitor->height}, monitor->scale_factor);
  auto pixels = capture_region(w.devices.capture.get(), rect.x0, rect.y0, rect.cw, rect.ch);
  if (!pixels) return;
  // The cursor is shifted into capture coordinates, so "nearest" is measured from the cursor.
  auto box = find_tooltip_box(*pixels, rect.cw, rect.ch, scale, int64_t{x} - rect.x0, int64_t{y} - rect.y0);
  if (!box) return;
  auto image = prepare_ocr_image(*pixels, rect.cw, rect.ch, *box);
  if (!image) return;
  match_and_show(w, *image, x, y, *monitor);
}

namespace {

// Converts physical to logical pixels. The scale must be above zero, which every caller here
// ensures through sanitized_scale.
int logical(int64_t physical, double scale) { return static_cast<int>(std::lround(static_cast<double>(physical) / scale)); }

bool streamer_mode_on(AppHandle& app) {
  auto overlay = app.registry().try_get<OverlayHandle>();
  // This is off when no overlay or no streamer flag is registered.
  return overlay && overlay->streamer_on && overlay->streamer_on->load();
}

// Creates the window for the first tip; the error text names the step that failed.
std::optional<std::string> create_tip_window(AppHandle& app, WindowService& windows, const PriceTip& tip,
                                             const TipPlacement& place, double scale) {
  const std::string label(kPriceTipLabel);
  const double s = sanitized_scale(scale);
  WindowSpec spec;
  spec.label = label;
  spec.page = price_tip_page(tip);
  spec.title = "Velgan Atlas";
  spec.x = logical(place.x, s);
  spec.y = logical(place.y, s);
  spec.width = logical(place.width, s);
  spec.height = logical(place.height, s);
  spec.visible = true;
  spec.decorations = false;
  spec.resizable = false;
  spec.always_on_top = true;
  spec.skip_taskbar = true;
  spec.skip_pager = true;
  spec.transparent = true;
  spec.focus = false;
  spec.focus_on_map = false;
  // The setting is read only at creation, so an existing window keeps the protection it was
  // created with.
  spec.content_protected = streamer_mode_on(app);
  if (!windows.create_window(spec)) return "pencere kurulamadı";
  // After creation, position and size are set again in physical pixels, the units of place.
  if (!windows.set_position(label, static_cast<int>(place.x), static_cast<int>(place.y))) return "konum verilemedi";
  if (!windows.set_size(label, static_cast<int>(place.width), static_cast<int>(place.height)))
    return "boyut verilemedi";
  if (!windows.set_ignore_cursor_events(label, true)) return "tıklamalar geçirilemedi";
  return std::nullopt;
}

}  // namespace

void show_price_tip(PriceTipWorker& w, const PriceTip& tip, int32_t x, int32_t y, double scale,
                    const ScreenRect& monitor) {
  if (!w.app) return;
  auto windows = w.app->registry().try_get<WindowService>();
  if (!windows) return;
  const std::string label(kPriceTipLabel);
  const TipPlacement place = price_tip_placement(price_tip_rows(tip), x, y, scale, monitor);

  // An existing window gets the new tip as the pricetip event, because its page address carried
  // only the first tip.
  if (windows->exists(label)) {
    windows->set_position(label, static_cast<int>(place.x), static_cast<int>(place.y));
    windows->set_size(label, static_cast<int>(place.width), static_cast<int>(place.height));
    w.app->emit_json("pricetip", price_tip_json_text(tip));
  } else {
    // On failure only a warning naming the step is logged, and shown_tip and attempts stay as they
    // were.
    if (auto failure = create_tip_window(*w.app, *windows, tip, place, scale)) {
      log_warn("fiyat kutusu penceresi açılamadı: " + *failure);
      return;
    }
    // The tool-window style is applied only once, right after creation.
    apply_tool_window_style(*windows, label);
  }
  show_window_no_activate(*windows, label);
  // The raw, unsanitized monitor scale is recorded, along with the time from the worker's clock.
  w.shown_tip = ShownTip{x, y, scale, w.now()};
  // attempts, the count of lookups made at the hover anchor, is set to 3 whenever a tip is shown.
  w.attempts = 3;
}

}  // namespace va
