#include "data/velgan_json/blocking.hpp"

#include <optional>

#include "lib/runtime.hpp"

namespace va::velgan_json {

asio::awaitable<Result<NormalisedDataset>> normalise_blocking(DatasetId id, DocumentTable docs) {
  // The job is a named local: g++ 12 destroys a temporary of a co_await expression twice, which
  // would free the documents twice.
  auto job = [id, docs = std::move(docs)]() -> Result<NormalisedDataset> { return normalise_and_check(id, docs); };
  std::optional<Result<NormalisedDataset>> outcome;
  try {
    outcome.emplace(co_await run_blocking(std::move(job)));
  } catch (...) {
    // The job's own failures are values; only something like memory running out lands here.
  }
  if (!outcome) co_return fail("internal");
  co_return std::move(*outcome);
}

}  // namespace va::velgan_json
