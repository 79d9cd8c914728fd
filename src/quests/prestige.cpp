/*
 * Finds prestige responses in backend logs and starts over the game mode of each one not yet
 * applied. parse_prestige_line accepts a line only when it is a response whose URL is the prestige
 * path on the backend domain, and reads its stamp and mode from it. scan_prestige_responses
 * gathers these over every session, sorts them and merges duplicates. quest_prestige_sync scans
 * the files first, then, under the store's lock, apply_prestige_resets asks prestige_known about
 * each transition and calls reset_game_mode only when no wipe event stands for it.
 */
#include "quests/prestige.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "build_settings.hpp"
#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "lib/log.hpp"
#include "logs/parse.hpp"
#include "logs/text.hpp"
#include "logs/watcher.hpp"
#include "quests/history.hpp"

namespace va::quests {

namespace {

constexpr std::string_view kResponseMark = "<--- Response";
constexpr std::string_view kUrlMark = "URL: ";
constexpr std::string_view kHttps = "https://";
constexpr std::string_view kPrestigePath = "client/prestige/obtain";

constexpr int64_t kQuarterHourMs = 15 * 60 * 1000;
// UTC offsets in use run from -12:00 to +14:00.
constexpr int64_t kMinOffsetQuarters = -12 * 4;
constexpr int64_t kMaxOffsetQuarters = 14 * 4;

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Only the domain itself and its sub-domains are the game's: "evilgame.test" does not end in
// ".game.test" and is refused.
bool host_in_domain(std::string_view host, std::string_view domain) {
  if (domain.empty()) return false;
  if (host == domain) return true;
  // Example: host "a.game.test" with domain "game.test" is longer (11 > 9), ends in the domain,
  // and host[1] is '.', so it is accepted.
  return host.size() > domain.size() && ends_with(host, domain) && host[host.size() - domain.size() - 1] == '.';
}

// A stamp that parse_log_timestamp accepted ends either in its seconds (local time) or in a
// "+hh:mm" / "-hh:mm" offset; only the latter has a sign six characters before its end.
bool stamp_has_offset(std::string_view stamp) {
  std::string_view s = trim(stamp);
  // A stamp ending in "hh:mm:ss" has a colon at that position, so it is not taken for an offset.
  return s.size() >= 6 && (s[s.size() - 6] == '+' || s[s.size() - 6] == '-');
}

}  // namespace

PrestigeTargets default_prestige_targets() { return PrestigeTargets{build::game_backend_domain, build::pve_gateway_prefix}; }

std::optional<PrestigeTransition> parse_prestige_line(const PrestigeTargets& targets, std::string_view line) {
  // A line without the response marker, such as the request line, is refused before any URL work.
  if (line.find(kResponseMark) == std::string_view::npos) return std::nullopt;
  size_t url_at = line.find(kUrlMark);
  if (url_at == std::string_view::npos) return std::nullopt;
  std::string_view url = line.substr(url_at + kUrlMark.size());
  // Only the first URL counts. It ends at the first space or comma, and trailing full stops are
  // trimmed, so a URL closing a sentence still matches.
  if (size_t next = url.find(kUrlMark); next != std::string_view::npos) url = url.substr(0, next);
  std::string_view token = url.substr(0, url.find_first_of(" ,"));
  while (!token.empty() && token.back() == '.') token.remove_suffix(1);
  if (token.empty() || !starts_with(token, kHttps)) return std::nullopt;
  std::string_view rest = token.substr(kHttps.size());
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, slash);
  // The path after the host must equal the prestige path exactly; a query string or a further
  // segment refuses the line.
  if (rest.substr(slash + 1) != kPrestigePath) return std::nullopt;
  if (!host_in_domain(host, targets.backend_domain)) return std::nullopt;

  auto stamp = log_line_timestamp(line);
  if (!stamp) return std::nullopt;
  auto at = parse_log_timestamp(*stamp);
  // A time before 1970 cannot be stored as an event time; no game log carries one.
  if (!at || *at < 0) return std::nullopt;
  PrestigeTransition t;
  t.at_ms = *at;
  t.mode = !targets.pve_gateway_prefix.empty() && starts_with(host, targets.pve_gateway_prefix) ? GameMode::Pve
                                                                                                : GameMode::Regular;
  // The same clock reading is parsed again as UTC so that prestige_known can try every offset. If
  // that parse fails, wall_ms stays empty and only the exact instant is checked.
  if (!stamp_has_offset(*stamp)) t.wall_ms = parse_log_timestamp(std::string(trim(*stamp)) + " +00:00");
  return t;
}

std::vector<PrestigeTransition> scan_prestige_responses(const PrestigeTargets& targets,
                                                        const std::vector<std::filesystem::path>& folders) {
  std::vector<PrestigeTransition> found;
  for (const auto& session : list_log_sessions(folders)) {
    for (const auto& file : list_session_logs(session, "backend")) {
      for_each_log_line(file, [&](std::string_view line) {
        if (auto t = parse_prestige_line(targets, line)) found.push_back(*t);
      });
    }
  }
  // Sorting by time, then mode, puts copies of one prestige side by side so the merge below only
  // has to look at the previous entry.
  std::stable_sort(found.begin(), found.end(), [](const PrestigeTransition& a, const PrestigeTransition& b) {
    if (a.at_ms != b.at_ms) return a.at_ms < b.at_ms;
    return a.mode < b.mode;
  });
  std::vector<PrestigeTransition> out;
  for (auto& t : found) {
    if (!out.empty() && out.back().at_ms == t.at_ms && out.back().mode == t.mode) {
      // The first copy is kept, and it takes a wall_ms from a later copy when it had none.
      if (!out.back().wall_ms) out.back().wall_ms = t.wall_ms;
      continue;
    }
    out.push_back(std::move(t));
  }
  return out;
}

nlohmann::ordered_json prestige_summary_json(const PrestigeSummary& s) {
  auto mode_json = [](const PrestigeModeSummary& m) {
    nlohmann::ordered_json j;
    j["count"] = m.count;
    j["last_at_ms"] = m.last_at_ms ? nlohmann::ordered_json(*m.last_at_ms) : nlohmann::ordered_json();
    return j;
  };
  nlohmann::ordered_json j;
  j["regular"] = mode_json(s.regular);
  j["pve"] = mode_json(s.pve);
  auto applied = nlohmann::ordered_json::array();
  for (GameMode m : s.applied) applied.push_back(game_mode_text(m));
  j["applied"] = std::move(applied);
  return j;
}

DbResult<bool> prestige_known(QuestConnection& c, const PrestigeTransition& t) {
  // A wipe is looked up as the row of task "*", manual source and the transition's mode at the
  // given time.
  auto wipe_at = [&](int64_t at) {
    return quest_event_exists(c, QuestEvent{"*", static_cast<uint64_t>(at), t.mode, QuestEventSource::Manual,
                                            QuestEventKind::Wipe});
  };
  auto exact = wipe_at(t.at_ms);
  if (!exact || *exact || !t.wall_ms) return exact;
  // The same stamp read under another time zone: a local time is the instant plus its offset.
  for (int64_t q = kMinOffsetQuarters; q <= kMaxOffsetQuarters; ++q) {
    int64_t at = *t.wall_ms - q * kQuarterHourMs;
    if (at < 0 || at == t.at_ms) continue;
    auto hit = wipe_at(at);
    // A database error or a found wipe ends the search at once.
    if (!hit || *hit) return hit;
  }
  return false;
}

DbResult<PrestigeSummary> apply_prestige_resets(QuestConnection& c, const std::vector<PrestigeTransition>& transitions) {
  PrestigeSummary s;
  for (const auto& t : transitions) {
    // The counts and last times cover every transition found, known or not; only applied records
    // what this call reset.
    PrestigeModeSummary& m = t.mode == GameMode::Pve ? s.pve : s.regular;
    ++m.count;
    m.last_at_ms = m.last_at_ms ? std::max(*m.last_at_ms, t.at_ms) : t.at_ms;
    auto known = prestige_known(c, t);
    if (!known) return tl::unexpected(known.error());
    if (*known) continue;
    // The reset is made at at_ms, the instant read under the current time zone, even when wall_ms
    // is set.
    if (auto r = reset_game_mode(c, t.mode, static_cast<uint64_t>(t.at_ms)); !r) return tl::unexpected(r.error());
    if (std::find(s.applied.begin(), s.applied.end(), t.mode) == s.applied.end()) s.applied.push_back(t.mode);
  }
  return s;
}

CommandReply quest_prestige_sync(AppHandle& app, const PrestigeTargets& targets) {
  constexpr std::string_view cmd = "quest_prestige_sync";
  auto store = shared_object<QuestStore>(app, cmd, "QuestStore");
  if (!store) return command_error(store.error());
  if ((*store)->quest_parser_off->load()) return command_error("quest_parser_disabled");

  // The logs are read before the lock is taken, so quest writing is not held up while the files
  // are scanned.
  auto transitions = scan_prestige_responses(targets, history_logs_folders(app));
  DbResult<PrestigeSummary> r;
  {
    std::lock_guard lk((*store)->mutex);
    r = apply_prestige_resets((*store)->connection, transitions);
  }
  if (!r) return command_error(log_quest_db_error(r.error()));
  // When every prestige was already known, nothing is logged and no change is emitted, but the
  // summary is still returned.
  if (!r->applied.empty()) {
    log_info(fmt::format("prestige: {} geçiş bulundu, sıfırlanan mod: {}", transitions.size(), r->applied.size()));
    emit_quests_changed_for_modes(app, r->applied);
  }
  return prestige_summary_json(*r);
}

}  // namespace va::quests
