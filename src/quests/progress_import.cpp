#include "quests/progress_import.hpp"

#include <algorithm>
#include <mutex>
#include <numeric>
#include <tuple>

#include "lib/app.hpp"
#include "lib/clock.hpp"
#include "lib/dispatch.hpp"
#include "lib/files.hpp"
#include "lib/log.hpp"

namespace va::quests {

namespace {

using ojson = nlohmann::ordered_json;

constexpr std::string_view kImportFailed = "ilerleme içe aktarılamadı";

constexpr const char* kCounterDropSql = "DELETE FROM objective_counters WHERE mode = ?1 AND updated_at_ms <= ?2";
// A counter of the file is raised to, never lowered: an existing row changes only for a greater
// count, and then takes the time of the import.
constexpr const char* kCounterMergeSql =
    "INSERT INTO objective_counters (mode, task_id, objective_id, count, updated_at_ms) VALUES (?1, ?2, ?3, ?4, ?5)\n"
    "     ON CONFLICT (mode, task_id, objective_id) DO UPDATE SET count = excluded.count, updated_at_ms = "
    "excluded.updated_at_ms\n"
    "     WHERE excluded.count > objective_counters.count";

std::vector<GameMode> modes_in_order(bool regular, bool pve) {
  std::vector<GameMode> out;
  if (regular) out.push_back(GameMode::Regular);
  if (pve) out.push_back(GameMode::Pve);
  return out;
}

auto event_key(const QuestEvent& e) { return std::tie(e.mode, e.task_id, e.kind, e.at_ms); }

// A whole backup file touches the pages of the events' uniqueness index all over. With SQLite's
// default page cache of 2 MB, a file of a quarter of a million events evicts and reads back pages
// on nearly every insert and lookup, which triples the time of an import. The larger cache lasts
// for one operation only; the connection's own size is put back afterwards, which frees the pages.
constexpr int64_t kImportCacheKib = 16384;

class ImportCache {
 public:
  explicit ImportCache(Database& db) : db_(db) {
    auto st = db_.prepare("PRAGMA cache_size");
    if (st && *st->step()) old_ = st->column_int64(0);
    (void)db_.exec("PRAGMA cache_size = -" + std::to_string(kImportCacheKib));
  }
  ~ImportCache() { (void)db_.exec("PRAGMA cache_size = " + std::to_string(old_)); }
  ImportCache(const ImportCache&) = delete;
  ImportCache& operator=(const ImportCache&) = delete;

 private:
  Database& db_;
  int64_t old_ = -2000;  // SQLite's default: 2,000 KiB
};

// The reply when the store could not be asked: nothing is known about the file.
ImportPreview db_error_preview(const DbError& e) {
  log_backup_db_error(e);
  ImportPreview failed;
  failed.valid = false;
  failed.error = "db_error";
  return failed;
}

}  // namespace

ojson import_preview_json(const ImportPreview& p) {
  ojson j;
  j["valid"] = p.valid;
  j["error"] = p.error ? ojson(*p.error) : ojson();
  j["events_total"] = p.events_total;
  j["events_new"] = p.events_new;
  j["counters"] = p.counters;
  auto modes = ojson::array();
  for (GameMode m : p.modes) modes.push_back(game_mode_text(m));
  j["modes"] = std::move(modes);
  return j;
}

ImportPreview preview_progress_import(QuestConnection& c, const ProgressFile& file) {
  // Each different event is asked once: the file's events are visited in the order of their key,
  // and an event equal to the one before it is passed over.
  std::vector<uint32_t> order(file.events.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return event_key(file.events[a]) < event_key(file.events[b]); });
  ImportPreview p;
  ImportCache cache(c.db());
  // One read transaction for all the lookups: the file lock is taken once instead of per query,
  // and every answer comes from the same state of the store.
  auto read = Transaction::begin(c.db(), false);
  if (!read) return db_error_preview(read.error());
  for (size_t i = 0; i < order.size(); ++i) {
    const QuestEvent& e = file.events[order[i]];
    if (i > 0 && event_key(file.events[order[i - 1]]) == event_key(e)) continue;
    auto exists = quest_event_exists(c, e);
    if (!exists) return db_error_preview(exists.error());
    if (!*exists) ++p.events_new;
  }
  p.events_total = file.events.size();
  p.counters = file.counters.size();
  bool regular = false;
  bool pve = false;
  for (const auto& e : file.events) (e.mode == GameMode::Pve ? pve : regular) = true;
  for (const auto& fc : file.counters) (fc.mode == GameMode::Pve ? pve : regular) = true;
  p.modes = modes_in_order(regular, pve);
  return p;
}

DbResult<ProgressApply> apply_progress_import(QuestConnection& c, const ProgressFile& file, int64_t now_ms) {
  ImportCache cache(c.db());
  auto tx = Transaction::begin(c.db(), true);
  if (!tx) return tl::unexpected(tx.error());
  bool changed[2] = {false, false};
  auto mark = [&](GameMode m) { changed[static_cast<size_t>(m)] = true; };

  // The wipes that are new to the store are noted before anything is inserted: once inserted,
  // every wipe of the file would look known.
  std::vector<const QuestEvent*> new_wipes;
  for (const auto& e : file.events) {
    if (e.kind != QuestEventKind::Wipe) continue;
    auto exists = quest_event_exists(c, e);
    if (!exists) return tl::unexpected(exists.error());
    if (!*exists) new_wipes.push_back(&e);
  }

  ProgressApply out;
  out.summary.events_found = file.events.size();
  for (const auto& e : file.events) {
    ++(e.mode == GameMode::Pve ? out.summary.pve : out.summary.regular);
    auto added = insert_quest_event(c, e);
    if (!added) return tl::unexpected(added.error());
    if (*added) {
      ++out.summary.events_added;
      mark(e.mode);
    }
  }

  for (const QuestEvent* w : new_wipes) {
    auto drop = c.db().prepare(kCounterDropSql);
    if (!drop) return tl::unexpected(drop.error());
    drop->bind(1, game_mode_text(w->mode)).bind(2, clamp_at_ms(w->at_ms));
    if (auto r = drop->run(); !r) return tl::unexpected(r.error());
    if (c.db().changes() > 0) mark(w->mode);
  }

  // Written after the file's wipes and with the time of the import, the file's counters survive
  // those wipes. A count of 0 never lowers or removes anything.
  for (const auto& fc : file.counters) {
    if (fc.count == 0) continue;
    auto st = c.cached(kCounterMergeSql);
    if (!st) return tl::unexpected(st.error());
    Statement& s = **st;
    s.bind(1, game_mode_text(fc.mode))
        .bind(2, std::string_view(fc.task_id))
        .bind(3, std::string_view(fc.objective_id))
        .bind(4, int64_t{fc.count})
        .bind(5, now_ms);
    auto r = s.run();
    s.reset();
    if (!r) return tl::unexpected(r.error());
    if (c.db().changes() > 0) mark(fc.mode);
  }

  if (auto r = tx->commit(); !r) return tl::unexpected(r.error());
  out.changed = modes_in_order(changed[0], changed[1]);
  return out;
}

namespace {

struct ReadFile {
  std::shared_ptr<QuestStore> store;
  ProgressFile file;
};

// The steps both commands share: the argument, the store, the path check and the file. A file
// error of the apply is logged; the preview's is a plain reply.
tl::expected<ReadFile, std::string> read_for_import(AppHandle& app, const nlohmann::json& args, std::string_view cmd,
                                                    bool log_file_errors) {
  auto path = required_arg<std::string>(cmd, args, "path");
  if (!path) return tl::unexpected(path.error());
  auto store = shared_object<QuestStore>(app, cmd, "QuestStore");
  if (!store) return tl::unexpected(store.error());
  auto checked = check_json_path(*path);
  if (!checked) return tl::unexpected(checked.error().code);
  auto file = read_progress_file(*checked);
  if (!file) {
    if (log_file_errors) return tl::unexpected(log_progress_error(kImportFailed, file.error()));
    return tl::unexpected(file.error());
  }
  return ReadFile{std::move(*store), std::move(*file)};
}

}  // namespace

CommandReply progress_import_preview(AppHandle& app, const nlohmann::json& args) {
  auto read = read_for_import(app, args, "progress_import_preview", false);
  if (!read) return command_error(read.error());
  ImportPreview p;
  {
    std::lock_guard lk(read->store->mutex);
    p = preview_progress_import(read->store->connection, read->file);
  }
  return import_preview_json(p);
}

CommandReply progress_import_apply(AppHandle& app, const nlohmann::json& args) {
  auto read = read_for_import(app, args, "progress_import_apply", true);
  if (!read) return command_error(read.error());
  DbResult<ProgressApply> r;
  {
    std::lock_guard lk(read->store->mutex);
    r = apply_progress_import(read->store->connection, read->file, std::max<int64_t>(0, system_now_ms()));
  }
  if (!r) {
    log_backup_db_error(r.error());
    return command_error(log_progress_error(kImportFailed, "db_error"));
  }
  emit_quests_changed_for_modes(app, r->changed);
  return import_summary_json(r->summary);
}

}  // namespace va::quests
