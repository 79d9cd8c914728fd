// The map-pack download task against a real HTTPS server: what it fetches and reuses, how a pack
// moves into place, failures that leave the pack in use alone (one of them a process killed in the
// middle of a download), and the waits between cycles.
#include "maps_pack/task.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "lib/runtime.hpp"
#include "maps_pack/pack_fixture.hpp"
#include "settings/log_capture.hpp"
#include "support/https_server.hpp"

namespace va::maps_pack {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Keeps each event as one string, the name and payload joined by a space, so a test can compare
// the whole list at once. emit_to drops its first argument and records the same way, and emit
// always reports success.
class RecordingSink final : public EventSink {
 public:
  bool emit(std::string_view event, std::string_view payload) override {
    std::lock_guard lk(mu);
    events.push_back(std::string(event) + " " + std::string(payload));
    return true;
  }
  bool emit_to(std::string_view, std::string_view event, std::string_view payload) override {
    return emit(event, payload);
  }
  // Guards events, which emit appends to under this lock.
  std::mutex mu;
  std::vector<std::string> events;
};

// A temporary maps-pack folder holds old_pack, and "current" names it as the pack in use. An HTTPS
// server answers /maps/<name> from the content map, which serve() fills from new_pack.
class MapsPackTask : public ::testing::Test {
 protected:
  void SetUp() override {
    old_pack.version = "2026.9";
    old_pack.maps_time = 1'797'000'000;
    old_pack.write_to(dir() / "v" / old_pack.version);
    test::PackFixture::write(dir() / "current", old_pack.version);
    new_pack.files["harbor/map.svg"] = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 20 20\"/>";
    serve(new_pack);

    // Records each request name under mu, adding " (cached)" unless the request carried
    // Cache-Control: no-cache. The expected lists hold no such tag, so they also show the task
    // asks past any cache. Names missing from content get a 404.
    server.server().Get(R"(/maps/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      std::string name = req.matches[1];
      std::unique_lock lk(mu);
      requests.push_back(name + (req.get_header_value("Cache-Control") == "no-cache" ? "" : " (cached)"));
      // A request for hold_name sets held, wakes the test and blocks until hold_name is emptied.
      // wait_for releases mu while it blocks, and the 30 s limit bounds a test that never releases
      // it.
      if (name == hold_name) {
        held = true;
        cv.notify_all();
        cv.wait_for(lk, 30s, [&] { return !hold_name.size(); });
      }
      auto it = content.find(name);
      if (it == content.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    server.start();
    in.maps_pack_dir = dir();
    in.running_version = "1.1.2";
    in.in_use_folder = dir() / "v" / old_pack.version;
    in.public_key_text = test::test_key().public_key_text();
    in.base_url = server.url("/maps");
    // Starts at old_pack's maps time, so a served pack with the same maps_time counts as nothing
    // new.
    in.newest_maps_time = old_pack.maps_time;
    HttpClientOptions o;
    o.user_agent = program_user_agent();
    o.ca_file = server.ca_file();
    // The client is given the test server's CA file, so HTTPS to the local server can verify.
    in.fetcher = std::make_shared<HttpFetcher>(make_http_client(o));
    app.set_event_sink(sink);
    state.newest_maps_time = in.newest_maps_time;
  }
  // Releases any handler still held, so the server's thread is not left waiting out its 30 s.
  void TearDown() override {
    {
      std::lock_guard lk(mu);
      hold_name.clear();
    }
    cv.notify_all();
  }

  const fs::path& dir() const { return root.path(); }

  // Replaces everything served. The manifest is signed with key, and the default test key is the
  // one in.public_key_text holds, so other_key() gives a signature that does not verify. Each file
  // is stored under files/<sha256 of its bytes>.
  void serve(const test::PackFixture& pack, const test::MinisignKey& key = test::test_key()) {
    std::lock_guard lk(mu);
    content.clear();
    content["manifest.json"] = pack.manifest();
    content["manifest.json.sig"] = pack.signature(key);
    for (const auto& [path, bytes] : pack.files) content["files/" + sha256_hex(bytes)] = bytes;
  }

  // Clears the recorded requests first and runs one maps_pack_cycle to completion on the shared
  // runtime, so taken() lists only this cycle's requests.
  tl::expected<MapsPackOutcome, std::string> cycle() {
    {
      std::lock_guard lk(mu);
      requests.clear();
    }
    return Runtime::shared().block_on(maps_pack_cycle(app, in, state));
  }

  std::vector<std::string> taken() {
    std::lock_guard lk(mu);
    return requests;
  }

  test::TempDir root;
  test::PackFixture old_pack;
  test::PackFixture new_pack;
  test::TestHttpsServer server;
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, std::string> content;
  std::vector<std::string> requests;
  // The request name to stall; empty stalls none.
  std::string hold_name;
  // Set by the handler once the stalled request has arrived.
  bool held = false;
  MapsPackTaskInputs in;
  MapsPackTaskState state;
  AppHandle app;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

// Besides the pack in use, the folder holds an older pack and a staging folder belonging to
// another version. The manifest lists four files, yet only the one file new_pack adds is
// requested; the other three come from what is already installed.
TEST_F(MapsPackTask, InstallsANewPackFetchingOnlyTheChangedFile) {
  test::PackFixture older;
  older.version = "2026.1";
  older.write_to(dir() / "v" / older.version);
  fs::create_directories(dir() / "tmp-2099.1");
  test::LogCapture log;

  auto r = cycle();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, MapsPackOutcome::Installed);
  EXPECT_EQ(taken(), (std::vector<std::string>{"manifest.json", "manifest.json.sig",
                                               "files/" + sha256_hex(new_pack.files.at("harbor/map.svg"))}));
  // The pointer now names new_pack's version.
  EXPECT_EQ(test::read_file(dir() / "current"), "2027.1");
  auto installed = verify_installed_pack(dir() / "v/2027.1", in.public_key_text, "1.1.2");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->manifest.files.size(), 4u);
  // The pack in use stays, older packs go, staging folders of other versions stay.
  EXPECT_TRUE(fs::exists(dir() / "v/2026.9/index.json"));
  EXPECT_FALSE(fs::exists(dir() / "v/2026.1"));
  // The staging folder of the version just installed is gone.
  EXPECT_FALSE(fs::exists(dir() / "tmp-2027.1"));
  EXPECT_TRUE(fs::exists(dir() / "tmp-2099.1"));
  EXPECT_EQ(sink->events, (std::vector<std::string>{R"(maps_pack_ready {"version":"2027.1"})"}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO harita paketi indirildi (2027.1); sonraki açılışta kullanılacak"}));
  // The state takes on the installed pack's maps time, so the next cycle compares against it.
  EXPECT_EQ(state.newest_maps_time, new_pack.maps_time);

  // The next cycle finds nothing new: the manifest and its signature, nothing else.
  r = cycle();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, MapsPackOutcome::NothingNew);
  EXPECT_EQ(taken(), (std::vector<std::string>{"manifest.json", "manifest.json.sig"}));
}

// Dropping the last byte of the served SVG makes its content disagree with the hash it is served
// under. The cycle fails with hash_mismatch, removes its staging folder and leaves the pointer
// unchanged.
TEST_F(MapsPackTask, AFileOneByteShortIsAHashMismatchAndLeavesNoStaging) {
  {
    std::lock_guard lk(mu);
    auto& svg = content["files/" + sha256_hex(new_pack.files.at("harbor/map.svg"))];
    svg.pop_back();
  }
  auto r = cycle();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "hash_mismatch");
  EXPECT_FALSE(fs::exists(dir() / "tmp-2027.1"));
  EXPECT_EQ(test::read_file(dir() / "current"), "2026.9");
}

// A directory at current.tmp makes the pointer switch fail with write_failed. The pointer still
// names the old pack, and that pack still verifies.
TEST_F(MapsPackTask, APointerThatCannotBeSwitchedKeepsThePackInUse) {
  fs::create_directories(dir() / "current.tmp");
  auto r = cycle();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "write_failed");
  EXPECT_EQ(test::read_file(dir() / "current"), "2026.9");
  EXPECT_TRUE(verify_installed_pack(dir() / "v/2026.9", in.public_key_text, "1.1.2"));
}

// Each case alters what is served, then expects the cycle to fail with its code without any files/
// request. Cases: the manifest signed with the wrong key; signature bytes that cannot be read; no
// signature at all (http_404); a min_app of 9.0.0 against running version 1.1.2.
TEST_F(MapsPackTask, SignatureAndManifestAreCheckedBeforeAnyFile) {
  struct Case {
    std::function<void()> change;
    const char* code;
  };
  auto newer_app = new_pack;
  newer_app.min_app = "9.0.0";
  // The cases run in order on one fixture; each starts with serve(), which clears content, so no
  // change carries into the next case.
  const Case cases[] = {
      {[&] { serve(new_pack, test::other_key()); }, "bad_signature"},
      {[&] {
         serve(new_pack);
         std::lock_guard lk(mu);
         content["manifest.json.sig"] = "\xff\xfe";
       },
       "signature_invalid"},
      {[&] {
         serve(new_pack);
         std::lock_guard lk(mu);
         content.erase("manifest.json.sig");
       },
       "http_404"},
      {[&] { serve(newer_app); }, "app_too_old"},
  };
  for (const auto& c : cases) {
    c.change();
    auto r = cycle();
    ASSERT_FALSE(r) << c.code;
    EXPECT_EQ(r.error(), c.code);
    for (const auto& req : taken()) EXPECT_EQ(req.find("files/"), std::string::npos) << c.code;
  }
  // Maps no newer than those in use: nothing further is asked and nothing logged.
  auto same_time = new_pack;
  same_time.maps_time = old_pack.maps_time;
  serve(same_time);
  test::LogCapture log;
  auto r = cycle();
  ASSERT_TRUE(r);
  EXPECT_EQ(taken().size(), 2u);
  EXPECT_TRUE(log.lines().empty());
}

// new_pack is already installed and named by the pointer, so the cycle fetches only the manifest
// and signature. It still records the newer maps time in state.
TEST_F(MapsPackTask, APointerNamingTheVerifiedVersionNeedsNoDownload) {
  new_pack.write_to(dir() / "v" / new_pack.version);
  test::PackFixture::write(dir() / "current", new_pack.version);
  auto r = cycle();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, MapsPackOutcome::NothingNew);
  EXPECT_EQ(taken().size(), 2u);
  EXPECT_EQ(state.newest_maps_time, new_pack.maps_time);
}

// A helper process runs one cycle with the same inputs. The server stalls its request for the new
// SVG; once that request is held, the child is killed with SIGKILL and reaped, and the handler is
// released. The pointer and the pack chosen at start-up still give the old version, and a cycle in
// this process then installs normally over whatever the killed process left.
TEST_F(MapsPackTask, AProcessKilledWhileDownloadingLeavesThePreviousPackInUse) {
  {
    std::lock_guard lk(mu);
    hold_name = "files/" + sha256_hex(new_pack.files.at("harbor/map.svg"));
    held = false;
  }
  // The helper's arguments, in this order: folder, base URL, CA file, public key text, folder in
  // use, newest maps time.
  const fs::path helper = fs::path(VA_BINARY_DIR) / "tests" / "maps_pack_cycle";
  pid_t child = fork();
  if (child == 0) {
    freopen("/dev/null", "w", stdout);
    execl(helper.c_str(), helper.c_str(), dir().c_str(), in.base_url.c_str(), server.ca_file().c_str(),
          in.public_key_text.c_str(), in.in_use_folder->c_str(), std::to_string(in.newest_maps_time).c_str(),
          static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit leaves the child without running the copied process's
    // exit handlers.
    _exit(127);
  }
  ASSERT_GT(child, 0);
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 60s, [&] { return held; }));
  }
  // Only after the child is reaped is the handler released, so the killed process cannot finish
  // the download.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  {
    std::lock_guard lk(mu);
    hold_name.clear();
  }
  cv.notify_all();
  EXPECT_EQ(test::read_file(dir() / "current"), "2026.9");
  auto used = choose_installed_pack(dir(), in.public_key_text, "1.1.2", 0);
  ASSERT_TRUE(used);
  EXPECT_EQ(used->manifest.version, "2026.9");
  // The next attempt starts afresh and installs the pack.
  auto r = cycle();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(test::read_file(dir() / "current"), "2027.1");
}

// record(n) builds a wait that logs each delay in seconds and returns true for its first n calls,
// then false. Because of the false, eleven waits appear for n = 10. The first wait is 45 s. After
// each failed cycle the wait grows by 900 s, giving 900, 1800 and so on, and stops rising at 7200
// s; port 1 on the loopback refuses every cycle here.
TEST_F(MapsPackTask, WaitsBackOffWhileOfflineAndReturnToSixHours) {
  std::vector<int64_t> waits;
  auto record = [&waits](size_t n) {
    return [&waits, n](std::chrono::milliseconds d) -> asio::awaitable<bool> {
      waits.push_back(d.count() / 1000);
      co_return waits.size() <= n;
    };
  };
  auto offline = in;
  offline.base_url = "https://127.0.0.1:1/maps";
  offline.wait = record(10);
  Runtime::shared().block_on(run_maps_pack_task(app, offline));
  EXPECT_EQ(waits, (std::vector<int64_t>{45, 900, 1800, 2700, 3600, 4500, 5400, 6300, 7200, 7200, 7200}));

  // Two failed cycles, then an installation: back to six hours.
  {
    std::lock_guard lk(mu);
    content.erase("manifest.json");
  }
  waits.clear();
  auto online = in;
  int calls = 0;
  online.wait = [&](std::chrono::milliseconds d) -> asio::awaitable<bool> {
    waits.push_back(d.count() / 1000);
    if (++calls == 3) serve(new_pack);
    co_return calls <= 3;
  };
  Runtime::shared().block_on(run_maps_pack_task(app, online));
  EXPECT_EQ(waits, (std::vector<int64_t>{45, 900, 1800, 21600}));
}

}  // namespace
}  // namespace va::maps_pack
