/*
 * Turns map documents into MapJson values and gathers them into a catalogue. parse_map_json reads
 * text through parse_strict_json and accepts either an object, whose members pick finds by name,
 * or an array whose positions follow the same key order. Each field then passes through a small
 * converter whose error string names the wrong type or length, and the first error ends the parse
 * unchanged. load_map_catalog reads each subfolder's map.json through that parser, fails on the
 * first bad document and sorts by id. merge_pack_maps overlays a pack on that result, and the two
 * lookups scan it in order.
 */
#include "maps/catalog.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "lib/dispatch.hpp"
#include "settings/strict_json.hpp"

namespace va {

namespace fs = std::filesystem;

// For example, message "a" with causes {"b", "c"} gives "a: b: c"; with no causes it is the
// message alone.
std::string CatalogError::text() const {
  std::string out = message;
  for (const auto& c : causes) out += ": " + c;
  return out;
}

namespace {

using Err = tl::unexpected<std::string>;

// Any numeric node is accepted and read as a double; `what` only names the field in the error
// text.
tl::expected<double, std::string> number_of(const JsonNode& n, std::string_view what) {
  if (!n.is_number()) return Err("invalid type: " + n.describe() + ", expected a number for " + std::string(what));
  return n.as_double();
}

tl::expected<std::string, std::string> string_of(const JsonNode& n, std::string_view what) {
  if (n.kind != JsonNode::Kind::String)
    return Err("invalid type: " + n.describe() + ", expected a string for " + std::string(what));
  return n.text;
}

// Needs exactly two numbers, e.g. [3, -4.5]; the first bad coordinate's error is passed up as it
// is.
tl::expected<MapPoint, std::string> point_of(const JsonNode& n) {
  if (n.kind != JsonNode::Kind::Array) return Err("invalid type: " + n.describe() + ", expected a point");
  if (n.items.size() != 2) return Err("invalid length " + std::to_string(n.items.size()) + ", expected 2 numbers");
  MapPoint p{};
  for (size_t i = 0; i < 2; ++i) {
    auto v = number_of(n.items[i], "a coordinate");
    if (!v) return Err(v.error());
    p[i] = *v;
  }
  return p;
}

// Two points such as [[0,0],[10,20]]; the corners are not put in order here.
tl::expected<MapRect, std::string> rect_of(const JsonNode& n) {
  if (n.kind != JsonNode::Kind::Array) return Err("invalid type: " + n.describe() + ", expected two points");
  if (n.items.size() != 2) return Err("invalid length " + std::to_string(n.items.size()) + ", expected 2 points");
  MapRect r{};
  for (size_t i = 0; i < 2; ++i) {
    auto p = point_of(n.items[i]);
    if (!p) return Err(p.error());
    r[i] = *p;
  }
  return r;
}

// An empty array gives an empty list; the first bad rectangle stops the whole list.
tl::expected<std::vector<MapRect>, std::string> rects_of(const JsonNode& n) {
  if (n.kind != JsonNode::Kind::Array) return Err("invalid type: " + n.describe() + ", expected a sequence of areas");
  std::vector<MapRect> out;
  for (const auto& item : n.items) {
    auto r = rect_of(item);
    if (!r) return Err(r.error());
    out.push_back(*r);
  }
  return out;
}

// Its only caller reads logIds, so that name is fixed in each element's error.
tl::expected<std::vector<std::string>, std::string> strings_of(const JsonNode& n) {
  if (n.kind != JsonNode::Kind::Array) return Err("invalid type: " + n.describe() + ", expected a sequence of strings");
  std::vector<std::string> out;
  for (const auto& item : n.items) {
    auto s = string_of(item, "logIds");
    if (!s) return Err(s.error());
    out.push_back(*s);
  }
  return out;
}

// Collects the members named in `keys` from an object, refusing a key given twice; other keys are
// ignored. Missing members stay null pointers.
template <size_t N>
tl::expected<std::array<const JsonNode*, N>, std::string> pick(const JsonNode& obj,
                                                               const std::array<std::string_view, N>& keys) {
  // The slots start null, so a key that is absent stays null for the caller's required-field
  // check.
  std::array<const JsonNode*, N> found{};
  std::vector<std::string_view> seen;
  for (const auto& [k, v] : obj.members) {
    // Every key is recorded, the ignored ones too, so an unknown key given twice is also refused.
    if (std::find(seen.begin(), seen.end(), k) != seen.end()) return Err("duplicate field `" + k + "`");
    seen.push_back(k);
    for (size_t i = 0; i < N; ++i)
      if (keys[i] == k) found[i] = &v;
  }
  return found;
}

tl::expected<FloorJson, std::string> floor_of(const JsonNode& n) {
  static constexpr std::array<std::string_view, 4> kKeys = {"id", "yMin", "yMax", "areas"};
  std::array<const JsonNode*, 4> f{};
  if (n.kind == JsonNode::Kind::Object) {
    auto p = pick(n, kKeys);
    if (!p) return Err(p.error());
    f = *p;
  } else if (n.kind == JsonNode::Kind::Array) {
    // The array form takes three or four items in kKeys order; ["g", 0, 5] is a floor with no
    // areas.
    if (n.items.size() < 3 || n.items.size() > 4)
      return Err("invalid length " + std::to_string(n.items.size()) + ", expected struct FloorJson with 4 elements");
    for (size_t i = 0; i < n.items.size(); ++i) f[i] = &n.items[i];
  } else {
    return Err("invalid type: " + n.describe() + ", expected struct FloorJson");
  }
  // Only id, yMin and yMax are required; areas may stay null.
  for (size_t i = 0; i < 3; ++i)
    if (!f[i]) return Err("missing field `" + std::string(kKeys[i]) + "`");
  FloorJson out;
  auto id = string_of(*f[0], "id");
  if (!id) return Err(id.error());
  out.id = *id;
  auto lo = number_of(*f[1], "yMin");
  if (!lo) return Err(lo.error());
  auto hi = number_of(*f[2], "yMax");
  if (!hi) return Err(hi.error());
  out.y_min = *lo;
  out.y_max = *hi;
  // Without areas the list stays empty, which counts as the whole height range.
  if (f[3]) {
    auto areas = rects_of(*f[3]);
    if (!areas) return Err(areas.error());
    out.areas = std::move(*areas);
  }
  return out;
}

}  // namespace

tl::expected<MapJson, std::string> parse_map_json(std::string_view text) {
  auto root = parse_strict_json(text);
  if (!root) return Err(root.error());
  static constexpr std::array<std::string_view, 6> kKeys = {"id", "logIds", "rotation", "bounds", "floors", "drawing"};
  std::array<const JsonNode*, 6> f{};
  const JsonNode& n = *root;
  if (n.kind == JsonNode::Kind::Object) {
    auto p = pick(n, kKeys);
    if (!p) return Err(p.error());
    f = *p;
  } else if (n.kind == JsonNode::Kind::Array) {
    // Four to six positional items: id, logIds, rotation and bounds must all be there, and floors
    // and drawing may be left off the end.
    if (n.items.size() < 4 || n.items.size() > 6)
      return Err("invalid length " + std::to_string(n.items.size()) + ", expected struct MapJson with 6 elements");
    for (size_t i = 0; i < n.items.size(); ++i) f[i] = &n.items[i];
  } else {
    return Err("invalid type: " + n.describe() + ", expected struct MapJson");
  }
  // Required are id, rotation and bounds; logIds, floors and drawing may be absent in the object
  // form.
  for (size_t i : {size_t{0}, size_t{2}, size_t{3}})
    if (!f[i]) return Err("missing field `" + std::string(kKeys[i]) + "`");
  MapJson m;
  auto id = string_of(*f[0], "id");
  if (!id) return Err(id.error());
  m.id = *id;
  if (f[1]) {
    auto ids = strings_of(*f[1]);
    if (!ids) return Err(ids.error());
    m.log_ids = std::move(*ids);
  }
  auto rot = number_of(*f[2], "rotation");
  if (!rot) return Err(rot.error());
  m.rotation = *rot;
  auto bounds = rect_of(*f[3]);
  if (!bounds) return Err(bounds.error());
  m.bounds = *bounds;
  if (f[4]) {
    if (f[4]->kind != JsonNode::Kind::Array)
      return Err("invalid type: " + f[4]->describe() + ", expected a sequence of floors");
    // Floors keep their document order, and the first floor that fails ends the parse.
    for (const auto& item : f[4]->items) {
      auto floor = floor_of(item);
      if (!floor) return Err(floor.error());
      m.floors.push_back(std::move(*floor));
    }
  }
  // Any value but null counts as a drawing, even false: the front end names the file there.
  m.drawing = f[5] && f[5]->kind != JsonNode::Kind::Null;
  return m;
}

namespace {

// fs::status follows links, so a link to a folder counts; any error, a missing path included,
// gives false.
bool is_directory_following_links(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::is_directory(st);
}

// On failure `error` gets the text for the current errno, or "read error" when the stream went bad
// while reading; the caller shows it as the cause.
std::optional<std::string> read_whole_file(const fs::path& p, std::string& error) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    error = std::error_code(errno, std::generic_category()).message();
    return std::nullopt;
  }
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "read error";
    return std::nullopt;
  }
  return data;
}

}  // namespace

tl::expected<std::vector<MapJson>, CatalogError> load_map_catalog(const fs::path& folder) {
  std::vector<MapJson> maps;
  // A missing path or a plain file is an empty catalogue, not an error.
  if (!is_directory_following_links(folder)) return maps;
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::follow_directory_symlink, ec);
  if (ec) return tl::unexpected(CatalogError{"maps klasörü okunamadı", {ec.message()}});
  // The error of increment is checked at the top of the next pass, and again after the loop in
  // case the failing step ended it.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return tl::unexpected(CatalogError{ec.message(), {}});
    fs::path candidate = it->path() / "map.json";
    std::error_code fec;
    auto st = fs::status(candidate, fec);
    // Entries without a regular map.json, such as plain files, are skipped without a message.
    if (fec || !fs::is_regular_file(st)) continue;
    // The folder name is only used in error messages, so it is made valid UTF-8 first.
    std::string name = to_valid_utf8(it->path().filename().string());
    std::string read_error;
    auto text = read_whole_file(candidate, read_error);
    // A text that to_valid_utf8 would change is refused, so the parser only sees valid UTF-8.
    if (text && to_valid_utf8(*text) != *text) {
      text.reset();
      read_error = "stream did not contain valid UTF-8";
    }
    if (!text) return tl::unexpected(CatalogError{name + "/map.json okunamadı", {read_error}});
    auto map = parse_map_json(*text);
    if (!map) return tl::unexpected(CatalogError{name + "/map.json çözümlenemedi", {map.error()}});
    maps.push_back(std::move(*map));
  }
  if (ec) return tl::unexpected(CatalogError{ec.message(), {}});
  // Directory order is unspecified, so sorting gives a repeatable order; maps with equal ids keep
  // the order they were read in.
  std::stable_sort(maps.begin(), maps.end(), [](const MapJson& a, const MapJson& b) { return a.id < b.id; });
  return maps;
}

std::vector<MapJson> merge_pack_maps(std::vector<MapJson> builtin, std::vector<MapJson> pack) {
  for (auto& m : pack) {
    // This also drops pack maps pushed earlier with the same id, so the last pack map of an id
    // wins. Builtin {a, b} with pack {b', c} gives {a, b', c}.
    builtin.erase(std::remove_if(builtin.begin(), builtin.end(), [&](const MapJson& b) { return b.id == m.id; }),
                  builtin.end());
    builtin.push_back(std::move(m));
  }
  // With fewer than two maps there is nothing to order.
  if (builtin.size() >= 2)
    std::stable_sort(builtin.begin(), builtin.end(), [](const MapJson& a, const MapJson& b) { return a.id < b.id; });
  return builtin;
}

const MapJson* find_catalog_map(const std::vector<MapJson>& catalog, std::string_view id) {
  for (const auto& m : catalog)
    if (m.id == id) return &m;
  return nullptr;
}

namespace {
// Only A–Z are folded; bytes from 0x80 up are compared as they are, so "É" and "é" differ.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
}  // namespace

// When two maps list the same log id, the one first in catalogue order wins, which after loading
// is the smaller id.
const MapJson* find_map_by_log_id(const std::vector<MapJson>& catalog, std::string_view raw) {
  for (const auto& m : catalog)
    for (const auto& id : m.log_ids)
      if (ascii_iequal(id, raw)) return &m;
  return nullptr;
}

}  // namespace va
