// Diagnostics hot paths.
//
// BM_ReportLogLockHeld: the part of the diagnostic report that runs under the global log lock
// (reading both log files, splitting, keeping and redacting the last 200 lines) with two full
// 1 MiB logs of 500-character lines. Goal: under 10 ms. Every log write waits this long.
//
// BM_RedactWithoutBlanks: redaction of one text without blanks, 2,000 and 20,000 characters, of
// four kinds that make a backtracking engine work hardest (letters with one backslash, "users"
// repeated, digits and dots, hexadecimal digits and colons). Goal: under 1 ms at 2,000 characters
// and about ten times that at 20,000 (the cost grows with the length, not its square).
//
// BM_RedactGluedChain: redaction of one line made of shortened IPv6 addresses glued to each other
// ("ab::cdee" or the shortest such link, "a::bbbb"), each of which hides the next from its rule
// until it has become a tag, so every link costs one more pass of the sixteen rules: the most
// passes a line of its length can need. 500 bytes (the longest text of a log line) and 4 KiB.
// Goal: under 2 ms at 500 bytes and under 50 ms at 4 KiB. The cost grows with the square of the
// length here, which is why it is measured at the longest lines redaction sees.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "diag/report.hpp"
#include "lib/log.hpp"
#include "lib/redact.hpp"

namespace {

namespace fs = std::filesystem;

std::string log_file_of_500_char_lines(int seed) {
  const std::string head = "2026-12-16 09:41:07.005Z INFO ";
  const char* texts[] = {
      "izleyici: /home/someone/.local/share/Steam/steamapps/compatdata/logs izleniyor ",
      "veri: https://relay.example.org/v1/items.en.json.gz indirilemedi: timeout ",
      "durum: harita customs, evre InRaid, kat 1, konum 123.4 56.7 ",
  };
  std::string out;
  int i = seed;
  while (out.size() + 501 <= va::kLogCap) {
    std::string line = head + texts[i++ % 3];
    while (line.size() < 500) line += "x";
    line.resize(500);
    out += line;
    out += '\n';
  }
  return out;
}

void BM_ReportLogLockHeld(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("va-diag-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / va::kLogBackupName, std::ios::binary) << log_file_of_500_char_lines(0);
  std::ofstream(dir / va::kLogFileName, std::ios::binary) << log_file_of_500_char_lines(1);
  va::detail::reset_log_for_tests();
  va::open_log(dir);
  for (auto _ : state) {
    auto lines = va::read_last_log_lines();
    if (lines.size() != 200) state.SkipWithError("expected 200 lines");
    benchmark::DoNotOptimize(lines);
  }
  va::detail::reset_log_for_tests();
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_ReportLogLockHeld)->Unit(benchmark::kMillisecond);

std::string text_without_blanks(int kind, size_t length) {
  std::string out;
  switch (kind) {
    case 0:  // letters with one backslash in the middle
      out.assign(length, 'k');
      out[length / 2] = '\\';
      break;
    case 1:
      while (out.size() < length) out += "users";
      break;
    case 2:
      while (out.size() < length) out += "12.";
      break;
    default:
      while (out.size() < length) out += "ab:";
      break;
  }
  out.resize(length);
  return out;
}

void BM_RedactWithoutBlanks(benchmark::State& state) {
  const std::string text = text_without_blanks(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(va::redact(text));
}
BENCHMARK(BM_RedactWithoutBlanks)
    ->ArgNames({"kind", "length"})
    ->ArgsProduct({{0, 1, 2, 3}, {2000, 20000}})
    ->Unit(benchmark::kMicrosecond);

std::string glued_chain(int kind, size_t length) {
  const std::string link = kind == 0 ? "ab::cdee" : "a::bbbb";
  std::string out = "1234567";
  while (out.size() + link.size() <= length) out += link;
  return out;
}

void BM_RedactGluedChain(benchmark::State& state) {
  const std::string text = glued_chain(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  // Each link must come out as its own tag in one call, or the figure measures the wrong work.
  const std::string out = va::redact(text);
  size_t tags = 0;
  for (size_t at = out.find("<ip>"); at != std::string::npos; at = out.find("<ip>", at + 1)) ++tags;
  if (tags != (text.size() - 7) / (state.range(0) == 0 ? 8 : 7)) state.SkipWithError("chain not redacted whole");
  for (auto _ : state) benchmark::DoNotOptimize(va::redact(text));
  state.counters["links"] = static_cast<double>(tags);
}
BENCHMARK(BM_RedactGluedChain)
    ->ArgNames({"kind", "length"})
    ->ArgsProduct({{0, 1}, {500, 4096}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
