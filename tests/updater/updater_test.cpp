// The self-updater against a real HTTPS server and real minisign signatures: the feed check, the
// download with its signature and trusted version, what the state and the event show, the cycles
// after a package is held, and update_install's refusals, failures and in-place replacement.
#include "updater/updater.hpp"

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <atomic>
#include <fstream>
#include <mutex>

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

// The shell's window service, which takes a restart request by ending its loop.
class RestartingWindows final : public overlay_test::FakeWindowService {
 public:
  bool request_restart() override {
    ++restarts;
    return true;
  }
  std::atomic<int> restarts{0};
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

  void cycle() { Runtime::shared().block_on(update_check_cycle(app, in)); }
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
  UpdaterTaskInputs in;
};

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
  {
    std::lock_guard lk(state->mu);
    state->pending->bytes[1] ^= 1;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    test::LogCapture log;
    EXPECT_EQ(install(), "install_failed");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO güncelleme: kuruluyor", "WARN güncelleme kurulamadı"}));
    EXPECT_EQ(status(), R"({"enabled":true,"checking":false,"available":"1.2.0","ready":true,"error":"install_failed"})");
    std::lock_guard lk(state->mu);
    EXPECT_TRUE(state->pending);
  }
  EXPECT_EQ(read_bytes(*state->executable), "old build");
}

TEST_F(Updater, InstallReplacesTheExecutableAndAsksTheShellToRestart) {
  test::TempDir dir;
  state->executable = dir / "velgan-atlas";
  { std::ofstream(*state->executable) << "old build"; }
  fs::permissions(*state->executable, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  auto windows = std::make_shared<RestartingWindows>();
  app.registry().manage<WindowService>(windows);
  set_phase(RaidPhase::Menu);
  cycle();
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
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2) << "no temporary left";
  remove_kept_copy(*state->executable);
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_EQ(read_bytes(*state->executable), package);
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
      {"a program for another machine",
       patched(offsetof(Elf64_Ehdr, e_machine), std::string(reinterpret_cast<const char*>(&other_machine), 2))},
      {"a program of the other class", patched(EI_CLASS, std::string(1, program[EI_CLASS] == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64))},
      {"an object file", patched(offsetof(Elf64_Ehdr, e_type), std::string(reinterpret_cast<const char*>(&relocatable), 2))},
      {"a cut header", program.substr(0, 20)},
  };
  test::TempDir dir;
  state->executable = dir / "velgan-atlas";
  { std::ofstream(*state->executable) << "old build"; }
  // A shell takes the restart, so a package that got through would be seen here and not started.
  auto windows = std::make_shared<RestartingWindows>();
  app.registry().manage<WindowService>(windows);
  set_phase(RaidPhase::Menu);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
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

TEST_F(Updater, AProgramThatDoesNotStartIsReplacedByTheOldOneBeforeTheAnswer) {
  // A program of this machine whose loader does not exist: it passes every check, and exec fails.
  std::string program = read_bytes("/bin/true");
  Elf64_Ehdr eh{};
  std::memcpy(&eh, program.data(), sizeof eh);
  bool patched = false;
  // Each program header begins with its 32-bit type; the 64-bit file offset follows at byte 8.
  for (size_t i = 0; i < eh.e_phnum; ++i) {
    const char* header = program.data() + eh.e_phoff + i * eh.e_phentsize;
    uint32_t type = 0;
    uint64_t offset = 0;
    std::memcpy(&type, header, sizeof type);
    std::memcpy(&offset, header + 8, sizeof offset);
    if (type != PT_INTERP) continue;
    program[offset + 1] = 'X';
    patched = true;
  }
  ASSERT_TRUE(patched) << "/bin/true names no loader";
  test::TempDir dir;
  {
    // Only a program that really fails to start may reach the exec below, which would otherwise
    // replace this test process.
    const fs::path probe = dir / "probe";
    std::ofstream(probe, std::ios::binary) << program;
    fs::permissions(probe, fs::perms::owner_all);
    ASSERT_NE(std::system(("'" + probe.string() + "' 2>/dev/null").c_str()), 0);
    fs::remove(probe);
  }
  state->executable = dir / "velgan-atlas";
  { std::ofstream(*state->executable) << "old build"; }
  fs::permissions(*state->executable, fs::perms::owner_all);
  package = program;
  set_feed("1.2.0", std::nullopt, test::test_key().sign(package, "version:1.2.0 " + platform_word()));
  set_phase(RaidPhase::Menu);
  // This process goes on after the failed exec, so the databases it works with stay open.
  auto app_db = std::make_shared<AppDb>();
  app_db->conn = std::move(*Database::open_memory());
  app.registry().manage(app_db);
  cycle();
  test::LogCapture log;
  EXPECT_EQ(install(), "install_failed");
  EXPECT_TRUE(app_db->conn.exec("SELECT 1"));
  EXPECT_EQ(read_bytes(*state->executable), "old build");
  EXPECT_EQ(fs::status(*state->executable).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(kept_copy_path(*state->executable)));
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
