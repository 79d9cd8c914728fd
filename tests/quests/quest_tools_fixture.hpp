/*
 * SetUp puts a recording sink, a quest store opened on a file under the test's temporary folder,
 * and an in-memory settings database into one AppHandle. Each call() then builds a fresh command
 * table and dispatch config and runs one quest command through invoke_handler, returning what the
 * resolver received. The helpers beside it write and read quest rows and counters through the
 * store's own connection, and read or clear what the sink recorded. A test can therefore arrange
 * the database, run a command, and check both the rows and the announcements.
 */
#pragma once
// The application as the quest tool commands see it: a quest store on a real database file, an
// in-memory settings side, a recording event sink, and the program's dispatcher with the tasks run
// inline.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "lib/dispatch.hpp"
#include "quest_fakes.hpp"
#include "quests/commands.hpp"
#include "quests/store.hpp"
#include "settings_side.hpp"
#include "support/temp_dir.hpp"

namespace va::quests::testing {

class QuestToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.set_event_sink(sink);
    store = open_quest_store(dir.path() / "data");
    // open_quest_store falls back to an in-memory store when the file under dir cannot be opened;
    // failing here keeps the later checks from quietly running against memory instead of the file.
    ASSERT_FALSE(store->in_memory);
    app.registry().manage(store);
    ASSERT_TRUE(fakes::register_memory_settings(app));
  }

  CommandReply call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    auto table = std::make_shared<CommandTable>();
    register_quest_commands(*table);
    // The last argument answers the dispatcher's update check with update_needed's value at that
    // moment, so a test can flip the flag before call().
    DispatchConfig config(table, kCommandList, nullptr,
                          [this](AppHandle&) { return std::optional<bool>(update_needed.load()); });
    std::optional<CommandReply> reply;
    // reply is captured by reference, so the resolver must have run before invoke_handler returns;
    // when it has not, the test fails and call() returns command_error("no reply").
    Invocation inv{name, args, "main", Resolver([&](CommandReply r) { reply = std::move(r); })};
    EXPECT_TRUE(invoke_handler(config, app, inv)) << name;
    EXPECT_TRUE(reply.has_value()) << name;
    return reply ? *reply : command_error("no reply");
  }

  QuestConnection& conn() { return store->connection; }

  void add(const QuestEvent& e) { ASSERT_TRUE(insert_quest_event(conn(), e)); }
  void add_counter(GameMode m, const std::string& task, const std::string& objective, int64_t count,
                   int64_t updated_at_ms) {
    // INSERT OR REPLACE overwrites a row that collides on a uniqueness constraint instead of
    // failing, so the helper can set a counter that already exists.
    auto st = conn().db().prepare(
        "INSERT OR REPLACE INTO objective_counters (mode, task_id, objective_id, count, updated_at_ms) "
        "VALUES (?1, ?2, ?3, ?4, ?5)");
    ASSERT_TRUE(st);
    st->bind(1, game_mode_text(m)).bind(2, task).bind(3, objective).bind(4, count).bind(5, updated_at_ms);
    ASSERT_TRUE(st->run());
  }

  // Returns the first column of the first row, or -1 after a failed prepare; a query that yields
  // no row fails the test.
  int64_t scalar(const std::string& sql) {
    auto st = conn().db().prepare(sql);
    EXPECT_TRUE(st) << sql;
    if (!st) return -1;
    auto r = st->step();
    EXPECT_TRUE(r && *r) << sql;
    return st->column_int64(0);
  }

  // (count, updated_at_ms) of one counter, or none.
  std::optional<std::pair<int64_t, int64_t>> counter(GameMode m, const std::string& task, const std::string& obj) {
    auto st = conn().db().prepare(
        "SELECT count, updated_at_ms FROM objective_counters WHERE mode = ?1 AND task_id = ?2 AND objective_id = ?3");
    EXPECT_TRUE(st);
    st->bind(1, game_mode_text(m)).bind(2, task).bind(3, obj);
    auto r = st->step();
    if (!r || !*r) return std::nullopt;
    return std::make_pair(st->column_int64(0), st->column_int64(1));
  }

  std::vector<std::string> emitted_modes() {
    std::vector<std::string> out;
    for (const auto& e : sink->taken()) {
      // Every recorded event must be quests_changed; only its payload's mode is returned, in emit
      // order.
      EXPECT_EQ(e.event, "quests_changed");
      out.push_back(e.payload.at("mode").get<std::string>());
    }
    return out;
  }
  void clear_emitted() {
    // Takes the sink's mutex, as emit and taken do, so clearing cannot interleave with a
    // concurrent emit.
    std::lock_guard lk(sink->mu);
    sink->events.clear();
  }

  test::TempDir dir;
  AppHandle app;
  std::shared_ptr<fakes::RecordingSink> sink = std::make_shared<fakes::RecordingSink>();
  std::shared_ptr<QuestStore> store;
  std::atomic<bool> update_needed{false};
};

// Sets TZ for the life of the object and puts the old value back afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // When TZ was unset, old_ stays empty and the destructor unsets TZ again instead of setting it
    // to an empty value.
    if (const char* old = std::getenv("TZ")) old_ = old;
    set(tz);
  }
  ~ScopedTimeZone() { set(old_ ? old_->c_str() : nullptr); }
  // tzset makes the C library reread TZ; without it, local-time conversions could keep using the
  // previous zone.
  static void set(const char* tz) {
    if (tz) {
      ::setenv("TZ", tz, 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

}  // namespace va::quests::testing
