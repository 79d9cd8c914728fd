// One cycle of the map-pack download task in a process of its own, so a test can kill it at any
// moment: maps_pack_cycle <maps-pack folder> <maps base> <CA file> <key text> <in-use folder or -> <newest time>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "http/fetch.hpp"
#include "lib/runtime.hpp"
#include "maps_pack/task.hpp"

int main(int argc, char** argv) {
  if (argc != 7) return 2;
  va::HttpClientOptions options;
  options.user_agent = va::program_user_agent();
  options.ca_file = argv[3];
  va::maps_pack::MapsPackTaskInputs in;
  in.maps_pack_dir = argv[1];
  in.base_url = argv[2];
  in.public_key_text = argv[4];
  if (std::string(argv[5]) != "-") in.in_use_folder = std::filesystem::path(argv[5]);
  in.newest_maps_time = std::strtoull(argv[6], nullptr, 10);
  in.running_version = "1.1.2";
  in.fetcher = std::make_shared<va::HttpFetcher>(va::make_http_client(options));
  va::AppHandle app;
  va::maps_pack::MapsPackTaskState state{0, in.newest_maps_time};
  auto result = va::Runtime::shared().block_on(va::maps_pack::maps_pack_cycle(app, in, state));
  std::printf("%s\n", result ? "ok" : result.error().c_str());
  std::fflush(stdout);
  std::_Exit(result ? 0 : 1);
}
