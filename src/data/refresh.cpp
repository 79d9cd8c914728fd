/*
 * Refreshes one dataset per call and records the result in both the cache database and the
 * in-memory store. It tries the relay first when its manifest is loaded, then the community
 * upstream. Each attempt yields either a RefreshOutcome (new records or a not-modified
 * confirmation) or an AttemptFailure. refresh_dataset turns these into source health updates,
 * store_refresh_outcome saves successes, and failure_step advances the retry backoff. The shared
 * state is the store slot keyed by dataset_key, which holds the current records, the last upstream
 * attempt time, the failure count and the last error; PassMemo carries upstream documents already
 * fetched in the same pass.
 */
#include "data/refresh.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "data/cache.hpp"
#include "data/source_health.hpp"
#include "data/transport.hpp"
#include "data/velgan_json/blocking.hpp"
#include "lib/log.hpp"
#include "lib/runtime.hpp"

namespace va {

namespace {

// Ten minutes. An attempt time recorded later than the clock does not count as recent, so the
// upstream is asked again.
constexpr uint64_t kUpstreamSpacingMs = 600'000;

// Runs a job on the blocking pool; a job that throws is reported as lost (none).
template <class F>
asio::awaitable<std::optional<std::invoke_result_t<F&>>> run_job(F job) {
  using R = std::invoke_result_t<F&>;
  std::optional<R> out;
  // Both starting the job and awaiting it sit inside the try, so an exception from either gives an
  // empty optional instead of escaping into the refresh.
  try {
    auto op = run_blocking(std::move(job));
    out.emplace(co_await std::move(op));
  } catch (...) {
    out.reset();
  }
  co_return out;
}

// A failed attempt: its code (none when the attempt was refused before anything counted) and
// whether it counts against the source's health record.
struct AttemptFailure {
  // None when there is no error to report, as when the relay is unavailable; failure_step then
  // keeps the previous last_error.
  std::optional<std::string> code;
  bool counts = false;
};
using Attempt = std::variant<RefreshOutcome, AttemptFailure>;

AttemptFailure counted(std::string code) { return {std::move(code), true}; }
AttemptFailure uncounted(std::string code) { return {std::move(code), false}; }

// The manifest's sha256 serves as the etag, so a held value with the same hash is confirmed
// without any download.
asio::awaitable<Attempt> relay_attempt(DataService& svc, const Manifest& manifest, const DatasetId& id) {
  const std::string mkey = manifest_key(id);
  auto found = manifest.datasets.find(mkey);
  if (found == manifest.datasets.end()) co_return uncounted("relay_missing");
  const ManifestEntry entry = found->second;
  auto entry_time = manifest_entry_time(entry.fetched_at);
  if (!entry_time) co_return counted("manifest_invalid");
  const uint64_t now = svc.now_ms();
  // A time ahead of the clock would keep the value "fresh" for as long as it lies ahead.
  const uint64_t entry_ms = std::min(*entry_time, now);
  // Lowercased ASCII-wise before comparing, so a manifest hash "AB12" matches a stored etag
  // "ab12".
  std::string expected = entry.sha256;
  for (auto& c : expected) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }

  const std::string key = dataset_key(id);
  auto held = svc.with_store([&](DataStore& s) -> std::optional<LoadedDataset> {
    auto it = s.slots.find(key);
    if (it == s.slots.end()) return std::nullopt;
    return it->second.current;
  });
  if (held) {
    // Reports the later of the two times: held at 5000 and entry at 4000 gives 5000, so a
    // confirmation never moves the fetch time back.
    if (held->etag && *held->etag == expected) {
      co_return RefreshOutcome(OutcomeNotModified{std::max(held->fetched_at_ms, entry_ms), DataSource::Relay});
    }
    // When relay_behind judges the entry older than the held time (clamped to now), the attempt is
    // refused without charging the relay's health.
    if (relay_behind(entry_ms, std::min(held->fetched_at_ms, now))) co_return uncounted("relay_behind");
  }
  auto url = relay_object_url(svc.relay_base, mkey, entry.path);
  if (!url) co_return counted("invalid_path");
  // Checked only after the local checks; an unavailable relay gives a failure with no code and no
  // count.
  if (!source_available(svc, DataSourceId::Relay)) co_return AttemptFailure{};

  DataRequest req = build_data_request(svc, *url);
  auto sending = svc.fetcher->send(std::move(req));
  FetchResult response = co_await std::move(sending);
  auto body = check_data_response(std::move(response));
  if (!body) co_return counted(body.error());

  const DatasetKind kind = id.kind;
  // The body, hash and kind are moved into the job, so verification and parsing run on the
  // blocking pool rather than in this coroutine.
  auto job = [b = std::move(*body), expected, kind]() mutable {
    return verify_relay_blocking(std::move(b), expected, kind);
  };
  auto verified = co_await run_job(std::move(job));
  // A job that threw is reported as "internal"; a verification error keeps its own code.
  if (!verified) co_return counted("internal");
  if (!verified->result) co_return counted(verified->result.error());
  OutcomeUpdated up;
  up.dataset = std::move(*verified->result);
  up.body = std::move(verified->body);
  // The stored etag is the manifest hash, and the time is the manifest entry's, not the download
  // time.
  up.etag = expected;
  up.fetched_at_ms = entry_ms;
  up.source = DataSource::Relay;
  co_return RefreshOutcome(std::move(up));
}

// For each path, a validator fetched in this pass wins, then the one decoded from the held etag,
// else an empty Validator; the keys are exactly the given paths.
ValidatorMap current_validators(const std::vector<std::string>& paths, const PassMemo& memo,
                                const std::optional<ValidatorMap>& old) {
  ValidatorMap out;
  for (const auto& p : paths) {
    if (auto f = memo.fetched.find(p); f != memo.fetched.end()) {
      out[p] = Validator{f->second.etag, f->second.last_modified};
    } else if (old && old->count(p)) {
      out[p] = old->at(p);
    } else {
      out[p] = Validator{};
    }
  }
  return out;
}

// Fetches each upstream document conditionally with its remembered validator, decides whether the
// held value still stands, and otherwise normalises all documents into new records.
asio::awaitable<Attempt> upstream_attempt(DataService& svc, PassMemo& memo, const DatasetId& id) {
  const uint64_t attempt_ms = svc.now_ms();
  const std::string key = dataset_key(id);
  auto held = svc.with_store([&](DataStore& s) -> std::optional<LoadedDataset> {
    // The attempt time is stored before any fetch, creating the slot if needed, so the ten-minute
    // spacing applies even when this attempt fails.
    auto& slot = s.slots[key];
    slot.upstream_tried_at_ms = attempt_ms;
    // Only a value that came from upstream has validators in its etag; relay etags are hashes and
    // are not decoded.
    const bool from_upstream = (slot.current && slot.current->source == DataSource::Upstream) ||
                               slot.last_fetch_source == DataSource::Upstream;
    if (!from_upstream) return std::nullopt;
    return slot.current;
  });
  const std::optional<ValidatorMap> old = held ? decode_validators(held->etag) : std::nullopt;
  const std::vector<std::string> paths = upstream_documents(id);

  std::vector<std::string> unchanged;
  for (const auto& p : paths) {
    std::optional<Validator> v;
    if (old) {
      if (auto it = old->find(p); it != old->end()) v = it->second;
    }
    auto op = fetch_upstream_document(svc, p, memo, v);
    DocumentFetch r = co_await std::move(op);
    // Any document error fails the whole attempt and counts against the upstream.
    if (!r) co_return counted(r.error());
    if (*r == DocumentState::NotModified) unchanged.push_back(p);
  }

  if (held) {
    // True when every document answered not modified, and also when the path list is empty.
    bool not_modified = unchanged.size() == paths.size();
    if (!not_modified) {
      // Otherwise the held value still stands when every path now has a non-empty validator and
      // the whole map equals the old one.
      const ValidatorMap now_v = current_validators(paths, memo, old);
      const bool all_have = std::all_of(now_v.begin(), now_v.end(), [](const auto& e) { return !e.second.empty(); });
      not_modified = all_have && old && now_v == *old;
    }
    if (not_modified) {
      // Prices keep their held time, because their time comes from Last-Modified; other kinds take
      // the attempt time.
      const uint64_t at = id.kind == DatasetKind::Prices ? held->fetched_at_ms : attempt_ms;
      co_return RefreshOutcome(OutcomeNotModified{at, DataSource::Upstream});
    }
  }

  // Something changed: documents confirmed unchanged are fetched again in full for the rebuild.
  for (const auto& p : unchanged) {
    auto op = fetch_upstream_document(svc, p, memo, std::nullopt);
    DocumentFetch r = co_await std::move(op);
    if (!r) co_return counted(r.error());
  }
  // Filled from the memo, which by now holds a full body for each path fetched in this attempt.
  velgan_json::DocumentTable docs;
  for (const auto& p : paths) {
    if (auto f = memo.fetched.find(p); f != memo.fetched.end()) docs.emplace(p, f->second.body);
  }
  const ValidatorMap validators = current_validators(paths, memo, old);
  const std::optional<std::string> first_modified =
      paths.empty() ? std::nullopt : validators.at(paths.front()).last_modified;

  auto job = velgan_json::normalise_blocking(id, std::move(docs));
  auto normalised = co_await std::move(job);
  if (!normalised) co_return counted(normalised.error().code);

  uint64_t fetched_at = attempt_ms;
  // Last-Modified is used only when it parses, is not negative and is not after the attempt. A
  // header one hour old gives attempt_ms - 3,600,000; a future or unparsable one falls back to
  // attempt_ms.
  if (id.kind == DatasetKind::Prices && first_modified) {
    auto lm = parse_http_date_ms(*first_modified);
    if (lm && *lm >= 0 && static_cast<uint64_t>(*lm) <= attempt_ms) fetched_at = static_cast<uint64_t>(*lm);
  }
  OutcomeUpdated up;
  up.dataset = std::make_shared<const Dataset>(std::move(normalised->dataset));
  up.body = std::move(normalised->body);
  // decode_validators reads this etag back on the next upstream attempt.
  up.etag = encode_validators(validators);
  up.fetched_at_ms = fetched_at;
  up.source = DataSource::Upstream;
  co_return RefreshOutcome(std::move(up));
}

// Clears forced and, when counting, raises the failure count (stopping at UINT32_MAX) and sets the
// next retry from the backoff, with r drawn before taking the lock. A warning is logged only when
// the code differs from last_error, so repeating the same failure logs once.
void failure_step(DataService& svc, const DatasetId& id, bool counting, const std::optional<std::string>& code) {
  const std::string key = dataset_key(id);
  const uint64_t now = svc.now_ms();
  const double r = svc.next_random_unit();
  const bool log_it = svc.with_store([&](DataStore& s) {
    auto& slot = s.slots[key];
    slot.forced = false;
    if (counting) {
      if (slot.failures < UINT32_MAX) ++slot.failures;
      slot.retry_at_ms = saturating_add(now, backoff_delay_ms(slot.failures, r));
    }
    if (code && slot.last_error != code) {
      slot.last_error = code;
      return true;
    }
    return false;
  });
  if (log_it) log_warn(fmt::format("veri yenilenemedi: {} ({})", key, *code));
}

}  // namespace

// Writes the cache first, then the store slot, and returns whether the in-memory value changed. A
// cache error is only logged, so memory is updated even when the database is not.
bool store_refresh_outcome(DataService& svc, const DatasetId& id, RefreshOutcome outcome) {
  const std::string key = dataset_key(id);
  const uint64_t now = svc.now_ms();
  auto written = svc.with_cache([&](Database& db) -> DbResult<void> {
    // A confirmation touches the row with the new fetched time and now as check time rather than
    // rewriting the body.
    if (auto* nm = std::get_if<OutcomeNotModified>(&outcome)) return touch_cache_row(db, key, nm->fetched_at_ms, now);
    auto& up = std::get<OutcomeUpdated>(outcome);
    CacheRow row;
    row.body.assign(up.body.begin(), up.body.end());
    row.etag = up.etag;
    row.source = up.source;
    row.fetched_at_ms = up.fetched_at_ms;
    row.checked_at_ms = now;
    return write_cache_row(db, key, row);
  });
  if (!written) log_cache_error(written.error());
  if (auto* up = std::get_if<OutcomeUpdated>(&outcome)) {
    // Memory keeps only the parsed records.
    std::string().swap(up->body);
  }

  std::optional<LoadedDataset> replaced;
  struct Result {
    bool changed = false;
    bool recovered = false;
  };
  const Result res = svc.with_store([&](DataStore& s) {
    Result out;
    auto& slot = s.slots[key];
    if (auto* up = std::get_if<OutcomeUpdated>(&outcome)) {
      slot.last_fetch_source = up->source;
      replaced = std::move(slot.current);
      slot.current = LoadedDataset{up->etag, std::move(up->dataset), up->fetched_at_ms, up->source};
      out.changed = true;
    } else {
      const auto& nm = std::get<OutcomeNotModified>(outcome);
      slot.last_fetch_source = nm.source;
      // Without current records a confirmation reports no change. Otherwise it reports a change
      // only when the time or source actually moved.
      if (slot.current) {
        out.changed = slot.current->fetched_at_ms != nm.fetched_at_ms || slot.current->source != nm.source;
        slot.current->fetched_at_ms = nm.fetched_at_ms;
        slot.current->source = nm.source;
      }
    }
    // Any success clears failures, retry time and last error; recovered lets the return to health
    // be logged once.
    slot.loaded = true;
    slot.forced = false;
    slot.failures = 0;
    slot.retry_at_ms.reset();
    slot.last_check_ms = now;
    out.recovered = slot.last_error.has_value();
    slot.last_error.reset();
    return out;
  });
  // The old records are released outside the lock.
  replaced.reset();
  if (res.recovered) log_info("veri yeniden alındı: " + key);
  return res.changed;
}

// Returns true only when a stored outcome changed the in-memory value; every path that does not
// succeed ends in failure_step and false.
asio::awaitable<bool> refresh_dataset(DataService& svc, const RelayManifestState& manifest, PassMemo& memo,
                                      DatasetId id) {
  std::optional<std::string> code;
  bool counting = false;

  // A failed manifest counts as a failure for this dataset and supplies its code, but records
  // nothing against relay health.
  if (const auto* failed = std::get_if<ManifestFailed>(&manifest)) {
    counting = true;
    code = failed->code;
  } else if (const auto* loaded = std::get_if<ManifestLoaded>(&manifest)) {
    counting = true;
    auto op = relay_attempt(svc, loaded->manifest, id);
    Attempt attempt = co_await std::move(op);
    if (auto* outcome = std::get_if<RefreshOutcome>(&attempt)) {
      // Only a fresh download counts as relay success; a hash confirmation leaves relay health
      // unchanged.
      if (std::holds_alternative<OutcomeUpdated>(*outcome)) record_source_success(svc, DataSourceId::Relay);
      const bool changed = store_refresh_outcome(svc, id, std::move(*outcome));
      co_return changed;
    }
    auto& failure = std::get<AttemptFailure>(attempt);
    // Codes such as relay_missing are not charged to the relay, but they still stand as the error
    // if the upstream is skipped.
    if (failure.counts) record_source_failure(svc, DataSourceId::Relay);
    code = failure.code;
  }

  // The community service is asked at most once every ten minutes per dataset.
  const uint64_t now = svc.now_ms();
  const std::string key = dataset_key(id);
  const auto tried = svc.with_store([&](DataStore& s) -> std::optional<uint64_t> {
    auto it = s.slots.find(key);
    return it == s.slots.end() ? std::nullopt : it->second.upstream_tried_at_ms;
  });
  const bool recently = tried && now >= *tried && now - *tried < kUpstreamSpacingMs;
  if (!recently && source_available(svc, DataSourceId::Upstream)) {
    counting = true;
    auto op = upstream_attempt(svc, memo, id);
    Attempt attempt = co_await std::move(op);
    if (auto* outcome = std::get_if<RefreshOutcome>(&attempt)) {
      record_source_success(svc, DataSourceId::Upstream);
      const bool changed = store_refresh_outcome(svc, id, std::move(*outcome));
      co_return changed;
    }
    // Upstream failures are always charged to its health, whether or not they count for the
    // relay-style rule.
    record_source_failure(svc, DataSourceId::Upstream);
    code = std::get<AttemptFailure>(attempt).code;
  }
  // counting stays false only when the manifest is in neither state and the upstream is skipped;
  // failure_step then just clears forced, with no backoff.
  failure_step(svc, id, counting, code);
  co_return false;
}

}  // namespace va
