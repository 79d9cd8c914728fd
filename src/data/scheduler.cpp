/*
 * Decides which datasets are due and runs the refresh passes over them. run_loop installs a
 * wake-up hook on the service, then alternates run_pass with a wait that ends after the pass
 * spacing or when woken. run_pass lists the due slots under the store lock and takes the refresh
 * lock. It loads each slot once, reads the manifest once through load_relay_manifest, and
 * refreshes the datasets one at a time with a shared PassMemo. Events go out only after the lock
 * is released. refresh_data marks slots forced and wakes the loop.
 */
#include "data/scheduler.hpp"

#include <algorithm>
#include <chrono>

#include "data/cache.hpp"
#include "data/source_health.hpp"
#include "data/store.hpp"
#include "data/transport.hpp"
#include "data/update_gate.hpp"
#include "lib/log.hpp"

namespace va {

namespace {

// A game-log event within the last ten minutes makes the player count as active.
constexpr uint64_t kActiveWindowMs = 600'000;
// A retry deadline more than an hour ahead of now is not waited for.
constexpr uint64_t kFarRetryMs = 3'600'000;
// refresh_data leaves alone slots checked less than a minute ago.
constexpr uint64_t kManualSpacingMs = 60'000;
constexpr auto kPassSpacing = std::chrono::seconds(60);
// Cache row key of the manifest itself.
constexpr const char* kManifestKey = "relay.manifest";

}  // namespace

// Items and hideout refresh daily whatever their source. Prices from the data server refresh every
// 5 minutes while active and every 30 minutes while idle; from the community service, every 30
// minutes and every 3 hours. Tasks refresh every 6 hours from the server and every 12 hours from
// the community service.
uint64_t refresh_interval_ms(DatasetKind kind, bool last_from_upstream, bool active) {
  switch (kind) {
    case DatasetKind::Items:
    case DatasetKind::Hideout:
      return 86'400'000;
    case DatasetKind::Prices:
      if (!last_from_upstream) return active ? 300'000 : 1'800'000;
      return active ? 1'800'000 : 10'800'000;
    case DatasetKind::Tasks:
      return last_from_upstream ? 43'200'000 : 21'600'000;
  }
  return 86'400'000;
}

bool player_active(const RefreshContext& ctx) {
  // Matching or in raid counts only while logs are watched; otherwise the last log event time
  // decides.
  if (ctx.live) {
    if (auto view = ctx.live(); view && view->logs_watching &&
                                (view->phase == LivePhaseView::Phase::Matching ||
                                 view->phase == LivePhaseView::Phase::InRaid)) {
      return true;
    }
  }
  const int64_t last = ctx.last_log_event_ms ? ctx.last_log_event_ms->load() : 0;
  if (last == 0) return false;
  const int64_t sys = ctx.system_clock ? ctx.system_clock->now_ms() : system_now_ms();
  // A system time before 1970 counts as within the window.
  if (sys <= 0) return true;
  // A last event ahead of the system time gives a gap of 0 and counts as active.
  const int64_t diff = sys > last ? sys - last : 0;
  return static_cast<uint64_t>(diff) < kActiveWindowMs;
}

bool dataset_due(const DatasetSlot& slot, DatasetKind kind, bool active, uint64_t now) {
  if (!slot.wanted) return false;
  if (slot.forced) return true;
  // A retry deadline overrides the schedule: the slot is due once the deadline is reached, or when
  // the deadline sits more than an hour ahead.
  if (slot.retry_at_ms) return now >= *slot.retry_at_ms || *slot.retry_at_ms - now > kFarRetryMs;
  if (slot.last_check_ms) {
    // A last check in the future makes the slot due at once.
    if (now < *slot.last_check_ms) return true;
    const bool upstream = slot.last_fetch_source == DataSource::Upstream;
    return now - *slot.last_check_ms >= refresh_interval_ms(kind, upstream, active);
  }
  return true;
}

asio::awaitable<RelayManifestState> load_relay_manifest(DataService& svc) {
  if (!source_available(svc, DataSourceId::Relay)) co_return RelayManifestState(ManifestUnavailable{});

  // A cache read failure is only logged; the request then goes out without a validator.
  auto held_read = svc.with_cache([](Database& db) { return read_cached_row(db, kManifestKey); });
  std::optional<CacheRow> held;
  if (held_read) {
    held = std::move(*held_read);
  } else {
    log_cache_error(held_read.error());
  }

  std::string base = svc.relay_base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::optional<std::pair<std::string, std::string>> condition;
  // A validator with control characters (from a damaged or edited cache file) is not sent.
  if (held && held->etag && safe_header_value(*held->etag)) condition.emplace("If-None-Match", *held->etag);
  DataRequest req = build_data_request(svc, base + "/manifest.json", std::move(condition));
  auto sending = svc.fetcher->send(std::move(req));
  FetchResult response = co_await std::move(sending);

  tl::expected<Manifest, std::string> result = tl::unexpected(std::string());
  // A 304 reuses the held body, and without a held row it fails as http_304. A held body that no
  // longer parses is deleted, so the next request carries no validator.
  if (response && response->status == 304) {
    if (!held) {
      result = tl::unexpected(std::string("http_304"));
    } else {
      std::string_view text(reinterpret_cast<const char*>(held->body.data()), held->body.size());
      result = parse_relay_manifest(text);
      if (!result) {
        auto deleted = svc.with_cache([](Database& db) { return delete_cache_row(db, kManifestKey); });
        if (!deleted) log_cache_error(deleted.error());
      }
    }
  } else {
    std::optional<std::string> etag;
    // The ETag is taken before check_data_response consumes the response.
    if (response) etag = find_header(response->headers, "etag");
    auto body = check_data_response(std::move(response));
    if (!body) {
      result = tl::unexpected(body.error());
    } else {
      result = parse_relay_manifest(*body);
      // Only a body that parses is cached, with its ETag for the next conditional request; a 304
      // leaves the row untouched.
      if (result) {
        CacheRow row;
        row.body.assign(body->begin(), body->end());
        row.etag = etag;
        row.source = DataSource::Relay;
        row.fetched_at_ms = row.checked_at_ms = svc.now_ms();
        auto written = svc.with_cache([&](Database& db) { return write_cache_row(db, kManifestKey, row); });
        if (!written) log_cache_error(written.error());
      }
    }
  }
  // Every outcome feeds the relay's health record, including a 304 served from the cache.
  if (result) {
    record_source_success(svc, DataSourceId::Relay);
    co_return RelayManifestState(ManifestLoaded{std::move(*result)});
  }
  record_source_failure(svc, DataSourceId::Relay);
  co_return RelayManifestState(ManifestFailed{result.error()});
}

RefreshRunner::RefreshRunner(RefreshContext ctx) : ctx_(std::move(ctx)), wake_(std::make_shared<WakeSignal>()) {}

asio::awaitable<std::vector<std::string>> RefreshRunner::run_pass() {
  DataService& svc = *ctx_.service;
  const bool active = player_active(ctx_);
  const uint64_t now = svc.now_ms();
  // One activity test and one time serve the whole pass, and due slots are chosen before waiting
  // on the refresh lock.
  std::vector<DatasetId> due = svc.with_store([&](DataStore& s) {
    std::vector<DatasetId> out;
    for (const auto& id : all_datasets()) {
      auto it = s.slots.find(dataset_key(id));
      if (it != s.slots.end() && dataset_due(it->second, id.kind, active, now)) out.push_back(id);
    }
    return out;
  });

  auto locking = refresh_lock_.lock();
  AsyncMutex::Guard guard = co_await std::move(locking);
  std::vector<std::string> changed;
  if (due.empty()) co_return changed;

  // Every listed slot gets its first load from the cache or the snapshot before any result of
  // this pass is stored into it.
  for (const auto& id : due) (void)load_dataset(svc, id);

  // Read once and shared by every dataset of the pass, even when it failed or was not asked.
  auto manifest_op = load_relay_manifest(svc);
  RelayManifestState manifest = co_await std::move(manifest_op);
  {
    PassMemo memo;
    for (size_t i = 0; i < due.size(); ++i) {
      auto op = refresh_dataset(svc, manifest, memo, due[i]);
      const bool did_change = co_await std::move(op);
      if (did_change) changed.push_back(dataset_key(due[i]));
      // Documents no later dataset of the pass needs are let go at once.
      std::set<std::string> needed;
      for (size_t j = i + 1; j < due.size(); ++j) {
        for (auto& p : upstream_documents(due[j])) needed.insert(std::move(p));
      }
      // Keeps only memo entries that upstream_documents names for a later due dataset; after the
      // last dataset the set is empty and the memo is cleared.
      for (auto it = memo.fetched.begin(); it != memo.fetched.end();) {
        it = needed.count(it->first) ? std::next(it) : memo.fetched.erase(it);
      }
    }
  }
  // The lock is let go before events are sent, so no sending happens under it.
  guard.release();

  for (const auto& key : changed) {
    const bool sent = ctx_.app && ctx_.app->emit("data_changed", nlohmann::ordered_json{{"key", key}});
    // A send that fails, or has no app to go through, is only logged; the key still appears in the
    // result.
    if (!sent) log_warn("olay arayüze gönderilemedi: data_changed");
  }
  co_return changed;
}

asio::awaitable<void> RefreshRunner::run_loop() {
  // The hook holds only a weak reference, so it does not keep the signal alive after the runner is
  // gone.
  std::weak_ptr<WakeSignal> weak = wake_;
  ctx_.service->set_refresh_wake([weak] {
    if (auto w = weak.lock()) w->notify_one();
  });
  for (;;) {
    auto pass = run_pass();
    (void)co_await std::move(pass);
    auto waiting = wake_->wait_for(kPassSpacing);
    (void)co_await std::move(waiting);
  }
}

asio::awaitable<void> run_refresh_loop(RefreshContext ctx) {
  // The coroutine frame holds the runner for the loop's whole life.
  auto runner = std::make_shared<RefreshRunner>(std::move(ctx));
  auto loop = runner->run_loop();
  co_await std::move(loop);
}

void refresh_data(DataService& svc) {
  const uint64_t now = svc.now_ms();
  svc.with_store([&](DataStore& s) {
    for (auto& [key, slot] : s.slots) {
      if (!slot.wanted) continue;
      // A missing or future check time also forces. Example: a slot checked 30 s ago is left
      // alone; one checked 90 s ago is forced.
      if (!slot.last_check_ms || now < *slot.last_check_ms || now - *slot.last_check_ms >= kManualSpacingMs) {
        slot.forced = true;
      }
    }
  });
  // The wake happens even when nothing was forced; that pass then handles only what is due by
  // schedule.
  svc.wake_refresh();
}

void register_refresh_commands(CommandTable& table) {
  table.add_sync("refresh_data", [](AppHandle& app, const nlohmann::json&) -> CommandReply {
    // While an update is required nothing is forced; without a registered service nothing happens
    // either.
    if (update_required(app)) return nlohmann::ordered_json(nullptr);
    if (auto svc = app.registry().try_get<DataService>()) refresh_data(*svc);
    return nlohmann::ordered_json(nullptr);
  });
}

}  // namespace va
