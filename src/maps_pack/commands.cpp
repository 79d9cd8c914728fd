#include "maps_pack/commands.hpp"

#include "data/update_gate.hpp"
#include "lib/dispatch.hpp"
#include "maps_pack/minisign.hpp"
#include "maps_pack/pack.hpp"

namespace va::maps_pack {

CommandReply maps_pack_info(AppHandle& app, const nlohmann::json&) {
  auto holder = app.registry().try_get<InstalledMapsPackHolder>();
  if (!holder || !holder->pack) return nlohmann::ordered_json(nullptr);
  const Manifest& m = holder->pack->manifest;
  nlohmann::ordered_json out;
  out["version"] = m.version;
  out["maps_time"] = m.maps_time;
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const auto& [path, entry] : m.files) files.push_back(path);
  out["files"] = std::move(files);
  return out;
}

CommandReply maps_pack_read(AppHandle& app, const nlohmann::json& args) {
  auto path = required_arg<std::string>("maps_pack_read", args, "path");
  if (!path) return command_error(path.error());
  // Files inside a map folder are refused while a newer program is demanded; the index and the
  // attribution are not.
  if (path->find('/') != std::string::npos && update_required(app)) return command_error("update_required");
  auto holder = app.registry().try_get<InstalledMapsPackHolder>();
  if (!holder || !holder->pack) return command_error("no_pack");
  const auto& files = holder->pack->manifest.files;
  auto it = files.find(*path);
  if (it == files.end()) return command_error("not_in_pack");
  // Only paths of the manifest's grammar can match, so the read stays inside the pack folder. A
  // file of another size than listed is not read at all.
  auto bytes = detail::read_listed_file(holder->pack->folder, it->first, it->second);
  if (!bytes) return command_error(bytes.error());
  if (!valid_utf8(*bytes)) return command_error("not_text");
  return nlohmann::ordered_json(std::move(*bytes));
}

void register_maps_pack_commands(CommandTable& table) {
  table.add_sync("maps_pack_info", maps_pack_info);
  table.add_sync("maps_pack_read", maps_pack_read);
}

}  // namespace va::maps_pack
