// The road the program takes after an installed update has ended its window loop, followed in a
// build of the program's own start (support/update_road_main.cpp) that calls the run function
// with the tests' minisign key and a feed on a loopback server. The program runs as a child on an
// X display of the test's own, with its home and XDG folders in a temporary folder; the page asks
// for the installation through the real bridge and dispatcher, and everything after the loop
// (closing the databases, flushing the log, the exec, putting the old program back) is run's own.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/minisign_keys.hpp"
#include "support/own_display.hpp"
#include "support/private_bus.hpp"
#include "support/temp_dir.hpp"
#include "updater/extension.hpp"

// Xlib's macros (None, Bool, Status) clash with the test framework's names: include it last.
#include "shell/x_process.hpp"

namespace va {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kBuilt = fs::path(VA_BINARY_DIR) / "tests";
const std::string kVersion = "2.0.0";

// Serves "<base>/stable/latest.json", offering `package` signed with the tests' key for this
// machine, and the package itself.
class LoopbackFeed {
 public:
  explicit LoopbackFeed(const std::string& package) {
    const std::string signature =
        test::test_key().sign(package, "version:" + kVersion + " platform:" + updater::kPlatformKey);
    port_ = server_.bind_to_any_port("127.0.0.1");
    nlohmann::json feed = {{"version", kVersion},
                           {"notes", "Road test."},
                           {"packages", {{updater::kPlatformKey, {{"url", base() + "/package"}, {"signature", signature}}}}}};
    server_.Get("/updates/stable/latest.json", [text = feed.dump()](const httplib::Request&, httplib::Response& res) {
      res.set_content(text, "application/json");
    });
    server_.Get("/updates/package", [package](const httplib::Request&, httplib::Response& res) {
      res.set_content(package, "application/octet-stream");
    });
    // The socket listens once bound; requests wait in its queue until the loop takes them.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~LoopbackFeed() {
    server_.stop();
    thread_.join();
  }
  bool ok() const { return port_ > 0; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/updates"; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
};

class UpdateRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_.ok()) GTEST_SKIP() << "needs Xvfb and openbox";
    fs::create_directories(app_dir_);
    fs::create_directories(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all);
    fs::copy_file(kBuilt / "update_road_first", program_);
    first_ = test::read_file(program_);
    ASSERT_GT(first_.size(), 0u);
  }

  // Starts the program from its folder with the feed and what the page is to do.
  // `bus`: the session bus the program finds, none by default (the lock-file guard then stands in
  // for the bus name).
  std::unique_ptr<test::Child> start(const LoopbackFeed& feed, const std::string& drive,
                                     const std::optional<std::string>& bus = std::nullopt) {
    std::map<std::string, std::optional<std::string>> env = {
        {"DISPLAY", display_.name()},
        {"HOME", home_.string()},
        {"XDG_DATA_HOME", (home_ / "data").string()},
        {"XDG_STATE_HOME", (home_ / "state").string()},
        {"XDG_CACHE_HOME", (home_ / "cache").string()},
        {"XDG_CONFIG_HOME", (home_ / "config").string()},
        {"XDG_RUNTIME_DIR", (home_ / "run").string()},
        {"DBUS_SESSION_BUS_ADDRESS", bus},
        // The program makes both choices itself (no GPU render node on a virtual display).
        {"GDK_BACKEND", std::nullopt},
        {"WEBKIT_DISABLE_DMABUF_RENDERER", std::nullopt},
        {"NO_AT_BRIDGE", "1"},
        {"no_proxy", "127.0.0.1,localhost"},
        {"NO_PROXY", "127.0.0.1,localhost"},
        {"VA_ROAD_KEY", test::test_key().public_key_text()},
        {"VA_ROAD_FEED", feed.base()},
        {"VA_ROAD_DRIVE", drive},
    };
    return std::make_unique<test::Child>(std::vector<std::string>{program_.string()}, env, dir_ / "program.err");
  }

  // Waits for `times` copies of `text` in the program's error stream; gives up early when the
  // program has ended, with its exit code in the stream's copy the test reports.
  bool wait_for(test::Child& p, const std::string& text, size_t times = 1) {
    for (auto end = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < end;) {
      if (test::count_of(p.err(), text) >= times) return true;
      if (auto code = p.wait_exit(50ms)) {
        ADD_FAILURE() << "the program ended with " << *code;
        return false;
      }
    }
    return false;
  }

  std::string line(const test::Child& p, const std::string& marker, const std::string& what) const {
    return "road: " + marker + " " + std::to_string(p.pid()) + " " + what;
  }

  // What the program's folder holds besides nothing else.
  std::set<std::string> folder() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(app_dir_)) names.insert(e.path().filename().string());
    return names;
  }

  bool executable(const fs::path& p) const {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && (st.st_mode & 0111) == 0111;
  }

  std::string log_text() const {
    return test::read_file(home_ / "state" / "zud.ivaviveredo.davodud" / "logs" / "velgan-atlas.log");
  }

  // `p`: the program, still running when the checks have passed.
  void take_over_with_a_working_build(const std::optional<std::string>& bus, std::unique_ptr<test::Child>& p);

  test::OwnDisplay display_;
  test::TempDir dir_;
  const fs::path app_dir_ = dir_ / "app";
  const fs::path program_ = app_dir_ / "velgan-atlas";
  const fs::path home_ = dir_ / "home";
  std::string first_;
};

// A working build takes over the process and its loaded page removes the kept copy, with the
// program holding its name on the session bus or, without one, its lock file.
void UpdateRoad::take_over_with_a_working_build(const std::optional<std::string>& bus, std::unique_ptr<test::Child>& p) {
  const std::string second = test::read_file(kBuilt / "update_road_second");
  LoopbackFeed feed(second);
  ASSERT_TRUE(feed.ok());
  p = start(feed, "install", bus);
  // The restart comes while a worker holds the application database inside a transaction; the
  // new image finds its row only when the old one closed the database after the commit.
  ASSERT_TRUE(wait_for(*p, line(*p, "second", "main loaded"))) << p->err();
  const std::string err = p->err();
  EXPECT_EQ(test::count_of(err, line(*p, "first", "start")), 1u) << err;
  EXPECT_EQ(test::count_of(err, line(*p, "first", "main loaded")), 1u) << err;
  EXPECT_NE(err.find(line(*p, "second", "start")), std::string::npos) << "the same process: " << err;
  EXPECT_NE(err.find(line(*p, "second", "main loaded rows 1\n")), std::string::npos)
      << "the transaction held across the restart was committed before the exec: " << err;
  // The new image started in the user's environment: the values the old one set for itself were
  // taken out before the exec, so the new one makes its own choices.
  // Each entry is read with the separator before it, the first one included.
  const std::string environment =
      std::string(1, '\0') + test::read_file(fs::path("/proc") / std::to_string(p->pid()) / "environ");
  // What the old image changed reaches the new one: the road program takes out the drive it read.
  ASSERT_NE(environment.find("VA_ROAD_FEED=" + feed.base()), std::string::npos) << environment;
  ASSERT_EQ(environment.find("VA_ROAD_DRIVE="), std::string::npos) << environment;
  for (const char* name : {"GDK_BACKEND=", "WEBKIT_DISABLE_DMABUF_RENDERER="})
    EXPECT_EQ(environment.find(std::string(1, '\0') + name), std::string::npos) << name << " reached the new image";
  // The window-ready hook removes the kept copy once the new main page has loaded.
  const fs::path kept = updater::kept_copy_path(program_);
  for (auto end = std::chrono::steady_clock::now() + 20s; fs::exists(kept) && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fs::exists(kept)) << "the kept copy outlived the new main page's load";
  EXPECT_TRUE(test::read_file(program_) == second) << "the new build is in place";
  EXPECT_TRUE(executable(program_));
  EXPECT_EQ(folder(), std::set<std::string>{"velgan-atlas"});
  EXPECT_EQ(p->wait_exit(500ms), std::nullopt) << "the new build keeps running: " << p->err();
}

TEST_F(UpdateRoad, AWorkingBuildTakesOverTheProcessAndItsLoadedPageRemovesTheKeptCopy) {
  std::unique_ptr<test::Child> p;
  take_over_with_a_working_build(std::nullopt, p);
}

TEST_F(UpdateRoad, OnASessionBusAWorkingBuildTakesOverTheProcessAndItsName) {
  test::PrivateBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "needs dbus-daemon";
  std::unique_ptr<test::Child> p;
  take_over_with_a_working_build(bus.address(), p);
  if (HasFatalFailure()) return;
  // The old image gave the name up before the exec, and the new one, in the same process, holds it.
  const std::string ask = "dbus-send --bus='" + bus.address() +
                          "' --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                          "org.freedesktop.DBus.GetConnectionUnixProcessID string:zud.ivaviveredo.davodud 2>&1";
  std::string reply;
  if (FILE* out = ::popen(ask.c_str(), "r")) {
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, out)) reply.append(buf, n);
    ::pclose(out);
  }
  EXPECT_NE(reply.find("uint32 " + std::to_string(p->pid())), std::string::npos) << reply;
}

TEST_F(UpdateRoad, ANewFileThatCannotBeStartedGivesTheOldProgramBackInTheSameProcess) {
  LoopbackFeed feed(test::read_file(kBuilt / "update_road_second"));
  ASSERT_TRUE(feed.ok());
  // The installation succeeds; when the restart closes the main window the new file loses its
  // execute permission, so the exec fails and only the kept copy can start.
  auto p = start(feed, "break-exec");
  ASSERT_TRUE(wait_for(*p, line(*p, "first", "main loaded"), 2)) << p->err();
  const std::string err = p->err();
  EXPECT_EQ(test::count_of(err, line(*p, "first", "start")), 2u) << "the old program started again: " << err;
  EXPECT_EQ(err.find("road: second"), std::string::npos) << err;
  EXPECT_TRUE(test::read_file(program_) == first_) << "the old program is back byte for byte";
  EXPECT_TRUE(executable(program_));
  EXPECT_EQ(folder(), std::set<std::string>{"velgan-atlas"});
  // The failure was written to the log before the old program took over the process.
  EXPECT_NE(log_text().find("ERROR güncelleme kuruldu ama program yeniden başlatılamadı: Permission denied"),
            std::string::npos)
      << log_text();
  EXPECT_EQ(p->wait_exit(500ms), std::nullopt) << "the old program keeps running: " << p->err();
}

TEST_F(UpdateRoad, APackageThatDiesAtStartIsRefusedAndTheOldProgramKeepsRunning) {
  // A signed program for this machine that needs a shared library beside it, which the program's
  // folder does not hold: the loader ends it.
  LoopbackFeed feed(test::read_file(kBuilt / "update_needs_lib"));
  ASSERT_TRUE(feed.ok());
  auto p = start(feed, "install");
  ASSERT_TRUE(wait_for(*p, line(*p, "first", "install answer"))) << p->err();
  const std::string err = p->err();
  EXPECT_NE(err.find(line(*p, "first", "install answer {\"err\":\"install_failed\"}")), std::string::npos) << err;
  EXPECT_EQ(test::count_of(err, line(*p, "first", "start")), 1u) << "no restart: " << err;
  EXPECT_TRUE(test::read_file(program_) == first_) << "the old program is in place byte for byte";
  EXPECT_TRUE(executable(program_));
  EXPECT_EQ(folder(), std::set<std::string>{"velgan-atlas"}) << "nothing beside it";
  EXPECT_EQ(p->wait_exit(500ms), std::nullopt) << "the old program keeps running: " << p->err();
}

}  // namespace
}  // namespace va
