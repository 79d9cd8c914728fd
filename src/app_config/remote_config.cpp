/*
 * Turns the backend's array of {key, value} rows into one RemoteConfig. parse_remote_config walks
 * the rows in order and hands each known key to its own reader, which replaces that field
 * outright. The readers share the UTF-8 decoding and the Unicode white-space test below. Trimming
 * of the minimum version and relay address uses them, and so does the cleaning of announcement
 * texts.
 */
#include "app_config/remote_config.hpp"

#include <array>
#include <vector>

#include "lib/utf8.hpp"
#include "lib/version.hpp"

namespace va {

namespace {

// Only these names can become active kill switches; parse_kill_switch drops every other name,
// whether it came from an array or an object.
constexpr std::array<std::string_view, 5> kAcceptedKillSwitches = {"ocr", "discord", "log_parser", "quest_parser",
                                                                   "screenshot_parser"};
// The announcement languages looked up, in this order; texts under any other key are ignored.
constexpr std::array<std::string_view, 3> kAnnouncementLanguages = {"en", "tr", "ru"};

// Decodes UTF-8 into code points. Texts from the JSON reader are valid UTF-8; a stray byte is
// kept as U+FFFD so nothing is lost silently.
std::vector<char32_t> decode_utf8(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The length comes from the lead byte's high bits: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3,
    // 11110xxx 4. A continuation byte or a byte from 0xF8 up gives 0 and becomes U+FFFD.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    // A sequence cut short by the end of the text replaces only its lead byte; the bytes after it
    // are decoded again on their own.
    if (len == 0 || i + len > s.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // The mask keeps the lead byte's payload bits: for a length of 2, 0x7f >> 2 is 0x1F (five
    // bits); for 3 it is 0x0F, for 4 it is 0x07.
    char32_t cp = len == 1 ? c : static_cast<char32_t>(c & (0x7f >> len));
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // On a bad continuation byte only the lead byte is replaced, and the scan restarts at the very
    // next byte.
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

// The White_Space property of Unicode.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Trims Unicode white space from both ends.
std::string trim_unicode(std::string_view s) {
  auto cps = decode_utf8(s);
  size_t b = 0, e = cps.size();
  while (b < e && is_unicode_space(cps[b])) ++b;
  while (e > b && is_unicode_space(cps[e - 1])) --e;
  std::string out;
  for (size_t i = b; i < e; ++i) append_utf8(out, cps[i]);
  return out;
}

bool valid_flag_name(const std::string& name) {
  // Names are 1 to 40 bytes of lower-case ASCII letters, digits and underscores; upper case or any
  // other byte makes the flag skipped.
  if (name.empty() || name.size() > 40) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// The JSON reader keeps object members ordered by their names' bytes, so walking an object visits
// them in that order.
std::map<std::string, bool> read_flags(const nlohmann::json& value) {
  std::map<std::string, bool> flags;
  if (!value.is_object() || value.empty()) return flags;
  // Invalid names and non-boolean values are skipped without counting, so the limit is reached by
  // the first 64 valid flags in visiting order.
  for (auto it = value.begin(); it != value.end() && flags.size() < kMaxRemoteFlags; ++it) {
    if (!valid_flag_name(it.key()) || !it->is_boolean()) continue;
    flags.emplace(it.key(), it->get<bool>());
  }
  return flags;
}

std::set<std::string> read_kill_switches(const nlohmann::json& value, std::string_view running_version) {
  std::set<std::string> out;
  if (value.is_array()) {
    // An array entry names a switch outright, so each string is checked as if its value were true;
    // non-string entries are skipped.
    static const nlohmann::json kOn = true;
    for (const auto& item : value) {
      if (!item.is_string()) continue;
      if (auto name = parse_kill_switch(running_version, item.get_ref<const std::string&>(), kOn))
        out.insert(std::move(*name));
    }
  } else if (value.is_object()) {
    // In the object form each member's value is judged by parse_kill_switch: a boolean, or an
    // object with "disabled" and an optional "until_version".
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (auto name = parse_kill_switch(running_version, it.key(), *it)) out.insert(std::move(*name));
    }
  }
  return out;
}

std::optional<std::map<std::string, std::string>> read_announcement(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  const nlohmann::json* texts = &value;
  auto inner = value.find("text");
  // The texts may sit on the object itself or under a nested "text" object; when "text" is an
  // object, the outer members are not looked at.
  if (inner != value.end() && inner->is_object()) texts = &*inner;
  std::map<std::string, std::string> out;
  for (auto lang : kAnnouncementLanguages) {
    auto it = texts->find(std::string(lang));
    if (it == texts->end() || !it->is_string()) continue;
    std::string cleaned = clean_announcement_text(it->get_ref<const std::string&>());
    // A text that cleans down to nothing is left out, so the field is none rather than an empty
    // map when no language remains.
    if (!cleaned.empty()) out.emplace(std::string(lang), std::move(cleaned));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> read_min_version(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  // The trimmed text is what gets stored, so " 1.2.3 " is kept as "1.2.3" when parse_version
  // accepts it.
  std::string trimmed = trim_unicode(value.get_ref<const std::string&>());
  if (!parse_version(trimmed)) return std::nullopt;
  return trimmed;
}

}  // namespace

std::string clean_announcement_text(std::string_view text) {
  std::string out;
  size_t chars = 0;
  bool pending_blank = false;
  for (char32_t c : decode_utf8(text)) {
    // C0 and C1 control characters become a blank first, so a tab or a line break joins the run of
    // white space handled below.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = ' ';
    if (is_unicode_space(c)) {
      // Blanks are only remembered: one is written before the next visible character, and none at
      // the start, because out is still empty then.
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) {
      // Written blanks count toward kMaxAnnouncementChars like any other code point.
      if (chars == kMaxAnnouncementChars) break;
      out.push_back(' ');
      ++chars;
      pending_blank = false;
    }
    if (chars == kMaxAnnouncementChars) break;
    append_utf8(out, c);
    ++chars;
  }
  return out;
}

std::optional<std::string> parse_kill_switch(std::string_view running_version, std::string_view name,
                                             const nlohmann::json& value) {
  bool accepted = false;
  for (auto n : kAcceptedKillSwitches) accepted = accepted || n == name;
  if (!accepted) return std::nullopt;
  bool active = false;
  // A boolean is the switch itself; an object needs "disabled": true. Any other value, an empty
  // object included, leaves the switch off.
  if (value.is_boolean()) {
    active = value.get<bool>();
  } else if (value.is_object() && !value.empty()) {
    auto d = value.find("disabled");
    bool disabled = d != value.end() && d->is_boolean() && d->get<bool>();
    auto until = value.find("until_version");
    // An until_version that parse_version rejects is ignored, so the switch then follows
    // "disabled" alone.
    if (until != value.end() && until->is_string() && parse_version(until->get_ref<const std::string&>())) {
      // The limit is evaluated once, here: from that version on the switch is off.
      active = disabled && compare_versions(running_version, until->get_ref<const std::string&>());
    } else {
      active = disabled;
    }
  }
  if (!active) return std::nullopt;
  return std::string(name);
}

// Only the file name goes, and the slash before it stays: "/a/manifest.json" gives "/a/". A path
// not ending in the name comes back unchanged.
std::string strip_manifest_name(std::string_view path) {
  constexpr std::string_view kName = "manifest.json";
  if (path.size() >= kName.size() && path.substr(path.size() - kName.size()) == kName)
    path.remove_suffix(kName.size());
  return std::string(path);
}

RemoteConfig parse_remote_config(const nlohmann::json& document, std::string_view running_version) {
  RemoteConfig cfg;
  if (!document.is_array()) return cfg;
  for (const auto& row : document) {
    // Rows that are not objects, or that lack a string key or a value member, are skipped without
    // touching any field.
    if (!row.is_object()) continue;
    auto key_it = row.find("key");
    if (key_it == row.end() || !key_it->is_string()) continue;
    auto value_it = row.find("value");
    if (value_it == row.end()) continue;
    const std::string& key = key_it->get_ref<const std::string&>();
    const nlohmann::json& value = *value_it;
    // Both keys fill the same field, and whichever row comes last decides it. The same holds for
    // the other keys, where an invalid later row clears what an earlier one set.
    if (key == "flags" || key == "feature_flags") {
      cfg.flags = read_flags(value);
    } else if (key == "kill_switches") {
      cfg.kill_switches = read_kill_switches(value, running_version);
    } else if (key == "announcement") {
      cfg.announcement = read_announcement(value);
    } else if (key == "relay_url" || key == "relay_manifest_url") {
      // A relay row that breaks the rules leaves the earlier address in place.
      if (!value.is_string()) continue;
      std::string text = trim_unicode(value.get_ref<const std::string&>());
      // The limit is checked on the trimmed text in bytes, before normalising.
      if (text.size() > kMaxRelayUrlBytes) continue;
      if (auto url = normalise_relay_url(text)) cfg.relay_url = std::move(*url);
    } else if (key == "min_supported_version") {
      cfg.min_supported_version = read_min_version(value);
    }
  }
  return cfg;
}

}  // namespace va
