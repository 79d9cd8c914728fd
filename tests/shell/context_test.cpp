// The generated application context: configuration, permissions and the built-in file table.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "shell/assets.hpp"
#include "shell/context.hpp"

namespace va::shell {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so its bytes match the decompressed table body exactly. A
// file that cannot be read gives an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// build_app_context parses the generated configuration. The checks fix its one window, main, and
// that window's flags.
TEST(AppContext, CarriesTheConfigurationDocument) {
  auto ctx = build_app_context();
  EXPECT_EQ(ctx->product_name, "Velgan Atlas");
  EXPECT_EQ(ctx->version, "1.1.2");
  EXPECT_EQ(ctx->identifier, "zud.ivaviveredo.davodud");
  ASSERT_EQ(ctx->windows.size(), 1u);
  const auto& main = ctx->windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Velgan Atlas");
  EXPECT_EQ(main.width, 800);
  EXPECT_EQ(main.height, 600);
  EXPECT_TRUE(main.resizable && main.decorations && main.visible && main.create);
  EXPECT_FALSE(main.always_on_top || main.skip_taskbar || main.transparent || main.maximized);
  // The base policy allows only 'self' for scripts; page_policy adds each page's script hashes
  // when the page is served.
  EXPECT_EQ(ctx->csp,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: "
            "vaasset: http://vaasset.localhost; connect-src 'self' vaipc: http://vaipc.localhost; font-src 'self' data:");
  std::vector<std::string> plugins;
  // plugins is iterated by key in stored order, so the vector pins that order.
  for (auto it = ctx->plugins.begin(); it != ctx->plugins.end(); ++it) plugins.push_back(it.key());
  EXPECT_EQ(plugins, (std::vector<std::string>{"deep-link", "updater"}));
  EXPECT_EQ(ctx->deep_link_schemes(), std::vector<std::string>{"zeduziravar"});
  EXPECT_EQ(ctx->package.description, "Velgan Atlas: companion app for Velgan Derozivo (maps, quests, items)");
  EXPECT_EQ(ctx->package.package_name, "velgan-atlas");
  ASSERT_TRUE(ctx->default_icon);
  EXPECT_EQ(ctx->default_icon->width, 128);
  // The icon is decoded to RGBA at 4 bytes per pixel: 128*128*4 = 65536.
  EXPECT_EQ(ctx->default_icon->rgba.size(), 128u * 128u * 4u);
  EXPECT_EQ(ctx->icons.front(), "icons/32x32.png");
}

TEST(AppContext, ResolvesThePermissionsOfEachWindow) {
  auto ctx = build_app_context();
  EXPECT_EQ(ctx->acl.size(), 63u);
  // 106 permissions means 53 commands, each with an allow and a deny entry.
  EXPECT_EQ(ctx->manifest.size(), 106u);  // an allow and a deny permission per command
  EXPECT_EQ(ctx->manifest[0]["identifier"], "allow-account-cancel-login");
  const std::set<std::string> minimap = {"get_settings", "get_state",          "maps_pack_info", "maps_pack_read",
                                         "minimap_set_locked", "minimap_show", "overlay_state"};
  // Every non-shell command is granted to main, and the seven in the set are also granted to
  // minimap. The label lists are compared as ordered vectors.
  for (const auto& [cmd, labels] : ctx->acl) {
    if (cmd.rfind("shell:", 0) == 0) continue;
    std::vector<std::string> expected = {"main"};
    if (minimap.count(cmd)) expected.push_back("minimap");
    EXPECT_EQ(labels, expected) << cmd;
  }
  EXPECT_EQ(ctx->acl.at("shell:listen"), (std::vector<std::string>{"main", "minimap", "pricetip"}));
  EXPECT_EQ(ctx->acl.at("shell:app_version"), std::vector<std::string>{"main"});
  EXPECT_EQ(ctx->acl.at("shell:window_start_resize_dragging"), std::vector<std::string>{"minimap"});
  // No entry at all means no window may maximize itself.
  EXPECT_EQ(ctx->acl.count("shell:window_toggle_maximize"), 0u);

  EXPECT_TRUE(ctx->allows("get_settings", "minimap", true));
  EXPECT_FALSE(ctx->allows("get_settings", "pricetip", true));
  EXPECT_FALSE(ctx->allows("save_settings", "minimap", true));
  EXPECT_FALSE(ctx->allows("ocr_languages", "main", true));
  EXPECT_FALSE(ctx->allows("get_state", "viewer", true));
  // The third argument says whether the caller is on the app origin; when it is false, even main
  // is refused.
  EXPECT_FALSE(ctx->allows("get_state", "main", false)) << "a page from elsewhere may call nothing";
}

// Compares every file under web/dist with the built-in table entry of the same key. The test is
// skipped when the front end has not been built.
TEST(BuiltinFiles, HoldEveryBuiltFileByteForByte) {
  auto table = AssetTable::builtin();
  fs::path dist = fs::path(VA_SOURCE_DIR) / "web" / "dist";
  if (!fs::exists(dist / "index.html")) GTEST_SKIP() << "the front end has not been built";
  size_t files = 0, scripts = 0;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    ++files;
    if (e.path().extension() == ".js") ++scripts;
    // Keys are a slash plus the generic relative path, so dist/assets/a.js gives "/assets/a.js".
    std::string key = "/" + fs::relative(e.path(), dist).generic_string();
    auto body = table.get(key);
    ASSERT_TRUE(body) << key;
    EXPECT_EQ(*body, read_file(e.path())) << key;
  }
  // Equal counts mean the table holds no entries beyond the built files.
  EXPECT_EQ(table.paths().size(), files);
  for (const char* page : {"/index.html", "/overlay.html", "/pricetip.html", "/viewer.html"}) {
    EXPECT_TRUE(table.contains(page)) << page;
    // Each page's policy lists one hash per built .js file, with none for inline code.
    EXPECT_EQ(table.policy_hashes(page).size(), scripts) << "pages hold no inline script or style";
  }
  EXPECT_TRUE(table.policy_hashes("/nope.html").empty());
  for (const auto& h : table.script_hashes()) EXPECT_EQ(h.rfind("sha256-", 0), 0u);
}

TEST(BuiltinFiles, RequestsFindTheirFile) {
  auto table = AssetTable::builtin();
  if (!table.contains("/index.html")) GTEST_SKIP() << "the front end has not been built";
  struct Case {
    const char* request;
    const char* file;
  };
  // Query strings and fragments are dropped, and extensionless names gain .html. Percent escapes
  // are decoded. Unknown paths, traversal attempts and bad escapes fall back to /index.html.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/viewer", "/viewer.html"},
      {"/viewer/", "/viewer.html"},
      {"/viewer.html?map=labs&lang=ru", "/viewer.html"},
      {"/viewer.html#x", "/viewer.html"},
      {"/maps/customs/map.svg", "/index.html"},
      {"/%76iewer.html", "/viewer.html"},
      {"/../../etc/passwd", "/index.html"},
      {"/%zz", "/index.html"},
      {"/overlay", "/overlay.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_request_path(table, c.request), std::optional<std::string>(c.file)) << c.request;
}

// The output is sized to the encoder's bound; n is then updated to the real compressed length, and
// the string is cut to it.
std::string brotli(const std::string& s) {
  size_t n = BrotliEncoderMaxCompressedSize(s.size());
  std::string out(n, '\0');
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                        reinterpret_cast<const uint8_t*>(s.data()), &n, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

// The entry fields are key, offset into the blob, stored length and expected decompressed length;
// 15 is the length of "<!doctype html>". short.html decompresses fine but expects 99 bytes, so the
// size mismatch leaves it missing, like the undecodable broken.js.
TEST(BuiltinFiles, ABodyThatDoesNotDecompressIsMissing) {
  std::string good = brotli("<!doctype html>");
  std::string blob = good + "not brotli at all";
  generated::AssetEntry entries[] = {
      {"/index.html", 0, static_cast<uint32_t>(good.size()), 15},
      {"/broken.js", static_cast<uint32_t>(good.size()), 17, 40},
      {"/short.html", 0, static_cast<uint32_t>(good.size()), 99},
  };
  AssetTable table(entries, 3, reinterpret_cast<const unsigned char*>(blob.data()), {}, {});
  EXPECT_EQ(*table.get("/index.html"), "<!doctype html>");
  EXPECT_FALSE(table.get("/broken.js"));
  EXPECT_FALSE(table.get("/short.html"));
  EXPECT_FALSE(table.get("/missing"));
}

// Hashes are appended after the existing script-src sources, with 'self' added when it is absent.
// A missing script-src directive is created. An empty hash list leaves the policy unchanged.
TEST(BuiltinFiles, PagePolicyAddsTheScriptHashesAndKeepsStyles) {
  const std::string csp = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'";
  EXPECT_EQ(page_policy(csp, {"sha256-AAA", "sha256-BBB"}),
            "default-src 'self'; script-src 'self' 'sha256-AAA' 'sha256-BBB'; style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(page_policy("default-src 'self'; script-src blob:", {"sha256-A"}),
            "default-src 'self'; script-src blob: 'self' 'sha256-A'");
  EXPECT_EQ(page_policy("default-src 'self'", {"sha256-A"}), "default-src 'self'; script-src 'self' 'sha256-A'");
  EXPECT_EQ(page_policy(csp, {}), csp);
}

// The extension decides the type. Without one, a body starting with the PNG signature is
// image/png; anything else is application/octet-stream.
TEST(BuiltinFiles, MediaTypesFollowTheExtension) {
  EXPECT_EQ(media_type("/index.html", ""), "text/html");
  EXPECT_EQ(media_type("/assets/main-Bj9P7iz7.js", ""), "text/javascript");
  EXPECT_EQ(media_type("/assets/fonts-x.woff2", ""), "font/woff2");
  EXPECT_EQ(media_type("/favicon.png", ""), "image/png");
  EXPECT_EQ(media_type("/noext", "\x89PNG\r\n"), "image/png");
  EXPECT_EQ(media_type("/noext", "??"), "application/octet-stream");
}

}  // namespace
}  // namespace va::shell
