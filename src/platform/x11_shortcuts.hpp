#pragma once
// Global shortcuts on X11: each binding is a key grab on the root window, taken once for every
// combination of the lock modifiers (Caps Lock, Num Lock) so the shortcut works whatever their
// state. Key auto-repeat is filtered: holding a shortcut reports one press and one release.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "lib/result.hpp"

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

namespace va::platform {

struct ParsedAccelerator {
  unsigned int modifiers = 0;  // X11 modifier mask
  unsigned long keysym = 0;
};

// Reads a canonical accelerator text ("Ctrl+Alt+M", "Ctrl+Shift+F5", "Ctrl+Alt+="); none when a
// token is not a modifier or a key this program knows.
std::optional<ParsedAccelerator> parse_x11_accelerator(const std::string& text);

class X11Shortcuts {
 public:
  explicit X11Shortcuts(Display* display);
  ~X11Shortcuts();

  // The identifier of the new shortcut, or "invalid" / "in_use".
  Result<uint32_t> add(const std::string& accelerator);
  void remove_all();

  struct Press {
    uint32_t id;
    bool pressed;
  };
  // Looks at one X event; answers the shortcut it reports, if any.
  std::optional<Press> handle(const XEvent& event);

 private:
  struct Grab {
    int keycode;
    unsigned int modifiers;
    bool down = false;
  };
  Display* display_;
  std::map<uint32_t, Grab> grabs_;
  uint32_t next_id_ = 1;
};

}  // namespace va::platform
