// The real executable picks GDK's X11 backend itself: with a Wayland socket named that does not
// exist it still starts on the X display and registers its hotkeys there, and with no X display
// at all it says in one line that it needs one and ends with a failure code. Under a live Wayland
// compositor (weston's headless back end) neither the program nor any process it starts connects
// to the compositor, while a GDK_BACKEND the user set stands.
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "shell/picture_check.hpp"
#include "shell/shell_harness.hpp"
#include "support/own_display.hpp"
#include "shell/x_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace va::test;

const fs::path kExe = fs::path(VA_BINARY_DIR) / "velgan-atlas";

struct Home {
  fs::path dir;
  explicit Home(const std::string& name) {
    dir = fs::temp_directory_path() / ("va-backend-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);
  }
  ~Home() { fs::remove_all(dir); }
  std::map<std::string, std::optional<std::string>> env(std::optional<std::string> display) const {
    return {
        {"HOME", dir.string()},
        {"XDG_DATA_HOME", std::nullopt},
        {"XDG_STATE_HOME", std::nullopt},
        {"XDG_CACHE_HOME", std::nullopt},
        {"XDG_CONFIG_HOME", std::nullopt},
        {"XDG_RUNTIME_DIR", (dir / "run").string()},
        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
        // A Wayland session whose compositor is gone: GTK would try it first on its own.
        {"WAYLAND_DISPLAY", "va-no-compositor"},
        {"GDK_BACKEND", std::nullopt},
        {"DISPLAY", std::move(display)},
        {"NO_AT_BRIDGE", "1"},
        {"VA_SHELL_TRACE", "1"},
    };
  }
};

TEST(DisplayBackend, UnderABrokenWaylandSessionTheProgramRunsOnX11WithItsHotkeys) {
  if (!have_display()) GTEST_SKIP() << "needs an X display";
  ASSERT_TRUE(fs::exists(kExe));
  Home home("x11");
  Child program({kExe.string()}, home.env(std::getenv("DISPLAY")), home.dir / "program.err");
  ASSERT_TRUE(program.wait_for_text("window main load-finished", 60s)) << program.err();
  const fs::path log_file = home.dir / ".local/state/zud.ivaviveredo.davodud/logs/velgan-atlas.log";
  std::string log;
  for (int i = 0; i < 100 && log.find("kısayollar") == std::string::npos; ++i) {
    std::this_thread::sleep_for(100ms);
    log = read_all(log_file);
  }
  EXPECT_NE(log.find("INFO kısayollar kaydedildi: "), std::string::npos) << log;
}

TEST(DisplayBackend, WithoutAnX11DisplayOneLineSaysSoAndTheExitCodeIsAFailure) {
  ASSERT_TRUE(fs::exists(kExe));
  Home home("none");
  Child program({kExe.string()}, home.env(std::nullopt), home.dir / "program.err");
  auto code = program.wait_exit(30s);
  ASSERT_TRUE(code) << program.err();
  EXPECT_NE(*code, 0);
  const std::string err = program.err();
  EXPECT_EQ(count_of(err, "Velgan Atlas needs an X11 display (XWayland under Wayland), and none could be opened"), 1u)
      << err;
}

// A Wayland compositor of the test's own: weston with its headless back end and the CPU renderer,
// listening on `socket` in `runtime_dir` (a folder of mode 0700, as the protocol's clients expect).
// weston is one of the project's required packages, so only its absence lets a test step aside;
// a compositor that ends at start or never binds its socket is a failure, told with weston's log.
class Weston {
 public:
  Weston(const fs::path& runtime_dir, std::string socket) : socket_(std::move(socket)) {
    path_ = runtime_dir / socket_;
    log_ = runtime_dir.parent_path() / "weston.log";
    out_ = runtime_dir.parent_path() / "weston.out";
    if (std::system("command -v weston >/dev/null 2>&1") != 0) return;
    installed_ = true;
    const std::string env_dir = "XDG_RUNTIME_DIR=" + runtime_dir.string();
    const std::string socket_arg = "--socket=" + socket_;
    const std::string log_arg = "--log=" + log_.string();
    // Prepared before the fork: only async-signal-safe calls are allowed between fork and exec.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      if (v.rfind("XDG_RUNTIME_DIR=", 0) != 0 && v.rfind("WAYLAND_DISPLAY=", 0) != 0 && v.rfind("DISPLAY=", 0) != 0)
        env.push_back(v);
    }
    env.push_back(env_dir);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {"weston", "--backend=headless-backend.so", "--use-pixman", "--shell=kiosk-shell.so",
                                     "--no-config", "--idle-time=0", socket_arg, log_arg};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      // What weston says before its log file is open (a refused option, a missing back end)
      // goes to its standard streams, so they are kept in a file of their own.
      int null = open("/dev/null", O_RDONLY);
      int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(null, 0);
      dup2(out, 1);
      dup2(out, 2);
      setpgid(0, 0);
      execvpe("weston", argv.data(), envp.data());
      _exit(127);
    }
    // The compositor is up once its socket is bound. A loaded machine may take many seconds to
    // start it, so the wait is bounded by time, not by a count of tries.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(path_)) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        why_ = "weston ended at start (" +
               (WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                  : "signal " + std::to_string(WTERMSIG(status))) +
               "):\n" + log();
        return;
      }
      if (std::chrono::steady_clock::now() >= until) {
        why_ = "weston made no socket " + path_.string() + " in 30 s:\n" + log();
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  ~Weston() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Weston(const Weston&) = delete;
  Weston& operator=(const Weston&) = delete;

  bool installed() const { return installed_; }
  // Empty once the compositor listens; otherwise why it does not.
  const std::string& why_not() const { return why_; }
  const std::string& socket() const { return socket_; }
  const fs::path& path() const { return path_; }
  // weston's standard streams and its log file.
  std::string log() const {
    return "weston's output:\n" + read_all(out_) + "weston's log file:\n" + read_all(log_);
  }

 private:
  std::string socket_;
  fs::path path_;
  fs::path log_;
  fs::path out_;
  bool installed_ = false;
  pid_t pid_ = -1;
  std::string why_;
};

// The inodes of the client ends of every connection made to the unix socket bound at `path`, from
// the kernel's socket table (sock_diag): the compositor's end of each accepted connection carries
// the socket's path and names its peer, the client's end. None when the table cannot be read.
std::optional<std::set<unsigned>> client_ends_of(const fs::path& path) {
  int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } message{};
  message.header.nlmsg_len = sizeof(message);
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.request.sdiag_family = AF_UNIX;
  message.request.udiag_states = ~0u;
  message.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, &message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0) {
    close(fd);
    return std::nullopt;
  }
  std::set<unsigned> clients;
  alignas(nlmsghdr) char buffer[65536];
  for (;;) {
    ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
    if (got <= 0) {
      close(fd);
      return std::nullopt;
    }
    int left = static_cast<int>(got);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) {
        close(fd);
        return clients;
      }
      if (h->nlmsg_type == NLMSG_ERROR) {
        close(fd);
        return std::nullopt;
      }
      auto* entry = static_cast<unix_diag_msg*>(NLMSG_DATA(h));
      int attrs_left = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(*entry)));
      std::string name;
      unsigned peer = 0;
      for (auto* a = reinterpret_cast<rtattr*>(entry + 1); RTA_OK(a, attrs_left); a = RTA_NEXT(a, attrs_left)) {
        if (a->rta_type == UNIX_DIAG_NAME) {
          // The name is the address as bound, which may count the path's terminating zero.
          name.assign(static_cast<const char*>(RTA_DATA(a)), RTA_PAYLOAD(a));
          while (!name.empty() && name.back() == '\0') name.pop_back();
        }
        if (a->rta_type == UNIX_DIAG_PEER) peer = *static_cast<const uint32_t*>(RTA_DATA(a));
      }
      if (peer != 0 && name == path.string()) clients.insert(peer);
    }
  }
}

std::string comm_of(pid_t pid) {
  std::string name = read_all(fs::path("/proc") / std::to_string(pid) / "comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// The value of `key` in the environment `pid` started with; none when it had no such entry.
std::optional<std::string> start_environment_value(pid_t pid, const std::string& key) {
  const std::string all = read_all(fs::path("/proc") / std::to_string(pid) / "environ");
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    std::string entry = all.substr(at, end - at);
    if (entry.rfind(key + "=", 0) == 0) return entry.substr(key.size() + 1);
    at = end + 1;
  }
  return std::nullopt;
}

// What the program's processes show: each one's name, whether it holds a connection to the
// compositor, and the GDK_BACKEND it started with.
struct ProcessView {
  pid_t pid;
  std::string name;
  bool on_wayland;
  std::optional<std::string> gdk_backend;
};

std::vector<ProcessView> view_of_tree(pid_t root, const std::set<unsigned>& clients) {
  std::vector<ProcessView> out;
  for (pid_t pid : process_tree(root)) {
    ProcessView v{pid, comm_of(pid), false, start_environment_value(pid, "GDK_BACKEND")};
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", ec)) {
      std::error_code link_ec;
      const std::string target = fs::read_symlink(fd.path(), link_ec).string();
      unsigned inode = 0;
      if (!link_ec && std::sscanf(target.c_str(), "socket:[%u]", &inode) == 1 && clients.count(inode)) v.on_wayland = true;
    }
    out.push_back(std::move(v));
  }
  return out;
}

std::string describe(const std::vector<ProcessView>& tree) {
  std::string out;
  for (const auto& p : tree) {
    out += std::to_string(p.pid) + " " + p.name + (p.on_wayland ? " on Wayland" : " not on Wayland") +
           " GDK_BACKEND=" + p.gdk_backend.value_or("(none)") + "\n";
  }
  return out;
}

bool is_page_process(const ProcessView& p) { return p.name.rfind("WebKitWebProces", 0) == 0; }

// An X display and a live Wayland compositor side by side, as in a Wayland session with XWayland.
class UnderWeston : public ::testing::Test {
 protected:
  void SetUp() override {
    display_.emplace();
    if (!display_->ok()) GTEST_SKIP() << "needs Xvfb and openbox";
    ASSERT_TRUE(fs::exists(kExe));
    home_.emplace("weston-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    weston_.emplace(home_->dir / "run", "va-wayland-" + std::to_string(getpid()));
    if (!weston_->installed()) GTEST_SKIP() << "weston is not installed";
    ASSERT_TRUE(weston_->why_not().empty()) << weston_->why_not();
  }
  // The program's environment in the session: both displays named, GDK_BACKEND as the user left it.
  std::map<std::string, std::optional<std::string>> env(std::optional<std::string> gdk_backend) const {
    auto e = home_->env(display_->name());
    e["WAYLAND_DISPLAY"] = weston_->socket();
    e["GDK_BACKEND"] = std::move(gdk_backend);
    return e;
  }
  // The program's processes once its page has loaded and drawn, with the page process among them.
  std::vector<ProcessView> settled_tree(const Child& program) {
    std::vector<ProcessView> tree;
    for (int i = 0; i < 100; ++i) {
      auto clients = client_ends_of(weston_->path());
      EXPECT_TRUE(clients) << "the kernel's socket table could not be read";
      if (!clients) return {};
      tree = view_of_tree(program.pid(), *clients);
      if (std::any_of(tree.begin(), tree.end(), is_page_process)) break;
      std::this_thread::sleep_for(100ms);
    }
    return tree;
  }

  std::optional<OwnDisplay> display_;
  std::optional<Home> home_;
  std::optional<Weston> weston_;
};

TEST_F(UnderWeston, NeitherTheProgramNorItsPageProcessConnectsToTheCompositor) {
  Child program({kExe.string()}, env(std::nullopt), home_->dir / "program.err");
  ASSERT_TRUE(program.wait_for_text("window main load-finished", 60s)) << program.err();

  // The hotkeys are X11 key grabs: they register only on the X display.
  const fs::path log_file = home_->dir / ".local/state/zud.ivaviveredo.davodud/logs/velgan-atlas.log";
  std::string log;
  for (int i = 0; i < 100 && log.find("kısayollar") == std::string::npos; ++i) {
    std::this_thread::sleep_for(100ms);
    log = read_all(log_file);
  }
  EXPECT_NE(log.find("INFO kısayollar kaydedildi: "), std::string::npos) << log;

  // The window draws on the X display.
  Display* d = XOpenDisplay(display_->name().c_str());
  ASSERT_NE(d, nullptr);
  Window main = find_window(d, DefaultRootWindow(d), "Velgan Atlas", program.pid());
  EXPECT_NE(main, 0u) << "no window titled Velgan Atlas on the X display";
  if (main) {
    // The first paint follows the load by a moment, longer on a busy machine: the picture is
    // taken again until it shows a drawn window or the wait runs out.
    fs::path shot = fs::path(VA_BINARY_DIR) / "test-artifacts" / "main-window-beside-weston.png";
    bool saved = false;
    for (int i = 0; i < 60; ++i) {
      std::this_thread::sleep_for(500ms);
      saved = save_screenshot(d, main, shot);
      if (saved && holds_a_drawn_window(shot)) break;
    }
    EXPECT_TRUE(saved);
    EXPECT_TRUE(holds_a_drawn_window(shot));
  }
  XCloseDisplay(d);

  auto tree = settled_tree(program);
  ASSERT_TRUE(std::any_of(tree.begin(), tree.end(), is_page_process)) << "no page process:\n" << describe(tree);
  for (const auto& p : tree) EXPECT_FALSE(p.on_wayland) << describe(tree);
  // The page processes were started with the program's choice.
  for (const auto& p : tree) {
    if (is_page_process(p)) {
      EXPECT_EQ(p.gdk_backend, "x11") << describe(tree);
    }
  }
  EXPECT_EQ(count_of(program.err(), "gdk_seat_get_keyboard"), 0u) << program.err();
}

TEST_F(UnderWeston, AGdkBackendTheUserSetStands) {
  struct Case {
    const char* value;
    // Whether the program's own process is to be on Wayland.
    bool program_on_wayland;
  };
  for (const auto c : {Case{"x11,wayland", false}, Case{"wayland", true}}) {
    SCOPED_TRACE(c.value);
    Child program({kExe.string()}, env(std::string(c.value)), home_->dir / (std::string(c.value) + ".err"));
    ASSERT_TRUE(program.wait_for_text("window main load-finished", 60s)) << program.err();
    auto tree = settled_tree(program);
    ASSERT_TRUE(std::any_of(tree.begin(), tree.end(), is_page_process)) << "no page process:\n" << describe(tree);
    EXPECT_EQ(tree.front().on_wayland, c.program_on_wayland) << describe(tree) << weston_->log();
    // The program passed the user's value on to its page processes unchanged.
    for (const auto& p : tree) {
      if (is_page_process(p)) {
        EXPECT_EQ(p.gdk_backend, c.value) << describe(tree);
      }
    }
  }
}

}  // namespace
