/*
 * Builds the read-only AppContext from the configuration and permission documents compiled into
 * the program, and answers two questions on it: the deep-link schemes and whether a window may
 * call a command. build_app_context fills the fields in a fixed order. It reads required keys with
 * at() so a missing one throws, defaults optional ones with value(), and ends by turning the
 * generated permission list into the acl map. decode_png_icon converts the embedded icon through
 * GdkPixbuf into tightly packed RGBA rows.
 */
#include "shell/context.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <stdexcept>

#include "shell/assets.hpp"
#include "shell/context_data.hpp"

namespace va::shell {

std::vector<std::string> AppContext::deep_link_schemes() const {
  std::vector<std::string> out;
  // Each level is checked with contains before the const operator[], which is undefined for a
  // missing key in nlohmann::json. Non-string schemes are skipped, and a single string in place of
  // an array is iterated as one element.
  if (!plugins.contains("deep-link")) return out;
  const auto& dl = plugins["deep-link"];
  if (!dl.contains("desktop") || !dl["desktop"].contains("schemes")) return out;
  for (const auto& s : dl["desktop"]["schemes"]) {
    if (s.is_string()) out.push_back(s.get<std::string>());
  }
  return out;
}

bool AppContext::allows(std::string_view command, std::string_view label, bool from_app_origin) const {
  // Every grant is for local pages only: nothing served from elsewhere may call anything.
  if (!from_app_origin) return false;
  // The std::less<> comparator lets the string_view key look up without building a std::string.
  // Labels must match exactly, case included.
  auto it = acl.find(command);
  if (it == acl.end()) return false;
  return std::find(it->second.begin(), it->second.end(), label) != it->second.end();
}

std::optional<RgbaIcon> decode_png_icon(const unsigned char* data, size_t size) {
  if (!data || size == 0) return std::nullopt;
  // Errors are passed as nullptr, so the reason for any failure is dropped and only none comes
  // back.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return std::nullopt;
  std::optional<RgbaIcon> out;
  if (gdk_pixbuf_loader_write(loader, data, size, nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
    // Only 8-bit RGB is converted; any other layout gives none.
    if (pb && gdk_pixbuf_get_bits_per_sample(pb) == 8 && gdk_pixbuf_get_colorspace(pb) == GDK_COLORSPACE_RGB) {
      RgbaIcon icon;
      icon.width = gdk_pixbuf_get_width(pb);
      icon.height = gdk_pixbuf_get_height(pb);
      int channels = gdk_pixbuf_get_n_channels(pb);
      // Rows are stepped by rowstride rather than width times channels, because a pixbuf row can
      // be padded. The output is packed at four bytes per pixel: a 2x2 three-channel image gives
      // 16 bytes, each alpha 255.
      int stride = gdk_pixbuf_get_rowstride(pb);
      const guchar* px = gdk_pixbuf_read_pixels(pb);
      icon.rgba.reserve(static_cast<size_t>(icon.width) * icon.height * 4);
      for (int y = 0; y < icon.height; ++y) {
        for (int x = 0; x < icon.width; ++x) {
          const guchar* p = px + y * stride + x * channels;
          icon.rgba.push_back(p[0]);
          icon.rgba.push_back(p[1]);
          icon.rgba.push_back(p[2]);
          icon.rgba.push_back(channels == 4 ? p[3] : 255);
        }
      }
      out = std::move(icon);
    }
  } else {
    // A failed write still closes the loader before it is unreferenced.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  // The pixbuf belongs to the loader, so only the loader is unreferenced, after the pixels have
  // been copied.
  g_object_unref(loader);
  return out;
}

namespace {

// Examples: "main,overlay" gives ["main", "overlay"]; "a,,b" keeps the empty middle label; a
// trailing comma adds nothing; an empty text gives none. Labels are not trimmed.
std::vector<std::string> split_labels(const char* s) {
  std::vector<std::string> out;
  std::string cur;
  for (const char* p = s; *p; ++p) {
    if (*p == ',') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

}  // namespace

std::shared_ptr<AppContext> build_app_context() {
  auto ctx = std::make_shared<AppContext>();
  // at() throws on a missing key, and get() and value() throw on a wrong type. This is how a bad
  // document makes the build throw; value() supplies the defaults below.
  auto doc = nlohmann::ordered_json::parse(generated::kConfigJson);

  // 1. Identity.
  ctx->product_name = doc.at("productName").get<std::string>();
  ctx->version = doc.at("version").get<std::string>();
  ctx->identifier = doc.at("identifier").get<std::string>();

  // 2. The window list.
  for (const auto& w : doc.at("app").at("windows")) {
    WindowConfig wc;
    wc.label = w.at("label").get<std::string>();
    wc.create = w.value("create", true);
    wc.url = w.value("url", std::string("index.html"));
    // The default title is the product name, so identity must be read before the windows.
    wc.title = w.value("title", ctx->product_name);
    wc.width = w.value("width", 800);
    wc.height = w.value("height", 600);
    wc.resizable = w.value("resizable", true);
    wc.decorations = w.value("decorations", true);
    wc.visible = w.value("visible", true);
    wc.focus = w.value("focus", true);
    wc.maximized = w.value("maximized", false);
    wc.fullscreen = w.value("fullscreen", false);
    wc.always_on_top = w.value("alwaysOnTop", false);
    wc.skip_taskbar = w.value("skipTaskbar", false);
    wc.transparent = w.value("transparent", false);
    wc.drag_drop = w.value("dragDropEnabled", true);
    ctx->windows.push_back(std::move(wc));
  }

  // 3. The content security policy.
  ctx->csp = doc.at("app").at("security").at("csp").get<std::string>();

  // 4. Development address and front-end folder.
  ctx->dev_url = doc.at("build").value("devUrl", std::string());
  ctx->frontend_dist = doc.at("build").value("frontendDist", std::string());

  // 5. Packaging: the icon list.
  for (const auto& i : doc.at("bundle").at("icon")) ctx->icons.push_back(i.get<std::string>());

  // 6. Extension settings, in the document's order.
  ctx->plugins = doc.value("plugins", nlohmann::ordered_json::object());

  // 7. The built-in files.
  ctx->assets = std::make_shared<AssetTable>(AssetTable::builtin());

  // 8. The default window icon; a failure leaves the windows without the program's icon.
  ctx->default_icon = decode_png_icon(generated::icon_png(), generated::icon_png_size());

  // 9. Package information.
  const auto& pkg = doc.at("package");
  // Name and version are copied from the identity fields. Authors, description and the package
  // name come from the package object, each empty when absent.
  ctx->package = PackageInfo{ctx->product_name, ctx->version, pkg.value("authors", std::string()),
                             pkg.value("description", std::string()), pkg.value("name", std::string())};

  // 10. The permission manifest and the resolved per-window permissions.
  ctx->manifest = nlohmann::json::parse(generated::kManifestJson);
  for (size_t i = 0; i < generated::kAclCount; ++i) {
    // Assignment by command name, so a command listed twice keeps only the labels of its last
    // entry.
    ctx->acl[generated::kAcl[i].command] = split_labels(generated::kAcl[i].windows);
  }
  return ctx;
}

}  // namespace va::shell
