// Reading a whole session's application log through the tail and the line parsers.
// Goal: at least 200 MB/s, so a session's back-log is read in well under a second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "logs/tail.hpp"

namespace {

namespace fs = std::filesystem;

// A 50 MB application log of the kind the game writes: mostly resource, network and UI chatter,
// with now and then a line that one of the parsers acts on.
struct Fixture {
  // dir is the temporary root that the destructor deletes, and session is the log_1 folder handed
  // to the tail. lines counts the lines written and doubles as the flag that the log already
  // exists.
  fs::path dir;
  fs::path session;
  size_t lines = 0;
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Writes lines until at least `bytes` have gone out, so the file overshoots by up to one line.
void make_log(Fixture& f, size_t bytes) {
  f.dir = fs::temp_directory_path() / ("va-bench-tail-" + std::to_string(::getpid()));
  f.session = f.dir / "log_1";
  fs::create_directories(f.session);
  fs::path file = f.session / "application_000.log";
  std::ofstream out(file, std::ios::binary);
  // Seed 7 makes the same file every run.
  std::mt19937 rng(7);
  const char* chatter[] = {
      "|0.16.1.2.34510|Info|application|Loaded bundle assets/content/items/weapon_mod_%d.bundle in 12 ms",
      "|0.16.1.2.34510|Debug|backend|---> Request HTTPS, id [%d]: URL: https://prod.example.net/client/menu/locale/en, crc: .",
      "|0.16.1.2.34510|Info|application|GC.Collect finished, heap %d MB, objects released 41234",
      "|0.16.1.2.34510|Warn|application|Texture streaming budget exceeded by %d KB on mip level 2",
      "|0.16.1.2.34510|Info|application|UI: screen ItemsScreen opened, elements %d, layout pass 0.4 ms",
      "|0.16.1.2.34510|Debug|network-connection|Send ping id %d, rtt 41 ms, loss 0.0 %%, jitter 2 ms",
  };
  const char* acted[] = {
      "|0.16.1.2.34510|Info|application|scene preset path:maps/harbor_north_preset rcid:%d",
      "|0.16.1.2.34510|Info|application|TRACE-NetworkGameCreate profileStatus: Location: harbor, shortId: X%d",
      "|0.16.1.2.34510|Info|application|GameStarted %d",
      "|0.16.1.2.34510|Info|application|Session mode: Regular %d",
  };
  size_t written = 0;
  char buf[512];
  int n = 0;
  while (written < bytes) {
    // The stamp fields come from the line number: for n = 61234, ms is 234, s is 1 and m is 1,
    // giving 01:01.234. Stamps repeat once n passes 3,600,000.
    int ms = n % 1000, s = (n / 1000) % 60, m = (n / 60000) % 60;
    std::string stamp = "2024-05-01 12:" + std::string(m < 10 ? "0" : "") + std::to_string(m) + ":" +
                        (s < 10 ? "0" : "") + std::to_string(s) + "." + std::string(ms < 100 ? (ms < 10 ? "00" : "0") : "") +
                        std::to_string(ms) + " +03:00";
    // About one line in 500 takes an acted-on format. Each format has one %d, filled with a number
    // below 100,000.
    const char* fmt = (rng() % 500 == 0) ? acted[rng() % 4] : chatter[rng() % 6];
    std::snprintf(buf, sizeof buf, fmt, int(rng() % 100000));
    // Lines end in CRLF, and their byte length feeds the stop test.
    std::string line = stamp + buf + "\r\n";
    out << line;
    written += line.size();
    ++n;
  }
  f.lines = size_t(n);
}

void BM_TailWholeSessionLog(benchmark::State& state) {
  // Static, so the 50 MB log is written once per process and removed by the destructor at exit.
  static Fixture fixture;
  if (fixture.lines == 0) make_log(fixture, 50u << 20);
  const fs::path& session = fixture.session;
  size_t bytes = fs::file_size(session / "application_000.log");
  size_t events = 0;
  for (auto _ : state) {
    // Fresh, empty tail state and last line on each iteration, so no state carries over between
    // iterations.
    std::optional<va::TailState> tail;
    std::optional<std::string> last;
    auto ev = va::tail_log_file(session, va::LogKind::Application, tail, last);
    events = ev.size();
    benchmark::DoNotOptimize(ev);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  state.counters["events"] = double(events);
  // kIsRate divides the total line count over all iterations by the elapsed time.
  state.counters["lines/s"] =
      benchmark::Counter(double(fixture.lines) * double(state.iterations()), benchmark::Counter::kIsRate);
}
// Runs for at least three seconds, because one iteration reads the whole 50 MB file.
BENCHMARK(BM_TailWholeSessionLog)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
