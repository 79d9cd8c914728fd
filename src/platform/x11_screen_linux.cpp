#include "platform/x11_screen.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
// The per-connection error hook is declared with Xlib's internals, which define min and max.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace va::platform {

namespace {

// Errors of our connections are caught per connection: Xlib asks the display's own error
// conversion hook before the process-wide handler, and a hook that answers False ends the error's
// road there. The hook only hears the display, so the flags are kept by display.
std::mutex g_errors_mu;
std::map<Display*, bool> g_errors;

Bool swallow_error(Display* d, XErrorEvent*, xError*) {
  std::lock_guard lk(g_errors_mu);
  g_errors[d] = true;
  return False;
}

void clear_error(Display* d) {
  std::lock_guard lk(g_errors_mu);
  g_errors[d] = false;
}

bool had_error(Display* d) {
  std::lock_guard lk(g_errors_mu);
  return g_errors[d];
}

struct XFreeDeleter {
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};

struct ImageDeleter {
  void operator()(XImage* img) const {
    if (img) XDestroyImage(img);
  }
};

std::optional<unsigned long> window_property(Display* d, ::Window w, Atom property, Atom type) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* raw = nullptr;
  int status = XGetWindowProperty(d, w, property, 0, 1, False, type, &actual_type, &actual_format, &count, &after, &raw);
  std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
  if (status != Success || actual_type != type || actual_format != 32 || count < 1 || !data) return std::nullopt;
  // Format-32 properties come back as an array of long whatever the width of long.
  return static_cast<unsigned long>(reinterpret_cast<long*>(data.get())[0]);
}

// Where a colour channel sits in a pixel value, from the visual's mask.
struct Channel {
  int shift = 0;
  int bits = 0;
};
Channel channel_of(unsigned long mask) {
  Channel c;
  if (!mask) return c;
  while (!(mask & 1)) {
    mask >>= 1;
    ++c.shift;
  }
  while (mask & 1) {
    mask >>= 1;
    ++c.bits;
  }
  return c;
}
uint8_t channel_value(unsigned long pixel, Channel c) {
  if (c.bits == 0) return 0;
  unsigned long v = (pixel >> c.shift) & ((1ul << c.bits) - 1);
  if (c.bits >= 8) return static_cast<uint8_t>(v >> (c.bits - 8));
  return static_cast<uint8_t>((v * 255) / ((1ul << c.bits) - 1));
}

// A capture's pixels as blue, green, red, unused bytes per pixel, whatever the visual's layout.
std::vector<uint8_t> bgrx_pixels(XImage* img, uint32_t cw, uint32_t ch) {
  std::vector<uint8_t> out(size_t{cw} * ch * 4, 0);
  const bool bgrx = img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xFF0000 &&
                    img->green_mask == 0x00FF00 && img->blue_mask == 0x0000FF;
  if (bgrx) {
    // The usual 24- and 32-bit TrueColor layout is already blue, green, red, unused per pixel.
    for (uint32_t y = 0; y < ch; ++y)
      std::memcpy(out.data() + size_t{y} * cw * 4, img->data + size_t{y} * img->bytes_per_line, size_t{cw} * 4);
    return out;
  }
  const Channel r = channel_of(img->red_mask), g = channel_of(img->green_mask), b = channel_of(img->blue_mask);
  for (uint32_t y = 0; y < ch; ++y) {
    for (uint32_t x = 0; x < cw; ++x) {
      unsigned long pixel = XGetPixel(img, static_cast<int>(x), static_cast<int>(y));
      uint8_t* p = out.data() + (size_t{y} * cw + x) * 4;
      p[0] = channel_value(pixel, b);
      p[1] = channel_value(pixel, g);
      p[2] = channel_value(pixel, r);
    }
  }
  return out;
}

}  // namespace

// A capture image whose pixels live in a memory segment shared with the X server: the server
// writes a capture there and answers with one short reply, where a plain image request streams
// the whole area (about a megabyte for a tooltip) through the connection in many reads, each a
// chance for a busy machine to put the lookup aside.
struct X11Screen::SharedImage {
  Display* display = nullptr;
  XShmSegmentInfo info{};
  XImage* image = nullptr;
  bool attached = false;
  uint32_t width = 0;
  uint32_t height = 0;

  ~SharedImage() {
    if (attached) {
      XShmDetach(display, &info);
      XSync(display, False);
    }
    if (info.shmaddr && info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info.shmaddr);
    if (image) {
      image->data = nullptr;  // the segment is not the image's to free
      XDestroyImage(image);
    }
  }
};

std::unique_ptr<X11Screen> X11Screen::open(const char* display_name, bool shared_memory) {
  Display* d = XOpenDisplay(display_name);
  if (!d) return nullptr;
  // Every core error code of this connection goes to the trap instead of the process handler.
  for (int code = 1; code < 256; ++code) XESetWireToError(d, code, swallow_error);
  auto screen = std::unique_ptr<X11Screen>(new X11Screen(d));
  screen->shm_usable_ = shared_memory && XShmQueryExtension(d);
  return screen;
}

X11Screen::X11Screen(Display* display) : display_(display) {}

X11Screen::~X11Screen() {
  if (!display_) return;
  shm_.reset();
  XCloseDisplay(display_);
  std::lock_guard lk(g_errors_mu);
  g_errors.erase(display_);
}

X11Screen::SharedImage* X11Screen::shared_image(uint32_t cw, uint32_t ch) {
  if (shm_ && shm_->width == cw && shm_->height == ch) return shm_.get();
  shm_.reset();
  auto s = std::make_unique<SharedImage>();
  s->display = display_;
  s->width = cw;
  s->height = ch;
  const int screen = DefaultScreen(display_);
  s->image = XShmCreateImage(display_, DefaultVisual(display_, screen), static_cast<unsigned>(DefaultDepth(display_, screen)),
                             ZPixmap, nullptr, &s->info, cw, ch);
  if (!s->image) {
    shm_usable_ = false;
    return nullptr;
  }
  s->info.shmid = shmget(IPC_PRIVATE, size_t(s->image->bytes_per_line) * s->image->height, IPC_CREAT | 0600);
  if (s->info.shmid < 0) {
    shm_usable_ = false;
    return nullptr;
  }
  s->info.shmaddr = s->image->data = static_cast<char*>(shmat(s->info.shmid, nullptr, 0));
  s->info.readOnly = False;
  bool ok = s->info.shmaddr != reinterpret_cast<char*>(-1);
  if (ok) {
    clear_error(display_);
    ok = XShmAttach(display_, &s->info) != 0;
    XSync(display_, False);
    ok = ok && !had_error(display_);
    s->attached = ok;
  }
  // Marked for removal at once: the segment goes when both sides have let it go, also when the
  // process ends without doing so.
  shmctl(s->info.shmid, IPC_RMID, nullptr);
  if (!ok) {
    // A server on another machine cannot reach the segment; plain requests serve from now on.
    shm_usable_ = false;
    return nullptr;
  }
  shm_ = std::move(s);
  return shm_.get();
}

std::optional<long> X11Screen::active_window_pid() {
  clear_error(display_);
  const ::Window root = DefaultRootWindow(display_);
  const Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
  const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
  auto window = window_property(display_, root, active, XA_WINDOW);
  if (!window || *window == 0 || had_error(display_)) return std::nullopt;
  auto pid = window_property(display_, static_cast<::Window>(*window), pid_atom, XA_CARDINAL);
  if (!pid || *pid == 0 || had_error(display_)) return std::nullopt;
  return static_cast<long>(*pid);
}

std::optional<std::string> process_image_path(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  if (!in) return std::nullopt;
  std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto end = cmdline.find('\0');
  std::string argv0 = cmdline.substr(0, end);
  if (argv0.empty()) return std::nullopt;
  return argv0;
}

std::optional<CursorProbe> X11Screen::probe_game_cursor() {
  auto pid = active_window_pid();
  if (!pid) return std::nullopt;
  auto image = process_image_path(*pid);
  if (!image || !is_game_executable(*image)) return std::nullopt;

  clear_error(display_);
  ::Window root_return = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display_, DefaultRootWindow(display_), &root_return, &child, &root_x, &root_y, &win_x, &win_y,
                     &mask) ||
      had_error(display_))
    return std::nullopt;
  CursorProbe p;
  p.x = root_x;
  p.y = root_y;
  p.shift = (mask & ShiftMask) != 0;
  p.left_button = (mask & Button1Mask) != 0;
  return p;
}

Result<std::vector<uint8_t>> X11Screen::grab(int32_t x0, int32_t y0, uint32_t cw, uint32_t ch) {
  if (shm_usable_) {
    if (SharedImage* shared = shared_image(cw, ch)) {
      clear_error(display_);
      const bool ok = XShmGetImage(display_, DefaultRootWindow(display_), shared->image, x0, y0, AllPlanes) != 0;
      if (!ok || had_error(display_)) return fail("capture_failed", "XShmGetImage");
      return bgrx_pixels(shared->image, cw, ch);
    }
  }
  clear_error(display_);
  std::unique_ptr<XImage, ImageDeleter> img(
      XGetImage(display_, DefaultRootWindow(display_), x0, y0, cw, ch, AllPlanes, ZPixmap));
  if (!img || had_error(display_)) return fail("capture_failed", "XGetImage");
  if (static_cast<uint32_t>(img->width) != cw || static_cast<uint32_t>(img->height) != ch)
    return fail("capture_failed", "size");
  return bgrx_pixels(img.get(), cw, ch);
}

}  // namespace va::platform
