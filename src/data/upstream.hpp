#pragma once
// The community data service: one conditional request per document, remembered for the rest of a
// refresh pass, and the validators text that carries the documents' ETag and Last-Modified values
// in a dataset's etag from run to run.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "data/catalogue.hpp"
#include "data/model.hpp"
#include "data/service.hpp"
#include "data/velgan_json/upstream_documents.hpp"
#include "lib/result.hpp"

namespace va {

struct Validator {
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  bool empty() const { return !etag && !last_modified; }
  auto operator<=>(const Validator&) const = default;
};

using ValidatorMap = std::map<std::string, Validator>;

struct FetchedDocument {
  std::shared_ptr<const std::string> body;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
};

// What one refresh pass remembers of the service's documents.
struct PassMemo {
  std::map<std::string, FetchedDocument> fetched;
  std::map<std::string, std::string> failed;
  std::set<std::pair<std::string, Validator>> unchanged;
};

// Fetched (the body is in the memo), NotModified, or an error code.
enum class DocumentState { Fetched, NotModified };
using DocumentFetch = tl::expected<DocumentState, std::string>;

// The request time-out of a document.
inline constexpr std::chrono::milliseconds kUpstreamTimeout{120000};

asio::awaitable<DocumentFetch> fetch_upstream_document(DataService& svc, std::string path, PassMemo& memo,
                                                       std::optional<Validator> held);

// "json:" and a compact object of path to {etag, last_modified}, paths in byte order.
std::string encode_validators(const ValidatorMap& validators);
// The validators of a held etag, or none for anything that is not such a text. Values that could
// not travel safely as header values are dropped.
std::optional<ValidatorMap> decode_validators(const std::optional<std::string>& etag);

}  // namespace va
