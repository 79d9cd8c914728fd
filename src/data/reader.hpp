#pragma once
// The one gate every dataset body passes before it is stored or used: the data server's objects,
// the normalised community answers, the cache rows and the installation snapshot files.
#include <cstddef>
#include <string_view>

#include <tl/expected.hpp>

#include "data/catalogue.hpp"
#include "data/model.hpp"

namespace va {

// Bodies above this size are refused before any byte is looked at.
inline constexpr size_t kMaxDatasetBody = 67'108'864;
// At most this many arrays and objects inside one another in the values that are read (the
// envelope counts as the first); values of unknown keys are skipped whatever their depth.
inline constexpr size_t kMaxReadDepth = 127;
// Every list of a body, the top-level one included, may hold at most this many entries.
inline constexpr size_t kMaxListEntries = 20'000;

// Reads a body of the given kind into its records, or gives the code that says why it cannot be
// used. Has no state and no side effects; safe on any number of threads.
tl::expected<Dataset, DatasetParseError> parse_dataset(DatasetKind kind, std::string_view body);

}  // namespace va
