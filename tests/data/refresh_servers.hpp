/*
 * Runs two loopback HTTPS servers for refresh tests and wires a DataService to them. RelayServer
 * serves a manifest built from what publish registered, and each object gzip-compressed on every
 * response. CommunityServer serves documents stored with put and answers 304 to matching
 * validators. Each server records its requests in a RequestLog that tests drain with take, and
 * test_service points a service at both bases with the caller's clock.
 */
#pragma once
// Loopback servers for the refresh tests: the product's data server (a manifest and gzip objects
// sent with Content-Encoding: gzip) and the community data service (documents that honour
// If-None-Match and If-Modified-Since), plus a data service wired to them with a fake clock.
#include <zlib.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/cache.hpp"
#include "data/relay.hpp"
#include "data/service.hpp"
#include "http/fetch.hpp"
#include "support/https_server.hpp"

namespace va::test {

// Compresses in a single deflate call: window bits 15 + 16 = 31 ask zlib for a gzip wrapper, and
// the buffer is deflateBound plus 32 spare bytes, so Z_FINISH completes without looping; the
// string is then cut to total_out.
inline std::string gzip_bytes(const std::string& in) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, in.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

struct SeenRequest {
  std::string path;
  std::map<std::string, std::string> headers;  // lower-case names
};

// Records every request a server saw.
class RequestLog {
 public:
  // Header names are folded to lower case so tests look them up in one spelling; a name sent twice
  // keeps its later value. The copy is built before the lock is taken.
  void add(const httplib::Request& req) {
    SeenRequest s{req.path, {}};
    for (const auto& [n, v] : req.headers) {
      std::string lower = n;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      s.headers[lower] = v;
    }
    std::lock_guard lk(mu_);
    seen_.push_back(std::move(s));
  }
  // Returns everything recorded and empties the log in one locked step, so no request is both
  // returned and kept.
  std::vector<SeenRequest> take() {
    std::lock_guard lk(mu_);
    return std::exchange(seen_, {});
  }

 private:
  std::mutex mu_;
  std::vector<SeenRequest> seen_;
};

// The data server: datasets are published with `publish`; the manifest answers 304 to its own
// ETag. `tamper` makes an object's bytes differ from its manifest digest.
class RelayServer {
 public:
  RelayServer() {
    // The 503 check precedes the ETag check, so a down server never answers 304. The ETag is a
    // quoted m plus the first 16 hex digits of the manifest text's SHA-256, and If-None-Match must
    // equal it exactly; tamper leaves the manifest text, and so this ETag, unchanged.
    server_.server().Get("/v1/manifest.json", [this](const httplib::Request& req, httplib::Response& res) {
      log.add(req);
      std::lock_guard lk(mu_);
      if (down) {
        res.status = 503;
        return;
      }
      const std::string text = manifest_text();
      const std::string etag = "\"m" + sha256_hex(text).substr(0, 16) + "\"";
      if (req.get_header_value("If-None-Match") == etag) {
        res.status = 304;
        return;
      }
      res.set_header("ETag", etag);
      res.set_content(text, "application/json");
    });
    // Objects are looked up by the full request path, leading slash included, which is why publish
    // and tamper key objects_ by "/" plus the manifest path.
    server_.server().Get(R"(/v1/(.+)/([0-9a-f]{16})\.json\.gz)", [this](const httplib::Request& req,
                                                                         httplib::Response& res) {
      log.add(req);
      std::lock_guard lk(mu_);
      auto it = objects_.find(req.path);
      if (down || it == objects_.end()) {
        res.status = down ? 503 : 404;
        return;
      }
      res.set_header("Content-Encoding", "gzip");
      res.set_content(gzip_bytes(it->second), "application/json");
    });
    server_.start();
  }

  std::string base() const { return server_.url("/v1/"); }
  std::string ca_file() const { return server_.ca_file(); }

  // Publishes a body under the manifest key with its digest and time.
  void publish(const std::string& mkey, const std::string& body, const std::string& fetched_at) {
    std::lock_guard lk(mu_);
    const std::string digest = sha256_hex(body);
    const std::string path = "v1/" + mkey + "/" + digest.substr(0, 16) + ".json.gz";
    // Publishing the same key again replaces its manifest entry but leaves the earlier object in
    // objects_, still served at its old path.
    entries_[mkey] = {path, digest, fetched_at};
    objects_["/" + path] = body;
  }
  void tamper(const std::string& mkey, const std::string& new_bytes) {
    std::lock_guard lk(mu_);
    // at throws for a key never published. Only the served bytes change, so fetching the listed
    // path yields bytes whose digest differs from the manifest's sha256.
    objects_["/" + entries_.at(mkey).path] = new_bytes;
  }

  RequestLog log;
  std::atomic<bool> down{false};

 private:
  // entries_ is a sorted map and nlohmann objects keep keys sorted, so the same entries always
  // dump to the same text and the manifest ETag stays stable between calls.
  std::string manifest_text() const {
    nlohmann::json m = {{"schema_version", 1}, {"datasets", nlohmann::json::object()}};
    for (const auto& [k, e] : entries_) {
      m["datasets"][k] = {{"path", e.path}, {"sha256", e.sha256}, {"fetched_at", e.fetched_at}};
    }
    return m.dump();
  }

  TestHttpsServer server_;
  mutable std::mutex mu_;
  std::map<std::string, ManifestEntry> entries_;
  std::map<std::string, std::string> objects_;
};

// The community service: documents under /api/<path>, each with an ETag and a Last-Modified.
class CommunityServer {
 public:
  CommunityServer() {
    // The document key is the path after /api/. If-Modified-Since only counts when If-None-Match
    // is absent, and both compare as exact strings, not dates: a stale ETag sent with the right
    // date still gets a full 200.
    server_.server().Get(R"(/api/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      log.add(req);
      std::lock_guard lk(mu_);
      auto it = docs_.find(req.matches[1].str());
      if (it == docs_.end()) {
        res.status = 404;
        return;
      }
      const Doc& d = it->second;
      const bool etag_match = req.has_header("If-None-Match") && req.get_header_value("If-None-Match") == d.etag;
      const bool date_match =
          req.has_header("If-Modified-Since") && req.get_header_value("If-Modified-Since") == d.last_modified;
      if (etag_match || (!req.has_header("If-None-Match") && date_match)) {
        res.status = 304;
        return;
      }
      res.set_header("ETag", d.etag);
      res.set_header("Last-Modified", d.last_modified);
      res.set_content(d.body, "application/json");
    });
    server_.start();
  }

  std::string base() const { return server_.url("/api/"); }

  void put(const std::string& path, const std::string& body, const std::string& last_modified) {
    std::lock_guard lk(mu_);
    // The ETag is the quoted first 12 hex digits of the body's SHA-256, so re-putting the same
    // body keeps its ETag while the new Last-Modified is stored.
    docs_[path] = {body, "\"" + sha256_hex(body).substr(0, 12) + "\"", last_modified};
  }

  RequestLog log;

 private:
  struct Doc {
    std::string body, etag, last_modified;
  };
  TestHttpsServer server_;
  std::mutex mu_;
  std::map<std::string, Doc> docs_;
};

// An HTTP client that trusts the test certificate.
inline std::shared_ptr<HttpFetcher> test_fetcher() {
  HttpClientOptions o;
  o.user_agent = program_user_agent();
  o.ca_file = test_certificate().cert.string();
  return std::make_shared<HttpFetcher>(make_http_client(o));
}

inline std::shared_ptr<DataService> test_service(const std::string& relay_base, const std::string& upstream_base,
                                                 std::shared_ptr<const Clock> clock, SnapshotIndex snapshot = {},
                                                 std::optional<Database> cache = std::nullopt) {
  // An empty optional gets a fresh in-memory cache, so each service starts without rows unless the
  // test hands in a prepared database.
  return std::make_shared<DataService>(relay_base, upstream_base, program_user_agent(), std::move(snapshot),
                                       test_fetcher(), cache ? std::move(*cache) : open_memory_data_cache(),
                                       std::move(clock));
}

// Small community documents that normalise into valid bodies.
inline std::string community_items_document() {
  return R"({"data":{"items":{"1":{"id":"6a01","width":1,"height":1,"name":"Ration","shortName":"R","types":["barter"]},)"
         R"("2":{"id":"6a02","width":2,"height":1,"name":"Amplifier board","shortName":"Amp","types":[]}}}})";
}
inline std::string community_prices_document() {
  return R"({"data":{"items":{"1":{"id":"6a01","avg24hPrice":100,"lastLowPrice":90,"updated":"2026-12-01T00:00:00Z",)"
         R"("sellToTrader":[{"trader":"t1","priceRUB":50}]}}}})";
}
inline std::string community_traders_document() {
  return R"({"data":{"a":{"id":"t1","name":"Bosun","normalizedName":"bosun"}}})";
}
inline std::string community_translation_document() { return R"({"data":{"Ration":"Erzak"}})"; }

}  // namespace va::test
