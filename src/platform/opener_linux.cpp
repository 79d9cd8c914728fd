#include "platform/opener.hpp"

#include <gio/gio.h>

#include <cctype>
#include <memory>

#include "lib/log.hpp"
#include "lib/own_environment.hpp"

namespace va::platform {

bool is_web_address(const std::string& url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  auto lower = url.substr(0, 8);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string rest;
  if (lower.rfind("https://", 0) == 0) rest = url.substr(8);
  else if (lower.rfind("http://", 0) == 0) rest = url.substr(7);
  else return false;
  // A host must follow the scheme.
  return !rest.empty() && rest[0] != '/';
}

namespace {

bool launch_uri(const std::string& uri) {
  // The browser and the file manager run in the user's environment (the display system the
  // session chose, the renderer it has): the values the program set for itself are meant for its
  // windows and its page processes only.
  std::unique_ptr<GAppLaunchContext, decltype(&g_object_unref)> context(nullptr, g_object_unref);
  for (const auto& name : own_environment_names()) {
    if (!context) context.reset(g_app_launch_context_new());
    g_app_launch_context_unsetenv(context.get(), name.c_str());
  }
  GError* err = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), context.get(), &err);
  if (!ok) {
    // GIO's own message can name local paths and handlers, so only the fixed line is logged.
    log_warn("sistem işleyicisi açılamadı");
    if (err) g_error_free(err);
    return false;
  }
  return true;
}

class SystemOpener : public Opener {
 public:
  bool open_url(const std::string& url) override {
    if (!is_web_address(url)) return false;
    return launch_uri(url);
  }
  bool open_path(const std::filesystem::path& path) override {
    std::error_code ec;
    if (!path.is_absolute() || !std::filesystem::exists(path, ec)) return false;
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    bool ok = uri && launch_uri(uri);
    g_free(uri);
    g_object_unref(file);
    return ok;
  }
};

}  // namespace

std::shared_ptr<Opener> make_system_opener() { return std::make_shared<SystemOpener>(); }

}  // namespace va::platform
