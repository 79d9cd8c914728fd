#pragma once
// The native core's own user-facing texts (desktop notifications), taken from the same locale
// documents as the web front end: English, Turkish and Russian, built into the program.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace va {

// The text of `key` (with or without a leading "native.") in `lang`, else in English, else the
// key itself. Placeholders such as "{{map}}" are left for the caller to fill.
std::string translate_native(std::string_view lang, std::string_view key);

// The parsed locale document of "en", "tr" or "ru" (an empty object for a document that did not
// parse), or null for any other language. Parsed once, on first use, and shared read-only.
const nlohmann::json* locale_document(std::string_view lang);

// The raw built-in document text; empty for an unknown language.
std::string_view embedded_locale(std::string_view lang);

}  // namespace va
