/*
 * Answers one document request of a refresh pass, and stores the documents' validators as text.
 * fetch_upstream_document first looks in the PassMemo, so a path already fetched or failed in this
 * pass gets no second request. Otherwise it sends a GET with the held ETag and Last-Modified
 * values as conditions, using the upstream time-out. It then records the result in the memo: a
 * body under fetched, an error code under failed, or a (path, validator) pair under unchanged.
 * encode_validators and decode_validators carry a ValidatorMap as "json:" text and back.
 */
#include "data/upstream.hpp"

#include <nlohmann/json.hpp>

#include "data/transport.hpp"

namespace va {

asio::awaitable<DocumentFetch> fetch_upstream_document(DataService& svc, std::string path, PassMemo& memo,
                                                       std::optional<Validator> held) {
  if (memo.fetched.count(path)) co_return DocumentState::Fetched;
  if (auto f = memo.failed.find(path); f != memo.failed.end()) co_return tl::unexpected(f->second);
  // An unchanged entry is keyed by path and validator together, so the same path held with a
  // different validator still goes to the network.
  if (held && !held->empty() && memo.unchanged.count({path, *held})) co_return DocumentState::NotModified;

  DataRequest req = build_data_request(svc, svc.upstream_base + path);
  req.timeout = kUpstreamTimeout;
  bool conditional = false;
  if (held && held->etag && safe_header_value(*held->etag)) {
    req.headers.emplace_back("If-None-Match", *held->etag);
    conditional = true;
  }
  if (held && held->last_modified && safe_header_value(*held->last_modified)) {
    req.headers.emplace_back("If-Modified-Since", *held->last_modified);
    conditional = true;
  }
  auto sending = svc.fetcher->send(std::move(req));
  FetchResult outcome = co_await std::move(sending);

  // A 304 only counts as unchanged when a condition was actually sent; an unconditional 304 falls
  // through to check_data_response and becomes the code "http_304".
  if (outcome && outcome->status == 304 && conditional) {
    memo.unchanged.insert({path, *held});
    co_return DocumentState::NotModified;
  }
  // The headers are read here because outcome is moved into check_data_response just below.
  std::optional<std::string> etag, last_modified;
  if (outcome) {
    etag = find_header(outcome->headers, "etag");
    last_modified = find_header(outcome->headers, "last-modified");
  }
  auto checked = check_data_response(std::move(outcome));
  std::string code;
  if (!checked) {
    code = checked.error();
  } else if (starts_like_html(*checked)) {
    code = "html_response";
  } else {
    memo.fetched[path] = FetchedDocument{std::make_shared<const std::string>(std::move(*checked)), etag, last_modified};
    co_return DocumentState::Fetched;
  }
  // Failures are remembered too, so later asks in this pass return the same code without another
  // request.
  memo.failed[path] = code;
  co_return tl::unexpected(code);
}

// Example: {"a": etag "x"} gives json:{"a":{"etag":"x"}}, and a validator with neither value gives
// "a":{}. Paths and values are escaped by nlohmann's dump, and std::map order puts the paths in
// byte order.
std::string encode_validators(const ValidatorMap& validators) {
  std::string out = "json:{";
  bool first = true;
  for (const auto& [path, v] : validators) {
    if (!first) out += ',';
    first = false;
    out += nlohmann::json(path).dump();
    out += ":{";
    if (v.etag) out += "\"etag\":" + nlohmann::json(*v.etag).dump();
    if (v.etag && v.last_modified) out += ',';
    if (v.last_modified) out += "\"last_modified\":" + nlohmann::json(*v.last_modified).dump();
    out += '}';
  }
  out += '}';
  return out;
}

std::optional<ValidatorMap> decode_validators(const std::optional<std::string>& etag) {
  if (!etag || etag->size() < 5 || etag->compare(0, 5, "json:") != 0) return std::nullopt;
  // The parse is called without exceptions, so malformed text comes back as a discarded value
  // instead of throwing.
  auto doc = nlohmann::json::parse(etag->begin() + 5, etag->end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  ValidatorMap out;
  for (const auto& [path, v] : doc.items()) {
    // One entry that is not an object rejects the whole map, not just that path.
    if (!v.is_object()) return std::nullopt;
    Validator val;
    // The cache file can be edited by anyone; a value that would break the request's header lines
    // is left out, so that document is simply asked without that condition.
    if (auto e = v.find("etag"); e != v.end()) {
      if (!e->is_string()) return std::nullopt;
      if (safe_header_value(e->get_ref<const std::string&>())) val.etag = e->get<std::string>();
    }
    if (auto l = v.find("last_modified"); l != v.end()) {
      if (!l->is_string()) return std::nullopt;
      if (safe_header_value(l->get_ref<const std::string&>())) val.last_modified = l->get<std::string>();
    }
    out[path] = std::move(val);
  }
  return out;
}

}  // namespace va
