#pragma once
// A small signed map pack made by code: its files, the manifest that lists them and the minisign
// signature over the manifest, written into a folder or served by a test server.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "maps_pack/pack.hpp"
#include "support/minisign_keys.hpp"

namespace va::test {

struct PackFixture {
  std::string version = "2027.1";
  uint64_t maps_time = 1'800'000'000;
  std::string min_app = "1.0.0";
  std::map<std::string, std::string> files = {
      {"index.json", R"({"maps":["harbor"]})"},
      {"ATTRIBUTION.md", "Haritalar: Velgan Atlas ekibi\n"},
      {"harbor/map.json",
       R"({"id":"harbor","logIds":["harbor_preset"],"rotation":0,"bounds":[[-100,-100],[100,100]],"floors":[],"drawing":"map.svg"})"},
      {"harbor/map.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\"/>"},
  };

  std::string manifest() const {
    nlohmann::ordered_json m;
    m["format"] = 1;
    m["version"] = version;
    m["maps_time"] = maps_time;
    m["min_app"] = min_app;
    nlohmann::ordered_json list = nlohmann::ordered_json::object();
    for (const auto& [path, bytes] : files)
      list[path] = {{"sha256", maps_pack::sha256_hex(bytes)}, {"bytes", bytes.size()}};
    m["files"] = list;
    return m.dump(2);
  }
  std::string signature(const MinisignKey& key = test_key()) const { return key.sign(manifest()); }

  static void write(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // The pack folder as an installation leaves it.
  void write_to(const std::filesystem::path& folder, const MinisignKey& key = test_key()) const {
    for (const auto& [path, bytes] : files) write(folder / path, bytes);
    write(folder / "manifest.json", manifest());
    write(folder / "manifest.json.sig", signature(key));
  }
};

}  // namespace va::test
