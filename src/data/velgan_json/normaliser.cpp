/*
 * Turns the community service's items, translation and trader documents into the compact JSON body
 * of one dataset. Each branch asks `read_document` for a cursor over a document body and reads its
 * entries one at a time into a reused `EntryModel`; the model holds only the members named by the
 * shapes below. Items become `ItemEntry` records, trader objects become a table keyed by id, and
 * names are looked up in a translation table before being written. `normalise_documents` wraps the
 * branch's array in {"data":{...}}. Documents are read in a fixed order, and the first failure
 * ends the call.
 */
#include "data/velgan_json/normaliser.hpp"

#include <algorithm>

#include "data/reader.hpp"
#include "data/velgan_json/body_writer.hpp"
#include "data/velgan_json/upstream_documents.hpp"
#include "data/velgan_json/documents.hpp"

namespace va::velgan_json {

using detail::document_failed;
using detail::read_document;
using detail::read_entries;
using detail::read_wrapper;

namespace {

// The members the item, trader and map rules read.
const Shape kOfferShape{{{"trader"}, {"priceRUB"}}};
// Only `sellToTrader` has its own shape, so each offer object keeps just `trader` and `priceRUB`.
// A member that `item_entry` reads must also be listed here; an unlisted member is still checked
// as JSON but is absent from the model, so `member` returns nothing for it.
const Shape kItemShape{{{"id"},
                        {"width"},
                        {"height"},
                        {"basePrice"},
                        {"avg24hPrice"},
                        {"lastLowPrice"},
                        {"types"},
                        {"sellToTrader", &kOfferShape},
                        {"updated"},
                        {"name"},
                        {"shortName"}}};
// These are the members `build_trader_table` reads; any other member of a trader object is left
// out of the model.
const Shape kTraderShape{{{"id"}, {"normalizedName"}, {"name"}}};

// Only a string value is copied, and an empty string is kept as an empty text. A number, bool,
// null or missing member gives nothing.
std::optional<std::string> text_copy(JsonRef v) {
  if (!v.is(JsonKind::String)) return std::nullopt;
  return std::string(v.text());
}

// Reduces one item object to the fields the items and prices branches use; nothing when it has no
// usable id.
std::optional<ItemEntry> item_entry(JsonRef obj) {
  // A missing, non-text or empty id drops the whole item in silence; the document itself still
  // counts as read.
  std::string_view id = obj.member("id").nonempty_text();
  if (id.empty()) return std::nullopt;
  ItemEntry e;
  e.id = std::string(id);
  e.width = to_whole_number(obj.member("width"));
  e.height = to_whole_number(obj.member("height"));
  e.base_price = to_whole_number(obj.member("basePrice"));
  e.avg24h_price = to_whole_number(obj.member("avg24hPrice"));
  e.last_low_price = to_whole_number(obj.member("lastLowPrice"));
  // `text_list` keeps only the string elements, so a `types` array such as ["a", 3, "b"] yields
  // ["a", "b"].
  for (std::string_view t : text_list(obj.member("types"))) e.types.emplace_back(t);
  JsonRef offers = obj.member("sellToTrader");
  if (offers.is(JsonKind::Array)) {
    for (JsonRef o : offers) {
      JsonRef trader = o.member("trader");
      // An offer without a text trader is skipped, while a missing or non-numeric price is kept as
      // an empty price.
      if (!trader.is(JsonKind::String)) continue;
      e.offers.push_back(SellOffer{std::string(trader.text()), to_whole_number(o.member("priceRUB"))});
    }
  }
  e.updated = text_copy(obj.member("updated"));
  e.name = text_copy(obj.member("name"));
  e.short_name = text_copy(obj.member("shortName"));
  return e;
}

// Both item branches go through this function, so an item is reduced to an entry in only one
// place; `on_item` receives each usable entry in document order.
template <class F>
Result<void> for_each_item_entry(const DocumentTable& docs, std::string_view path, F&& on_item) {
  // One model serves every entry of the document, because it is cleared for each entry, and so its
  // memory follows the largest single item.
  EntryModel model;
  return read_document(docs, path, [&](Cursor& c) {
    read_wrapper(c, "items", [&](Cursor& inner) {
      read_entries(inner, model, kItemShape, [&](JsonRef obj) {
        if (auto e = item_entry(obj)) on_item(std::move(*e));
      });
    });
  });
}

// Translates a kept name text; nothing when there is no text.
std::optional<std::string_view> translate_text(const TranslationTable& table,
                                               const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // The returned view points either into the table or into `text`, so it is only valid while the
  // entry that owns `text` is alive.
  if (const std::string* t = find_in(table, *text)) return std::string_view(*t);
  return std::string_view(*text);
}

}  // namespace

Result<std::vector<ItemEntry>> read_items_document(const DocumentTable& docs, std::string_view path) {
  std::vector<ItemEntry> entries;
  // All entries are collected before returning. If the document fails partway, the entries
  // gathered so far are discarded together with the vector.
  auto r = for_each_item_entry(docs, path, [&](ItemEntry&& e) { entries.push_back(std::move(e)); });
  if (!r) return tl::unexpected(r.error());
  return entries;
}

Result<TranslationTable> read_translation_document(const DocumentTable& docs, std::string_view path) {
  TranslationTable table;
  auto r = read_document(docs, path, [&](Cursor& c) {
    std::string key_scratch;
    std::string value_scratch;
    c.open('{');
    // An empty object `{}` gives an empty table, which is not an error.
    if (c.close_if_empty('}')) return;
    do {
      std::string_view key = c.key(key_scratch);
      if (c.peek() == '"') {
        // The key and the value decode into different scratch buffers, so both views hold here.
        std::string_view value = c.string(value_scratch);
        // With a repeated key, the later value replaces the earlier one.
        table.insert_or_assign(std::string(key), std::string(value));
      } else {
        // A value that is not a string, such as a number or an object, is still checked as JSON
        // but adds no translation.
        c.skip_value();
      }
    } while (c.next('}'));
  });
  if (!r) return tl::unexpected(r.error());
  return table;
}

Result<TraderTable> build_trader_table(const DocumentTable& docs, std::string_view traders_path,
                                       std::string_view translations_path) {
  struct TraderEntry {
    std::string id;
    std::optional<std::string> normalized_name;
    std::optional<std::string> name;  // only a text name can translate to something
  };
  // Traders are collected first so that the translation document is read only after the traders
  // document has been read successfully; a bad traders document therefore fails before the
  // translation path is looked at.
  std::vector<TraderEntry> entries;
  EntryModel model;
  auto r = read_document(docs, traders_path, [&](Cursor& c) {
    read_entries(c, model, kTraderShape, [&](JsonRef obj) {
      std::string_view id = obj.member("id").nonempty_text();
      if (id.empty()) return;
      // The normalised name is filled in below only when it is non-empty text, so an empty string
      // falls back to the id just like a missing one.
      TraderEntry e{std::string(id), std::nullopt, text_copy(obj.member("name"))};
      std::string_view nn = obj.member("normalizedName").nonempty_text();
      if (!nn.empty()) e.normalized_name = std::string(nn);
      entries.push_back(std::move(e));
    });
  });
  if (!r) return tl::unexpected(r.error());
  auto names = read_translation_document(docs, translations_path);
  if (!names) return tl::unexpected(names.error());

  TraderTable table;
  for (auto& e : entries) {
    auto name = translate_text(*names, e.name);
    // The display name falls back to the id when the trader has no text name. For example, id "t1"
    // with no name and no normalizedName gives {"t1", "t1", "t1"}. When a name has no translation,
    // the untranslated text is used.
    NamedInfo info{e.id, name ? std::string(*name) : e.id,
                   e.normalized_name ? std::move(*e.normalized_name) : e.id};
    // When an id appears twice, the later trader entry replaces the earlier one.
    table.insert_or_assign(std::move(e.id), std::move(info));
  }
  return table;
}

Result<void> write_items_list(const DocumentTable& docs, std::string_view items_path,
                              std::string_view translations_path, std::string& out) {
  auto entries = read_items_document(docs, items_path);
  if (!entries) return tl::unexpected(entries.error());
  auto names = read_translation_document(docs, translations_path);
  if (!names) return tl::unexpected(names.error());

  out.push_back('[');
  bool first = true;
  for (const ItemEntry& e : *entries) {
    // The test is on whether the optional has a value, so an item with a missing or non-numeric
    // width or height is left out, but one with a width of 0 is still written.
    if (!e.width || !e.height) continue;
    if (!first) out.push_back(',');
    first = false;
    out += "{\"id\":";
    write_text(out, e.id);
    out += ",\"name\":";
    // `write_opt_text` receives nothing when the item has no text name, and a view otherwise; the
    // view stays valid because `entries` outlives the loop.
    write_opt_text(out, translate_text(*names, e.name));
    out += ",\"shortName\":";
    write_opt_text(out, translate_text(*names, e.short_name));
    out += ",\"width\":";
    write_integer(out, *e.width);
    out += ",\"height\":";
    write_integer(out, *e.height);
    out += ",\"types\":[";
    for (std::size_t i = 0; i < e.types.size(); ++i) {
      if (i) out.push_back(',');
      write_text(out, e.types[i]);
    }
    out += "]}";
  }
  out.push_back(']');
  return {};
}

Result<void> write_prices_list(const DocumentTable& docs, std::string_view items_path,
                               std::string_view traders_path, std::string_view trader_names_path,
                               std::string& out) {
  auto traders = build_trader_table(docs, traders_path, trader_names_path);
  if (!traders) return tl::unexpected(traders.error());

  // The trader table is complete before the items are read, so each entry is written as it comes.
  const std::size_t start = out.size();
  // `start` records where this array began in `out`, so a failure while streaming can remove the
  // partial array.
  out.push_back('[');
  bool first = true;
  auto r = for_each_item_entry(docs, items_path, [&](ItemEntry&& e) {
    if (!first) out.push_back(',');
    first = false;
    out += "{\"id\":";
    write_text(out, e.id);
    out += ",\"basePrice\":";
    // A missing base price is written as 0, while the other two prices may be written as empty.
    write_integer(out, e.base_price.value_or(0));
    out += ",\"avg24hPrice\":";
    write_opt_integer(out, e.avg24h_price);
    out += ",\"lastLowPrice\":";
    write_opt_integer(out, e.last_low_price);
    out += ",\"updated\":";
    // A missing or non-text `updated` is written as JSON null.
    if (e.updated) write_text(out, *e.updated);
    else out += "null";
    out += ",\"sellFor\":[";
    bool first_offer = true;
    for (const SellOffer& o : e.offers) {
      // An offer whose trader id is not in the trader table is dropped, so the `sellFor` array can
      // be shorter than the item's offer list.
      const NamedInfo* vendor = find_in(*traders, o.trader);
      if (!vendor) continue;
      if (!first_offer) out.push_back(',');
      first_offer = false;
      out += "{\"priceRUB\":";
      write_opt_integer(out, o.price_rub);
      out += ",\"vendor\":{\"name\":";
      write_text(out, vendor->name);
      out += ",\"normalizedName\":";
      write_text(out, vendor->normalized_name);
      out += "}}";
    }
    out += "]}";
  });
  if (!r) {
    // This truncates `out` back to its length before the '[' so that no half-written array is left
    // for the caller.
    out.resize(start);
    return r;
  }
  out.push_back(']');
  return {};
}

Result<std::string> normalise_documents(DatasetKind kind, const std::vector<std::string>& paths,
                                        const DocumentTable& docs) {
  // A position the list lacks names no document, which counts as a missing one.
  auto at = [&](std::size_t position) -> std::string_view {
    // Positions are counted from 1, following the order in which the service lists the documents.
    // A position beyond the list gives an empty path, which is reported as a missing document.
    return position <= paths.size() ? std::string_view(paths[position - 1]) : std::string_view{};
  };
  // The body is rarely larger than its main document; reserving that much up front saves the
  // copies of a growing buffer, and pages never written cost no memory.
  std::size_t largest = 0;
  for (const auto& path : paths) {
    auto it = docs.find(path);
    if (it != docs.end() && it->second) largest = std::max(largest, it->second->size());
  }
  std::string body;
  // The 64 extra bytes leave room for the wrapper text and the list name around the largest
  // document's size.
  body.reserve(largest + 64);
  body += "{\"data\":{";
  Result<void> r;
  switch (kind) {
    case DatasetKind::Items:
      body += "\"items\":";
      r = write_items_list(docs, at(1), at(2), body);
      break;
    case DatasetKind::Prices:
      body += "\"items\":";
      r = write_prices_list(docs, at(1), at(2), at(3), body);
      break;
    case DatasetKind::Tasks: {
      body += "\"tasks\":";
      // The tasks branch uses documents 3 and 4 for traders and 5 and 6 for maps, and builds both
      // tables before it reads the tasks document at position 1.
      auto traders = build_trader_table(docs, at(3), at(4));
      if (!traders) return tl::unexpected(traders.error());
      auto maps = build_map_table(docs, at(5), at(6));
      if (!maps) return tl::unexpected(maps.error());
      r = normalise_tasks(docs, at(1), at(2), *traders, *maps, body);
      break;
    }
    case DatasetKind::Hideout:
      body += "\"hideoutStations\":";
      r = write_hideout_list(docs, at(1), at(2), body);
      break;
  }
  // The failure is passed on unchanged, and the partly built body is dropped with it.
  if (!r) return tl::unexpected(r.error());
  body += "}}";
  return body;
}

Result<std::string> normalise_upstream(const DatasetId& id, const DocumentTable& docs) {
  return normalise_documents(id.kind, upstream_documents(id), docs);
}

Result<NormalisedDataset> normalise_and_check(const DatasetId& id, const DocumentTable& docs) {
  auto body = normalise_upstream(id, docs);
  // Any normalising failure is reduced to the bare "format" code, and the failing document's path
  // is not kept.
  if (!body) return fail(kFormat);
  auto dataset = parse_dataset(id.kind, *body);
  // The body reader's own error word is used as the failure code.
  if (!dataset) return fail(std::string(parse_error_word(dataset.error())));
  return NormalisedDataset{std::move(*dataset), std::move(*body)};
}

}  // namespace va::velgan_json
