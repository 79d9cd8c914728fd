/*
 * Checks whether a process path names the game, and wraps the platform screen capture with bounds
 * and length checks.
 */
#include "ocr/screen.hpp"

namespace va {

bool is_game_executable(std::string_view image_path) {
  auto slash = image_path.find_last_of("\\/");
  std::string_view name = slash == std::string_view::npos ? image_path : image_path.substr(slash + 1);
  if (name.size() != kGameExecutableName.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(name[i]) != lower(kGameExecutableName[i])) return false;
  }
  return true;
}

Result<std::vector<uint8_t>> capture_region(ScreenCapture* capture, int32_t x0, int32_t y0, uint32_t cw,
                                            uint32_t ch) {
  if (cw < 1 || cw > 4096 || ch < 1 || ch > 4096) return fail("invalid_rect");
  if (!capture) return fail("capture_failed");
  auto pixels = capture->grab(x0, y0, cw, ch);
  if (!pixels) return fail("capture_failed", pixels.error().detail);
  // A grab that returns a buffer of the wrong length gives a plain capture_failed with no detail;
  // 10 × 2 pixels must come back as 80 bytes.
  if (pixels->size() != size_t{cw} * ch * 4) return fail("capture_failed");
  return pixels;
}

}  // namespace va
