#pragma once
// The normaliser as the refresh runs it: a job on the runtime's blocking pool, so that a long
// normalisation of large documents never stalls the asynchronous tasks.
#include <asio/awaitable.hpp>

#include "data/velgan_json/normaliser.hpp"

namespace va::velgan_json {

// Normalises and checks the dataset on the blocking pool of the current runtime. The dataset id and
// the documents are moved into the job. A job that ends by an exception gives "internal".
asio::awaitable<Result<NormalisedDataset>> normalise_blocking(DatasetId id, DocumentTable docs);

}  // namespace va::velgan_json
