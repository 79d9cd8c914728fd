#pragma once
// The price tooltip's view of an X11 desktop, on a display connection of its own: the foreground
// test (the active window's process is the game), the cursor with the Shift key and the left
// button, and captures of screen areas. An X error on this connection fails the call it belongs
// to; it never reaches the process-wide error handler.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ocr/screen.hpp"

typedef struct _XDisplay Display;

namespace va::platform {

class X11Screen final : public GameCursor, public ScreenCapture {
 public:
  // None when the display cannot be opened (no X11 session). Captures go through a shared-memory
  // segment where the display offers one (a local server), else as plain image requests;
  // `shared_memory` false keeps them plain.
  static std::unique_ptr<X11Screen> open(const char* display_name = nullptr, bool shared_memory = true);
  ~X11Screen() override;
  X11Screen(const X11Screen&) = delete;
  X11Screen& operator=(const X11Screen&) = delete;

  std::optional<CursorProbe> probe_game_cursor() override;
  Result<std::vector<uint8_t>> grab(int32_t x0, int32_t y0, uint32_t cw, uint32_t ch) override;

  // The process id that the active window names (_NET_ACTIVE_WINDOW, then its _NET_WM_PID).
  std::optional<long> active_window_pid();

 private:
  struct SharedImage;
  explicit X11Screen(Display* display);
  // The shared image for a capture of this size, made (or remade for a new size) on first use;
  // null when the display refuses shared memory, which then stays off for this connection.
  SharedImage* shared_image(uint32_t cw, uint32_t ch);
  Display* display_;
  bool shm_usable_ = false;
  std::unique_ptr<SharedImage> shm_;
};

// The image path a process was started with: argv[0] of /proc/PID/cmdline. Under Wine the
// executable file is the loader, while argv[0] keeps the Windows path of the program.
std::optional<std::string> process_image_path(long pid);

}  // namespace va::platform
