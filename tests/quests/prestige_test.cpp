// The prestige sync over real backend logs and a quest store on a real database file.
#include "quests/prestige.hpp"

#include <gtest/gtest.h>

#include "quest_tools_fixture.hpp"
#include "support/game_log_writer.hpp"

using namespace va;
using namespace va::quests;
using va::quests::testing::QuestToolsTest;
using va::quests::testing::ScopedTimeZone;
using va::testing::GameLogWriter;
using ojson = nlohmann::ordered_json;

namespace {

// The game's domain and the prefix of its pve gateway host. The cases below show that a host
// ending in the domain counts as regular, as "eu.game.test" does, unless it starts with this
// prefix, as "pve-gw.game.test" does.
const PrestigeTargets kTargets{"game.test", "pve-gw."};

// Builds one backend line in the layout the parser reads: stamp, build, level, channel and a
// response text. The URL part is passed in whole, with whatever follows the path, so each case can
// vary the character after "obtain" or leave it out.
std::string response(const std::string& stamp, const std::string& url_part) {
  return stamp + "|0.16.1.2.34510|Info|backend|<--- Response HTTPS, id [12]: URL: " + url_part + " crc: .";
}

// 2026-03-01 10:00:00 UTC.
constexpr int64_t kT = 1772359200000;

// The accepted lines share an https scheme, a lowercase host that is the domain or ends in "."
// plus the domain, the exact path, and a "," or "." after it. The rejected lines add a query or a
// trailing slash, use http, an uppercase host, a leading space, a look-alike host, no path, or an
// impossible month. A request line ("--->") is rejected even with a good URL.
TEST(PrestigeLine, OnlyTheGamesPrestigeResponsesCount) {
  // Pins the process time zone for this scope, so every stamp in the cases reads as kT on any
  // machine.
  ScopedTimeZone utc("UTC");
  const std::string s = "2026-03-01 10:00:00.000 +00:00";
  struct Case {
    std::string line;
    std::optional<GameMode> mode;
  };
  // Every case uses the same stamp s except the month-13 one, so each accepted line must come back
  // with at_ms equal to kT.
  const Case cases[] = {
      {response(s, "https://pve-gw.game.test/client/prestige/obtain,"), GameMode::Pve},
      {response(s, "https://game.test/client/prestige/obtain."), GameMode::Regular},
      {response(s, "https://game.test/client/prestige/obtain..."), GameMode::Regular},
      {response(s, "https://eu.game.test/client/prestige/obtain,"), GameMode::Regular},
      {response(s, "https://game.test/client/prestige/obtain?x=1,"), std::nullopt},
      {response(s, "https://game.test/client/prestige/obtain/,"), std::nullopt},
      {response(s, "http://game.test/client/prestige/obtain,"), std::nullopt},
      {response(s, "https://GAME.TEST/client/prestige/obtain,"), std::nullopt},
      {response(s, " https://game.test/client/prestige/obtain,"), std::nullopt},
      {response(s, "https://evilgame.test/client/prestige/obtain,"), std::nullopt},
      {response(s, "https://game.test.evil/client/prestige/obtain,"), std::nullopt},
      {response(s, "https://game.test"), std::nullopt},
      {response("2026-13-01 10:00:00.000 +00:00", "https://game.test/client/prestige/obtain,"), std::nullopt},
      {s + "|Info|backend|---> Request HTTPS, id [12]: URL: https://game.test/client/prestige/obtain,", std::nullopt},
  };
  // Presence is compared first. A mismatch then stops that case before *c.mode is read, and the
  // streamed line names the failing case.
  for (const auto& c : cases) {
    auto t = parse_prestige_line(kTargets, c.line);
    ASSERT_EQ(t.has_value(), c.mode.has_value()) << c.line;
    if (!t) continue;
    EXPECT_EQ(t->mode, *c.mode) << c.line;
    EXPECT_EQ(t->at_ms, kT);
    // wall_ms stays empty for these lines. Each of their stamps carries its own "+00:00" offset.
    EXPECT_FALSE(t->wall_ms);
  }
  // A build without the game's domain recognises nothing.
  EXPECT_FALSE(parse_prestige_line(PrestigeTargets{"", "pve-gw."}, cases[1].line));
}

// Each test starts with the app's logs folder pointed at the writer's "Logs" folder, so the sync
// scans the sessions the test creates there.
class PrestigeSync : public QuestToolsTest {
 protected:
  void SetUp() override {
    QuestToolsTest::SetUp();
    ASSERT_TRUE(fakes::set_logs_dir(app, logs.logs()));
  }
  // Calls the sync function directly with kTargets instead of going through command dispatch.
  CommandReply sync() {
    // The command as registered uses the build's domain; the tests hand in their own.
    return quest_prestige_sync(app, kTargets);
  }
  GameLogWriter logs{dir.path() / "Logs"};
};

// Worked numbers. Session a holds the same regular response twice at 10:00 and a pve one at 12:00.
// Session b repeats the 10:00 one and adds one at 10:00 on the next day. That gives three distinct
// prestiges: regular twice, last at kT + one day, and pve once, last at kT + 2 h.
TEST_F(PrestigeSync, AppliesEachPrestigeOnceAndASecondSyncChangesNothing) {
  ScopedTimeZone utc("UTC");
  auto a = logs.session("log_a");
  auto b = logs.session("log_b");
  const std::string url = "https://game.test/client/prestige/obtain,";
  const std::string pve_url = "https://pve-gw.game.test/client/prestige/obtain,";
  GameLogWriter::append(a / "backend_000.log", response("2026-03-01 10:00:00.000 +00:00", url) + "\n" +
                                                   response("2026-03-01 10:00:00.000 +00:00", url) + "\n" +
                                                   response("2026-03-01 12:00:00.000 +00:00", pve_url) + "\n");
  // The same response found in a second session counts once.
  GameLogWriter::append(b / "backend_000.log", response("2026-03-01 10:00:00.000 +00:00", url) + "\n" +
                                                   response("2026-03-02 10:00:00.000 +00:00", url) + "\r\n");
  // Counters changed at and after the first prestige: only the later one survives it.
  add_counter(GameMode::Regular, "q1", "o1", 4, kT);
  // Three days after kT is later than the last regular prestige (kT + one day), so this counter is
  // kept. The o1 counters, changed exactly at kT, are dropped.
  add_counter(GameMode::Regular, "q1", "o2", 4, kT + 3 * 86400000);
  // The pve prestige at kT + 2 h is later than this counter's time, so the counter is dropped.
  add_counter(GameMode::Pve, "q1", "o1", 4, kT);

  fakes::LogCapture log;
  auto r = sync();
  ASSERT_TRUE(r) << r.error();
  const int64_t day = 86400000;
  EXPECT_EQ(r->dump(), R"({"regular":{"count":2,"last_at_ms":)" + std::to_string(kT + day) +
                          R"(},"pve":{"count":1,"last_at_ms":)" + std::to_string(kT + 7200000) +
                          R"(},"applied":["regular","pve"]})");
  // One summary line reports three prestiges found and two modes reset.
  EXPECT_EQ(log.lines_with("prestige: 3 geçiş bulundu, sıfırlanan mod: 2").size(), 1u);
  EXPECT_EQ(emitted_modes(), (std::vector<std::string>{"regular", "pve"}));
  // Each applied prestige is stored as a manual wipe row, one per distinct prestige.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM quest_events WHERE kind = 'wipe' AND source = 'manual'"), 3);
  EXPECT_FALSE(counter(GameMode::Regular, "q1", "o1"));
  EXPECT_TRUE(counter(GameMode::Regular, "q1", "o2"));
  EXPECT_FALSE(counter(GameMode::Pve, "q1", "o1"));

  // The second sync re-reads the same logs. It reports the same count and last_at_ms per mode,
  // applies none, writes no summary line, emits nothing and adds no row. The three stored wipes
  // are what mark these prestiges as already applied.
  clear_emitted();
  fakes::LogCapture again;
  auto second = sync();
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["regular"], (*r)["regular"]);
  EXPECT_EQ((*second)["pve"], (*r)["pve"]);
  EXPECT_EQ((*second)["applied"], ojson::array());
  EXPECT_TRUE(again.lines_with("prestige:").empty());
  EXPECT_TRUE(sink->taken().empty());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM quest_events"), 3);
}

// A stamp without an offset is read in the computer's time zone; moving to another zone must not
// make an applied prestige look new and wipe what was recorded since.
TEST_F(PrestigeSync, AnOffsetlessPrestigeStaysKnownInAnotherTimeZone) {
  // The stamp has no offset, so at_ms depends on the zone that is in effect during each sync.
  auto a = logs.session("log_a");
  GameLogWriter::append(a / "backend_000.log",
                        response("2026-03-01 10:00:00.000", "https://game.test/client/prestige/obtain,") + "\n");
  {
    // Under UTC, "10:00:00.000" reads as kT and is applied once.
    ScopedTimeZone utc("UTC");
    auto r = sync();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["applied"], ojson::array({"regular"}));
    EXPECT_EQ((*r)["regular"]["last_at_ms"], kT);
  }
  // This counter is changed one millisecond after the applied prestige, so wiping it again would
  // lose it.
  add_counter(GameMode::Regular, "q1", "o1", 4, kT + 1);
  ScopedTimeZone tokyo("Asia/Tokyo");
  auto r = sync();
  ASSERT_TRUE(r) << r.error();
  // Although its at_ms has moved, the prestige is still seen as applied. Nothing is wiped and the
  // counter survives.
  EXPECT_EQ((*r)["applied"], ojson::array());
  EXPECT_EQ((*r)["regular"]["count"], 1);
  EXPECT_EQ((*r)["regular"]["last_at_ms"], kT - 9 * 3600000);
  EXPECT_TRUE(counter(GameMode::Regular, "q1", "o1"));
  // Only the wipe row from the UTC sync exists. The Tokyo sync added none.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM quest_events"), 1);

  // A prestige at another time of the same clock reading is still a prestige of its own.
  GameLogWriter::append(a / "backend_000.log",
                        response("2026-03-01 10:00:00.001", "https://game.test/client/prestige/obtain,") + "\n");
  // A reading one millisecond later is a distinct prestige and is applied.
  r = sync();
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["applied"], ojson::array({"regular"}));
}

// Each refusal is set up one at a time and then undone: the kill switch gives
// quest_parser_disabled, then the update flag gives update_required. Last, a trigger aborts every
// insert into quest_events, so applying the logged prestige fails as db_error. It logs one failure
// line, no "prestige:" summary, and emits nothing.
TEST_F(PrestigeSync, RefusalsAndDatabaseFailure) {
  ScopedTimeZone utc("UTC");
  GameLogWriter::append(logs.session("log_a") / "backend_000.log",
                        response("2026-03-01 10:00:00.000 +00:00", "https://game.test/client/prestige/obtain,") + "\n");
  store->quest_parser_off->store(true);
  auto r = sync();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "quest_parser_disabled");
  store->quest_parser_off->store(false);

  update_needed = true;
  // Goes through the registered command rather than sync(). The update refusal comes back before
  // the domain plays any part.
  r = call("quest_prestige_sync");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "update_required");
  update_needed = false;

  ASSERT_TRUE(conn().db().exec("CREATE TRIGGER refuse BEFORE INSERT ON quest_events BEGIN SELECT RAISE(ABORT, 'no'); END"));
  fakes::LogCapture log;
  r = sync();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "db_error");
  EXPECT_EQ(log.lines_with("görev günlüğü işlemi başarısız").size(), 1u);
  EXPECT_TRUE(log.lines_with("prestige:").empty());
  EXPECT_TRUE(sink->taken().empty());
}

}  // namespace
