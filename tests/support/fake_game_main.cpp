// A stand-in for the game's window in the desktop tests: a plain X11 window that shows one item
// tooltip the way the game draws it. Started with argv[0] "VelganDerozivo.exe", so the program's
// foreground test sees the game. Arguments: window x, y, width, height, then the tooltip's frame
// x, y, width, height inside the window, then the tooltip's lines.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/tooltip_text.hpp"

int main(int argc, char** argv) {
  if (argc < 10) return 2;
  auto arg = [&](int i) { return static_cast<unsigned>(std::atoi(argv[i])); };
  const int wx = std::atoi(argv[1]), wy = std::atoi(argv[2]);
  const unsigned ww = arg(3), wh = arg(4), tx = arg(5), ty = arg(6), tw = arg(7), th = arg(8);
  std::vector<std::string> lines(argv + 9, argv + argc);

  va::test::Canvas canvas(ww, wh, va::test::Bgr{40, 70, 60});
  va::test::draw_tooltip_text(canvas, tx, ty, tw, th, lines);

  Display* d = XOpenDisplay(nullptr);
  if (!d) return 3;
  const int screen = DefaultScreen(d);
  Visual* visual = DefaultVisual(d, screen);
  const int depth = DefaultDepth(d, screen);
  ::Window w = XCreateSimpleWindow(d, RootWindow(d, screen), wx, wy, ww, wh, 0, 0, 0);
  XStoreName(d, w, "Velgan Derozivo");
  long pid = static_cast<long>(getpid());
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = wx;
  hints.y = wy;
  hints.width = static_cast<int>(ww);
  hints.height = static_cast<int>(wh);
  XSetWMNormalHints(d, w, &hints);
  XSelectInput(d, w, ExposureMask);
  XMapRaised(d, w);

  // The canvas is blue, green, red, unused per pixel: the layout of a 24-bit TrueColor image.
  XImage* image = XCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                               reinterpret_cast<char*>(canvas.px.data()), ww, wh, 32, static_cast<int>(ww * 4));
  GC gc = XCreateGC(d, w, 0, nullptr);
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == Expose && ev.xexpose.count == 0) {
      XPutImage(d, w, gc, image, 0, 0, 0, 0, ww, wh);
      XFlush(d);
    }
  }
}
