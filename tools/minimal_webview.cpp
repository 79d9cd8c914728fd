// The smallest WebKitGTK program that shows the front end's main page from a custom scheme: one
// 800x600 window, one web view, files read from the front end's build folder. The start-up
// benchmark measures the program against it. Prints "load-finished" on the error stream.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string g_dist;

void serve(WebKitURISchemeRequest* req, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(req);
  if (path.empty() || path == "/") path = "/index.html";
  std::ifstream in(g_dist + path, std::ios::binary);
  if (!in) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(req, err);
    g_error_free(err);
    return;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string body = ss.str();
  // The same media types the program sends, so both load the page's scripts, styles and fonts.
  const char* type = "application/octet-stream";
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"},     {".json", "application/json"},
      {".svg", "image/svg+xml"}, {".png", "image/png"}, {".woff2", "font/woff2"},
  };
  for (const auto& [ext, t] : kTypes) {
    std::string e = ext;
    if (path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0) type = t;
  }
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(req, stream, static_cast<gint64>(body.size()), type);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

bool has_render_node() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (e.path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: minimal_webview <front-end build folder>\n");
    return 2;
  }
  g_dist = argv[1];
  // The same rendering choice the program makes on a machine without a GPU render node.
  if (!std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") && !has_render_node()) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  gtk_init(&argc, &argv);
  WebKitWebContext* ctx = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(ctx, "minimal", serve, nullptr, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, "minimal");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "minimal");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_window_set_title(GTK_WINDOW(window), "minimal");
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(ctx));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                     if (e == WEBKIT_LOAD_FINISHED) {
                       std::fprintf(stderr, "load-finished\n");
                       std::fflush(stderr);
                     }
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, "minimal://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
