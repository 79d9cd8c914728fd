#pragma once
// What the account tests share: an application handle with a recording event sink and opener,
// the backend stand-in, a credential store in memory, a fake clock, and a way to call a command
// the way the dispatcher does and wait for its answer.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account/commands.hpp"
#include "app/command_table.hpp"
#include "account/service.hpp"
#include "lib/app.hpp"
#include "lib/deep_link.hpp"
#include "lib/dispatch.hpp"
#include "support/backend_standin.hpp"
#include "support/memory_secret_store.hpp"

// Its own namespace: other test files have fakes of the same names, and one test program links
// them all.
namespace va::test::acct {

struct EmittedEvent {
  std::string name;
  std::string payload;  // JSON text as the pages receive it
};

class RecordingSink : public EventSink {
 public:
  bool emit(std::string_view event, std::string_view payload_json) override {
    std::lock_guard lk(mu_);
    events_.push_back({std::string(event), std::string(payload_json)});
    return ok;
  }
  bool emit_to(std::string_view, std::string_view event, std::string_view payload_json) override {
    return emit(event, payload_json);
  }
  std::vector<EmittedEvent> named(const std::string& name) const {
    std::lock_guard lk(mu_);
    std::vector<EmittedEvent> out;
    for (const auto& e : events_) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  bool ok = true;

 private:
  mutable std::mutex mu_;
  std::vector<EmittedEvent> events_;
};

class RecordingOpener : public Opener {
 public:
  bool open_url(const std::string& url) override {
    std::lock_guard lk(mu_);
    urls_.push_back(url);
    return ok;
  }
  bool open_path(const std::filesystem::path&) override { return false; }
  std::vector<std::string> urls() const {
    std::lock_guard lk(mu_);
    return urls_;
  }
  bool ok = true;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> urls_;
};

// One program's worth of account: the stand-in, the store, the clock and the registered state.
struct AccountWorld {
  BackendStandIn backend;
  std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(1767225600000);  // 2026-01-01
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::unique_ptr<AppHandle> app = std::make_unique<AppHandle>();
  std::shared_ptr<account::AccountState> state;
  std::shared_ptr<CommandTable> table = std::make_shared<CommandTable>();

  AccountWorld() {
    backend.add_user("user-1", "a@b.c");
    app->set_event_sink(sink);
    app->set_opener(opener);
    account::register_account_commands(*table);
  }

  account::AccountInputs inputs() const {
    account::AccountInputs in;
    in.backend_url = backend.base_url();
    in.backend_key = BackendStandIn::kKey;
    in.site_url = "https://site.test";
    in.ca_file = backend.ca_file();
    in.clock = clock;
    in.credentials = store;
    // The tests run the background task's ticks themselves.
    in.start_background = false;
    return in;
  }

  // A new program start on the same store: a fresh application handle and account state.
  void start() {
    app = std::make_unique<AppHandle>();
    app->set_event_sink(sink);
    app->set_opener(opener);
    // The shell registers the deep links before start-up runs.
    app->registry().manage(std::make_shared<DeepLinks>(std::vector<std::string>{"zeduziravar"}));
    state = account::init_account(*app, inputs());
  }

  // Waits until the account status satisfies `pred` (tasks run on the shared runtime).
  template <class Pred>
  bool wait_status(Pred pred) {
    for (int i = 0; i < 2000; ++i) {
      if (pred(account::build_account_status(*state))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Calls a command as the dispatcher does and waits for its one answer.
  CommandReply call(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto future = promise->get_future();
    Invocation inv{cmd, std::move(args), "main", Resolver([promise](CommandReply r) { promise->set_value(std::move(r)); })};
    DispatchConfig cfg{table, kCommandList};
    EXPECT_TRUE(invoke_handler(cfg, *app, inv)) << cmd;
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << cmd << " never answered";
      return command_error("no_answer");
    }
    return future.get();
  }

  // Signs in by e-mailed code, as a user would.
  void sign_in() {
    backend.set_email_code("a@b.c", "123456");
    auto r = call("account_email_verify", {{"email", "a@b.c"}, {"code", "123456"}});
    ASSERT_TRUE(r) << r.error();
  }

  std::vector<nlohmann::ordered_json> account_events() const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& e : sink->named("account_changed")) out.push_back(nlohmann::ordered_json::parse(e.payload));
    return out;
  }
};

inline std::string dump(const CommandReply& r) { return r ? r->dump() : "error " + r.error(); }

}  // namespace va::test::acct
