#include "quests/progress_file.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <istream>
#include <mutex>
#include <streambuf>

#include <fmt/format.h>

#include "build_settings.hpp"
#include "lib/app.hpp"
#include "lib/clock.hpp"
#include "lib/db_error.hpp"
#include "lib/dispatch.hpp"
#include "lib/files.hpp"
#include "lib/log.hpp"
#include "quests/commands.hpp"

namespace va::quests {

namespace {

using ojson = nlohmann::ordered_json;

constexpr std::string_view kExportFailed = "ilerleme dışa aktarılamadı";

// Feeds the JSON parser from the file in blocks, so the document is never held in memory whole.
// At most one byte beyond `limit` is read: a file that grew past the limit after its size was
// asked is recognised without reading on. A read error or that extra byte ends the input early;
// the reader checks both before it trusts the parser's verdict.
class LimitedFileBuf : public std::streambuf {
 public:
  LimitedFileBuf(ReadableFile& file, uint64_t limit) : file_(file), limit_(limit) {}

  bool read_failed() const { return failed_; }
  bool over_limit() const { return total_ > limit_; }

  // Reads on to the end (or past the limit) after the parser stopped early, so a read error or a
  // file that is too large is reported before a syntax error.
  void drain() {
    while (!done_) {
      setg(buf_.data(), buf_.data(), buf_.data());
      if (underflow() == traits_type::eof()) break;
    }
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (done_) return traits_type::eof();
    uint64_t want = std::min<uint64_t>(buf_.size(), limit_ + 1 - total_);
    ssize_t n = file_.read_some(buf_.data(), static_cast<size_t>(want));
    if (n <= 0) {
      failed_ = n < 0;
      done_ = true;
      return traits_type::eof();
    }
    total_ += static_cast<uint64_t>(n);
    if (total_ > limit_) {
      done_ = true;
      return traits_type::eof();
    }
    setg(buf_.data(), buf_.data(), buf_.data() + n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  ReadableFile& file_;
  uint64_t limit_;
  uint64_t total_ = 0;
  bool failed_ = false;
  bool done_ = false;
  std::array<char, 65536> buf_{};
};

// Reads the document's events as it goes, without building a value tree: a 32 MiB file holds a
// quarter of a million events, and a tree of them would take many times the file's size. It keeps
// only what the checks need (the last value of format and version, and of events and counters the
// entries read so far or that they are bad), and it goes on to the end after an entry error, since
// a syntax error later in the file takes precedence over it.
class ProgressSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  enum class Format { Missing, Right, Wrong };

  Format format = Format::Missing;
  bool version_ok = false;
  bool events_bad = false;
  bool counters_bad = false;
  ProgressFile file;

  bool null() override { return scalar(Value::Other, nullptr, 0); }
  bool boolean(bool) override { return scalar(Value::Other, nullptr, 0); }
  bool number_integer(number_integer_t v) override {
    // Only a negative number arrives here; "-0" is the number 0.
    return v == 0 ? scalar(Value::Unsigned, nullptr, 0) : scalar(Value::Other, nullptr, 0);
  }
  bool number_unsigned(number_unsigned_t v) override { return scalar(Value::Unsigned, nullptr, v); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Value::Other, nullptr, 0); }
  bool string(string_t& v) override { return scalar(Value::Text, &v, 0); }
  bool binary(binary_t&) override { return scalar(Value::Other, nullptr, 0); }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    switch (stack_.back()) {
      case Ctx::Root: root_key_ = k == "format"     ? RootKey::Format
                                  : k == "version"  ? RootKey::Version
                                  : k == "events"   ? RootKey::Events
                                  : k == "counters" ? RootKey::Counters
                                                    : RootKey::Other;
        break;
      case Ctx::Event: member_ = member_index(k, kEventMembers); break;
      case Ctx::Counter: member_ = member_index(k, kCounterMembers); break;
      default: break;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Ctx : uint8_t { Root, Ignored, Events, Counters, Event, Counter };
  enum class RootKey : uint8_t { Format, Version, Events, Counters, Other };
  enum class Value : uint8_t { Unsigned, Text, Other };
  enum class Slot : uint8_t { Absent, Ok, Bad };

  static constexpr std::array<std::string_view, 5> kEventMembers = {"mode", "task_id", "kind", "at_ms", "source"};
  static constexpr std::array<std::string_view, 5> kCounterMembers = {"mode", "task_id", "objective_id", "count", ""};
  static constexpr int kNumberMember = 3;  // at_ms of an event, count of a counter

  template <size_t N>
  int member_index(const string_t& k, const std::array<std::string_view, N>& names) {
    for (size_t i = 0; i < N; ++i) {
      if (!names[i].empty() && k == names[i]) return static_cast<int>(i);
    }
    unknown_member_ = true;
    return -1;
  }

  bool scalar(Value v, string_t* text, uint64_t number) {
    if (stack_.empty()) return false;  // a document that is not an object
    switch (stack_.back()) {
      case Ctx::Root:
        switch (root_key_) {
          case RootKey::Format: format = v == Value::Text && *text == kProgressFormat ? Format::Right : Format::Wrong; break;
          case RootKey::Version: version_ok = v == Value::Unsigned && number == kProgressVersion; break;
          case RootKey::Events: restart_events(true); break;
          case RootKey::Counters: restart_counters(true); break;
          case RootKey::Other: break;
        }
        break;
      case Ctx::Events: drop_events(); break;
      case Ctx::Counters: drop_counters(); break;
      case Ctx::Event:
      case Ctx::Counter: member_value(v, text, number); break;
      case Ctx::Ignored: break;
    }
    return true;
  }

  bool open(bool object) {
    if (stack_.empty()) {
      if (!object) return false;
      stack_.push_back(Ctx::Root);
      return true;
    }
    Ctx next = Ctx::Ignored;
    switch (stack_.back()) {
      case Ctx::Root:
        switch (root_key_) {
          case RootKey::Format: format = Format::Wrong; break;
          case RootKey::Version: version_ok = false; break;
          case RootKey::Events:
            restart_events(object);
            if (!object) next = Ctx::Events;
            break;
          case RootKey::Counters:
            restart_counters(object);
            if (!object) next = Ctx::Counters;
            break;
          case RootKey::Other: break;
        }
        break;
      case Ctx::Events:
        if (!object) {
          drop_events();
        } else if (!events_bad) {
          next = Ctx::Event;
          begin_entry();
        }
        break;
      case Ctx::Counters:
        if (!object) {
          drop_counters();
        } else if (!counters_bad) {
          next = Ctx::Counter;
          begin_entry();
        }
        break;
      case Ctx::Event:
      case Ctx::Counter: member_value(Value::Other, nullptr, 0); break;
      case Ctx::Ignored: break;
    }
    stack_.push_back(next);
    return true;
  }

  bool close() {
    Ctx c = stack_.back();
    stack_.pop_back();
    if (c == Ctx::Event) finish_event();
    if (c == Ctx::Counter) finish_counter();
    return true;
  }

  // A member given again replaces the value given before it.
  void restart_events(bool bad) {
    file.events.clear();
    file.events.shrink_to_fit();
    events_bad = bad;
  }
  void restart_counters(bool bad) {
    file.counters.clear();
    file.counters.shrink_to_fit();
    counters_bad = bad;
  }
  void drop_events() { restart_events(true); }
  void drop_counters() { restart_counters(true); }

  void begin_entry() {
    slots_.fill(Slot::Absent);
    unknown_member_ = false;
    member_ = -1;
  }

  void member_value(Value v, string_t* text, uint64_t number) {
    if (member_ < 0) return;  // an unknown member, already counted against the entry
    Slot& slot = slots_[static_cast<size_t>(member_)];
    if (member_ == kNumberMember) {
      slot = v == Value::Unsigned ? Slot::Ok : Slot::Bad;
      number_ = number;
    } else {
      slot = v == Value::Text ? Slot::Ok : Slot::Bad;
      if (v == Value::Text) texts_[static_cast<size_t>(member_)] = std::move(*text);
    }
  }

  bool entry_complete(size_t members) const {
    if (unknown_member_) return false;
    for (size_t i = 0; i < members; ++i) {
      if (slots_[i] != Slot::Ok) return false;
    }
    return true;
  }

  void finish_event() {
    if (events_bad) return;
    auto mode = game_mode_from_text(texts_[0]);
    auto kind = deserialize_event_kind(texts_[2]);
    auto source = deserialize_event_source(texts_[4]);
    bool ok = entry_complete(5) && mode && kind && source && number_ <= static_cast<uint64_t>(INT64_MAX);
    if (ok) {
      // A wipe names every quest; any other event one quest. Resets and wipes are the player's
      // own doing, never read from the game's log.
      ok = *kind == QuestEventKind::Wipe ? texts_[1] == "*" : is_valid_quest_id(texts_[1]);
      if (*kind == QuestEventKind::Reset || *kind == QuestEventKind::Wipe) ok = ok && *source == QuestEventSource::Manual;
    }
    if (!ok) {
      drop_events();
      return;
    }
    file.events.push_back(QuestEvent{std::move(texts_[1]), number_, *mode, *source, *kind});
  }

  void finish_counter() {
    if (counters_bad) return;
    auto mode = game_mode_from_text(texts_[0]);
    bool ok = entry_complete(4) && mode && number_ <= UINT32_MAX && is_valid_quest_id(texts_[1]) &&
              is_valid_quest_id(texts_[2]);
    if (!ok) {
      drop_counters();
      return;
    }
    file.counters.push_back(
        FileCounter{*mode, std::move(texts_[1]), std::move(texts_[2]), static_cast<uint32_t>(number_)});
  }

  std::vector<Ctx> stack_;
  RootKey root_key_ = RootKey::Other;
  int member_ = -1;
  bool unknown_member_ = false;
  std::array<Slot, 5> slots_{};
  std::array<std::string, 5> texts_;
  uint64_t number_ = 0;
};

}  // namespace

std::string format_exported_at(int64_t now_ms) {
  time_t secs = static_cast<time_t>(std::max<int64_t>(0, now_ms) / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string log_progress_error(std::string_view message, std::string_view code) {
  log_warn(fmt::format("{}: {}", message, code));
  return std::string(code);
}

void log_backup_db_error(const DbError& e) {
  log_warn(fmt::format("yedek: görev günlüğü işlemi başarısız: {}", db_error_message(e)));
}

tl::expected<ProgressExport, ProgressError> build_progress_export(QuestConnection& c, std::string_view app_version,
                                                                  int64_t now_ms) {
  auto events = query_quest_events(c, kAllEventsSql, std::nullopt);
  if (!events) {
    log_backup_db_error(events.error());
    return tl::unexpected(ProgressError("db_error"));
  }
  auto counters = read_objective_counters(c, std::nullopt);
  if (!counters) {
    log_backup_db_error(counters.error());
    return tl::unexpected(ProgressError("db_error"));
  }
  ojson doc;
  doc["format"] = kProgressFormat;
  doc["version"] = kProgressVersion;
  doc["exported_at"] = format_exported_at(now_ms);
  doc["app_version"] = app_version;
  auto ev = ojson::array();
  for (const auto& e : *events) {
    ojson o;
    o["mode"] = game_mode_text(e.mode);
    o["task_id"] = e.task_id;
    o["kind"] = quest_event_kind_text(e.kind);
    o["at_ms"] = e.at_ms;
    o["source"] = quest_event_source_text(e.source);
    ev.push_back(std::move(o));
  }
  doc["events"] = std::move(ev);
  auto co = ojson::array();
  for (const auto& oc : *counters) {
    ojson o;
    o["mode"] = game_mode_text(oc.mode);
    o["task_id"] = oc.task_id;
    o["objective_id"] = oc.objective_id;
    o["count"] = oc.count;
    co.push_back(std::move(o));
  }
  doc["counters"] = std::move(co);
  ProgressExport out;
  out.events = events->size();
  out.counters = counters->size();
  try {
    out.bytes = doc.dump(2);
  } catch (...) {
    // A stored text that is not valid UTF-8 cannot be written as JSON.
    return tl::unexpected(ProgressError("write_failed"));
  }
  return out;
}

tl::expected<ProgressFile, ProgressError> read_progress_file(const std::filesystem::path& path) {
  auto fail = [](const char* code) { return tl::unexpected(ProgressError(code)); };
  // Opened without blocking and refused unless it is a regular file: a named pipe would otherwise
  // hold a worker thread until someone writes to it.
  auto file = ReadableFile::open(path);
  if (!file) return fail("read_failed");
  if (file->size() > kProgressFileMaxBytes) return fail("too_large");

  LimitedFileBuf buf(*file, kProgressFileMaxBytes);
  std::istream in(&buf);
  ProgressSax sax;
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(in, &sax, nlohmann::json::input_format_t::json, true);
  } catch (...) {
    parsed = false;
  }
  if (!parsed) buf.drain();
  if (buf.read_failed()) return fail("read_failed");
  if (buf.over_limit()) return fail("too_large");
  if (!parsed) return fail("invalid_json");
  if (sax.format != ProgressSax::Format::Right) return fail("wrong_format");
  if (!sax.version_ok) return fail("unsupported_version");
  if (sax.events_bad || sax.counters_bad) return fail("invalid_entry");
  return std::move(sax.file);
}

CommandReply progress_export(AppHandle& app, const nlohmann::json& args) {
  constexpr std::string_view cmd = "progress_export";
  auto path = required_arg<std::string>(cmd, args, "path");
  if (!path) return command_error(path.error());
  auto store = shared_object<QuestStore>(app, cmd, "QuestStore");
  if (!store) return command_error(store.error());
  auto checked = check_json_path(*path);
  if (!checked) return command_error(checked.error().code);

  std::string_view version = build::version;
  tl::expected<ProgressExport, ProgressError> built;
  {
    // The lock covers reading both tables and serialising them, so the file is one consistent
    // picture of the progress; the disk is written after it is released.
    std::lock_guard lk((*store)->mutex);
    built = build_progress_export((*store)->connection, version, std::max<int64_t>(0, system_now_ms()));
  }
  if (!built) return command_error(log_progress_error(kExportFailed, built.error()));
  if (!write_file_atomic(*checked, built->bytes)) return command_error(log_progress_error(kExportFailed, "write_failed"));
  ojson reply;
  reply["events"] = built->events;
  reply["counters"] = built->counters;
  return reply;
}

}  // namespace va::quests
