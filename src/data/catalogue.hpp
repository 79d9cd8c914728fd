#pragma once
// The fourteen game datasets: their kinds, languages and game modes, the key text that names each
// one everywhere (store, cache table, snapshot index, status list, data_changed), where a value came
// from, how old it is, and the result codes of the dataset body reader.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/result.hpp"

#include "lib/language.hpp"

namespace va {

enum class DatasetKind : uint8_t { Items = 0, Prices = 1, Tasks = 2, Hideout = 3 };
enum class GameMode : uint8_t { Regular = 0, Pve = 1 };

std::string_view kind_word(DatasetKind kind);
std::string_view mode_word(GameMode mode);
std::string_view language_word(Language lang);
std::optional<Language> language_from_word(std::string_view word);
std::optional<GameMode> mode_from_word(std::string_view word);

// Only four shapes occur: items and hideout with a language, prices with a game mode, tasks with
// both.
struct DatasetId {
  std::optional<GameMode> mode;
  DatasetKind kind = DatasetKind::Items;
  std::optional<Language> lang;

  static DatasetId items(Language l) { return {std::nullopt, DatasetKind::Items, l}; }
  static DatasetId prices(GameMode m) { return {m, DatasetKind::Prices, std::nullopt}; }
  static DatasetId tasks(Language l, GameMode m) { return {m, DatasetKind::Tasks, l}; }
  static DatasetId hideout(Language l) { return {std::nullopt, DatasetKind::Hideout, l}; }

  bool operator==(const DatasetId&) const = default;
};

// The kind, then the language, then the mode, joined with ".": items.en, prices.pve,
// tasks.tr.regular, hideout.ru.
std::string dataset_key(const DatasetId& id);

// The fourteen datasets in catalogue order.
std::array<DatasetId, 14> all_datasets();

// The catalogue identity of a key text, or none when the key is not one of the fourteen.
std::optional<DatasetId> dataset_from_key(std::string_view key);

enum class DataSource : uint8_t { Relay = 0, Upstream = 1, Disk = 2, Bundled = 3 };
std::string_view source_word(DataSource source);
// Any stored text other than relay, upstream or bundled reads back as disk.
DataSource source_from_stored(std::string_view text);

enum class Freshness : uint8_t { Fresh = 0, Stale = 1, Hidden = 2, None = 3 };
std::string_view freshness_word(Freshness f);

// Age class of a value fetched at `fetched_at_ms`, judged at `now_ms`. Limits are inclusive: an age
// equal to a limit is already in the older class. A fetch time in the future is age 0. Never None.
Freshness freshness_for(DatasetKind kind, uint64_t fetched_at_ms, uint64_t now_ms);

enum class DatasetParseError : uint8_t {
  TooLarge = 0,
  HtmlResponse = 1,
  InvalidJson = 2,
  GraphqlErrors = 3,
  NoData = 4,
  SchemaMismatch = 5,
  LimitsExceeded = 6,
};
std::string_view parse_error_word(DatasetParseError e);

// Writers of the two word members of the data replies, in the caller's member order.
void serialize_source_field(nlohmann::ordered_json& object, DataSource source);
void serialize_freshness_field(nlohmann::ordered_json& object, Freshness freshness);

// Reads the command argument `lang` (or `mode`) from a call's arguments object. The failure is the
// command interface's argument error text, naming the argument, the command and the reason.
Result<Language> deserialize_language(const nlohmann::json& args, std::string_view command);
Result<GameMode> deserialize_game_mode(const nlohmann::json& args, std::string_view command);

}  // namespace va
