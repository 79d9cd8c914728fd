#pragma once
// An X display of the test's own: Xvfb on a free display number with the openbox window manager.
// Key grabs, the active window and window-manager hints are per display, so tests of them start
// one each and never disturb the display the other tests share.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace va::test {

class OwnDisplay {
 public:
  explicit OwnDisplay(const char* screen = "1280x800x24") {
    if (!on_path("Xvfb") || !on_path("openbox")) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    // Everything the children need is made before the fork: the test process may have other
    // threads, and only async-signal-safe calls are allowed between fork and exec.
    const std::string fd = std::to_string(fds[1]);
    const std::string geometry = screen;
    xvfb_ = fork();
    if (xvfb_ == 0) {
      close(fds[0]);
      quiet();
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", geometry.c_str(), "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return;
    name_ = ":" + number;

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
    env.push_back("DISPLAY=" + name_);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char arg0[] = "openbox";
    char arg1[] = "--sm-disable";
    char* argv[] = {arg0, arg1, nullptr};
    wm_ = fork();
    if (wm_ == 0) {
      quiet();
      execvpe("openbox", argv, envp.data());
      _exit(127);
    }
    // The window manager is ready once it names itself on the root window. On a busy machine that
    // can take several seconds, so the wait is bounded by time rather than by a count of tries.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !wm_ready() && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~OwnDisplay() {
    for (pid_t p : {wm_, xvfb_}) {
      if (p <= 0) continue;
      kill(p, SIGTERM);
      waitpid(p, nullptr, 0);
    }
  }
  OwnDisplay(const OwnDisplay&) = delete;
  OwnDisplay& operator=(const OwnDisplay&) = delete;

  bool ok() const { return !name_.empty(); }
  // Whether the window manager is still running (for a failing test's message).
  bool wm_running() const {
    // Looked at without reaping, so the destructor still ends and reaps it.
    siginfo_t info{};
    return wm_ > 0 && waitid(P_PID, static_cast<id_t>(wm_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }
  const std::string& name() const { return name_; }
  // Runs a command line with DISPLAY set to this display; its exit code.
  int run(const std::string& command) const {
    std::string line = "DISPLAY=" + name_ + " " + command + " >/dev/null 2>&1";
    return std::system(line.c_str());
  }
  // The first line a command prints, with DISPLAY set to this display.
  std::string output(const std::string& command) const {
    std::string line = "DISPLAY=" + name_ + " " + command + " 2>/dev/null";
    std::string out;
    if (FILE* p = popen(line.c_str(), "r")) {
      char buf[4096];
      while (size_t n = fread(buf, 1, sizeof(buf), p)) out.append(buf, n);
      pclose(p);
    }
    return out;
  }

 private:
  static bool on_path(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
  }
  static void quiet() {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    // A process group of its own, so the terminal's signals stay with the test runner.
    setpgid(0, 0);
  }
  bool wm_ready() const { return output("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos; }

  pid_t xvfb_ = -1;
  pid_t wm_ = -1;
  std::string name_;
};

}  // namespace va::test
