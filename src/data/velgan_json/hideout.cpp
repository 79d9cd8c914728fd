// The hideout branch: stations with their levels and the items each level needs.
#include <map>

#include "data/velgan_json/body_writer.hpp"
#include "data/velgan_json/documents.hpp"
#include "data/velgan_json/normaliser.hpp"

namespace va::velgan_json {

using detail::read_document;
using detail::read_entries;

namespace {

// The members the station rules read; an attributes value is modelled whole, since an attributes
// object gives one attribute per member.
const Shape kRequirementShape{{{"item"}, {"count"}, {"attributes"}}};
const Shape kLevelShape{{{"level"}, {"itemRequirements", &kRequirementShape}}};
const Shape kStationShape{{{"id"}, {"name"}, {"levels", &kLevelShape}}};

void write_attribute(std::string& out, std::string_view type, JsonRef value) {
  out += "{\"type\":";
  write_text(out, type);
  out += ",\"value\":";
  if (auto v = attribute_text(value)) write_text(out, *v);
  else out += "null";
  out.push_back('}');
}

bool convert_attribute(std::string& out, JsonRef a) {
  if (!a.is(JsonKind::Object)) return false;
  std::string_view type = a.member("type").nonempty_text();
  if (type.empty()) type = a.member("name").nonempty_text();
  if (type.empty()) return false;
  write_attribute(out, type, a.member("value"));
  return true;
}

// An attributes object gives one attribute per member name, in ascending byte order of the names,
// the last value of a repeated name counting.
void attribute_entries(std::string& out, JsonRef obj) {
  std::map<std::string_view, JsonRef> members;
  for (JsonRef m : obj) members.insert_or_assign(m.name(), m);
  bool first = true;
  for (const auto& [name, value] : members) {
    if (!first) out.push_back(',');
    first = false;
    write_attribute(out, name, value);
  }
}

bool convert_item_requirement(std::string& out, JsonRef req) {
  if (!req.is(JsonKind::Object)) return false;
  std::string_view item = req.member("item").nonempty_text();
  if (item.empty()) return false;
  auto count = to_whole_number(req.member("count"));
  if (!count) return false;

  out += "{\"item\":{\"id\":";
  write_text(out, item);
  out += "},\"count\":";
  write_integer(out, *count);
  out += ",\"attributes\":[";
  JsonRef attrs = req.member("attributes");
  if (attrs.is(JsonKind::Array)) {
    bool first = true;
    for (JsonRef a : attrs) {
      std::size_t mark = out.size();
      if (!first) out.push_back(',');
      if (convert_attribute(out, a)) first = false;
      else out.resize(mark);
    }
  } else if (attrs.is(JsonKind::Object)) {
    attribute_entries(out, attrs);
  }
  out += "]}";
  return true;
}

bool convert_level(std::string& out, JsonRef level) {
  if (!level.is(JsonKind::Object)) return false;
  auto number = to_whole_number(level.member("level"));
  if (!number) return false;
  out += "{\"level\":";
  write_integer(out, *number);
  out += ",\"itemRequirements\":[";
  JsonRef reqs = level.member("itemRequirements");
  if (reqs.is(JsonKind::Array)) {
    bool first = true;
    for (JsonRef r : reqs) {
      std::size_t mark = out.size();
      if (!first) out.push_back(',');
      if (convert_item_requirement(out, r)) first = false;
      else out.resize(mark);
    }
  }
  out += "]}";
  return true;
}

void write_station(std::string& out, JsonRef station, const TranslationTable& names) {
  std::string_view id = station.member("id").text();
  out += "{\"id\":";
  write_text(out, id);
  out += ",\"name\":";
  write_text(out, translate(names, station.member("name")).value_or(id));
  out += ",\"levels\":[";
  JsonRef levels = station.member("levels");
  if (levels.is(JsonKind::Array)) {
    bool first = true;
    for (JsonRef l : levels) {
      std::size_t mark = out.size();
      if (!first) out.push_back(',');
      if (convert_level(out, l)) first = false;
      else out.resize(mark);
    }
  }
  out += "]}";
}

}  // namespace

Result<void> write_hideout_list(const DocumentTable& docs, std::string_view hideout_path,
                                std::string_view translations_path, std::string& out) {
  // As with tasks: translations first, then each station converted as it is read; the hideout
  // document is still the one named when both documents are unreadable.
  auto names = read_translation_document(docs, translations_path);
  const TranslationTable none;
  const TranslationTable& table = names ? *names : none;

  const std::size_t start = out.size();
  out.push_back('[');
  bool first = true;
  EntryModel model;
  auto r = read_document(docs, hideout_path, [&](Cursor& c) {
    read_entries(c, model, kStationShape, [&](JsonRef station) {
      if (station.member("id").nonempty_text().empty()) return;
      if (!first) out.push_back(',');
      first = false;
      write_station(out, station, table);
    });
  });
  if (!r || !names) {
    out.resize(start);
    return r ? tl::unexpected(names.error()) : r;
  }
  out.push_back(']');
  return {};
}

}  // namespace va::velgan_json
