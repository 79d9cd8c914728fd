#pragma once
// Paths compared as paths, component by component: forward and backward separators, doubled
// separators and a trailing separator make no difference, nor does the case of a drive letter;
// the case of other letters does. Used wherever the game's folders are matched or ordered.
#include <filesystem>

namespace va {

bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);
// Orders paths by their components (each compared byte-wise); negative, zero or positive.
int path_compare(const std::filesystem::path& a, const std::filesystem::path& b);
inline bool path_less(const std::filesystem::path& a, const std::filesystem::path& b) { return path_compare(a, b) < 0; }

}  // namespace va
