#pragma once
// A stand-in for the price tooltip's text normaliser, good enough to exercise the search: lower
// case by language (I to dotless ı for Turkish), letters and digits kept, runs of anything else as
// one blank. It uses the C library's Unicode tables of the C.UTF-8 locale.
#include <clocale>
#include <cwctype>
#include <locale.h>
#include <string>
#include <string_view>

#include "search/item_search.hpp"
#include "lib/utf8.hpp"

namespace va::testing_support {

inline std::string fake_normalize(std::string_view text, Language lang) {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  std::string out;
  bool pending_space = false;
  auto put = [&](char32_t cp) {
    if (pending_space && !out.empty()) out.push_back(' ');
    pending_space = false;
    append_utf8(out, cp);
  };
  for (char32_t cp : utf8_code_points(text)) {
    if (cp == 0x307) continue;
    if (iswalnum_l(static_cast<wint_t>(cp), loc)) {
      if (cp == U'I') {
        put(lang == Language::Tr ? U'ı' : U'i');
      } else if (cp == U'İ') {
        put(U'i');
      } else if (cp == U'Ё' || cp == U'ё') {
        put(U'е');
      } else {
        put(static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc)));
      }
    } else {
      pending_space = true;
    }
  }
  return out;
}

}  // namespace va::testing_support
