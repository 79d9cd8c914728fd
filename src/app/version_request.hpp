#pragma once
// `velgan-atlas --version`: the program's version on one line, answered before anything else
// starts (no window, no single-instance hand-over, no log file, no desktop service), so that the
// updater can try a new build, without a display, before the build takes the old one's place.

#include <optional>

namespace va {

// When the first argument is "--version": writes the version and a line feed to standard output
// and gives the exit code to end with (0, or 1 when the line could not be written). None for any
// other command line.
std::optional<int> answer_version_request(int argc, char** argv);

}  // namespace va
