#pragma once
// The application context: the configuration document compiled into the program, the package
// information, the default window icon, the resolved per-window command permissions and the
// table of built-in front-end files. Built once at start and read-only afterwards.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace va::shell {

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;  // page path relative to the app origin, "index.html"
  std::string title;
  int width = 800;
  int height = 600;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool maximized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool transparent = false;
  bool drag_drop = true;
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The default window icon as decoded RGBA pixels.
struct RgbaIcon {
  std::vector<unsigned char> rgba;
  int width = 0;
  int height = 0;
};

class AssetTable;

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string csp;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> icons;
  // Extension name -> its settings; exactly the entries of the document, in its order.
  nlohmann::ordered_json plugins;
  PackageInfo package;
  std::optional<RgbaIcon> default_icon;
  // Command name -> window labels allowed to call it.
  std::map<std::string, std::vector<std::string>, std::less<>> acl;
  nlohmann::json manifest;
  std::shared_ptr<const AssetTable> assets;

  // The deep-link schemes of the "deep-link" extension settings.
  std::vector<std::string> deep_link_schemes() const;
  // Whether the window `label` may call `command`; pages from anywhere but the app origin may
  // call nothing.
  bool allows(std::string_view command, std::string_view label, bool from_app_origin) const;
};

// Builds the context from the generated data. Throws on a document the build should never have
// produced; the run function turns that into its exit code 101.
std::shared_ptr<AppContext> build_app_context();

// Decodes a PNG into RGBA pixels; none when it is not a readable PNG.
std::optional<RgbaIcon> decode_png_icon(const unsigned char* data, size_t size);

}  // namespace va::shell
