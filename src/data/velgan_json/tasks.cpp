// The tasks branch: quests merged with their traders, maps and translations.
#include <unordered_set>

#include "data/velgan_json/body_writer.hpp"
#include "data/velgan_json/documents.hpp"
#include "data/velgan_json/normaliser.hpp"

namespace va::velgan_json {

using detail::KeptEntry;
using detail::read_document;
using detail::read_entries;
using detail::read_wrapper;
using detail::reread;

namespace {

struct ObjectiveShape {
  bool count = false;
  bool items = false;  // `items` and `foundInRaid`
};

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
  const NamedInfo* info = map.is(JsonKind::String) ? find_in(maps, map.text()) : nullptr;
  if (info) write_named(out, *info);
  else out += "null";
}

void write_id_object(std::string& out, std::string_view id) {
  out += "{\"id\":";
  write_text(out, id);
  out.push_back('}');
}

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

bool write_objective(std::string& out, JsonRef obj, const TranslationTable& texts, const MapTable& maps) {
  std::string_view id = obj.member("id").nonempty_text();
  std::string_view type = obj.member("type").nonempty_text();
  if (id.empty() || type.empty()) return false;

  out += "{\"id\":";
  write_text(out, id);
  out += ",\"type\":";
  write_text(out, type);
  out += ",\"description\":";
  write_text(out, translate(texts, obj.member("description")).value_or(std::string_view{}));
  out += ",\"optional\":";
  write_bool(out, obj.member("optional").is_true());
  out += ",\"maps\":[";
  bool first = true;
  for (std::string_view map_id : text_list(obj.member("maps"))) {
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

  ObjectiveShape shape = objective_shape(type);
  if (shape.count) {
    out += ",\"count\":";
    write_opt_integer(out, to_whole_number(obj.member("count")));
  }
  if (shape.items) {
    out += ",\"items\":[";
    first = true;
    for (std::string_view item : text_list(obj.member("items"))) {
      if (item.empty()) continue;
      if (!first) out.push_back(',');
      first = false;
      write_id_object(out, item);
    }
    out += "],\"foundInRaid\":";
    write_bool(out, obj.member("foundInRaid").is_true());
  }
  out.push_back('}');
  return true;
}

bool write_needed_keys(std::string& out, JsonRef entry, const MapTable& maps) {
  if (!entry.is(JsonKind::Object)) return false;
  std::vector<std::string_view> keys;
  std::unordered_set<std::string_view, SeededHash, TextEqual> seen;
  for (std::string_view k : text_list(entry.member("keys"))) {
    if (k.empty() || !seen.insert(k).second) continue;
    keys.push_back(k);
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

void write_task(std::string& out, JsonRef task, const TranslationTable& texts, const TraderTable& traders,
                const MapTable& maps) {
  std::string_view id = task.member("id").text();
  std::string_view trader_id = task.member("trader").text();

  out += "{\"id\":";
  write_text(out, id);
  out += ",\"name\":";
  write_text(out, translate(texts, task.member("name")).value_or(id));
  out += ",\"trader\":";
  if (const NamedInfo* t = find_in(traders, trader_id)) {
    write_named(out, *t);
  } else {
    std::string tid(trader_id);
    write_named(out, NamedInfo{tid, tid, tid});
  }
  out += ",\"map\":";
  write_map_ref(out, maps, task.member("map"));
  out += ",\"minPlayerLevel\":";
  write_opt_integer(out, to_whole_number(task.member("minPlayerLevel")));
  out += ",\"kappaRequired\":";
  write_bool(out, task.member("kappaRequired").is_true());
  out += ",\"lightkeeperRequired\":";
  write_bool(out, task.member("lightkeeperRequired").is_true());
  out += ",\"wikiLink\":";
  JsonRef wiki = task.member("wikiLink");
  if (wiki.is(JsonKind::String)) write_text(out, wiki.text());
  else out += "null";
  out += ",\"taskRequirements\":";
  write_list(out, task.member("taskRequirements"), [&](JsonRef r) { return write_requirement(out, r); });
  out += ",\"objectives\":";
  write_list(out, task.member("objectives"), [&](JsonRef o) { return write_objective(out, o, texts, maps); });
  out += ",\"neededKeys\":";
  write_list(out, task.member("neededKeys"), [&](JsonRef k) { return write_needed_keys(out, k, maps); });
  out.push_back('}');
}

}  // namespace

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
      read_entries(inner, model, [&](JsonRef obj, const KeptEntry&) {
        std::string_view id = obj.member("id").nonempty_text();
        std::string_view nn = obj.member("normalizedName").nonempty_text();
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
    std::string name = e.id;
    if (e.name) {
      const std::string* t = find_in(*names, *e.name);
      name = t ? *t : *e.name;
    }
    NamedInfo info{e.id, std::move(name), std::move(e.normalized_name)};
    table.insert_or_assign(std::move(e.id), std::move(info));
  }
  return table;
}

Result<void> normalise_tasks(const DocumentTable& docs, std::string_view tasks_path,
                             std::string_view translations_path, const TraderTable& traders,
                             const MapTable& maps, std::string& out) {
  // Kept tasks are remembered by the bytes they span and read again one at a time once the
  // translations are known, so the tasks document is never held as a whole model.
  std::vector<KeptEntry> kept;
  EntryModel model;
  auto r = read_document(docs, tasks_path, [&](Cursor& c) {
    read_wrapper(c, "tasks", [&](Cursor& inner) {
      read_entries(inner, model, [&](JsonRef obj, const KeptEntry& where) {
        if (obj.member("id").nonempty_text().empty() || obj.member("trader").nonempty_text().empty()) return;
        kept.push_back(where);
      });
    });
  });
  if (!r) return r;
  auto texts = read_translation_document(docs, translations_path);
  if (!texts) return tl::unexpected(texts.error());

  out.push_back('[');
  try {
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (i) out.push_back(',');
      write_task(out, reread(model, kept[i]), *texts, traders, maps);
    }
  } catch (const JsonFailure&) {
    // The bytes were read once already; reading them again cannot fail unless they changed.
    return detail::document_failed(tasks_path);
  }
  out.push_back(']');
  return {};
}

}  // namespace va::velgan_json
