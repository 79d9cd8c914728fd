// The command dispatcher: exact names, argument rules, sync and async paths, the update rule and
// text that travels as valid UTF-8.
#include "lib/dispatch.hpp"

#include <gtest/gtest.h>

#include "lib/app.hpp"

namespace va {
namespace {

using nlohmann::json;

// The rules of the commands these tests use, as a program's command list gives them.
const CommandInfo kRules[] = {{"data_status", CommandKind::Async, UpdateRule::Unaffected},
                              {"get_items", CommandKind::Async, UpdateRule::Null},
                              {"get_state", CommandKind::Sync, UpdateRule::Unaffected},
                              {"heatmap_points", CommandKind::Sync, UpdateRule::Reject},
                              {"refresh_data", CommandKind::Sync, UpdateRule::Null}};

// The Resolver stores whatever the command answers, so has_value tells whether any answer was
// given at all.
struct Call {
  std::optional<CommandReply> reply;
  Invocation make(std::string cmd, json args = json::object()) {
    return Invocation{std::move(cmd), std::move(args), "main", Resolver([this](CommandReply r) { reply = std::move(r); })};
  }
};

TEST(Dispatch, MatchesNamesExactlyAndRunsSyncCommandsAtOnce) {
  auto table = std::make_shared<CommandTable>();
  table->add_sync("get_state", [](AppHandle&, const json&) -> CommandReply { return json{{"phase", "Menu"}}; });
  DispatchConfig cfg{table, kRules};
  AppHandle app;
  // Changed case, a trailing space, a prefix, a name not in the table and the empty name are all
  // refused with false and no answer.
  for (const char* name : {"Get_state", "get_state ", "get_stat", "ocr_languages", ""}) {
    Call c;
    auto inv = c.make(name);
    EXPECT_FALSE(invoke_handler(cfg, app, inv)) << name;
    EXPECT_FALSE(c.reply.has_value());
  }
  Call c;
  auto inv = c.make("get_state");
  EXPECT_TRUE(invoke_handler(cfg, app, inv));
  ASSERT_TRUE(c.reply && *c.reply);
  // The reply holds an ordered_json, so it is compared with the same type.
  EXPECT_EQ(**c.reply, nlohmann::ordered_json({{"phase", "Menu"}}));
}

TEST(Dispatch, AsyncCommandsRunAsTasksThatAnswerThemselves) {
  auto table = std::make_shared<CommandTable>();
  table->add_async("data_status", [](AppHandle&, json args, Resolver r) { r.ok(args.value("n", 0) + 1); });
  std::vector<std::function<void()>> queued;
  // The scheduler only collects tasks, so the test controls when they run.
  DispatchConfig cfg{table, kRules, [&](std::function<void()> t) { queued.push_back(std::move(t)); }};
  AppHandle app;
  Call c;
  auto inv = c.make("data_status", {{"n", 41}});
  EXPECT_TRUE(invoke_handler(cfg, app, inv));
  EXPECT_FALSE(c.reply.has_value()) << "the dispatcher must not wait for the task";
  ASSERT_EQ(queued.size(), 1u);
  queued[0]();
  ASSERT_TRUE(c.reply && *c.reply);
  // The handler answers through its Resolver with n + 1: 41 becomes 42.
  EXPECT_EQ(**c.reply, 42);
}

TEST(Dispatch, AnExceptionInACommandBecomesItsFailure) {
  auto table = std::make_shared<CommandTable>();
  table->add_sync("get_state", [](AppHandle&, const json&) -> CommandReply { throw std::runtime_error("boom"); });
  DispatchConfig cfg{table, kRules};
  AppHandle app;
  Call c;
  auto inv = c.make("get_state");
  EXPECT_TRUE(invoke_handler(cfg, app, inv));
  ASSERT_TRUE(c.reply.has_value());
  // The exception's message becomes the command's error text.
  EXPECT_EQ(c.reply->error(), "boom");
}

TEST(Dispatch, UpdateRuleAnswersWithoutWorkOnlyWhileAnUpdateIsRequired) {
  auto table = std::make_shared<CommandTable>();
  int runs = 0;
  auto body = [&](AppHandle&, const json&) -> CommandReply {
    ++runs;
    return json("done");
  };
  table->add_sync("heatmap_points", body);
  table->add_sync("refresh_data", body);
  table->add_sync("get_state", body);
  table->add_async("get_items", [&](AppHandle&, json, Resolver r) {
    ++runs;
    r.ok("items");
  });
  std::optional<bool> required;
  // The scheduler is null here, yet the async get_items still answers before invoke_handler
  // returns, so answer can dereference the reply. The last member reports whether an update is
  // required, and nullopt means no such state exists.
  DispatchConfig cfg{table, kRules, nullptr, [&](AppHandle&) { return required; }};
  AppHandle app;
  auto answer = [&](const char* name) {
    Call c;
    auto inv = c.make(name);
    EXPECT_TRUE(invoke_handler(cfg, app, inv));
    return *c.reply;
  };
  struct Case {
    std::optional<bool> required;
    const char* name;
    CommandReply expected;
    int runs;
  };
  // While an update is required, a Reject command gets "update_required" and a Null command gets
  // null, both without running, for sync and async commands alike. An Unaffected command runs as
  // usual.
  const Case cases[] = {
      {true, "heatmap_points", command_error("update_required"), 0},
      {true, "refresh_data", nlohmann::ordered_json(nullptr), 0},
      {true, "get_items", nlohmann::ordered_json(nullptr), 0},
      {true, "get_state", nlohmann::ordered_json("done"), 1},
      {false, "heatmap_points", nlohmann::ordered_json("done"), 1},
      // No remote-configuration state registered: the check is skipped.
      {std::nullopt, "heatmap_points", nlohmann::ordered_json("done"), 1},
      {std::nullopt, "get_items", nlohmann::ordered_json("items"), 1},
  };
  for (const auto& k : cases) {
    required = k.required;
    runs = 0;
    EXPECT_EQ(answer(k.name), k.expected) << k.name;
    EXPECT_EQ(runs, k.runs) << k.name;
  }
}

TEST(Dispatch, AConfigurationWithoutTheCommandListIsRefused) {
  // An empty list would answer every command as if no update could ever be required.
  auto table = std::make_shared<CommandTable>();
  EXPECT_THROW(DispatchConfig(table, std::span<const CommandInfo>{}), std::invalid_argument);
}

// Missing keys and null values both count as missing. A wrong type carries the JSON library's own
// message. No conversion happens between types except from integer to double. optional_arg gives
// an empty success for an absent or null key, but an error for a wrong type.
TEST(Arguments, ReadRequiredAndOptionalValuesWithTheShellsTexts) {
  json args = {{"id", "customs"}, {"n", 3}, {"f", 1.5}, {"on", true}, {"nothing", nullptr}, {"text_n", "3"}};
  EXPECT_EQ(*required_arg<std::string>("select_map", args, "id"), "customs");
  EXPECT_EQ(required_arg<std::string>("select_map", json::object(), "id").error(),
            "invalid args `id` for command `select_map`: command select_map missing required key id");
  EXPECT_EQ(required_arg<std::string>("select_map", args, "nothing").error(),
            "invalid args `nothing` for command `select_map`: command select_map missing required key nothing");
  EXPECT_EQ(required_arg<std::string>("select_map", args, "n").error(),
            "invalid args `n` for command `select_map`: [json.exception.type_error.302] type must be string, but is number");
  EXPECT_FALSE(required_arg<int64_t>("x", args, "f"));
  EXPECT_FALSE(required_arg<int64_t>("x", args, "on"));
  EXPECT_FALSE(required_arg<int64_t>("x", args, "text_n"));
  EXPECT_FALSE(required_arg<bool>("x", args, "n"));
  EXPECT_FALSE(required_arg<double>("x", args, "on"));
  EXPECT_EQ(*required_arg<double>("x", args, "n"), 3.0);
  EXPECT_EQ(*required_arg<bool>("x", args, "on"), true);
  EXPECT_EQ(*optional_arg<std::string>("account_open_panel", args, "lang"), std::nullopt);
  EXPECT_EQ(*optional_arg<std::string>("account_open_panel", args, "nothing"), std::nullopt);
  EXPECT_NE(optional_arg<std::string>("account_open_panel", {{"lang", 5}}, "lang").error().find(
                "invalid args `lang` for command `account_open_panel`: "),
            std::string::npos);
}

struct Marker {};

TEST(Arguments, AMissingSharedObjectNamesItAndTheCommand) {
  AppHandle app;
  // The error names both the label of the object and the command, so the shell can tell which one
  // failed.
  auto missing = shared_object<Marker>(app, "get_state", "AppState");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("`AppState`"), std::string::npos);
  EXPECT_NE(missing.error().find("`get_state`"), std::string::npos);
  // Once an object of that type is managed by the registry, the same lookup succeeds.
  app.registry().manage(std::make_shared<Marker>());
  EXPECT_TRUE(shared_object<Marker>(app, "get_state", "AppState"));
}

TEST(Dispatch, PathsTravelAsValidText) {
  EXPECT_EQ(to_valid_utf8("/home/ayşe/logs"), "/home/ayşe/logs");
  // Each byte of an invalid sequence gets its own replacement sequence: the two-byte overlong form
  // yields two of them and the three-byte surrogate three. Valid multibyte text passes unchanged.
  EXPECT_EQ(to_valid_utf8(std::string("/tmp/\xff\xfe.log")), "/tmp/\xEF\xBF\xBD\xEF\xBF\xBD.log");
  EXPECT_EQ(to_valid_utf8(std::string("\xC0\xAF")), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong "/"
  EXPECT_EQ(to_valid_utf8(std::string("\xED\xA0\x80")), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(to_valid_utf8("\xF0\x9F\x97\xBA"), "\xF0\x9F\x97\xBA");
}

}  // namespace
}  // namespace va
