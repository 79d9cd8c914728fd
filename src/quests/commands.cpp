/*
 * Implements the quest commands: each body reads and checks its JSON arguments, fetches the shared
 * quest store, holds its mutex only around the database step, and emits a change notice for the
 * mode after releasing it. Quest links are built and re-checked with curl's URL parser, so every
 * address opened is https on exactly its expected host. register_quest_commands wires these bodies
 * and the history, prestige and progress-file commands into the command table. Commands answer
 * null on success or an error code or text.
 */
#include "quests/commands.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "build_settings.hpp"
#include "lib/app.hpp"
#include "lib/clock.hpp"
#include "lib/dispatch.hpp"
#include "lib/log.hpp"
#include "lib/utf8.hpp"
#include "quests/history.hpp"
#include "quests/prestige.hpp"
#include "quests/progress_file.hpp"
#include "quests/progress_import.hpp"
#include "quests/wipe_setting.hpp"

namespace va::quests {

namespace {

using json = nlohmann::json;

// ---- argument reading -------------------------------------------------------------------------
// Texts and booleans are read with the shell's readers. Numbers are checked here: the JSON reader
// would quietly wrap a negative number into an unsigned one.

const json* find_arg(const json& args, std::string_view key) {
  // Anything other than a JSON object, including null or an array, reads as having no such key.
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  return it == args.end() ? nullptr : &*it;
}

std::optional<uint64_t> non_negative(const json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

// Produces the shell's argument-error text, showing the value's JSON type and its dump, for
// example "number `-1`, expected u32".
std::string number_refused(std::string_view command, std::string_view key, const json& v, std::string_view expected) {
  return invalid_args_text(command, key,
                           fmt::format("invalid value: {} `{}`, expected {}", v.type_name(), v.dump(), expected));
}

tl::expected<uint32_t, std::string> arg_u32(const json& args, std::string_view command, std::string_view key) {
  const json* v = find_arg(args, key);
  if (!v || v->is_null()) {
    return tl::unexpected(
        invalid_args_text(command, key, fmt::format("command {} missing required key {}", command, key)));
  }
  // 4294967295 passes, while 4294967296 or any negative value is refused with the u32 text.
  if (auto n = non_negative(*v); n && *n <= UINT32_MAX) return static_cast<uint32_t>(*n);
  return tl::unexpected(number_refused(command, key, *v, "u32"));
}

// Absent and null both read as none.
tl::expected<std::optional<uint64_t>, std::string> arg_opt_u64(const json& args, std::string_view command,
                                                                std::string_view key) {
  const json* v = find_arg(args, key);
  // A value that is present must still be non-negative, so -5 is an error, not none.
  if (!v || v->is_null()) return std::optional<uint64_t>();
  if (auto n = non_negative(*v)) return std::optional<uint64_t>(*n);
  return tl::unexpected(number_refused(command, key, *v, "u64"));
}

tl::expected<std::string, std::string> arg_text(const json& args, std::string_view command, const char* key) {
  return required_arg<std::string>(command, args, key);
}

tl::expected<std::shared_ptr<QuestStore>, std::string> quest_store_of(AppHandle& app, std::string_view command) {
  return shared_object<QuestStore>(app, command, "QuestStore");
}

tl::expected<GameMode, std::string> read_mode(const json& args, std::string_view command) {
  auto mode = va::deserialize_game_mode(args, command);
  if (!mode) return tl::unexpected(mode.error().detail);
  return *mode;
}

// A clock reading before the epoch is clamped to 0, so the unsigned timestamps below never wrap.
int64_t now_ms() { return std::max<int64_t>(0, system_now_ms()); }

// ---- link building ----------------------------------------------------------------------------

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, CurlUrlDeleter>;

struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};

// curl allocates the returned text; it is copied into the std::string before the unique_ptr frees
// it. A missing part, such as a port not written in the address, counts as a failure and gives
// none.
std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(u, part, &raw, 0) != CURLUE_OK || !raw) return std::nullopt;
  std::unique_ptr<char, CurlFree> owned(raw);
  return std::string(raw);
}

// Parses an absolute https address and gives its normalised form when its host is exactly `host`.
std::optional<std::string> checked_https_url(const std::string& address, std::string_view host) {
  UrlHandle u(curl_url());
  if (!u) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto parsed_host = url_part(u.get(), CURLUPART_HOST);
  if (!scheme || *scheme != "https" || !parsed_host || *parsed_host != host) return std::nullopt;
  // Credentials and other ports have no place in a quest link.
  if (url_part(u.get(), CURLUPART_USER) || url_part(u.get(), CURLUPART_PORT)) return std::nullopt;
  // The normalised form is what curl prints back, not the caller's text.
  return url_part(u.get(), CURLUPART_URL);
}

// Used to read the host of the configured site base; any address curl cannot parse gives none.
std::optional<std::string> host_of(const std::string& address) {
  UrlHandle u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return url_part(u.get(), CURLUPART_HOST);
}

// UTF-8 to code points; a byte that does not start a valid sequence stands for itself as U+FFFD.
std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte decides the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three,
    // 11110xxx four, and anything else is 0, which is invalid.
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len > 0 && i + len <= s.size();
    // Example: "\xC3\xA9" has length 2, a start value of 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    for (int k = 1; ok && k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // On a bad or truncated sequence only one byte is consumed, so the following bytes are decoded
    // again from their own position.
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

std::string encode_utf8(std::u32string_view s) {
  std::string out;
  for (char32_t cp : s) {
    append_utf8(out, cp);
  }
  return out;
}

// Covers C0 controls, DEL and the C1 range. Tab, line feed and carriage return count as controls
// here, not as spaces.
bool is_control(char32_t c) { return c <= 31 || (c >= 127 && c <= 159); }

// Unicode's White_Space property.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

Result<std::string> invalid_link() { return fail("invalid_link"); }

}  // namespace

bool is_valid_quest_id(std::string_view id) {
  // An empty id or one longer than 64 bytes fails. The remaining check runs on bytes, so any
  // non-ASCII byte fails too.
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
  });
}

QuestLinkTargets default_quest_link_targets() {
  std::string site = build::site_url;
  while (!site.empty() && site.back() == '/') site.pop_back();
  return QuestLinkTargets{site, "velganderozivo.fandom.com", "www.youtube.com"};
}

Result<std::string> build_quest_link(const QuestLinkTargets& targets, std::string_view kind, std::string_view task_id,
                                     std::string_view value) {
  // Applies to every kind: a value over 300 bytes is refused before anything else.
  if (value.size() > 300) return invalid_link();
  if (kind == "site") {
    if (!is_valid_quest_id(task_id)) return invalid_link();
    // Only "tr" and "ru" choose a language path; any other value, including empty, selects the
    // default path.
    std::string_view lang = value == "tr" ? "/tr" : value == "ru" ? "/ru" : "";
    std::string address = fmt::format("{}{}/wiki/quests/id/{}/", targets.site_base, lang, task_id);
    // A build without a secure site address opens nothing.
    auto site_host = host_of(targets.site_base);
    // An empty or unparsable site base has no host, so no link is produced.
    if (!site_host) return invalid_link();
    // The address must parse back to https on the base's own host, so a base with another scheme
    // is refused here.
    auto url = checked_https_url(address, *site_host);
    if (!url) return invalid_link();
    return *url;
  }
  if (kind == "fandom") {
    std::string prefix = fmt::format("https://{}/", targets.wiki_host);
    if (value.substr(0, prefix.size()) != prefix) return invalid_link();
    // Any control or Unicode space anywhere in the address, including an escape or U+2028, refuses
    // the link.
    for (char32_t c : decode_utf8(value)) {
      if (is_control(c) || is_unicode_space(c)) return invalid_link();
    }
    auto url = checked_https_url(std::string(value), targets.wiki_host);
    if (!url) return invalid_link();
    return *url;
  }
  if (kind == "youtube") {
    std::u32string text;
    for (char32_t c : decode_utf8(value)) {
      // Controls are dropped first. Line feeds and tabs are removed here, before trimming, and do
      // not split words.
      if (!is_control(c)) text.push_back(c);
    }
    size_t b = 0;
    size_t e = text.size();
    while (b < e && is_unicode_space(text[b])) ++b;
    while (e > b && is_unicode_space(text[e - 1])) --e;
    // Keeps at most 120 code points after trimming. Example: "  Dragon\n " loses "\n", is trimmed
    // to "Dragon" and stays whole.
    text = text.substr(b, std::min<size_t>(e - b, 120));
    // A value made only of spaces or controls leaves nothing to search and is refused.
    if (text.empty()) return invalid_link();
    // The cut text gets a fixed search word appended before encoding.
    std::string query = "search_query=" + encode_utf8(text) + " velgan";
    UrlHandle u(curl_url());
    if (!u) return invalid_link();
    std::string base = fmt::format("https://{}/results", targets.video_host);
    if (curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return invalid_link();
    // Appending with encoding form-encodes the value (a blank becomes "+") and keeps the first "=".
    if (curl_url_set(u.get(), CURLUPART_QUERY, query.c_str(), CURLU_APPENDQUERY | CURLU_URLENCODE) != CURLUE_OK) {
      return invalid_link();
    }
    auto url = url_part(u.get(), CURLUPART_URL);
    if (!url) return invalid_link();
    // The assembled URL is parsed again and must still be https on the video host.
    auto checked = checked_https_url(*url, targets.video_host);
    if (!checked) return invalid_link();
    return *checked;
  }
  // Any other kind, including an empty one, is refused.
  return invalid_link();
}

tl::expected<MarkStatus, std::string> deserialize_quest_status(const json& args, std::string_view command) {
  auto text = arg_text(args, command, "status");
  if (!text) return tl::unexpected(text.error());
  // Matching is exact and case-sensitive; "Done" falls through to the unknown-variant error.
  if (*text == "active") return MarkStatus::Active;
  if (*text == "done") return MarkStatus::Done;
  if (*text == "failed") return MarkStatus::Failed;
  if (*text == "none") return MarkStatus::None;
  return tl::unexpected(invalid_args_text(
      command, "status", fmt::format("unknown variant `{}`, expected one of `active`, `done`, `failed`, `none`", *text)));
}

DbResult<void> write_objective_counter(QuestConnection& c, GameMode mode, std::string_view task_id,
                                       std::string_view objective_id, uint32_t count, int64_t now) {
  // A positive count stores or overwrites the row with the current time; a count of 0 deletes it,
  // so absent and zero read alike.
  if (count > 0) {
    auto st = c.db().prepare(
        "INSERT OR REPLACE INTO objective_counters (mode, task_id, objective_id, count, updated_at_ms) "
        "VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!st) return tl::unexpected(st.error());
    // count is widened to int64_t, so the full u32 range is stored without a sign change.
    st->bind(1, game_mode_text(mode)).bind(2, task_id).bind(3, objective_id).bind(4, int64_t{count}).bind(5, now);
    return st->run();
  }
  auto st = c.db().prepare("DELETE FROM objective_counters WHERE mode = ?1 AND task_id = ?2 AND objective_id = ?3");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, game_mode_text(mode)).bind(2, task_id).bind(3, objective_id);
  return st->run();
}

CommandReply wipe_quest_progress(AppHandle& app, QuestStore& store, GameMode mode, std::optional<uint64_t> at_ms,
                                 std::optional<bool> prestige) {
  // Example: at_ms 2_000 with now 1_000 wipes at 1_000; no at_ms wipes at now.
  auto now = static_cast<uint64_t>(now_ms());
  // A wipe time in the future is pulled back to now.
  uint64_t t = at_ms ? std::min(*at_ms, now) : now;
  {
    std::lock_guard lk(store.mutex);
    // The reset runs under the store mutex. A database error is logged, returned as its code, and
    // no change notice is sent.
    if (auto r = reset_game_mode(store.connection, mode, t); !r) return command_error(log_quest_db_error(r.error()));
  }
  // A prestige starts the quests over but not the heatmap's range. The application database lock
  // is only taken after the store's lock is released; a failed write, or a settings side that is
  // not there, leaves the wipe standing.
  if (!prestige.value_or(false)) store_heatmap_wipe_time(app, t);
  // Sent after both steps, even when the heatmap time could not be stored.
  emit_quests_changed_for_modes(app, {mode});
  return json(nullptr);
}

CommandReply quest_progress(AppHandle& app, const json& args) {
  constexpr std::string_view cmd = "quest_progress";
  auto store = quest_store_of(app, cmd);
  if (!store) return command_error(store.error());
  auto mode = read_mode(args, cmd);
  if (!mode) return command_error(mode.error());
  DbResult<QuestProgress> p;
  {
    std::lock_guard lk((*store)->mutex);
    // Only the read holds the mutex; turning the result into JSON happens after it is released.
    p = read_quest_progress((*store)->connection, *mode);
  }
  if (!p) return command_error(log_quest_db_error(p.error()));
  return quest_progress_json(*p);
}

CommandReply quest_set_status(AppHandle& app, const json& args) {
  constexpr std::string_view cmd = "quest_set_status";
  auto store = quest_store_of(app, cmd);
  if (!store) return command_error(store.error());
  auto mode = read_mode(args, cmd);
  if (!mode) return command_error(mode.error());
  auto task_id = arg_text(args, cmd, "task_id");
  if (!task_id) return command_error(task_id.error());
  auto status = deserialize_quest_status(args, cmd);
  if (!status) return command_error(status.error());
  // Marking "none" records a Reset event rather than deleting the earlier events.
  QuestEventKind kind = *status == MarkStatus::Active   ? QuestEventKind::Started
                        : *status == MarkStatus::Done   ? QuestEventKind::Finished
                        : *status == MarkStatus::Failed ? QuestEventKind::Failed
                                                        : QuestEventKind::Reset;
  {
    std::lock_guard lk((*store)->mutex);
    auto now = static_cast<uint64_t>(now_ms());
    // The id is checked only after all arguments have parsed, so an argument error takes
    // precedence over "invalid_task_id".
    if (!is_valid_quest_id(*task_id)) return command_error("invalid_task_id");
    // A duplicate within the same millisecond is already recorded and counts as success.
    auto r = insert_quest_event((*store)->connection,
                                QuestEvent{*task_id, now, *mode, QuestEventSource::Manual, kind});
    if (!r) return command_error(log_quest_db_error(r.error()));
  }
  // The notice is sent after the lock scope closes, so listeners that reread progress do not wait
  // on this command.
  emit_quests_changed_for_modes(app, {*mode});
  return json(nullptr);
}

CommandReply quest_set_counter(AppHandle& app, const json& args) {
  constexpr std::string_view cmd = "quest_set_counter";
  auto store = quest_store_of(app, cmd);
  if (!store) return command_error(store.error());
  auto mode = read_mode(args, cmd);
  if (!mode) return command_error(mode.error());
  auto task_id = arg_text(args, cmd, "task_id");
  if (!task_id) return command_error(task_id.error());
  auto objective_id = arg_text(args, cmd, "objective_id");
  if (!objective_id) return command_error(objective_id.error());
  auto count = arg_u32(args, cmd, "count");
  if (!count) return command_error(count.error());
  {
    std::lock_guard lk((*store)->mutex);
    int64_t now = now_ms();
    // Both ids are checked before writing; a bad task id is reported before a bad objective id.
    if (!is_valid_quest_id(*task_id)) return command_error("invalid_task_id");
    if (!is_valid_quest_id(*objective_id)) return command_error("invalid_objective_id");
    auto r = write_objective_counter((*store)->connection, *mode, *task_id, *objective_id, *count, now);
    if (!r) return command_error(log_quest_db_error(r.error()));
  }
  emit_quests_changed_for_modes(app, {*mode});
  return json(nullptr);
}

CommandReply quest_wipe(AppHandle& app, const json& args) {
  constexpr std::string_view cmd = "quest_wipe";
  auto store = quest_store_of(app, cmd);
  if (!store) return command_error(store.error());
  auto mode = read_mode(args, cmd);
  if (!mode) return command_error(mode.error());
  // An absent or null at_ms means a wipe at the current time.
  auto at_ms = arg_opt_u64(args, cmd, "at_ms");
  if (!at_ms) return command_error(at_ms.error());
  auto prestige = optional_arg<bool>(cmd, args, "prestige");
  if (!prestige) return command_error(prestige.error());
  return wipe_quest_progress(app, **store, *mode, *at_ms, *prestige);
}

CommandReply quest_open_link(AppHandle& app, const json& args) {
  constexpr std::string_view cmd = "quest_open_link";
  auto kind = arg_text(args, cmd, "kind");
  if (!kind) return command_error(kind.error());
  // All three arguments are required texts, even for kinds that ignore task_id.
  auto task_id = arg_text(args, cmd, "task_id");
  if (!task_id) return command_error(task_id.error());
  auto value = arg_text(args, cmd, "value");
  if (!value) return command_error(value.error());
  auto address = build_quest_link(default_quest_link_targets(), *kind, *task_id, *value);
  // Only the code "invalid_link" reaches the page, not the reason.
  if (!address) return command_error(address.error().code);
  // The system handler opens the address directly; no shell ever sees it.
  Opener* opener = app.opener();
  // A missing opener and a refused open both give "browser_open_failed".
  if (!opener || !opener->open_url(*address)) {
    log_warn("görev: sistem tarayıcısı açılamadı");
    return command_error("browser_open_failed");
  }
  return json(nullptr);
}

void register_quest_commands(CommandTable& table) {
  // Wraps a plain command body as an async handler that resolves the reply in one step. The
  // arguments are taken by value, so the body reads its own copy.
  auto async_of = [](CommandReply (*body)(AppHandle&, const json&)) {
    return [body](AppHandle& app, json args, Resolver resolver) { resolver.resolve(body(app, args)); };
  };
  table.add_async("quest_progress", async_of(&quest_progress));
  table.add_async("quest_set_status", async_of(&quest_set_status));
  table.add_async("quest_set_counter", async_of(&quest_set_counter));
  table.add_async("quest_wipe", async_of(&quest_wipe));
  // Opening a link is registered as synchronous: it touches no store and answers directly.
  table.add_sync("quest_open_link", [](AppHandle& app, const json& args) { return quest_open_link(app, args); });
  // Import and prestige sync ignore their arguments; prestige sync always uses the default
  // targets.
  table.add_async("quest_import_history",
                  [](AppHandle& app, json, Resolver resolver) { resolver.resolve(quest_import_history(app)); });
  table.add_async("quest_prestige_sync", [](AppHandle& app, json, Resolver resolver) {
    resolver.resolve(quest_prestige_sync(app, default_prestige_targets()));
  });
  table.add_async("progress_export", async_of(&progress_export));
  table.add_async("progress_import_preview", async_of(&progress_import_preview));
  table.add_async("progress_import_apply", async_of(&progress_import_apply));
}

}  // namespace va::quests
