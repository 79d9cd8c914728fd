/*
 * Holds the three built-in locale documents, parsed once on first use, and answers native-text
 * lookups from them. translate_native drops an optional "native." prefix and walks the dotted key
 * under the "native" object, first of the requested language, then of English.
 */
#include "lib/i18n.hpp"

#include <array>
#include <utility>

namespace va {

namespace {

struct Documents {
  std::array<std::pair<const char*, nlohmann::json>, 3> docs;
};

const Documents& documents() {
  // The function-local static is the one-time initialisation: other threads wait for it.
  static const Documents d = [] {
    Documents out;
    const char* langs[] = {"en", "tr", "ru"};
    for (size_t i = 0; i < 3; ++i) {
      // Parsed without exceptions: failed text gives a discarded value, and it or any non-object
      // becomes an empty object, so lookups in it just miss.
      nlohmann::json j = nlohmann::json::parse(embedded_locale(langs[i]), nullptr, false);
      if (j.is_discarded() || !j.is_object()) j = nlohmann::json::object();
      out.docs[i] = {langs[i], std::move(j)};
    }
    return out;
  }();
  return d;
}

const std::string* lookup(const nlohmann::json* doc, std::string_view key) {
  if (!doc || !doc->is_object()) return nullptr;
  auto it = doc->find("native");
  if (it == doc->end()) return nullptr;
  const nlohmann::json* node = &*it;
  size_t start = 0;
  for (;;) {
    size_t dot = key.find('.', start);
    // Each dot-separated piece names one child: "notify.title" reads native, then notify, then
    // title.
    std::string piece(key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (!node->is_object()) return nullptr;
    auto child = node->find(piece);
    if (child == node->end()) return nullptr;
    node = &*child;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // A path ending on a number, object or array counts as missing.
  return node->is_string() ? node->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

const nlohmann::json* locale_document(std::string_view lang) {
  for (const auto& [code, doc] : documents().docs)
    if (lang == code) return &doc;
  return nullptr;
}

std::string translate_native(std::string_view lang, std::string_view key) {
  std::string_view inner = key;
  if (inner.substr(0, 7) == "native.") inner.remove_prefix(7);
  if (const std::string* s = lookup(locale_document(lang), inner)) return *s;
  if (const std::string* s = lookup(locale_document("en"), inner)) return *s;
  // The fallback is the key without its "native." prefix.
  return std::string(inner);
}

}  // namespace va
