/*
 * Runs the quest commands through the program's dispatcher, the same path the shell uses. The
 * fixture opens a quest store, registers it with the app handle, and adds recording fakes for
 * emitted events and opened links, plus a settings side that holds the heatmap wipe time. Each
 * call builds a fresh command table and wraps it in a DispatchConfig whose update check reads the
 * fixture's flag. It then captures the one reply the resolver receives. Tests read results back
 * through quest_progress, direct row counts, the recorded events and the stored wipe time. Link
 * building is also tested as a plain function.
 */
#include "quests/commands.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "app/command_table.hpp"
#include "lib/clock.hpp"
#include "lib/dispatch.hpp"
#include "quest_fakes.hpp"
#include "settings_side.hpp"

using namespace va;
using namespace va::quests;
using nlohmann::json;

namespace {

class QuestCommands : public ::testing::Test {
 protected:
  // The store must be managed by the registry before any call, because handlers look it up there.
  // Without it a handler answers with the unregistered-object text checked near the end of
  // ArgumentErrorsUseTheShellsWording.
  void SetUp() override {
    app.set_event_sink(sink);
    app.set_opener(opener);
    store = open_quest_store(std::nullopt);
    app.registry().manage(store);
    ASSERT_TRUE(fakes::register_memory_settings(app));
  }

  // Calls a command through the program's dispatcher, with the tasks run inline.
  CommandReply call(const std::string& name, const json& args) {
    // Everything is rebuilt per call, so the update check reads update_needed at the time of each
    // call. Flipping the flag between calls takes effect at once.
    auto table = std::make_shared<CommandTable>();
    register_quest_commands(*table);
    DispatchConfig config(table, kCommandList, nullptr,
                          [this](AppHandle&) { return std::optional<bool>(update_needed.load()); });
    std::optional<CommandReply> reply;
    // The resolver only stores the reply. The two checks below require that the handler was found
    // and that it answered before invoke_handler returned, which the inline tasks make possible.
    Invocation inv{name, args, "main", Resolver([&](CommandReply r) { reply = std::move(r); })};
    EXPECT_TRUE(invoke_handler(config, app, inv)) << name;
    EXPECT_TRUE(reply.has_value()) << name;
    // If no reply came, the failure is already recorded and a placeholder error is returned so
    // callers can keep going.
    return reply ? *reply : command_error("no reply");
  }

  // A failed call records a test failure and yields a null json value, so later size checks see
  // zero instead of throwing.
  json progress(const std::string& mode) {
    auto r = call("quest_progress", {{"mode", mode}});
    EXPECT_TRUE(r) << r.error();
    return r ? json(*r) : json();
  }

  // Counts rows straight from the store's database, outside the commands, to prove that refused or
  // failed calls wrote nothing.
  int64_t rows(const std::string& table) {
    auto st = store->connection.db().prepare("SELECT COUNT(*) FROM " + table);
    EXPECT_TRUE(*st->step());
    return st->column_int64(0);
  }

  AppHandle app;
  std::shared_ptr<fakes::RecordingSink> sink = std::make_shared<fakes::RecordingSink>();
  std::shared_ptr<fakes::RecordingOpener> opener = std::make_shared<fakes::RecordingOpener>();
  std::shared_ptr<QuestStore> store;
  // The heatmap's wipe time as the settings table holds it.
  std::optional<uint64_t> heatmap_wipe() { return fakes::read_heatmap_wipe(app); }
  void clear_heatmap_wipe() { fakes::clear_heatmap_wipe(app); }

  // Atomic because the dispatcher's update-check lambda reads it while the test body sets it.
  std::atomic<bool> update_needed{false};
};

}  // namespace

TEST_F(QuestCommands, ProgressReplyKeepsItsKeyOrder) {
  auto r = call("quest_progress", {{"mode", "regular"}});
  ASSERT_TRUE(r);
  // The keys are not in alphabetical order, which nlohmann::json's default sorted map would give,
  // so the reply keeps its keys in insertion order. An empty store gives event_count 0 and a null
  // last_event_at_ms.
  EXPECT_EQ(r->dump(), R"({"mode":"regular","tasks":[],"counters":[],"event_count":0,"last_event_at_ms":null})");
}

TEST_F(QuestCommands, SetStatusThenProgressListsIt) {
  auto r = call("quest_set_status", {{"mode", "pve"}, {"task_id", "abc"}, {"status", "done"}});
  ASSERT_TRUE(r) << r.error();
  // A status change answers null and emits exactly one quests_changed event, whose payload and
  // text both carry only the mode.
  EXPECT_TRUE(r->is_null());
  auto events = sink->taken();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "quests_changed");
  EXPECT_EQ(events[0].payload, json({{"mode", "pve"}}));
  EXPECT_EQ(events[0].text, R"({"mode":"pve"})");
  auto p = progress("pve");
  ASSERT_EQ(p["tasks"].size(), 1u);
  EXPECT_EQ(p["tasks"][0]["task_id"], "abc");
  EXPECT_EQ(p["tasks"][0]["status"], "done");
  // The mark appears with source "manual" and only under its own mode, as the regular check below
  // shows.
  EXPECT_EQ(p["tasks"][0]["source"], "manual");
  EXPECT_TRUE(progress("regular")["tasks"].empty());

  // "none" undoes the mark with a reset event; nothing is deleted.
  ASSERT_TRUE(call("quest_set_status", {{"mode", "pve"}, {"task_id", "abc"}, {"status", "none"}}));
  p = progress("pve");
  EXPECT_TRUE(p["tasks"].empty());
  // Two events, done and then the reset: event_count counts stored events, not tasks still listed.
  EXPECT_EQ(p["event_count"], 2);
}

TEST_F(QuestCommands, InvalidIdentifiersAreRefusedBeforeAnythingIsWritten) {
  // The cases are 65 characters (one over the 64 accepted below), empty, a dot, a space and a
  // non-ASCII letter. Each is refused by both commands.
  for (std::string bad : {std::string(65, 'a'), std::string(), std::string("a.b"), std::string("a b"),
                          std::string("ç")}) {
    auto r = call("quest_set_status", {{"mode", "regular"}, {"task_id", bad}, {"status", "active"}});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "invalid_task_id");
    r = call("quest_set_counter", {{"mode", "regular"}, {"task_id", bad}, {"objective_id", "o"}, {"count", 1}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid_task_id");
  }
  // Sixty-four characters is a valid task id, so the check goes on to the objective id and fails
  // there.
  auto r = call("quest_set_counter",
                {{"mode", "regular"}, {"task_id", std::string(64, 'z')}, {"objective_id", "a b"}, {"count", 1}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid_objective_id");
  // No event, no quest_events row and no counter row: validation happens before any write.
  EXPECT_TRUE(sink->taken().empty());
  EXPECT_EQ(rows("quest_events"), 0);
  EXPECT_EQ(rows("objective_counters"), 0);
}

TEST_F(QuestCommands, CountersAreStoredAsGivenAndZeroDeletes) {
  json base = {{"mode", "regular"}, {"task_id", "t-1"}, {"objective_id", "o_1"}};
  auto with = [&](uint64_t n) {
    json a = base;
    a["count"] = n;
    return call("quest_set_counter", a);
  };
  // Deleting a counter that does not exist still emits an event, which the count of five at the
  // end relies on.
  ASSERT_TRUE(with(0));  // nothing to delete is still a success
  ASSERT_TRUE(with(9));
  ASSERT_TRUE(with(7));  // a count may go down
  auto p = progress("regular");
  ASSERT_EQ(p["counters"].size(), 1u);
  EXPECT_EQ(p["counters"][0]["count"], 7);
  // 4294967295 is the largest unsigned 32-bit value and is stored unchanged; 4294967296 is refused
  // below.
  ASSERT_TRUE(with(4294967295ull));
  EXPECT_EQ(progress("regular")["counters"][0]["count"], 4294967295ull);
  ASSERT_TRUE(with(0));
  EXPECT_TRUE(progress("regular")["counters"].empty());
  // Five successful calls emitted five events, one for each call, whether it stored, lowered or
  // deleted a counter.
  EXPECT_EQ(sink->taken().size(), 5u);

  // A negative number, a value one over 32 bits, a string, a fraction and null all fail argument
  // parsing, before the store is touched.
  for (json count : {json(-1), json(4294967296ull), json("7"), json(1.5), json(nullptr)}) {
    json a = base;
    a["count"] = count;
    auto r = call("quest_set_counter", a);
    ASSERT_FALSE(r) << count.dump();
    EXPECT_NE(r.error().find("invalid args `count` for command `quest_set_counter`"), std::string::npos);
  }
}

TEST_F(QuestCommands, WipeTimeIsClampedToNowAndPrestigeLeavesTheHeatmapAlone) {
  int64_t before = system_now_ms();
  // A time one hour (3,600,000 ms) ahead is pulled back to now, so the stored value must lie
  // between before and after.
  ASSERT_TRUE(call("quest_wipe", {{"mode", "pve"}, {"at_ms", before + 3'600'000}}));
  int64_t after = system_now_ms();
  auto wiped = heatmap_wipe();
  ASSERT_TRUE(wiped);
  EXPECT_GE(static_cast<int64_t>(*wiped), before);
  EXPECT_LE(static_cast<int64_t>(*wiped), after);
  auto p = progress("pve");
  EXPECT_EQ(p["last_event_at_ms"], *wiped);

  // The fixture removes the stored time so the next check can see whether the prestige wipe writes
  // one.
  clear_heatmap_wipe();
  // at_ms may be null, and prestige true leaves the heatmap wipe time unset.
  ASSERT_TRUE(call("quest_wipe", {{"mode", "pve"}, {"at_ms", nullptr}, {"prestige", true}}));
  EXPECT_FALSE(heatmap_wipe());
  // A time in the past is stored exactly as given: 1000.
  ASSERT_TRUE(call("quest_wipe", {{"mode", "pve"}, {"at_ms", 1000}, {"prestige", false}}));
  EXPECT_EQ(heatmap_wipe(), 1000u);

  // Counters changed at or before the wipe time go; later ones stay.
  ASSERT_TRUE(store->connection.db().exec(
      "INSERT INTO objective_counters VALUES ('regular', 'q', 'at', 1, 5000), ('regular', 'q', 'later', 1, 5001)"));
  ASSERT_TRUE(call("quest_set_status", {{"mode", "regular"}, {"task_id", "q"}, {"status", "active"}}));
  // The counter changed at 5000 is removed because the cut includes equal times; the one at 5001
  // stays.
  ASSERT_TRUE(call("quest_wipe", {{"mode", "regular"}, {"at_ms", 5000}}));
  p = progress("regular");
  ASSERT_EQ(p["counters"].size(), 1u);
  EXPECT_EQ(p["counters"][0]["objective_id"], "later");
  EXPECT_EQ(p["tasks"].size(), 1u);  // marked now, long after the wipe time

  // Without a settings side the wipe stands all the same.
  AppHandle bare;
  // This handle has the store but no settings side, yet the wipe still succeeds and clears the
  // tasks.
  bare.registry().manage(store);
  auto r = wipe_quest_progress(bare, *store, GameMode::Regular, std::nullopt, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_TRUE(progress("regular")["tasks"].empty());
}

TEST_F(QuestCommands, UpdateRequiredRefusesStoreCommandsButNotLinks) {
  // Set before the calls: store commands check it before their arguments.
  update_needed = true;
  std::vector<std::pair<std::string, json>> calls = {
      {"quest_progress", {{"mode", "regular"}}},
      {"quest_set_status", {{"mode", "regular"}, {"task_id", "bad id"}, {"status", "done"}}},
      {"quest_set_counter", {{"mode", "regular"}, {"task_id", "a"}, {"objective_id", "b"}, {"count", 2}}},
      {"quest_wipe", {{"mode", "regular"}}},
  };
  // The "bad id" in the set_status case would otherwise fail as invalid_task_id, so
  // update_required is answered before identifier checks.
  for (const auto& [name, args] : calls) {
    auto r = call(name, args);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "update_required");
  }
  EXPECT_EQ(rows("quest_events"), 0);
  EXPECT_EQ(rows("objective_counters"), 0);
  EXPECT_FALSE(heatmap_wipe());
  EXPECT_TRUE(sink->taken().empty());
  // The link command ignores the flag and opens one address, with an empty task_id.
  auto r = call("quest_open_link", {{"kind", "youtube"}, {"task_id", ""}, {"value", "Lantern"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(opener->urls.size(), 1u);
}

TEST_F(QuestCommands, ArgumentErrorsUseTheShellsWording) {
  // The missing-key message is matched in full; the other cases only check that the failing
  // argument is named.
  auto r = call("quest_progress", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `mode` for command `quest_progress`: command quest_progress missing required key mode");
  // Mode names are case-sensitive: "PVE" is an unknown variant.
  r = call("quest_progress", {{"mode", "PVE"}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("invalid args `mode` for command `quest_progress`: unknown variant `PVE`"),
            std::string::npos);
  r = call("quest_set_status", {{"mode", "pve"}, {"task_id", 5}, {"status", "done"}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("`task_id`"), std::string::npos);
  r = call("quest_set_status", {{"mode", "pve"}, {"task_id", "a"}, {"status", "finished"}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("`status`"), std::string::npos);
  r = call("quest_wipe", {{"mode", "pve"}, {"prestige", "yes"}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("`prestige`"), std::string::npos);
  // at_ms is refused when negative.
  r = call("quest_wipe", {{"mode", "pve"}, {"at_ms", -5}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("`at_ms`"), std::string::npos);
  EXPECT_EQ(rows("quest_events"), 0);

  AppHandle bare;
  CommandTable table;
  register_quest_commands(table);
  std::optional<CommandReply> reply;
  // Calling the handler directly, outside the dispatcher, still gives a reply at once, here the
  // unregistered-object error for QuestStore.
  table.find("quest_progress")->async(bare, {{"mode", "pve"}}, Resolver([&](CommandReply x) { reply = x; }));
  ASSERT_TRUE(reply && !*reply);
  EXPECT_EQ(reply->error(), unregistered_object_text("quest_progress", "QuestStore"));
}

TEST_F(QuestCommands, DatabaseErrorsAnswerDbErrorAndEmitNothing) {
  // Dropping this table makes counter writes, progress reads and wipes fail inside the database.
  ASSERT_TRUE(store->connection.db().exec("DROP TABLE objective_counters"));
  auto r = call("quest_set_counter", {{"mode", "pve"}, {"task_id", "a"}, {"objective_id", "b"}, {"count", 2}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "db_error");
  r = call("quest_progress", {{"mode", "pve"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "db_error");
  r = call("quest_wipe", {{"mode", "pve"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "db_error");
  EXPECT_EQ(rows("quest_events"), 0);  // the wipe event was rolled back with the failed delete
  // The wipe time is written only after the database work succeeds, so nothing is stored here and
  // no event is sent.
  EXPECT_FALSE(heatmap_wipe());
  EXPECT_TRUE(sink->taken().empty());
}

TEST(QuestLinks, AddressesByKind) {
  QuestLinkTargets t{"https://atlas.example.org", "velganderozivo.fandom.com", "www.youtube.com"};
  struct Case {
    const char* kind;
    std::string task_id;
    std::string value;
    std::string expected;  // empty: invalid_link
  };
  std::string long_name(200, 'x');
  // Site links are built from task_id, with a ru or tr prefix taken from value; any other value,
  // including uppercase "RU", gets no prefix. Fandom links are the value itself, held to https,
  // the exact host and no port, with dot segments resolved and the query kept. Spaces, tabs, NBSP,
  // NEL or an over-long path are refused. YouTube queries are trimmed, lose control characters,
  // use lowercase percent escapes and '+' between words, are cut to 120 characters, and get
  // "+velgan" appended.
  std::vector<Case> cases = {
      {"site", "abc", "ru", "https://atlas.example.org/ru/wiki/quests/id/abc/"},
      {"site", "abc", "tr", "https://atlas.example.org/tr/wiki/quests/id/abc/"},
      {"site", "abc", "en", "https://atlas.example.org/wiki/quests/id/abc/"},
      {"site", "abc", "", "https://atlas.example.org/wiki/quests/id/abc/"},
      {"site", "RU", "RU", "https://atlas.example.org/wiki/quests/id/RU/"},
      {"site", "../x", "", ""},
      {"site", "", "", ""},
      {"fandom", "ignored", "https://velganderozivo.fandom.com/wiki/Lantern", "https://velganderozivo.fandom.com/wiki/Lantern"},
      {"fandom", "", "https://velganderozivo.fandom.com/wiki/a/../Lantern?x=1", "https://velganderozivo.fandom.com/wiki/Lantern?x=1"},
      {"fandom", "", "https://evil.example/wiki/Lantern", ""},
      {"fandom", "", "http://velganderozivo.fandom.com/wiki/Lantern", ""},
      {"fandom", "", "https://velganderozivo.fandom.com.evil.example/wiki", ""},
      {"fandom", "", "https://velganderozivo.fandom.com:444/wiki", ""},
      {"fandom", "", "https://velganderozivo.fandom.com/wiki/De but", ""},
      {"fandom", "", "https://velganderozivo.fandom.com/wiki/De\u00a0but", ""},
      {"fandom", "", "https://velganderozivo.fandom.com/wiki/De\tbut", ""},
      {"fandom", "", "https://velganderozivo.fandom.com/wiki/De\u0085but", ""},
      {"fandom", "", "https://velganderozivo.fandom.com/" + std::string(300, 'a'), ""},
      {"youtube", "", "Lantern", "https://www.youtube.com/results?search_query=Lantern+velgan"},
      {"youtube", "", "  Ölü\x01 Nokta \u3000", "https://www.youtube.com/results?search_query=%c3%96l%c3%bc+Nokta+velgan"},
      {"youtube", "", "a&b=c#d", "https://www.youtube.com/results?search_query=a%26b%3dc%23d+velgan"},
      {"youtube", "", long_name, "https://www.youtube.com/results?search_query=" + std::string(120, 'x') + "+velgan"},
      {"youtube", "", "   \t\u00a0 ", ""},
      {"youtube", "", "", ""},
      {"other", "abc", "x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.value);
    auto r = build_quest_link(t, c.kind, c.task_id, c.value);
    if (c.expected.empty()) {
      // The streamed *r is evaluated only when the assertion fails, that is when r unexpectedly
      // holds a link, so it never dereferences an error.
      ASSERT_FALSE(r) << *r;
      EXPECT_EQ(r.error().code, "invalid_link");
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, c.expected);
    }
  }
  // A build without a secure site address opens no site link.
  for (std::string base : {"", "http://atlas.example.org"}) {
    QuestLinkTargets plain = t;
    plain.site_base = base;
    EXPECT_FALSE(build_quest_link(plain, "site", "abc", ""));
  }
}

TEST_F(QuestCommands, OpenLinkGoesThroughTheOpener) {
  auto r = call("quest_open_link", {{"kind", "fandom"}, {"task_id", ""}, {"value", "https://evil.example/"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid_link");
  // Validation comes before the opener: a refused link opens nothing.
  EXPECT_TRUE(opener->urls.empty());
  r = call("quest_open_link",
           {{"kind", "fandom"}, {"task_id", ""}, {"value", "https://velganderozivo.fandom.com/wiki/Lantern"}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(opener->urls.size(), 1u);
  EXPECT_EQ(opener->urls[0], "https://velganderozivo.fandom.com/wiki/Lantern");
  // When the opener reports failure, the command answers browser_open_failed.
  opener->succeed = false;
  r = call("quest_open_link", {{"kind", "youtube"}, {"task_id", ""}, {"value", "Lantern"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "browser_open_failed");
  // task_id is required even for youtube, where its value is ignored.
  r = call("quest_open_link", {{"kind", "youtube"}, {"value", "Lantern"}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("missing required key task_id"), std::string::npos);
}

TEST(QuestCommandTable, KindsOfTheCommands) {
  CommandTable table;
  register_quest_commands(table);
  // The four store commands are async; quest_open_link is checked below to be a plain sync
  // command.
  for (const char* name : {"quest_progress", "quest_set_status", "quest_set_counter", "quest_wipe"}) {
    ASSERT_NE(table.find(name), nullptr) << name;
    EXPECT_TRUE(table.find(name)->is_async()) << name;
  }
  ASSERT_NE(table.find("quest_open_link"), nullptr);
  EXPECT_FALSE(table.find("quest_open_link")->is_async());
}
