/*
 * Turns accelerator texts into X11 key grabs on the root window, and turns the matching key events
 * back into shortcut presses and releases. parse_x11_accelerator maps every token before the last
 * to a modifier mask and the last token to a keysym. X11Shortcuts::add turns that keysym into a
 * keycode, grabs it once per lock-modifier variant and records it under a new id. handle matches
 * KeyPress and KeyRelease events against those records. The server reports refused grabs later, so
 * add surrounds its requests with XSync and a temporary error handler, guarded by a process-wide
 * mutex.
 */
#include "platform/x11_shortcuts.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cctype>
#include <mutex>
#include <vector>

namespace va::platform {

namespace {

// Splits at every "+" and keeps empty pieces. "Ctrl+Alt+M" gives ["Ctrl","Alt","M"], "Ctrl+Alt++"
// gives ["Ctrl","Alt","",""], and "" gives [""]. The result is therefore never empty, and an empty
// piece later fails as a modifier or as a key.
std::vector<std::string> split_plus(const std::string& text) {
  std::vector<std::string> parts;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // "Ctrl+Alt++" is not canonical; a "+" key has no row of its own, so "+" always separates.
    if (c == '+') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The text after the last "+" is always pushed, even when it is empty, so the key token always
  // exists.
  parts.push_back(cur);
  return parts;
}

std::optional<unsigned long> key_to_keysym(const std::string& k) {
  if (k.size() == 1) {
    unsigned char c = static_cast<unsigned char>(k[0]);
    // Upper-case letters map onto the lower-case letter keysyms: "M" gives XK_a + 12, which is
    // XK_m. Lower-case letters match no case and are refused.
    if (std::isupper(c)) return XK_a + (c - 'A');
    if (std::isdigit(c)) return XK_0 + (c - '0');
    switch (c) {
      case '=': return XK_equal;
      case '-': return XK_minus;
      case ',': return XK_comma;
      case '.': return XK_period;
      case '/': return XK_slash;
      case ';': return XK_semicolon;
      case '\'': return XK_apostrophe;
      case '[': return XK_bracketleft;
      case ']': return XK_bracketright;
      case '\\': return XK_backslash;
      case '`': return XK_grave;
      default: return std::nullopt;
    }
  }
  // Accepts F1 to F24 written without leading zeros. "F5" gives XK_F1 + 4. "F05" is refused
  // because atoi reads 5 but "5" differs from "05", and "F25" is out of range.
  if (k.size() >= 2 && k[0] == 'F' && std::isdigit(static_cast<unsigned char>(k[1]))) {
    int n = std::atoi(k.c_str() + 1);
    if (n >= 1 && n <= 24 && std::to_string(n) == k.substr(1)) return XK_F1 + (n - 1);
    return std::nullopt;
  }
  // Only "Numpad0" to "Numpad9" are exactly seven bytes long, so longer names such as "NumpadAdd"
  // fall through to the table below.
  if (k.size() == 7 && k.rfind("Numpad", 0) == 0 && std::isdigit(static_cast<unsigned char>(k[6])))
    return XK_KP_0 + (k[6] - '0');
  static const std::pair<const char*, unsigned long> kNamed[] = {
      {"Space", XK_space},       {"Enter", XK_Return},         {"Tab", XK_Tab},
      {"Backspace", XK_BackSpace}, {"Escape", XK_Escape},      {"Insert", XK_Insert},
      {"Delete", XK_Delete},     {"Home", XK_Home},            {"End", XK_End},
      {"PageUp", XK_Prior},      {"PageDown", XK_Next},        {"Up", XK_Up},
      {"Down", XK_Down},         {"Left", XK_Left},            {"Right", XK_Right},
      {"NumpadAdd", XK_KP_Add},  {"NumpadSubtract", XK_KP_Subtract}, {"NumpadMultiply", XK_KP_Multiply},
      {"NumpadDivide", XK_KP_Divide}, {"NumpadDecimal", XK_KP_Decimal}, {"Pause", XK_Pause},
  };
  for (const auto& [name, sym] : kNamed) {
    if (k == name) return sym;
  }
  return std::nullopt;
}

// X reports a refused grab asynchronously; the handler below is installed only around our own
// grab requests, which run on the main thread.
std::mutex g_error_mu;
bool g_grab_failed = false;
// Only BadAccess, the answer when another client already holds the same grab, marks a failure.
// Other errors that arrive while this handler is installed are swallowed.
int on_grab_error(Display*, XErrorEvent* e) {
  if (e->error_code == BadAccess) g_grab_failed = true;
  return 0;
}

// Grabbing all four combinations of LockMask and Mod2Mask means each binding costs four grabs, and
// the shortcut fires in every Caps Lock and Num Lock state.
const unsigned int kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

}  // namespace

std::optional<ParsedAccelerator> parse_x11_accelerator(const std::string& text) {
  auto parts = split_plus(text);
  if (parts.empty()) return std::nullopt;
  ParsedAccelerator out;
  // Each piece except the last must be a modifier name, matched case-sensitively. A repeated
  // modifier, as in "Ctrl+Ctrl+M", only sets the same bit again.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto& m = parts[i];
    if (m == "Ctrl") out.modifiers |= ControlMask;
    else if (m == "Alt") out.modifiers |= Mod1Mask;
    else if (m == "Shift") out.modifiers |= ShiftMask;
    else if (m == "Win") out.modifiers |= Mod4Mask;
    else return std::nullopt;
  }
  auto sym = key_to_keysym(parts.back());
  if (!sym) return std::nullopt;
  out.keysym = *sym;
  return out;
}

X11Shortcuts::X11Shortcuts(Display* display) : display_(display) {
  Bool supported = False;
  // Asks for detectable auto-repeat: a held key then sends repeated KeyPress events without the
  // synthetic KeyRelease between them, and handle depends on that to report one press per hold.
  // The reply in `supported` is not checked.
  XkbSetDetectableAutoRepeat(display_, True, &supported);
}

X11Shortcuts::~X11Shortcuts() { remove_all(); }

Result<uint32_t> X11Shortcuts::add(const std::string& accelerator) {
  auto parsed = parse_x11_accelerator(accelerator);
  if (!parsed) return fail("invalid");
  int keycode = XKeysymToKeycode(display_, parsed->keysym);
  // A keycode of 0 means the current keyboard map has no key for this keysym.
  if (keycode == 0) return fail("invalid");
  // A combination this object already holds is answered "in_use" before the server is asked.
  for (const auto& [id, g] : grabs_) {
    if (g.keycode == keycode && g.modifiers == parsed->modifiers) return fail("in_use");
  }
  Window root = DefaultRootWindow(display_);
  std::lock_guard lk(g_error_mu);
  // Flushes earlier requests first, so their errors reach the previous handler and cannot set the
  // flag.
  XSync(display_, False);
  g_grab_failed = false;
  auto old = XSetErrorHandler(on_grab_error);
  for (unsigned int lock : kLockVariants) {
    XGrabKey(display_, keycode, parsed->modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
  }
  // Waits until the server has answered all four grabs, so any BadAccess has reached on_grab_error
  // before the flag is read.
  XSync(display_, False);
  bool failed = g_grab_failed;
  if (failed) {
    // Some variants may have been granted before one was refused; all four are released, so a
    // failed add leaves no partial grab.
    for (unsigned int lock : kLockVariants) XUngrabKey(display_, keycode, parsed->modifiers | lock, root);
    XSync(display_, False);
  }
  XSetErrorHandler(old);
  if (failed) return fail("in_use");
  // Ids start at 1 and only grow, so remove_all never makes an id reappear.
  uint32_t id = next_id_++;
  grabs_[id] = Grab{keycode, parsed->modifiers};
  return id;
}

void X11Shortcuts::remove_all() {
  Window root = DefaultRootWindow(display_);
  for (const auto& [id, g] : grabs_) {
    for (unsigned int lock : kLockVariants) XUngrabKey(display_, g.keycode, g.modifiers | lock, root);
  }
  grabs_.clear();
  // The destructor also runs this; XFlush sends the ungrabs without waiting for the server's
  // answer.
  XFlush(display_);
}

std::optional<X11Shortcuts::Press> X11Shortcuts::handle(const XEvent& event) {
  if (event.type != KeyPress && event.type != KeyRelease) return std::nullopt;
  const XKeyEvent& k = event.xkey;
  // Only the four shortcut modifiers are kept, so lock bits and mouse-button bits in the state
  // never prevent a match.
  unsigned int mods = k.state & (ControlMask | Mod1Mask | ShiftMask | Mod4Mask);
  for (auto& [id, g] : grabs_) {
    if (static_cast<int>(k.keycode) != g.keycode) continue;
    if (event.type == KeyPress) {
      // A press needs exactly the grabbed modifiers: Ctrl+Shift+M does not trigger a Ctrl+M grab.
      if (mods != g.modifiers) continue;
      if (g.down) return std::nullopt;  // auto-repeat
      g.down = true;
      return Press{id, true};
    }
    // A release matches on the keycode alone while that grab is down, so letting go of a modifier
    // before the key still ends the press. When two grabs share one keycode, the lowest id that is
    // down takes the release.
    if (!g.down) continue;
    g.down = false;
    return Press{id, false};
  }
  return std::nullopt;
}

}  // namespace va::platform
