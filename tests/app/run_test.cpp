// The run function's order and exit codes, the window-event listener and the single-instance
// callback, driven through a recording shell.
#include "app/run.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "app/setup.hpp"
#include "app_config/remote_fixture.hpp"
#include "app_config/state.hpp"
#include "build_settings.hpp"
#include "lib/deep_link.hpp"
#include "lib/log.hpp"
#include "lib/panic.hpp"
#include "support/temp_dir.hpp"

namespace va {
namespace {

// Writes every call to the error stream, so a death test can read the order back.
class RecordingShell : public ShellBuilder {
 public:
  // Tests run() by handing it ShellBuilder subclasses. RecordingShell writes each configuration
  // call to stderr as a name followed by a bar, and the death tests match that text and the exit
  // code in the child process they run. GateProbeShell keeps the dispatcher run installs and calls
  // it in place of the event loop. FakeWindows records focus and exit requests for the
  // window-event and second-instance handlers, and the last test runs setup against a temporary
  // log folder.
  enum class Fail { None, Context, Build };
  explicit RecordingShell(Fail f = Fail::None) : fail_(f) {}
  void add_single_instance(SecondInstanceHandler) override { note("single-instance"); }
  void add_deep_link() override { note("deep-link"); }
  void add_opener() override { note("opener"); }
  void add_dialogs() override { note("dialog"); }
  void add_notifications() override { note("notification"); }
  void add_global_shortcuts(ShortcutHandler) override { note("global-shortcut"); }
  // An extension is noted by its own name, which is how the expected order shows the window-ready
  // extensions.
  void add_window_ready_extension(std::string name, WindowReadyHook) override { note(name); }
  void add_updater(std::string) override { note("updater"); }
  void on_window_event(WindowEventListener) override { note("window-event"); }
  void set_invoke_handler(InvokeHandler) override { note("invoke"); }
  void set_setup(SetupHook) override { note("setup"); }
  void build_context() override {
    pthread_attr_t attr;
    size_t stack = 0;
    // Reads the stack size of the thread run calls build_context on; if the attributes cannot be
    // read, the size stays 0 and the note says no.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
    // 8 MiB is 8 × 1024 × 1024 = 8,388,608 bytes.
    note("context stack>=8MiB:" + std::string(stack >= 8u * 1024 * 1024 ? "yes" : "no"));
    if (fail_ == Fail::Context) throw std::runtime_error("boom");
  }
  Result<int> build_and_run() override {
    note("run");
    // The failure's code and message appear in the exit text the third death test expects.
    if (fail_ == Fail::Build) return fail("no_display", "cannot open the display");
    return 0;
  }

 private:
  // No newline is written, so the calls form a single bar-separated line that the expected pattern
  // matches as a sequence.
  void note(const std::string& s) { std::fprintf(stderr, "%s|", s.c_str()); }
  Fail fail_;
};

TEST(RunDeathTest, ConfiguresTheShellInOrderAndEndsWithTheLoopsCode) {
  // The build's updater key is blank unless configured, so no updater is registered.
  const std::string order = trimmed_updater_key(build::updater_pubkey).empty()
                                ? "single-instance\\|deep-link\\|opener\\|dialog\\|notification\\|global-shortcut\\|"
                                  "vl-streamer-guard\\|window-event\\|invoke\\|setup\\|context stack>=8MiB:yes\\|run\\|"
                                : "single-instance\\|deep-link\\|opener\\|dialog\\|notification\\|global-shortcut\\|"
                                  "vl-streamer-guard\\|updater\\|vl-update-kept-copy\\|window-event\\|invoke\\|setup\\|"
                                  "context stack>=8MiB:yes\\|run\\|";
  EXPECT_EXIT(
      {
        RecordingShell shell;
        run(shell);
      },
      ::testing::ExitedWithCode(0), order);
}

TEST(RunDeathTest, APanicWhileBuildingTheContextEndsWith101AndNoLog) {
  test::TempDir home;
  EXPECT_EXIT(
      {
        setenv("HOME", home.path().c_str(), 1);
        RecordingShell shell(RecordingShell::Fail::Context);
        run(shell);
      },
      ::testing::ExitedWithCode(101), "\\|creating the generated application context panicked: boom\n$");
  // The folder is still empty after the panic, so no log was created.
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

TEST(RunDeathTest, AnApplicationThatCannotBeBuiltEndsWith101) {
  EXPECT_EXIT(
      {
        RecordingShell shell(RecordingShell::Fail::Build);
        run(shell);
      },
      ::testing::ExitedWithCode(101), "running the application failed: no_display: cannot open the display");
}

// Keeps the dispatcher the run function installs and, in place of the event loop, calls it as a
// page would while the remote configuration demands a newer version; the replies go to the error
// stream for the death test to read.
class GateProbeShell : public RecordingShell {
 public:
  // Keeps the dispatcher instead of only noting the call.
  void set_invoke_handler(InvokeHandler handler) override { handler_ = std::move(handler); }
  Result<int> build_and_run() override {
    // Registered as the start-up steps register it: the verdict also reaches the commands that
    // ask for it themselves.
    AppHandle app;
    app.set_event_sink(std::make_shared<test::RemoteSink>());
    // One state object is registered under its own type and under both interfaces, so every lookup
    // path reaches the same verdict.
    auto state = std::make_shared<RemoteConfigState>("1.1.2");
    app.registry().manage(state);
    app.registry().manage(std::static_pointer_cast<UpdateRequirement>(state));
    app.registry().manage(std::static_pointer_cast<KillSwitches>(state));
    // A minimum of 9.0.0 against the running 1.1.2 makes an update required.
    apply_remote_config(app, test::config_of(R"([{"key":"min_supported_version","value":"9.0.0"}])"));
    std::string out = "gate:";
    // The quest commands have no check of their own, so only the dispatcher's rule refuses them.
    for (const auto& [name, args] : std::vector<std::pair<std::string, nlohmann::json>>{
             {"quest_progress", {{"mode", "regular"}}},
             {"progress_export", nlohmann::json::object()},
             {"remote_config", nlohmann::json::object()}}) {
      auto answer = std::make_shared<std::promise<CommandReply>>();
      auto future = answer->get_future();
      // The resolver fulfils the promise, so the reply can come from another thread and is awaited
      // below.
      Invocation call{name, args, "main", Resolver([answer](CommandReply r) { answer->set_value(std::move(r)); })};
      // A missing dispatcher, or one that answers false, counts as unhandled.
      if (!handler_ || !handler_(app, call)) {
        out += name + "=unhandled|";
        continue;
      }
      // A dispatcher that never resolves is reported after 20 seconds instead of hanging the
      // child.
      if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        out += name + "=no answer|";
        continue;
      }
      auto reply = future.get();
      if (!reply) out += name + "=error " + reply.error() + "|";
      else out += name + "=update_required:" + (*reply).value("update_required", nlohmann::ordered_json()).dump() + "|";
    }
    std::fprintf(stderr, "%s\n", out.c_str());
    return 0;
  }

 private:
  InvokeHandler handler_;
};

TEST(RunDeathTest, ItsDispatcherRefusesGatedCommandsWhileAnUpdateIsRequired) {
  EXPECT_EXIT(
      {
        GateProbeShell shell;
        run(shell);
      },
      ::testing::ExitedWithCode(0),
      "gate:quest_progress=error update_required\\|progress_export=error update_required\\|"
      "remote_config=update_required:true\\|\n");
}

TEST(Run, UpdaterKeyIsTrimmedOfWhiteSpace) {
  EXPECT_EQ(trimmed_updater_key(""), "");
  EXPECT_EQ(trimmed_updater_key(" \t\n "), "");
  EXPECT_EQ(trimmed_updater_key("  UldTa2V5\n"), "UldTa2V5");
}

class FakeWindows : public WindowService {
 public:
  std::vector<std::string> calls;
  bool create_window(const WindowSpec&) override { return true; }
  bool exists(const std::string&) override { return true; }
  bool show(const std::string&) override { return true; }
  bool hide(const std::string&) override { return true; }
  bool close(const std::string&) override { return true; }
  bool focus(const std::string& label) override {
    calls.push_back("focus " + label);
    return true;
  }
  bool set_position(const std::string&, int, int) override { return true; }
  bool set_size(const std::string&, int, int) override { return true; }
  bool set_always_on_top(const std::string&, bool) override { return true; }
  // Content protection reports failure while every other call reports success.
  bool set_content_protection(const std::string&, bool) override { return false; }
  bool set_ignore_cursor_events(const std::string&, bool) override { return true; }
  void request_exit(int code) override { calls.push_back("exit " + std::to_string(code)); }
};

TEST(Run, OnlyTheDestructionOfMainEndsTheProcess) {
  AppHandle app;
  auto windows = std::make_shared<FakeWindows>();
  app.registry().manage<WindowService>(windows);
  // No event on main other than Destroyed asks for an exit.
  for (auto e : {WindowEvent::CloseRequested, WindowEvent::Moved, WindowEvent::Resized, WindowEvent::Focused,
                 WindowEvent::ScaleFactorChanged, WindowEvent::DragDrop, WindowEvent::ThemeChanged}) {
    on_main_window_event(app, "main", e);
  }
  on_main_window_event(app, "minimap", WindowEvent::Destroyed);
  on_main_window_event(app, "pricetip", WindowEvent::Destroyed);
  // Window labels are matched exactly, so Main is not main.
  on_main_window_event(app, "Main", WindowEvent::Destroyed);
  EXPECT_TRUE(windows->calls.empty());
  on_main_window_event(app, "main", WindowEvent::Destroyed);
  EXPECT_EQ(windows->calls, std::vector<std::string>{"exit 0"});
}

TEST(Run, ASecondLaunchPublishesItsLinkThenBringsMainForward) {
  AppHandle app;
  auto windows = std::make_shared<FakeWindows>();
  app.registry().manage<WindowService>(windows);
  auto links = std::make_shared<DeepLinks>(std::vector<std::string>{"zeduziravar"});
  app.registry().manage(links);
  links->listen([&](const nlohmann::json& urls) { windows->calls.push_back("link " + urls.dump()); });
  // The first launch carries a link, which is published before the focus; the second has none and
  // only focuses; the third publishes nothing and only focuses.
  on_second_instance(app, {"velgan-atlas", "zeduziravar://auth/callback?state=x&code=y"}, "/tmp");
  on_second_instance(app, {"velgan-atlas"}, "/tmp");
  on_second_instance(app, {"velgan-atlas", "zeduziravar://a", "b"}, "/tmp");
  EXPECT_EQ(windows->calls, (std::vector<std::string>{"link [\"zeduziravar://auth/callback?state=x&code=y\"]",
                                                      "focus main", "focus main", "focus main"}));
}

TEST(Setup, OpensTheLogInTheLogFolderAndWritesTheStartLine) {
  test::TempDir dir;
  // The workers setup starts are detached and use the application for the rest of the process,
  // as in the program, so it is never destroyed.
  auto& app = *new AppHandle();
  AppPaths paths;
  // This folder does not exist yet, so setup must create it before it can write the log file read
  // below.
  paths.log_dir = dir.path() / "state" / "zud.ivaviveredo.davodud" / "logs";
  app.set_paths(paths);
  ASSERT_TRUE(setup(app));
  auto text = test::read_file(*paths.log_dir / "velgan-atlas.log");
  EXPECT_NE(text.find(" INFO Velgan Atlas 1.1.2 başladı\n"), std::string::npos) << text;
  // start_line_text gives the start line's text without the timestamp and level that the file line
  // carries.
  EXPECT_EQ(start_line_text(), "Velgan Atlas 1.1.2 başladı");
  // The global log and the panic hook are reset so that later tests in this process start without
  // them.
  detail::reset_log_for_tests();
  uninstall_panic_hook_for_tests();
}

}  // namespace
}  // namespace va
