// The quest tools on their largest inputs.
//
// Goals:
// - History import scan of 20 log sessions, each with a 10 MB application log of the kind the game
//   writes and a notifications log with 100 quest notices: at least 200 MB/s. The tail of the live
//   log watcher runs over the same application logs in the same process for comparison.
// - Reading and applying a 32 MiB progress backup file (about 250,000 events) into an empty store:
//   under 3 s with a peak memory rise under 64 MB; shown beside a plain value-tree parse of the same
//   file. Its preview against the filled store: under 2 s.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "logs/tail.hpp"
#include "quests/history.hpp"
#include "quests/progress_file.hpp"
#include "quests/progress_import.hpp"
#include "quests/store.hpp"

namespace {

namespace fs = std::filesystem;

fs::path bench_root() { return fs::temp_directory_path() / ("va-bench-quests-" + std::to_string(::getpid())); }

struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    fs::remove_all(bench_root(), ec);
  }
} cleanup;

std::string stamp_of(int n) {
  int ms = n % 1000, s = (n / 1000) % 60, m = (n / 60000) % 60, h = 10 + (n / 3600000) % 10;
  char buf[64];
  std::snprintf(buf, sizeof buf, "2024-05-01 %02d:%02d:%02d.%03d +03:00", h, m, s, ms);
  return buf;
}

// An application log as the live-tail benchmark writes it: resource, network and UI chatter with an
// acted-on line (a session-mode line among them) about once in 500 lines.
size_t write_application_log(const fs::path& file, size_t bytes, std::mt19937& rng) {
  std::ofstream out(file, std::ios::binary);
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
  for (int n = 0; written < bytes; ++n) {
    const char* fmt = (rng() % 500 == 0) ? acted[rng() % 4] : chatter[rng() % 6];
    std::snprintf(buf, sizeof buf, fmt, int(rng() % 100000));
    std::string line = stamp_of(n) + buf + "\r\n";
    out << line;
    written += line.size();
  }
  return written;
}

// A notifications log: chatter between 100 quest notices, each a stamped line and its JSON text.
size_t write_notifications_log(const fs::path& file, std::mt19937& rng) {
  std::ostringstream out;
  for (int i = 0; i < 100; ++i) {
    for (int k = 0; k < 40; ++k) {
      out << stamp_of(i * 50 + k) << "|0.16.1.2.34510|Info|push-notifications|Got notification | UserConfirmed id "
          << rng() % 100000 << "\r\n";
    }
    char id[32];
    std::snprintf(id, sizeof id, "%024x", unsigned(rng()));
    out << stamp_of(i * 50 + 45) << "|0.16.1.2.34510|Info|push-notifications|Got notification | ChatMessageReceived\r\n"
        << "{\r\n  \"type\": \"new_message\",\r\n  \"message\": {\r\n    \"type\": " << 10 + i % 3
        << ",\r\n    \"templateId\": \"" << id << " 0\",\r\n    \"dt\": " << 1714550000 + i
        << ",\r\n    \"text\": \"quest\"\r\n  }\r\n}\r\n";
  }
  std::string text = out.str();
  std::ofstream(file, std::ios::binary) << text;
  return text.size();
}

struct LogTree {
  fs::path root;
  std::vector<fs::path> sessions;
  size_t bytes = 0;
  size_t application_bytes = 0;
};

const LogTree& log_tree() {
  static const LogTree tree = [] {
    LogTree t;
    t.root = bench_root() / "Logs";
    std::mt19937 rng(7);
    for (int i = 0; i < 20; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "log_2024.05.%02d_10-00-00_0.16.1", i + 1);
      fs::path s = t.root / name;
      fs::create_directories(s);
      size_t app = write_application_log(s / "application_000.log", 10u * 1000 * 1000, rng);
      t.application_bytes += app;
      t.bytes += app + write_notifications_log(s / "notifications_000.log", rng);
      t.sessions.push_back(s);
    }
    return t;
  }();
  return tree;
}

void BM_HistoryScan20Sessions(benchmark::State& state) {
  const LogTree& tree = log_tree();
  size_t events = 0;
  for (auto _ : state) {
    auto scan = va::quests::scan_history_logs({tree.root});
    events = scan.events.size();
    benchmark::DoNotOptimize(scan);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(tree.bytes));
  state.counters["events"] = double(events);
  state.counters["MB"] = double(tree.bytes) / 1e6;
}
BENCHMARK(BM_HistoryScan20Sessions)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// The live watcher's tail over the same 20 application logs, for comparison.
void BM_TailSameApplicationLogs(benchmark::State& state) {
  const LogTree& tree = log_tree();
  size_t events = 0;
  for (auto _ : state) {
    events = 0;
    for (const auto& s : tree.sessions) {
      std::optional<va::TailState> tail;
      std::optional<std::string> last;
      events += va::tail_log_file(s, va::LogKind::Application, tail, last).size();
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(tree.application_bytes));
  state.counters["events"] = double(events);
}
BENCHMARK(BM_TailSameApplicationLogs)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// ---- progress file ----------------------------------------------------------------------------

// A backup file just under 32 MiB: 250,000 events, one per line, then counters up to the size.
const fs::path& progress_file() {
  static const fs::path path = [] {
    fs::create_directories(bench_root());
    fs::path p = bench_root() / "progress.json";
    std::mt19937 rng(11);
    std::string text = "{\n\"format\": \"velgan-atlas-progress\",\n\"version\": 1,\n\"exported_at\": "
                       "\"2026-03-01T09:05:07Z\",\n\"app_version\": \"1.1.2\",\n\"events\": [\n";
    const char* kinds[] = {"started", "finished", "failed"};
    const char* sources[] = {"import", "log", "manual"};
    char buf[256];
    for (int i = 0; i < 250000; ++i) {
      std::snprintf(buf, sizeof buf,
                    "%s{\"mode\": \"%s\", \"task_id\": \"%024x\", \"kind\": \"%s\", \"at_ms\": %lld, \"source\": \"%s\"}\n",
                    i ? "," : "", i % 3 ? "regular" : "pve", unsigned(rng()), kinds[i % 3],
                    1714550000000LL + i * 1000LL, sources[i % 3]);
      text += buf;
    }
    text += "],\n\"counters\": [\n";
    const size_t limit = va::quests::kProgressFileMaxBytes - 64;
    for (int i = 0;; ++i) {
      std::snprintf(buf, sizeof buf,
                    "%s{\"mode\": \"%s\", \"task_id\": \"%024x\", \"objective_id\": \"obj_%d\", \"count\": %u}\n",
                    i ? "," : "", i % 2 ? "regular" : "pve", unsigned(rng()), i, unsigned(rng() % 50));
      if (text.size() + std::strlen(buf) > limit) break;
      text += buf;
    }
    text += "]\n}\n";
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }();
  return path;
}

// Resets the kernel's peak-memory mark of this process, so the next VmHWM is the peak since now.
void reset_peak_kb() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}
long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  }
  return -1;
}

std::unique_ptr<va::quests::QuestConnection> empty_store(const std::string& name) {
  fs::path file = bench_root() / name;
  fs::remove(file);
  for (const char* extra : {"-journal", "-wal", "-shm"}) fs::remove(fs::path(file.string() + extra));
  auto db = va::Database::open(file);
  // The application database runs with a write-ahead log, as the live state sets it up.
  if (!db || !db->exec("PRAGMA journal_mode=WAL") || !va::quests::create_quest_tables(*db)) std::abort();
  return std::make_unique<va::quests::QuestConnection>(std::move(*db));
}

void BM_ReadAndApply32MiB(benchmark::State& state) {
  const fs::path& file = progress_file();
  double rise_mb = 0;
  uint64_t added = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto store = empty_store("apply.db");
    reset_peak_kb();
    long before = status_kb("VmRSS:");
    state.ResumeTiming();
    auto read = va::quests::read_progress_file(file);
    if (!read) state.SkipWithError(read.error().c_str());
    auto applied = va::quests::apply_progress_import(*store, *read, 1772355907000);
    if (!applied) state.SkipWithError("apply failed");
    added = applied->summary.events_added;
    state.PauseTiming();
    rise_mb = std::max(rise_mb, double(status_kb("VmHWM:") - before) / 1024.0);
    read = {};
    store.reset();
    state.ResumeTiming();
  }
  state.counters["events_added"] = double(added);
  state.counters["file_MiB"] = double(fs::file_size(file)) / 1048576.0;
  state.counters["peak_rise_MB"] = rise_mb;
}
BENCHMARK(BM_ReadAndApply32MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reading and checking alone, without the store.
void BM_Read32MiB(benchmark::State& state) {
  const fs::path& file = progress_file();
  for (auto _ : state) {
    auto read = va::quests::read_progress_file(file);
    if (!read) state.SkipWithError(read.error().c_str());
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(file)));
}
BENCHMARK(BM_Read32MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PreviewAgainstFilledStore32MiB(benchmark::State& state) {
  const fs::path& file = progress_file();
  auto store = empty_store("preview.db");
  {
    auto read = va::quests::read_progress_file(file);
    if (!read || !va::quests::apply_progress_import(*store, *read, 1)) std::abort();
  }
  uint64_t fresh = 0;
  for (auto _ : state) {
    auto read = va::quests::read_progress_file(file);
    if (!read) state.SkipWithError(read.error().c_str());
    auto p = va::quests::preview_progress_import(*store, *read);
    fresh = p.events_new;
  }
  state.counters["events_new"] = double(fresh);
}
BENCHMARK(BM_PreviewAgainstFilledStore32MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

// For comparison: the whole file read into memory and parsed into a value tree.
void BM_ValueTreeParse32MiB(benchmark::State& state) {
  const fs::path& file = progress_file();
  double rise_mb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    reset_peak_kb();
    long before = status_kb("VmRSS:");
    state.ResumeTiming();
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto doc = nlohmann::json::parse(bytes);
    benchmark::DoNotOptimize(doc);
    state.PauseTiming();
    rise_mb = std::max(rise_mb, double(status_kb("VmHWM:") - before) / 1024.0);
    state.ResumeTiming();
  }
  state.counters["peak_rise_MB"] = rise_mb;
}
BENCHMARK(BM_ValueTreeParse32MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
