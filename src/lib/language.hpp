#pragma once
// The language of game data and of native texts. One definition shared by the settings record and
// the game data catalogue.
#include <cstdint>

namespace va {

enum class Language : uint8_t { En = 0, Tr = 1, Ru = 2 };

}  // namespace va
