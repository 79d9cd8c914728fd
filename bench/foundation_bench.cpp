// Hot paths of the shared helpers. No figure is fixed for them; the results in
// docs/benchmarks.md show how long a log line holds the global log lock and how long redacting
// the diagnostic report's 200 log lines keeps every log writer waiting.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "lib/log.hpp"
#include "lib/redact.hpp"

namespace {

void BM_LogLine(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / ("va-bench-log-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::error_code ec;
  auto file = va::LogFile::open(dir, ec);
  std::string text = "veri: items.en yenilendi (relay, 1234 kayıt, 0,8 s) — ağ isteği tamamlandı";
  int64_t t = 1797414067005;
  for (auto _ : state) {
    auto e = file->write_log_line(t++, va::LogLevel::Info, text);
    benchmark::DoNotOptimize(e);
  }
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_LogLine);

void BM_Redact200LogLines(benchmark::State& state) {
  std::vector<std::string> lines;
  for (int i = 0; i < 200; ++i) {
    if (i % 4 == 0)
      lines.push_back("2026-12-16 09:41:07.005Z WARN veri: https://example.org/v1/items.en.json.gz indirilemedi: timeout");
    else if (i % 4 == 1)
      lines.push_back("2026-12-16 09:41:07.005Z INFO izleyici: /home/someone/.local/share/Steam/logs izleniyor");
    else
      lines.push_back("2026-12-16 09:41:07.005Z INFO durum: harita customs, evre InRaid, kat 1");
  }
  for (auto _ : state) {
    for (const auto& l : lines) benchmark::DoNotOptimize(va::redact_text(l));
  }
}
BENCHMARK(BM_Redact200LogLines)->Unit(benchmark::kMillisecond);

}  // namespace
