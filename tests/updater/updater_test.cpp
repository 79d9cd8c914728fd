// The self-updater against a real HTTPS server and real minisign signatures: the feed check, the
// download with its signature and trusted version, what the state and the event show, the cycles
// after a package is held, and update_install's refusals, failures and in-place replacement.
#include "updater/updater.hpp"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <signal.h>
#include <sstream>

#include "lib/own_environment.hpp"
#include "lib/runtime.hpp"
#include "overlay/overlay_fakes.hpp"
#include "settings/log_capture.hpp"
#include "state/worker.hpp"
#include "support/https_server.hpp"
#include "support/minisign_keys.hpp"
#include "settings/store.hpp"
#include "updater/restart.hpp"

namespace va::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ojson = nlohmann::ordered_json;

class RecordingSink final : public EventSink {
 public:
  bool emit(std::string_view event, std::string_view payload) override {
    std::lock_guard lk(mu);
    events.push_back(std::string(event) + " " + std::string(payload));
    return deliver;
  }
  bool emit_to(std::string_view, std::string_view event, std::string_view payload) override {
    return emit(event, payload);
  }
  std::vector<std::string> taken() {
    std::lock_guard lk(mu);
    return events;
  }
  std::mutex mu;
  std::vector<std::string> events;
  bool deliver = true;
};

// The shell's window service, which takes a restart request by ending its loop. Every test has
// one, so an installation that a test wrongly lets through is counted here and never starts a
// program; one that declines sends update_install on to exec, which the test programs refuse.
class RestartingWindows final : public overlay_test::FakeWindowService {
 public:
  bool request_restart() override {
    ++restarts;
    return accept;
  }
  std::atomic<int> restarts{0};
  std::atomic<bool> accept{true};
};

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The trusted comment's word that names this machine's feed entry.
std::string platform_word() { return std::string("platform:") + kPlatformKey; }

class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    // A program this machine runs stands in for the new build.
    package = read_bytes("/bin/true");
    server.server().Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lk(mu);
      requests.push_back(req.path + " " + req.get_header_value("User-Agent"));
      if (req.path == "/updates/stable/latest.json") {
        res.set_content(feed, "application/json");
      } else if (req.path == "/pkg/velgan-atlas" && package_status == 200) {
        res.set_content(package, "application/octet-stream");
      } else {
        res.status = req.path == "/pkg/velgan-atlas" ? package_status : 404;
      }
    });
    server.start();
    set_feed("1.2.0", "a\tb\r\nc", test::test_key().sign(package, "timestamp:1 version:1.2.0 " + platform_word()));

    state = std::make_shared<UpdaterState>(true);
    app.registry().manage(state);
    // Every installation of these tests replaces a stand-in, never the test program itself.
    state->executable = exe_dir / "velgan-atlas";
    { std::ofstream(*state->executable) << "old build"; }
    fs::permissions(*state->executable, fs::perms(0755));
    app.registry().manage<WindowService>(windows);
    auto settings = std::make_shared<UpdaterSettings>();
    settings->public_key = test::test_key().public_key_text();
    app.registry().manage(settings);
    app.set_event_sink(sink);

    HttpClientOptions o;
    o.user_agent = "plain client";
    o.ca_file = server.ca_file();
    in.fetcher = std::make_shared<HttpFetcher>(make_http_client(o));
    in.running_version = "1.1.2";
    in.updates_base = server.url("/updates");
    in.user_agent = program_user_agent();
  }

  void set_feed(const std::string& version, std::optional<std::string> notes, const std::string& signature,
                const std::string& platform = kPlatformKey) {
    ojson f;
    f["version"] = version;
    if (notes) f["notes"] = *notes;
    f["packages"][platform] = {{"url", server.url("/pkg/velgan-atlas")}, {"signature", signature}};
    std::lock_guard lk(mu);
    feed = f.dump();
  }

  // A restart that a failing test asked for does not reach the next test.
  void TearDown() override { (void)take_requested_restart(); }

  void cycle() { Runtime::shared().block_on(update_check_cycle(app, in)); }

  // The bytes, signed for this machine, downloaded and held for installation.
  void hold(const std::string& bytes) {
    package = bytes;
    set_feed("1.2.0", std::nullopt, test::test_key().sign(package, "version:1.2.0 " + platform_word()));
    {
      std::lock_guard lk(state->mu);
      state->pending.reset();
      state->error.reset();
    }
    cycle();
    ASSERT_EQ(status(), R"({"enabled":true,"checking":false,"available":"1.2.0","ready":true,"error":null})");
  }

  // The folder holds the executable and nothing else.
  static void expect_alone(const fs::path& executable, const std::string& bytes) {
    EXPECT_EQ(read_bytes(executable), bytes);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(executable.parent_path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{executable.filename()}) << "nothing beside it";
  }
  std::string status() { return update_status_json(*state).dump(); }
  size_t request_count() {
    std::lock_guard lk(mu);
    return requests.size();
  }

  void set_phase(RaidPhase phase) {
    if (!app_state) {
      app_state = std::make_shared<AppState>();
      app_state->live = std::make_shared<LiveStateCell>();
      app.registry().manage(app_state);
    }
    std::lock_guard lk(app_state->live->mu);
    app_state->live->state.phase = phase;
  }

  // update_install's answer, or none when it did not answer.
  std::optional<std::string> install() {
    std::optional<std::string> answer;
    update_install(app, nlohmann::json::object(), Resolver([&](CommandReply r) {
                     answer = r ? r->dump() : r.error();
                   }));
    return answer;
  }

  test::TempDir exe_dir;
  test::TestHttpsServer server;
  std::mutex mu;
  std::string feed;
  std::string package;
  int package_status = 200;
  std::vector<std::string> requests;
  AppHandle app;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<UpdaterState> state;
  std::shared_ptr<AppState> app_state;
  std::shared_ptr<RestartingWindows> windows = std::make_shared<RestartingWindows>();
  UpdaterTaskInputs in;
};

// A test program built beside the tests.
fs::path test_program(const std::string& name) { return fs::path(VA_BINARY_DIR) / "tests" / name; }

// The children of this process, running or not yet reaped, whose name begins with `prefix`.
std::vector<std::string> children_named(const std::string& prefix) {
  std::vector<std::string> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    std::string stat = read_bytes(fs::path("/proc") / entry->d_name / "stat");
    size_t open = stat.find(" ("), close = stat.rfind(") ");
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::string name = stat.substr(open + 2, close - open - 2);
    // After the name: the state, then the parent's process id.
    long parent = std::strtol(stat.c_str() + close + 4, nullptr, 10);
    if (parent == ::getpid() && name.rfind(prefix, 0) == 0) found.push_back(entry->d_name + (" " + name));
  }
  ::closedir(proc);
  return found;
}

// Sets a test seam for the time of a scope.
template <class T>
class Seam {
 public:
  Seam(T& seam, T value) : seam_(seam), old_(seam) { seam_ = value; }
  ~Seam() { seam_ = old_; }
  Seam(const Seam&) = delete;
  Seam& operator=(const Seam&) = delete;

 private:
  T& seam_;
  T old_;
};

int refuse_link(const char*, const char*) {
  errno = EPERM;
  return -1;
}

// Runs `call` on a thread of its own and waits at most `watchdog` for it. A call that is not back
// by then fails the test on its own, rather than through the test runner's time-out: `rescue`
// ends what the call waits for, and the thread is joined either way.
template <class Call>
auto within(std::chrono::milliseconds watchdog, Call call, const std::function<void()>& rescue) {
  auto pending = std::async(std::launch::async, std::move(call));
  if (pending.wait_for(watchdog) != std::future_status::ready) {
    ADD_FAILURE() << "still waiting after " << watchdog.count() << " ms: the time limit was not kept";
    rescue();
  }
  return pending.get();
}

// Ends this process's children whose name begins with `prefix`.
void kill_children_named(const std::string& prefix) {
  for (const auto& child : children_named(prefix)) (void)::kill(std::stoi(child), SIGKILL);
}

// The process ids a stand-in wrote into `file`, once it is there.
std::vector<pid_t> pids_in(const fs::path& file) {
  std::vector<pid_t> pids;
  std::istringstream in(read_bytes(file));
  for (long pid; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

// Whether the process runs, by its state in /proc: a process that has ended and waits only to be
// reaped (by whichever process it was handed to) runs no more.
bool runs(pid_t pid) {
  std::string stat = read_bytes(fs::path("/proc") / std::to_string(pid) / "stat");
  size_t close = stat.rfind(") ");
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  return stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

// Whether every process has ended, waiting at most a second.
bool all_end_within_a_second(const std::vector<pid_t>& pids) {
  const auto until = std::chrono::steady_clock::now() + 1s;
  for (;;) {
    if (std::none_of(pids.begin(), pids.end(), runs)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// The stand-ins' own processes: each runs `sleep` with a length no other process here uses, so the
// test can end what is left of them, whatever the result, without touching another process.
class StandInProcesses {
 public:
  explicit StandInProcesses(fs::path pid_file) : pid_file_(std::move(pid_file)) {}
  ~StandInProcesses() { end(); }
  void end() const {
    for (pid_t pid : pids_in(pid_file_)) {
      std::string cmdline = read_bytes(fs::path("/proc") / std::to_string(pid) / "cmdline");
      if (cmdline.rfind(std::string("sleep\0", 6), 0) == 0 && runs(pid)) (void)::kill(pid, SIGKILL);
    }
  }

 private:
  fs::path pid_file_;
};

// Sets an environment variable for the time of a scope and puts back what was there before.
struct SetVariable {
  SetVariable(const char* name, const char* value) : name(name) {
    if (const char* was = std::getenv(name)) before = was;
    ::setenv(name, value, 1);
  }
  ~SetVariable() { before ? (void)::setenv(name, before->c_str(), 1) : (void)::unsetenv(name); }
  SetVariable(const SetVariable&) = delete;
  SetVariable& operator=(const SetVariable&) = delete;
  const char* name;
  std::optional<std::string> before;
};

// A shell script that stands in for a new build.
fs::path stand_in(const fs::path& dir, const std::string& body) {
  const fs::path script = dir / "stand-in";
  test::write_file(script, "#!/bin/sh\n" + body);
  fs::permissions(script, fs::perms(0755));
  return script;
}

TEST_F(Updater, ABlankKeyDisablesEverything) {
  AppHandle bare;
  start_updater(bare, " \t\n ");
  if (auto disabled = bare.registry().try_get<UpdaterState>()) disabled->executable = state->executable;
  auto reply = update_status(bare, nlohmann::json::object());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->dump(), R"({"enabled":false,"checking":false,"available":null,"ready":false,"error":null})");
  std::optional<std::string> answer;
  update_install(bare, nlohmann::json::object(), Resolver([&](CommandReply r) { answer = r ? "ok" : r.error(); }));
  EXPECT_EQ(answer, "disabled");
}

TEST_F(Updater, AValidPackageIsHeldAnnouncedAndStopsFurtherChecks) {
  test::LogCapture log;
  cycle();
  EXPECT_EQ(status(), R"({"enabled":true,"checking":false,"available":"1.2.0","ready":true,"error":null})");
  EXPECT_EQ(sink->taken(), std::vector<std::string>{R"(update_ready {"version":"1.2.0","notes":"ab\nc"})"});
  EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO güncelleme: yeni sürüm indirildi, kuruluma hazır"});
  {
    std::lock_guard lk(mu);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], "/updates/stable/latest.json " + program_user_agent());
    EXPECT_EQ(requests[1], "/pkg/velgan-atlas " + program_user_agent());
  }
  {
    std::lock_guard lk(state->mu);
    ASSERT_TRUE(state->pending);
    EXPECT_EQ(state->pending->bytes, package);
  }
  // Later cycles make no request at all while the package waits.
  cycle();
  cycle();
  EXPECT_EQ(request_count(), 2u);
  EXPECT_EQ(sink->taken().size(), 1u);
}

TEST_F(Updater, FailedDownloadsKeepTheFoundVersion) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases = {
      {"another key", [&] { set_feed("1.2.0", std::nullopt, test::other_key().sign(package, "version:1.2.0")); }},
      {"an older release signed", [&] { set_feed("1.2.0", std::nullopt, test::test_key().sign(package, "version:1.1.9")); }},
      {"a longer version", [&] { set_feed("1.2.0", std::nullopt, test::test_key().sign(package, "version:1.2.0.1")); }},
      {"no version", [&] { set_feed("1.2.0", std::nullopt, test::test_key().sign(package, "timestamp:0")); }},
      {"other bytes", [&] { set_feed("1.2.0", std::nullopt, test::test_key().sign(package + "!", "version:1.2.0")); }},
      {"no platform", [&] { set_feed("1.2.0", std::nullopt, test::test_key().sign(package, "version:1.2.0")); }},
      {"another platform",
       [&] { set_feed("1.2.0", std::nullopt, test::test_key().sign(package, "version:1.2.0 platform:linux-riscv64")); }},
      {"not a signature", [&] { set_feed("1.2.0", std::nullopt, "bm90IGEgc2lnbmF0dXJl"); }},
      {"status 500", [&] { package_status = 500; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    package_status = 200;
    c.arrange();
    test::LogCapture log;
    cycle();
    EXPECT_EQ(status(), R"({"enabled":true,"checking":false,"available":"1.2.0","ready":false,"error":"download_failed"})");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO güncelleme denetlenemedi (download_failed)"});
  }
  EXPECT_TRUE(sink->taken().empty());
  // The legacy form signs the data itself and passes as well.
  package_status = 200;
  set_feed("1.2.0", std::nullopt, test::test_key().sign(package, "version:1.2.0 " + platform_word(), true));
  cycle();
  EXPECT_EQ(status(), R"({"enabled":true,"checking":false,"available":"1.2.0","ready":true,"error":null})");
  EXPECT_EQ(sink->taken(), std::vector<std::string>{R"(update_ready {"version":"1.2.0","notes":null})"});
}

TEST_F(Updater, FeedOutcomes) {
  struct Case {
    const char* name;
    std::string feed;
    const char* status;
    std::vector<std::string> log;
  };
  const std::string sig = test::test_key().sign(package, "version:1.2.0");
  auto doc = [&](const std::string& version, const std::string& platform) {
    ojson f;
    f["version"] = version;
    f["packages"][platform] = {{"url", server.url("/pkg/velgan-atlas")}, {"signature", sig}};
    return f.dump();
  };
  const std::vector<Case> cases = {
      {"the same version", doc("1.1.2", kPlatformKey),
       R"({"enabled":true,"checking":false,"available":null,"ready":false,"error":null})", {}},
      {"an older version", doc("1.0.0", kPlatformKey),
       R"({"enabled":true,"checking":false,"available":null,"ready":false,"error":null})", {}},
      {"a pre-release of the running one", doc("1.1.2-rc.1", kPlatformKey),
       R"({"enabled":true,"checking":false,"available":null,"ready":false,"error":null})", {}},
      {"no entry for this machine", doc("1.2.0", "windows-x86_64"),
       R"({"enabled":true,"checking":false,"available":null,"ready":false,"error":"check_failed"})",
       {"INFO güncelleme denetlenemedi (check_failed)"}},
      {"not a version", doc("1.2", kPlatformKey),
       R"({"enabled":true,"checking":false,"available":null,"ready":false,"error":"check_failed"})",
       {"INFO güncelleme denetlenemedi (check_failed)"}},
      {"not JSON", "<html>",
       R"({"enabled":true,"checking":false,"available":null,"ready":false,"error":"check_failed"})",
       {"INFO güncelleme denetlenemedi (check_failed)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lk(mu);
      feed = c.feed;
    }
    test::LogCapture log;
    cycle();
    EXPECT_EQ(status(), c.status);
    EXPECT_EQ(log.lines(), c.log);
  }
  // A found version disappears again when a later check finds nothing newer.
  {
    std::lock_guard lk(state->mu);
    state->available = "1.2.0";
  }
  {
    std::lock_guard lk(mu);
    feed = doc("1.1.2", kPlatformKey);
  }
  cycle();
  EXPECT_EQ(status(), R"({"enabled":true,"checking":false,"available":null,"ready":false,"error":null})");
  EXPECT_TRUE(sink->taken().empty());
}

TEST_F(Updater, WithoutUsableSettingsTheCycleIsAConfigFailure) {
  AppHandle other;
  auto s = std::make_shared<UpdaterState>(true);
  other.registry().manage(s);
  Runtime::shared().block_on(update_check_cycle(other, in));
  EXPECT_EQ(update_status_json(*s).dump(),
            R"({"enabled":true,"checking":false,"available":null,"ready":false,"error":"config"})");
  auto bad = std::make_shared<UpdaterSettings>();
  bad->public_key = "not a key";
  other.registry().manage(bad);
  UpdaterTaskInputs broken = in;
  Runtime::shared().block_on(update_check_cycle(other, broken));
  EXPECT_EQ(update_status_json(*s).dump(),
            R"({"enabled":true,"checking":false,"available":null,"ready":false,"error":"config"})");
  // A feed address that does not parse ends the cycle without a trace.
  {
    std::lock_guard lk(s->mu);
    s->error.reset();
  }
  broken.updates_base = "not an address";
  test::LogCapture log;
  Runtime::shared().block_on(update_check_cycle(other, broken));
  EXPECT_EQ(update_status_json(*s).dump(),
            R"({"enabled":true,"checking":false,"available":null,"ready":false,"error":null})");
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(request_count(), 0u);
}

TEST_F(Updater, AFailedEmissionStillHoldsThePackage) {
  sink->deliver = false;
  test::LogCapture log;
  cycle();
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO güncelleme: yeni sürüm indirildi, kuruluma hazır",
                                                   "WARN olay arayüze gönderilemedi: update_ready"}));
  EXPECT_EQ(status(), R"({"enabled":true,"checking":false,"available":"1.2.0","ready":true,"error":null})");
}

TEST_F(Updater, TheTaskChecksAtOnceThenEverySixHours) {
  std::vector<std::pair<size_t, std::chrono::milliseconds>> waits;
  in.wait = [&](std::chrono::milliseconds w) -> asio::awaitable<bool> {
    waits.emplace_back(request_count(), w);
    co_return waits.size() < 3;
  };
  {
    std::lock_guard lk(mu);
    feed = R"({"version":"1.0.0","packages":{}})";
  }
  Runtime::shared().block_on(run_updater_task(app, in));
  ASSERT_EQ(waits.size(), 3u);
  for (size_t i = 0; i < waits.size(); ++i) {
    EXPECT_EQ(waits[i].first, i + 1) << "one feed request before each wait";
    EXPECT_EQ(waits[i].second, std::chrono::milliseconds(21'600'000));
  }
}

TEST(UpdateNotes, Cleaning) {
  struct Case {
    std::optional<std::string> in;
    std::optional<std::string> out;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"a\tb\r\nc", "ab\nc"},
      {"\n \n\r\n", std::nullopt},
      {"\xc2\xa0\n", std::nullopt},
      {"a\xc2\x85" "b\x7f" "c\x01", "abc"},
      {"Yeni: \xc3\xa7\xc4\xb1kt\xc4\xb1\n", "Yeni: \xc3\xa7\xc4\xb1kt\xc4\xb1\n"},
      {std::string(5000, 'x'), std::string(4000, 'x')},
      {std::string(100, '\t') + std::string(4000, 'y') + "z", std::string(4000, 'y')},
      {std::string(3999, 'x') + "\xd0\xb4\xd0\xb4", std::string(3999, 'x') + "\xd0\xb4"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_release_notes(c.in), c.out) << (c.in ? *c.in : "(none)").substr(0, 20);
}

TEST_F(Updater, InstallRefusals) {
  EXPECT_EQ(install(), "not_ready") << "no AppState";
  set_phase(RaidPhase::Menu);
  EXPECT_EQ(install(), "not_ready") << "nothing held";
  cycle();
  for (RaidPhase phase : {RaidPhase::Matching, RaidPhase::InRaid}) {
    set_phase(phase);
    EXPECT_EQ(install(), "in_raid");
  }
  EXPECT_EQ(read_bytes(*state->executable), "old build");
  EXPECT_EQ(windows->restarts.load(), 0);
  std::lock_guard lk(state->mu);
  EXPECT_TRUE(state->pending) << "a refusal keeps the package";
  EXPECT_FALSE(state->error);
}

TEST_F(Updater, BytesFailingTheSecondCheckAreKeptForAnotherTry) {
  test::TempDir dir;
  state->executable = dir / "velgan-atlas";
  { std::ofstream(*state->executable) << "old build"; }
  set_phase(RaidPhase::Menu);
  cycle();
  // A byte of a section name, which the loader never reads: past the header, and the changed
  // program still starts, so only the signature can refuse it.
  std::string changed = package;
  Elf64_Ehdr eh{};
  std::memcpy(&eh, changed.data(), sizeof eh);
  Elf64_Shdr names{};
  std::memcpy(&names, changed.data() + eh.e_shoff + size_t{eh.e_shstrndx} * eh.e_shentsize, sizeof names);
  const size_t flipped = names.sh_offset + 1;
  ASSERT_GT(flipped, sizeof eh);
  changed[flipped] ^= 1;
  {
    const fs::path probe = dir / "probe";
    std::ofstream(probe, std::ios::binary) << changed;
    fs::permissions(probe, fs::perms(0755));
    ASSERT_TRUE(program_answers_version(probe, kVersionAnswerLimit)) << "the changed program still starts";
    fs::remove(probe);
  }
  {
    std::lock_guard lk(state->mu);
    state->pending->bytes = changed;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    test::LogCapture log;
    EXPECT_EQ(install(), "install_failed");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO güncelleme: kuruluyor", "WARN güncelleme kurulamadı"}));
    EXPECT_EQ(status(), R"({"enabled":true,"checking":false,"available":"1.2.0","ready":true,"error":"install_failed"})");
    std::lock_guard lk(state->mu);
    EXPECT_TRUE(state->pending);
  }
  EXPECT_EQ(windows->restarts.load(), 0);
  expect_alone(*state->executable, "old build");
}

TEST_F(Updater, InstallReplacesTheExecutableAndAsksTheShellToRestart) {
  // The old program is kept as a second name of its file where the file system allows it, else as
  // a copy with its mode (no hard links there, or fs.protected_hardlinks refusing one to a file
  // the user does not own).
  struct Road {
    const char* name;
    int (*link)(const char*, const char*);
    bool same_file;
  };
  set_phase(RaidPhase::Menu);
  for (const Road& road : {Road{"hard link", ::link, true}, Road{"link refused", refuse_link, false}}) {
    SCOPED_TRACE(road.name);
    Seam link_seam(detail::make_hard_link, road.link);
    test::TempDir dir;
    state->executable = dir / "velgan-atlas";
    { std::ofstream(*state->executable) << "old build"; }
    fs::permissions(*state->executable, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    struct stat old_st{};
    ASSERT_EQ(::stat(state->executable->c_str(), &old_st), 0);
    hold(read_bytes("/bin/true"));
    windows->restarts = 0;
    EXPECT_EQ(install(), std::nullopt) << "a successful installation does not answer";
    EXPECT_EQ(windows->restarts.load(), 1);
    EXPECT_EQ(take_requested_restart(), state->executable);
    EXPECT_EQ(read_bytes(*state->executable), package);
    struct stat st{};
    ASSERT_EQ(::stat(state->executable->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // The old program waits beside the new one, with its own mode, until the new one has started.
    const fs::path kept = dir / ".velgan-atlas.previous";
    EXPECT_EQ(kept_copy_path(*state->executable), kept);
    EXPECT_EQ(read_bytes(kept), "old build");
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_ino == old_st.st_ino, road.same_file);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2) << "no temporary left";
    remove_kept_copy(*state->executable);
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_EQ(read_bytes(*state->executable), package);
  }
}

TEST_F(Updater, WithoutALinkOrACopyOfTheOldProgramNothingChanges) {
  Seam link_seam(detail::make_hard_link, refuse_link);
  test::TempDir dir;
  state->executable = dir / "velgan-atlas";
  { std::ofstream(*state->executable) << "old build"; }
  // The copy's own name is taken by a folder, as a full disk or a folder that cannot be written
  // would refuse the copy.
  fs::create_directory(dir / ".velgan-atlas.previous.part");
  set_phase(RaidPhase::Menu);
  hold(read_bytes("/bin/true"));
  EXPECT_EQ(install(), "install_failed");
  EXPECT_EQ(windows->restarts.load(), 0);
  fs::remove(dir / ".velgan-atlas.previous.part");
  expect_alone(*state->executable, "old build");
}

TEST_F(Updater, ARetryAfterAFailedRestoreKeepsTheOnlyGoodProgram) {
  // The files as a restore that failed leaves them: the new build that did not start in the
  // executable's place, the old program as the kept copy, the package held for another try.
  test::TempDir dir;
  state->executable = dir / "velgan-atlas";
  { std::ofstream(*state->executable) << "new build that does not start"; }
  const fs::path kept = kept_copy_path(*state->executable);
  { std::ofstream(kept) << "old build"; }
  set_phase(RaidPhase::Menu);
  hold(read_bytes("/bin/true"));
  {
    std::lock_guard lk(state->mu);
    state->error = "restore_failed";
  }
  EXPECT_EQ(install(), std::nullopt);
  EXPECT_EQ(windows->restarts.load(), 1);
  EXPECT_EQ(read_bytes(*state->executable), package);
  EXPECT_EQ(read_bytes(kept), "old build") << "the kept copy is still the program that started";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST_F(Updater, SignedPackagesThisMachineCannotRunChangeNothing) {
  const std::string program = read_bytes("/bin/true");
  auto patched = [&](size_t offset, std::string bytes) {
    std::string out = program;
    out.replace(offset, bytes.size(), bytes);
    return out;
  };
  uint16_t own_machine = 0;
  std::memcpy(&own_machine, program.data() + offsetof(Elf64_Ehdr, e_machine), 2);
  const uint16_t other_machine = own_machine == EM_X86_64 ? EM_AARCH64 : EM_X86_64;
  const uint16_t relocatable = ET_REL;
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"a text file", "#!/bin/sh\necho not a program\n"},
      // Linux starts it all the same: only the header check stands in its way.
      {"a program for another system", patched(EI_OSABI, std::string(1, ELFOSABI_FREEBSD))},
      {"a program for another machine",
       patched(offsetof(Elf64_Ehdr, e_machine), std::string(reinterpret_cast<const char*>(&other_machine), 2))},
      {"a program of the other class", patched(EI_CLASS, std::string(1, program[EI_CLASS] == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64))},
      {"an object file", patched(offsetof(Elf64_Ehdr, e_type), std::string(reinterpret_cast<const char*>(&relocatable), 2))},
      {"a cut header", program.substr(0, 20)},
  };
  test::TempDir dir;
  state->executable = dir / "velgan-atlas";
  { std::ofstream(*state->executable) << "old build"; }
  set_phase(RaidPhase::Menu);
  EXPECT_TRUE(elf_fits_this_machine(program));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(elf_fits_this_machine(c.bytes));
    package = c.bytes;
    set_feed("1.2.0", std::nullopt, test::test_key().sign(package, "version:1.2.0 " + platform_word()));
    {
      std::lock_guard lk(state->mu);
      state->pending.reset();
    }
    cycle();
    ASSERT_EQ(status(), R"({"enabled":true,"checking":false,"available":"1.2.0","ready":true,"error":null})");
    EXPECT_EQ(install(), "install_failed");
    EXPECT_EQ(read_bytes(*state->executable), "old build");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "nothing beside it";
  }
  EXPECT_EQ(windows->restarts.load(), 0);
  EXPECT_EQ(take_requested_restart(), std::nullopt);
}

TEST_F(Updater, SignedProgramsThatDoNotStartChangeNothing) {
  // A program of this machine whose loader does not exist: the ELF check passes it.
  std::string no_loader = read_bytes("/bin/true");
  {
    Elf64_Ehdr eh{};
    std::memcpy(&eh, no_loader.data(), sizeof eh);
    bool patched = false;
    // Each program header begins with its 32-bit type; the 64-bit file offset follows at byte 8.
    for (size_t i = 0; i < eh.e_phnum; ++i) {
      const char* header = no_loader.data() + eh.e_phoff + i * eh.e_phentsize;
      uint32_t type = 0;
      uint64_t offset = 0;
      std::memcpy(&type, header, sizeof type);
      std::memcpy(&offset, header + 8, sizeof offset);
      if (type != PT_INTERP) continue;
      no_loader[offset + 1] = 'X';
      patched = true;
    }
    ASSERT_TRUE(patched) << "/bin/true names no loader";
  }
  const fs::path needs_lib = test_program("update_needs_lib");
  const fs::path lib = test_program("libupdate_beside_lib.so");
  struct Case {
    const char* name;
    std::string bytes;
    std::function<void(const fs::path& dir)> arrange;
  };
  const std::vector<Case> cases = {
      {"a missing loader", no_loader, nullptr},
      {"a shared library deleted",
       read_bytes(needs_lib),
       [&](const fs::path& dir) {
         // With the library beside it the program starts; then the library goes.
         fs::copy_file(lib, dir / lib.filename());
         fs::copy_file(needs_lib, dir / "probe");
         ASSERT_TRUE(program_answers_version(dir / "probe", kVersionAnswerLimit));
         fs::remove(dir / "probe");
         fs::remove(dir / lib.filename());
       }},
      {"an exit code other than 0", read_bytes("/bin/false"), nullptr},
      {"no answer within the time limit", read_bytes(test_program("update_never_answers")), nullptr},
  };
  // The program that never answers is given a short limit rather than the full one.
  Seam limit(detail::version_answer_limit, std::chrono::milliseconds(300));
  set_phase(RaidPhase::Menu);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    state->executable = dir / "velgan-atlas";
    { std::ofstream(*state->executable) << "old build"; }
    EXPECT_TRUE(elf_fits_this_machine(c.bytes));
    if (c.arrange) c.arrange(dir.path());
    hold(c.bytes);
    test::LogCapture log;
    EXPECT_EQ(within(10s, [&] { return install(); }, [] { kill_children_named(".velgan-atlas"); }), "install_failed");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO güncelleme: kuruluyor", "WARN güncelleme kurulamadı"}));
    expect_alone(*state->executable, "old build");
    EXPECT_EQ(children_named(".velgan-atlas"), std::vector<std::string>{}) << "the child was ended and reaped";
    std::lock_guard lk(state->mu);
    EXPECT_TRUE(state->pending) << "the package is held for another try";
    EXPECT_EQ(state->error, "install_failed");
  }
  EXPECT_EQ(windows->restarts.load(), 0);
}

// The trial's process group is killed however the trial ends, so a build cannot leave a process
// behind: one that never answers is ended with a child that ignores SIGTERM, and one that answers
// at once takes the process it started in the background with it.
TEST(UpdateTrial, NothingTheNewBuildStartsOutlivesTheTrial) {
  test::TempDir dir;
  const fs::path pid_file = dir / "pids";
  const std::string record = "echo \"$$ $!\" > '" + pid_file.string() + ".part' && mv '" + pid_file.string() + ".part' '" +
                             pid_file.string() + "'\n";
  {
    SCOPED_TRACE("never answers, its child ignoring SIGTERM");
    StandInProcesses started(pid_file);
    const fs::path program = stand_in(dir.path(), "trap '' TERM\nsleep 61 &\n" + record + "exec sleep 62\n");
    const bool answered =
        within(8s, [&] { return program_answers_version(program, 2s); }, [&] { started.end(); });
    EXPECT_FALSE(answered);
    const auto pids = pids_in(pid_file);
    ASSERT_EQ(pids.size(), 2u) << "the stand-in recorded itself and its child";
    EXPECT_TRUE(all_end_within_a_second(pids)) << "the stand-in and its child are gone";
  }
  fs::remove(pid_file);
  {
    SCOPED_TRACE("answers, leaving a process in the background");
    StandInProcesses started(pid_file);
    const fs::path program = stand_in(dir.path(), "sleep 63 &\n" + record + "exit 0\n");
    EXPECT_TRUE(within(5s, [&] { return program_answers_version(program, kVersionAnswerLimit); }, [&] { started.end(); }));
    const auto pids = pids_in(pid_file);
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_TRUE(all_end_within_a_second({pids[1]})) << "the background process is gone";
  }
}

// The new build is tried in the user's environment: the values the program set for itself (its
// display choice, its renderer switch) are left out, a value the user set is passed on, and no
// display is named.
TEST(UpdateTrial, TheNewBuildGetsTheUsersEnvironment) {
  struct Case {
    std::optional<std::string> user_backend;
    std::string expected;
  } cases[] = {
      {std::nullopt, "GDK_BACKEND=unset WEBKIT_DISABLE_DMABUF_RENDERER=unset VA_TRIAL_USER=kept DISPLAY=unset"},
      {"wayland", "GDK_BACKEND=wayland WEBKIT_DISABLE_DMABUF_RENDERER=unset VA_TRIAL_USER=kept DISPLAY=unset"},
  };
  const char* names[] = {"GDK_BACKEND", "WEBKIT_DISABLE_DMABUF_RENDERER", "VA_TRIAL_USER", "DISPLAY"};
  // The user's values as this test leaves them: each case sets what it needs below.
  SetVariable backend(names[0], ""), renderer(names[1], ""), user(names[2], "kept"), display(names[3], ":97");
  test::TempDir dir;
  const fs::path seen = dir / "seen";
  std::string script = "printf '";
  for (const char* name : names) script += std::string(name) + "=%s ";
  script.pop_back();
  script += "' ";
  for (const char* name : names) script += std::string("\"${") + name + "-unset}\" ";
  script += "> '" + seen.string() + "'\n";
  const fs::path program = stand_in(dir.path(), script);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user_backend.value_or("unset"));
    c.user_backend ? (void)::setenv("GDK_BACKEND", c.user_backend->c_str(), 1) : (void)::unsetenv("GDK_BACKEND");
    ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    EXPECT_EQ(set_own_environment_variable("GDK_BACKEND", "x11"), !c.user_backend);
    EXPECT_TRUE(set_own_environment_variable("WEBKIT_DISABLE_DMABUF_RENDERER", "1"));
    EXPECT_TRUE(program_answers_version(program, kVersionAnswerLimit));
    EXPECT_EQ(read_bytes(seen), c.expected);
    forget_own_environment();
  }
}

// After a failed restore the kept copy is the only program that starts; an installation whose
// final rename fails (a folder with files in the executable's place) leaves it as it is.
TEST_F(Updater, AFailedRenameLeavesTheKeptCopy) {
  test::TempDir dir;
  state->executable = dir / "velgan-atlas";
  fs::create_directory(*state->executable);
  test::write_file(*state->executable / "left", "a file");
  const fs::path kept = kept_copy_path(*state->executable);
  test::write_file(kept, "old build");
  fs::permissions(kept, fs::perms(0755));
  set_phase(RaidPhase::Menu);
  hold(read_bytes("/bin/true"));
  EXPECT_EQ(install(), "install_failed");
  EXPECT_EQ(windows->restarts.load(), 0);
  EXPECT_EQ(read_bytes(kept), "old build") << "the only good program is kept";
  EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(read_bytes(*state->executable / "left"), "a file");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2) << "no temporary left";
}

TEST_F(Updater, ANewBuildIsTriedWithoutADisplayOrThisProcessesDescriptors) {
  // The program exits 0 only with its library beside it, no display in its environment and no
  // descriptor but the standard three; this process names a display and holds a descriptor that
  // is passed on at exec.
  SetVariable display("DISPLAY", ":97"), wayland("WAYLAND_DISPLAY", "wayland-97");
  const int inherited = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inherited, 3);
  const fs::path lib = test_program("libupdate_beside_lib.so");
  test::TempDir dir;
  state->executable = dir / "velgan-atlas";
  { std::ofstream(*state->executable) << "old build"; }
  fs::copy_file(lib, dir / lib.filename());
  set_phase(RaidPhase::Menu);
  hold(read_bytes(test_program("update_needs_lib")));
  EXPECT_EQ(install(), std::nullopt) << "installed";
  EXPECT_EQ(windows->restarts.load(), 1);
  EXPECT_EQ(read_bytes(*state->executable), package);
  ::close(inherited);
}

TEST_F(Updater, AFailedExecPutsTheOldProgramBackBeforeTheAnswer) {
  // No shell loop takes the restart, so update_install starts the new file itself; the exec fails.
  static std::vector<std::string> started;
  started.clear();
  Seam exec_seam(detail::exec_file, +[](const char* path, char* const[]) {
    started.push_back(path);
    errno = ENOEXEC;
    return -1;
  });
  windows->accept = false;
  test::TempDir dir;
  state->executable = dir / "velgan-atlas";
  { std::ofstream(*state->executable) << "old build"; }
  fs::permissions(*state->executable, fs::perms::owner_all);
  set_phase(RaidPhase::Menu);
  // This process goes on after the failed exec, so the databases it works with stay open.
  auto app_db = std::make_shared<AppDb>();
  app_db->conn = std::move(*Database::open_memory());
  app.registry().manage(app_db);
  hold(read_bytes("/bin/true"));
  test::LogCapture log;
  EXPECT_EQ(install(), "install_failed");
  EXPECT_EQ(started, std::vector<std::string>{state->executable->string()});
  EXPECT_EQ(take_requested_restart(), std::nullopt);
  EXPECT_TRUE(app_db->conn.exec("SELECT 1"));
  EXPECT_EQ(fs::status(*state->executable).permissions() & fs::perms::all, fs::perms::owner_all);
  expect_alone(*state->executable, "old build");
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].rfind("ERROR güncelleme kuruldu ama program yeniden başlatılamadı: ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "WARN güncelleme kurulamadı");
  std::lock_guard lk(state->mu);
  EXPECT_TRUE(state->pending) << "the package is held for another try";
}

TEST_F(Updater, AFolderThatCannotTakeTheNewFileFailsTheInstallation) {
  test::TempDir dir;
  state->executable = dir / "velgan-atlas";
  { std::ofstream(*state->executable) << "old build"; }
  // The temporary file's name is taken by a folder, as a folder that cannot be written would
  // refuse the file.
  fs::create_directory(dir / ".velgan-atlas.update");
  set_phase(RaidPhase::Menu);
  cycle();
  EXPECT_EQ(install(), "install_failed");
  EXPECT_EQ(read_bytes(*state->executable), "old build");
  EXPECT_EQ(take_requested_restart(), std::nullopt);
}

}  // namespace
}  // namespace va::updater
