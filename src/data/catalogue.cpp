/*
 * Maps the dataset enums to the fixed words used in keys, the cache table and replies, and parses
 * the words that come back. Every switch over an enum has a fallback return after it, so a value
 * outside the enumerators still yields a word. dataset_key builds keys from these words, and
 * dataset_from_key reverses them by comparing against the fourteen built keys. Both argument
 * readers share one template that turns an unknown word into the shell's argument error.
 */
#include "data/catalogue.hpp"

#include <fmt/format.h>

#include "lib/dispatch.hpp"

namespace va {

std::string_view kind_word(DatasetKind kind) {
  switch (kind) {
    case DatasetKind::Items: return "items";
    case DatasetKind::Prices: return "prices";
    case DatasetKind::Tasks: return "tasks";
    case DatasetKind::Hideout: return "hideout";
  }
  return "items";
}

// Any value other than Pve, including one outside the enum, gives "regular".
std::string_view mode_word(GameMode mode) { return mode == GameMode::Pve ? "pve" : "regular"; }

std::string_view language_word(Language lang) {
  switch (lang) {
    case Language::En: return "en";
    case Language::Tr: return "tr";
    case Language::Ru: return "ru";
  }
  return "en";
}

// Matching is exact and case-sensitive, so "EN" or " en" gives no language.
std::optional<Language> language_from_word(std::string_view word) {
  if (word == "en") return Language::En;
  if (word == "tr") return Language::Tr;
  if (word == "ru") return Language::Ru;
  return std::nullopt;
}

std::optional<GameMode> mode_from_word(std::string_view word) {
  if (word == "regular") return GameMode::Regular;
  if (word == "pve") return GameMode::Pve;
  return std::nullopt;
}

std::string dataset_key(const DatasetId& id) {
  std::string key(kind_word(id.kind));
  // A missing language or mode adds nothing, not even the dot.
  if (id.lang) {
    key += '.';
    key += language_word(*id.lang);
  }
  if (id.mode) {
    key += '.';
    key += mode_word(*id.mode);
  }
  return key;
}

std::array<DatasetId, 14> all_datasets() {
  using L = Language;
  using M = GameMode;
  // Three items, two prices, six tasks (each language in both modes) and three hideout entries
  // make the fourteen.
  return {DatasetId::items(L::En),          DatasetId::items(L::Tr),          DatasetId::items(L::Ru),
          DatasetId::prices(M::Regular),    DatasetId::prices(M::Pve),        DatasetId::tasks(L::En, M::Regular),
          DatasetId::tasks(L::En, M::Pve),  DatasetId::tasks(L::Tr, M::Regular), DatasetId::tasks(L::Tr, M::Pve),
          DatasetId::tasks(L::Ru, M::Regular), DatasetId::tasks(L::Ru, M::Pve), DatasetId::hideout(L::En),
          DatasetId::hideout(L::Tr),        DatasetId::hideout(L::Ru)};
}

std::optional<DatasetId> dataset_from_key(std::string_view key) {
  // Builds each of the fourteen keys and compares them in catalogue order; because all keys
  // differ, the first match is the only one.
  for (const auto& id : all_datasets()) {
    if (dataset_key(id) == key) return id;
  }
  return std::nullopt;
}

std::string_view source_word(DataSource source) {
  switch (source) {
    case DataSource::Relay: return "relay";
    case DataSource::Upstream: return "upstream";
    case DataSource::Disk: return "disk";
    case DataSource::Bundled: return "bundled";
  }
  return "disk";
}

// The reverse of source_word, except that "disk" and every unknown text both fall to Disk, so a
// written source always reads back as itself.
DataSource source_from_stored(std::string_view text) {
  if (text == "relay") return DataSource::Relay;
  if (text == "upstream") return DataSource::Upstream;
  if (text == "bundled") return DataSource::Bundled;
  return DataSource::Disk;
}

std::string_view freshness_word(Freshness f) {
  switch (f) {
    case Freshness::Fresh: return "fresh";
    case Freshness::Stale: return "stale";
    case Freshness::Hidden: return "hidden";
    case Freshness::None: return "none";
  }
  return "none";
}

Freshness freshness_for(DatasetKind kind, uint64_t fetched_at_ms, uint64_t now_ms) {
  // A fetch time later than now counts as age 0, avoiding an unsigned wrap that would make a
  // future value look ancient.
  const uint64_t age = now_ms >= fetched_at_ms ? now_ms - fetched_at_ms : 0;
  constexpr uint64_t kWeek = 604'800'000;
  constexpr uint64_t kMonth = 2'592'000'000;
  constexpr uint64_t kHour = 3'600'000;
  constexpr uint64_t kDay = 86'400'000;
  switch (kind) {
    case DatasetKind::Items:
    case DatasetKind::Tasks: return age < kWeek ? Freshness::Fresh : Freshness::Stale;
    case DatasetKind::Hideout: return age < kMonth ? Freshness::Fresh : Freshness::Stale;
    case DatasetKind::Prices:
      // Prices age fastest. Fetched 90 minutes ago, the age 5,400,000 is past kHour but below
      // kDay, so the value is Stale; from one day on it is Hidden.
      if (age < kHour) return Freshness::Fresh;
      return age < kDay ? Freshness::Stale : Freshness::Hidden;
  }
  // Reached only for a kind outside the four enumerators, which is treated as Stale.
  return Freshness::Stale;
}

std::string_view parse_error_word(DatasetParseError e) {
  switch (e) {
    case DatasetParseError::TooLarge: return "too_large";
    case DatasetParseError::HtmlResponse: return "html_response";
    case DatasetParseError::InvalidJson: return "invalid_json";
    case DatasetParseError::GraphqlErrors: return "graphql_errors";
    case DatasetParseError::NoData: return "no_data";
    case DatasetParseError::SchemaMismatch: return "schema_mismatch";
    case DatasetParseError::LimitsExceeded: return "limits_exceeded";
  }
  return "invalid_json";
}

void serialize_source_field(nlohmann::ordered_json& object, DataSource source) {
  // operator[] on an ordered_json appends a new member at the end or overwrites an existing one in
  // place, so call order fixes member order.
  object["source"] = std::string(source_word(source));
}

void serialize_freshness_field(nlohmann::ordered_json& object, Freshness freshness) {
  object["freshness"] = std::string(freshness_word(freshness));
}

namespace {

// Reads one word argument with the shell's argument reader; a word outside the accepted ones is
// refused with the unknown-variant reason that lists them.
template <class T, class Parse>
Result<T> read_word_argument(const nlohmann::json& args, const std::string& key, std::string_view command,
                             std::string_view expected, Parse parse) {
  auto word = required_arg<std::string>(command, args, key);
  // The argument reader's own failure text is passed on unchanged under invalid_args.
  if (!word) return fail("invalid_args", word.error());
  if (auto parsed = parse(*word)) return *parsed;
  // For example, lang "de" yields "unknown variant `de`, expected one of `en`, `tr`, `ru`", which
  // invalid_args_text wraps with the command and key.
  return fail("invalid_args",
              invalid_args_text(command, key, fmt::format("unknown variant `{}`, expected one of {}", *word, expected)));
}

}  // namespace

Result<Language> deserialize_language(const nlohmann::json& args, std::string_view command) {
  return read_word_argument<Language>(args, "lang", command, "`en`, `tr`, `ru`", language_from_word);
}

Result<GameMode> deserialize_game_mode(const nlohmann::json& args, std::string_view command) {
  return read_word_argument<GameMode>(args, "mode", command, "`regular`, `pve`", mode_from_word);
}

}  // namespace va
