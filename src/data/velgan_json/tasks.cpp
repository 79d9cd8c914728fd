// The tasks branch: quests merged with their traders, maps and translations.
#include <unordered_set>

#include "data/velgan_json/body_writer.hpp"
#include "data/velgan_json/documents.hpp"
#include "data/velgan_json/normaliser.hpp"

namespace va::velgan_json {

using detail::read_document;
using detail::read_entries;
using detail::read_wrapper;

namespace {

// The members the task and map rules read.
const Shape kRequirementShape{{{"task"}, {"status"}}};
// Nested shapes name the members read from each element of the taskRequirements, objectives and
// neededKeys arrays; kObjectiveShape lists every member any objective type may use.
const Shape kObjectiveShape{
    {{"id"}, {"type"}, {"description"}, {"optional"}, {"maps"}, {"count"}, {"items"}, {"foundInRaid"}}};
const Shape kNeededKeysShape{{{"keys"}, {"map"}}};
const Shape kTaskShape{{{"id"},
                        {"trader"},
                        {"name"},
                        {"map"},
                        {"minPlayerLevel"},
                        {"kappaRequired"},
                        {"lightkeeperRequired"},
                        {"wikiLink"},
                        {"taskRequirements", &kRequirementShape},
                        {"objectives", &kObjectiveShape},
                        {"neededKeys", &kNeededKeysShape}}};
const Shape kMapShape{{{"id"}, {"normalizedName"}, {"name"}}};

// The optional members an objective of a given type carries in the output; the members every
// objective carries are always written.
struct ObjectiveShape {
  bool count = false;
  bool items = false;  // `items` and `foundInRaid`
};

// A linear scan over eleven types: findItem gives count and items, shoot gives count only, and an
// unknown type gives neither, so its objective ends after maps.
ObjectiveShape objective_shape(std::string_view type) {
  static const std::pair<std::string_view, ObjectiveShape> kTable[] = {
      {"shoot", {true, false}},          {"extract", {true, false}},
      {"useItem", {true, false}},        {"findItem", {true, true}},
      {"giveItem", {true, true}},        {"sellItem", {true, true}},
      {"haveItem", {true, true}},        {"plantItem", {true, true}},
      {"findQuestItem", {true, false}},  {"giveQuestItem", {true, false}},
      {"plantQuestItem", {true, false}},
  };
  for (const auto& [word, shape] : kTable)
    if (word == type) return shape;
  return {};
}

// Members are written in the fixed order id, name, normalizedName; the same order is used for
// known traders, unknown traders and maps.
void write_named(std::string& out, const NamedInfo& n) {
  out += "{\"id\":";
  write_text(out, n.id);
  out += ",\"name\":";
  write_text(out, n.name);
  out += ",\"normalizedName\":";
  write_text(out, n.normalized_name);
  out.push_back('}');
}

// A map member: the map's reference when it is a text the table knows, else null.
void write_map_ref(std::string& out, const MapTable& maps, JsonRef map) {
  // A non-text map member and an id the table does not know both give null.
  const NamedInfo* info = map.is(JsonKind::String) ? find_in(maps, map.text()) : nullptr;
  if (info) write_named(out, *info);
  else out += "null";
}

void write_id_object(std::string& out, std::string_view id) {
  out += "{\"id\":";
  write_text(out, id);
  out.push_back('}');
}

// The check comes before any output, so a false return leaves `out` untouched. Status keeps only
// text elements, empty ones included, and gives [] for a non-array.
bool write_requirement(std::string& out, JsonRef req) {
  std::string_view task = req.member("task").nonempty_text();
  if (task.empty()) return false;
  out += "{\"task\":";
  write_id_object(out, task);
  out += ",\"status\":[";
  bool first = true;
  for (std::string_view s : text_list(req.member("status"))) {
    if (!first) out.push_back(',');
    first = false;
    write_text(out, s);
  }
  out += "]}";
  return true;
}

// Id and type are checked before anything is written, so a rejected objective adds nothing. A
// missing or non-text description becomes an empty text.
bool write_objective(std::string& out, JsonRef obj, const TranslationTable& texts, const MapTable& maps) {
  enum { kId, kType, kDescription, kOptional, kMaps, kCount, kItems, kFoundInRaid };
  static constexpr std::array<std::string_view, 8> kNames = {"id",   "type",  "description", "optional",
                                                            "maps", "count", "items",       "foundInRaid"};
  auto f = obj.pick(kNames);
  std::string_view id = f[kId].nonempty_text();
  std::string_view type = f[kType].nonempty_text();
  if (id.empty() || type.empty()) return false;

  out += "{\"id\":";
  write_text(out, id);
  out += ",\"type\":";
  write_text(out, type);
  out += ",\"description\":";
  write_text(out, translate(texts, f[kDescription]).value_or(std::string_view{}));
  out += ",\"optional\":";
  write_bool(out, f[kOptional].is_true());
  out += ",\"maps\":[";
  bool first = true;
  // Empty ids and ids the map table does not know are skipped silently; a kept map is written with
  // only id and normalizedName, never with its name.
  for (JsonRef e : f[kMaps]) {
    std::string_view map_id = e.nonempty_text();
    if (map_id.empty()) continue;
    const NamedInfo* info = find_in(maps, map_id);
    if (!info) continue;
    if (!first) out.push_back(',');
    first = false;
    out += "{\"id\":";
    write_text(out, info->id);
    out += ",\"normalizedName\":";
    write_text(out, info->normalized_name);
    out.push_back('}');
  }
  out.push_back(']');

  // The count member is written whenever the type calls for it, even when the input has no usable
  // number.
  ObjectiveShape shape = objective_shape(type);
  if (shape.count) {
    out += ",\"count\":";
    write_opt_integer(out, to_whole_number(f[kCount]));
  }
  if (shape.items) {
    out += ",\"items\":[";
    first = true;
    // Empty item ids are skipped, but repeated ids are kept, unlike the ids of needed keys.
    for (JsonRef e : f[kItems]) {
      std::string_view item = e.nonempty_text();
      if (item.empty()) continue;
      if (!first) out.push_back(',');
      first = false;
      write_id_object(out, item);
    }
    out += "],\"foundInRaid\":";
    write_bool(out, f[kFoundInRaid].is_true());
  }
  out.push_back('}');
  return true;
}

// Gives false, and the caller drops the entry, for a non-object or for one with no non-empty key
// left after repeated keys are removed.
bool write_needed_keys(std::string& out, JsonRef entry, const MapTable& maps) {
  if (!entry.is(JsonKind::Object)) return false;
  std::vector<std::string_view> keys = text_list(entry.member("keys"));
  std::erase(keys, std::string_view{});
  // Repeated ids go, the first of each staying in place; short lists (the usual case) are
  // compared directly, long ones through a set.
  if (keys.size() <= 16) {
    // The kept ids are compacted to the front: ["a","b","a","c"] keeps a, b and c, so kept ends at
    // 3. The quadratic scan is bounded at 16 by 16 comparisons.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      bool repeated = false;
      for (std::size_t j = 0; j < kept && !repeated; ++j) repeated = keys[j] == keys[i];
      if (!repeated) keys[kept++] = keys[i];
    }
    keys.resize(kept);
  } else {
    // The set holds views into the document; an insert that fails marks a repeat, so the first
    // occurrence stays.
    std::unordered_set<std::string_view, SeededHash, TextEqual> seen;
    std::erase_if(keys, [&](std::string_view k) { return !seen.insert(k).second; });
  }
  if (keys.empty()) return false;
  out += "{\"keys\":[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) out.push_back(',');
    write_id_object(out, keys[i]);
  }
  out += "],\"map\":";
  write_map_ref(out, maps, entry.member("map"));
  out.push_back('}');
  return true;
}

// Writes the converted elements of an array member; a member that is not an array gives [].
template <class F>
void write_list(std::string& out, JsonRef list, F&& write_one) {
  // Each element records `mark` before its comma; a failed element truncates back to it, so
  // `first` stays set and the next success has no leading comma. With A failing and then B and C
  // succeeding, the result is [B,C].
  out.push_back('[');
  if (list.is(JsonKind::Array)) {
    bool first = true;
    for (JsonRef e : list) {
      std::size_t mark = out.size();
      if (!first) out.push_back(',');
      if (write_one(e)) first = false;
      else out.resize(mark);
    }
  }
  out.push_back(']');
}

// The enumerators index the result of pick, so their order must match kTaskFields entry for entry.
enum TaskField {
  kId, kTrader, kName, kMap, kMinPlayerLevel, kKappa, kLightkeeper, kWiki, kRequirements, kObjectives, kNeededKeys,
};
constexpr std::array<std::string_view, 11> kTaskFields = {
    "id",          "trader",   "name",     "map",              "minPlayerLevel", "kappaRequired",
    "lightkeeperRequired", "wikiLink", "taskRequirements", "objectives",     "neededKeys"};

// Writes a task that has a usable id and trader; gives false (writing nothing) for any other.
bool write_task(std::string& out, JsonRef task, const TranslationTable& texts, const TraderTable& traders,
                const MapTable& maps) {
  auto f = task.pick(kTaskFields);
  std::string_view id = f[kId].nonempty_text();
  std::string_view trader_id = f[kTrader].nonempty_text();
  // A task without a non-empty text id and trader is dropped whole, before any output.
  if (id.empty() || trader_id.empty()) return false;

  out += "{\"id\":";
  write_text(out, id);
  out += ",\"name\":";
  // The name falls back to the id only when translate gives nothing; a known key with an empty
  // translation gives an empty name.
  write_text(out, translate(texts, f[kName]).value_or(id));
  out += ",\"trader\":";
  if (const NamedInfo* t = find_in(traders, trader_id)) {
    write_named(out, *t);
  } else {
    // A trader the table does not know is written with its id in all three members.
    std::string tid(trader_id);
    write_named(out, NamedInfo{tid, tid, tid});
  }
  out += ",\"map\":";
  write_map_ref(out, maps, f[kMap]);
  out += ",\"minPlayerLevel\":";
  write_opt_integer(out, to_whole_number(f[kMinPlayerLevel]));
  out += ",\"kappaRequired\":";
  write_bool(out, f[kKappa].is_true());
  out += ",\"lightkeeperRequired\":";
  write_bool(out, f[kLightkeeper].is_true());
  out += ",\"wikiLink\":";
  // Only a text is written; an empty text stays an empty text, and anything else becomes null.
  if (f[kWiki].is(JsonKind::String)) write_text(out, f[kWiki].text());
  else out += "null";
  out += ",\"taskRequirements\":";
  write_list(out, f[kRequirements], [&](JsonRef r) { return write_requirement(out, r); });
  out += ",\"objectives\":";
  write_list(out, f[kObjectives], [&](JsonRef o) { return write_objective(out, o, texts, maps); });
  out += ",\"neededKeys\":";
  write_list(out, f[kNeededKeys], [&](JsonRef k) { return write_needed_keys(out, k, maps); });
  out.push_back('}');
  return true;
}

}  // namespace

// The maps document is read in full before the translations; a failure of either returns that
// error, and no table is built.
Result<MapTable> build_map_table(const DocumentTable& docs, std::string_view maps_path,
                                 std::string_view translations_path) {
  struct MapEntry {
    std::string id;
    std::string normalized_name;
    std::optional<std::string> name;  // only a text name can translate to something
  };
  std::vector<MapEntry> entries;
  EntryModel model;
  auto r = read_document(docs, maps_path, [&](Cursor& c) {
    read_wrapper(c, "maps", [&](Cursor& inner) {
      read_entries(inner, model, kMapShape, [&](JsonRef obj) {
        std::string_view id = obj.member("id").nonempty_text();
        std::string_view nn = obj.member("normalizedName").nonempty_text();
        // A map without a non-empty id and normalizedName is left out of the table.
        if (id.empty() || nn.empty()) return;
        JsonRef name = obj.member("name");
        entries.push_back(MapEntry{std::string(id), std::string(nn),
                                   name.is(JsonKind::String) ? std::optional<std::string>(std::string(name.text()))
                                                             : std::nullopt});
      });
    });
  });
  if (!r) return tl::unexpected(r.error());
  auto names = read_translation_document(docs, translations_path);
  if (!names) return tl::unexpected(names.error());

  MapTable table;
  for (auto& e : entries) {
    // A text name is replaced by its translation when the table knows it, and kept as it is
    // otherwise; a map with no text name is named by its id.
    std::string name = e.id;
    if (e.name) {
      const std::string* t = find_in(*names, *e.name);
      name = t ? *t : *e.name;
    }
    NamedInfo info{e.id, std::move(name), std::move(e.normalized_name)};
    // When two entries have the same id, the later one wins.
    table.insert_or_assign(std::move(e.id), std::move(info));
  }
  return table;
}

Result<void> normalise_tasks(const DocumentTable& docs, std::string_view tasks_path,
                             std::string_view translations_path, const TraderTable& traders,
                             const MapTable& maps, std::string& out) {
  // The translations are read first so that every task can be converted as it is read, with only
  // its own model in memory. The tasks document still counts as the first in reading order: when
  // both are unreadable, the tasks document is the one named.
  auto texts = read_translation_document(docs, translations_path);
  // A failed translation read still lets the tasks be read with an empty table, so the tasks
  // document's own error can be reported first.
  const TranslationTable none;
  const TranslationTable& table = texts ? *texts : none;

  // Everything appended from here is removed again on any failure, so the caller's earlier output
  // survives.
  const std::size_t start = out.size();
  out.push_back('[');
  bool first = true;
  EntryModel model;
  auto r = read_document(docs, tasks_path, [&](Cursor& c) {
    read_wrapper(c, "tasks", [&](Cursor& inner) {
      read_entries(inner, model, kTaskShape, [&](JsonRef task) {
        // The same rollback as write_list: a rejected task is cut back to `mark`, comma included.
        std::size_t mark = out.size();
        if (!first) out.push_back(',');
        if (write_task(out, task, table, traders, maps)) first = false;
        else out.resize(mark);
      });
    });
  });
  if (!r || !texts) {
    out.resize(start);
    // A tasks read failure is returned even when the translations also failed; otherwise the
    // translations error is returned.
    return r ? tl::unexpected(texts.error()) : r;
  }
  // The array is closed only on success; on failure nothing from this call remains in `out`.
  out.push_back(']');
  return {};
}

}  // namespace va::velgan_json
