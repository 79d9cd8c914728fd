#pragma once
// Moving a used screenshot to the desktop's trash, from where the user can restore it. The
// platform layer provides the implementation; tests may use it directly or a fake.
#include <filesystem>
#include <memory>

#include "lib/result.hpp"

namespace va {

class Trash {
 public:
  virtual ~Trash() = default;
  // Moves the file without asking the user; an error when it could not be moved.
  virtual Result<void> move_to_trash(const std::filesystem::path& file) = 0;
};

}  // namespace va
