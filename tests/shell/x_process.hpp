#pragma once
// Helpers of the tests that run the real executable on an X display: a child process with its own
// environment whose error stream the test reads, and the windows of a given process on the
// display (found by title and _NET_WM_PID), their screenshots and their closing.
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Xlib's macros (None, Bool, Status) clash with the test framework's names: include this header
// after it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace va::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline size_t count_of(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + 1)) ++n;
  return n;
}

// A child process with its own environment; its error stream goes to a file the test reads.
class Child {
 public:
  Child(std::vector<std::string> args, const std::map<std::string, std::optional<std::string>>& env,
        fs::path err_file)
      : err_(std::move(err_file)) {
    pid_ = fork();
    if (pid_ == 0) {
      for (const auto& [k, v] : env) {
        if (v) setenv(k.c_str(), v->c_str(), 1);
        else unsetenv(k.c_str());
      }
      int fd = open(err_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(fd, 2);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit code, or none when the process is still running after `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }
  bool wait_for_text(const std::string& text, std::chrono::milliseconds timeout, size_t times = 1) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (count_of(read_all(err_), text) >= times) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  std::string err() const { return read_all(err_); }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  fs::path err_;
};

// The process `root` and every process below it.
inline std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, pid_t> parent_of;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_all(e.path() / "stat");
    // The command name may hold blanks and brackets; the parent follows the last ") " and the state.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state;
    pid_t parent = 0;
    if (rest >> state >> parent) parent_of[std::stoi(name)] = parent;
  }
  std::vector<pid_t> tree = {root};
  for (size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, parent] : parent_of)
      if (parent == tree[i]) tree.push_back(pid);
  }
  return tree;
}

// Whether process `pid` has ended: gone, or ended and not yet reaped by its parent.
inline bool process_ended(pid_t pid) {
  const std::string stat = read_all(fs::path("/proc") / std::to_string(pid) / "stat");
  auto close = stat.rfind(") ");
  return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
}

// Finds the window titled `title` that belongs to the process `pid` (searching the whole tree),
// so tests running side by side never pick each other's windows.
inline Window find_window(Display* d, Window w, const std::string& title, pid_t pid) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    std::string n = name;
    XFree(name);
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* prop = nullptr;
    long owner = -1;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &prop) == Success &&
        prop) {
      if (count == 1) owner = static_cast<long>(*reinterpret_cast<unsigned long*>(prop));
      XFree(prop);
    }
    if (n == title && owner == pid) return w;
  }
  Window root_ret, parent;
  Window* kids = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, w, &root_ret, &parent, &kids, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && !found; ++i) found = find_window(d, kids[i], title, pid);
  if (kids) XFree(kids);
  return found;
}

inline bool save_screenshot(Display* d, Window w, const fs::path& out) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(d, w, &attrs)) return false;
  XImage* img = XGetImage(d, w, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (!img) return false;
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, attrs.width, attrs.height);
  guchar* px = gdk_pixbuf_get_pixels(pb);
  int stride = gdk_pixbuf_get_rowstride(pb);
  for (int y = 0; y < attrs.height; ++y) {
    for (int x = 0; x < attrs.width; ++x) {
      unsigned long p = XGetPixel(img, x, y);
      guchar* o = px + y * stride + x * 3;
      o[0] = (p >> 16) & 0xff;
      o[1] = (p >> 8) & 0xff;
      o[2] = p & 0xff;
    }
  }
  XDestroyImage(img);
  fs::create_directories(out.parent_path());
  bool ok = gdk_pixbuf_save(pb, out.c_str(), "png", nullptr, nullptr);
  g_object_unref(pb);
  return ok;
}

// Saves what the X server shows of this process's window titled `title` as a PNG.
inline bool save_own_window_x11(const std::string& title, const fs::path& out) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  Window w = find_window(d, DefaultRootWindow(d), title, ::getpid());
  bool ok = w && save_screenshot(d, w, out);
  XCloseDisplay(d);
  return ok;
}

inline void send_close(Display* d, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &ev);
  XFlush(d);
}

}  // namespace va::test
