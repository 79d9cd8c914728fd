// Start-up of the program against the smallest WebKitGTK window that shows the same page from a
// custom scheme, measured in one run: from the start of the process to the main page's
// load-finished, and the private memory of the UI process once the page has loaded.
//
// Goals: the program takes at most 1.05 times the minimal window's start-up time, and its own
// memory (private RSS of its UI process beyond the minimal window's) stays at most 12 MB; medians
// of three runs.
// Needs an X display (run it under xvfb-run). Results: docs/benchmarks.md, desktop shell section.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

fs::path build_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

struct Launch {
  double seconds = 0;
  double private_mb = 0;
  bool ok = false;
};

// Private memory of one process: the pages no other process shares.
double private_mb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long kb = 0, total = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    ls >> key >> kb;
    if (key == "Private_Clean:" || key == "Private_Dirty:") total += kb;
  }
  return total / 1024.0;
}

// Starts `argv` with a fresh home, waits for "load-finished" on its error stream, measures, ends it.
Launch launch(const std::vector<std::string>& argv, const fs::path& home) {
  Launch r;
  fs::remove_all(home);
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  int err[2];
  if (pipe(err) != 0) return r;
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    for (const char* v : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                          "DBUS_SESSION_BUS_ADDRESS"})
      unsetenv(v);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("VA_SHELL_TRACE", "1", 1);
    dup2(err[1], 2);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(err[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(err[1]);
  std::string out;
  auto deadline = t0 + std::chrono::seconds(30);
  while (Clock::now() < deadline && out.find("load-finished") == std::string::npos) {
    pollfd p{err[0], POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buf[4096];
      ssize_t n = read(err[0], buf, sizeof(buf));
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  if (out.find("load-finished") != std::string::npos) {
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // Let the loop settle so both processes are measured in the same quiet state.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    r.private_mb = private_mb(pid);
    r.ok = true;
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(err[0]);
  fs::remove_all(home);
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_StartupToMainPageLoaded(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs an X display");
    return;
  }
  const fs::path build = build_dir();
  const fs::path dist = fs::path(VA_SOURCE_DIR) / "web" / "dist";
  const fs::path home = fs::temp_directory_path() / ("va-bench-" + std::to_string(getpid()));
  std::vector<std::string> program = {(build / "velgan-atlas").string()};
  std::vector<std::string> minimal = {(build / "minimal_webview").string(), dist.string()};
  // One warm-up of each, so the file cache is the same for both.
  launch(minimal, home);
  launch(program, home);
  std::vector<double> t_min, t_prog, m_min, m_prog;
  int i = 0;
  for (auto _ : state) {
    // Alternate which goes first, so neither always runs on a warmer machine.
    Launch a, b;
    if (i++ % 2 == 0) {
      a = launch(minimal, home);
      b = launch(program, home);
    } else {
      b = launch(program, home);
      a = launch(minimal, home);
    }
    if (!a.ok || !b.ok) {
      state.SkipWithError("a process did not report load-finished");
      return;
    }
    t_min.push_back(a.seconds);
    t_prog.push_back(b.seconds);
    m_min.push_back(a.private_mb);
    m_prog.push_back(b.private_mb);
    state.SetIterationTime(b.seconds);
  }
  state.counters["minimal_ms"] = median(t_min) * 1000;
  state.counters["program_ms"] = median(t_prog) * 1000;
  state.counters["ratio"] = median(t_prog) / median(t_min);
  state.counters["minimal_private_MB"] = median(m_min);
  state.counters["program_private_MB"] = median(m_prog);
  state.counters["own_private_MB"] = median(m_prog) - median(m_min);
}

BENCHMARK(BM_StartupToMainPageLoaded)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
