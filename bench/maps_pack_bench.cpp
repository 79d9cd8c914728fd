// Map packs: the check of a 128 MiB installed pack at start-up (signature, manifest, every file's
// size and SHA-256) and maps_pack_read of one 32 MiB file on the main thread, each beside
// `sha256sum` over the same bytes. Goal: at most 1.1 times the time of sha256sum.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "maps_pack/commands.hpp"
#include "maps_pack/pack.hpp"
#include "maps_pack/pack_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace va;

constexpr size_t kFileBytes = 32u << 20;

// Four text files of 32 MiB (the last one 1 KiB shorter, to leave room for the index within the
// 128 MiB a pack may hold), signed with a key made for this run.
struct Pack {
  test::TempDir dir;
  test::PackFixture fixture;
  fs::path folder;
  Pack() {
    fixture.files.clear();
    fixture.files["index.json"] = R"({"maps":["m0","m1","m2","m3"]})";
    for (int i = 0; i < 4; ++i) {
      std::string bytes(i == 3 ? kFileBytes - 1024 : kFileBytes, ' ');
      for (size_t k = 0; k < bytes.size(); k += 64) bytes[k] = static_cast<char>('a' + (k / 64 + i) % 26);
      fixture.files["m" + std::to_string(i) + "/map.svg"] = std::move(bytes);
    }
    folder = dir / "v" / fixture.version;
    fixture.write_to(folder);
  }
};

Pack& pack() {
  static Pack p;
  return p;
}

void run_sha256sum(benchmark::State& state, const std::string& files) {
  (void)pack();
  const std::string cmd = "sha256sum " + files + " >/dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("sha256sum failed");
  }
}

void BM_VerifyInstalledPack(benchmark::State& state) {
  const std::string key = test::test_key().public_key_text();
  (void)pack();  // made before the timing starts
  for (auto _ : state) {
    auto checked = maps_pack::verify_installed_pack(pack().folder, key, "1.1.2");
    if (!checked) state.SkipWithError(checked.error().c_str());
    benchmark::DoNotOptimize(checked);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 4 * kFileBytes));
}

void BM_Sha256sumWholePack(benchmark::State& state) {
  std::string files;
  for (int i = 0; i < 4; ++i) files += "'" + (pack().folder / ("m" + std::to_string(i)) / "map.svg").string() + "' ";
  run_sha256sum(state, files);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 4 * kFileBytes));
}

void BM_MapsPackRead(benchmark::State& state) {
  AppHandle app;
  auto holder = std::make_shared<maps_pack::InstalledMapsPackHolder>();
  holder->pack = maps_pack::verify_installed_pack(pack().folder, test::test_key().public_key_text(), "1.1.2").value();
  app.registry().manage(holder);
  const nlohmann::json args = {{"path", "m0/map.svg"}};
  for (auto _ : state) {
    auto reply = maps_pack::maps_pack_read(app, args);
    if (!reply) state.SkipWithError(reply.error().c_str());
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

void BM_Sha256sumOneFile(benchmark::State& state) {
  run_sha256sum(state, "'" + (pack().folder / "m0" / "map.svg").string() + "'");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

BENCHMARK(BM_VerifyInstalledPack)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Sha256sumWholePack)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MapsPackRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Sha256sumOneFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

