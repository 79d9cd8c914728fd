/*
 * Turns an OverlayState into the ordered JSON object the pages receive.
 */
#include "overlay/overlay.hpp"

namespace va {

nlohmann::ordered_json overlay_state_json(const OverlayState& s) {
  nlohmann::ordered_json j;
  j["visible"] = s.visible;
  j["locked"] = s.locked;
  j["streamer_mode"] = s.streamer_mode;
  j["fullscreen_hint"] = s.fullscreen_hint;
  return j;
}

}  // namespace va
