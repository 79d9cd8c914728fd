/*
 * Serves the built-in front-end files from a table of entries that point into one
 * Brotli-compressed blob. It also resolves browser request paths to table keys, picks a media
 * type, and builds the content security policy for HTML pages. AssetTable keeps pointers to the
 * entries sorted by path, so lookups are binary searches. get decompresses on every call and
 * caches nothing. resolve_request_path relies on percent_decode and contains, and page_policy
 * merges hashes such as those from policy_hashes into the configured policy.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace va::shell {

AssetTable::AssetTable(const generated::AssetEntry* entries, size_t count, const unsigned char* blob,
                       std::vector<std::string> script_hashes,
                       std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes)
    : blob_(blob), script_hashes_(std::move(script_hashes)), page_hashes_(std::move(page_hashes)) {
  // Only pointers to the entries are stored, and blob_ is kept as given, so the entry array and
  // the blob must outlive the table.
  for (size_t i = 0; i < count; ++i) sorted_.push_back(&entries[i]);
  std::sort(sorted_.begin(), sorted_.end(),
            [](const auto* a, const auto* b) { return std::string_view(a->path) < std::string_view(b->path); });
}

AssetTable AssetTable::builtin() {
  std::vector<std::string> scripts(generated::kScriptHashes, generated::kScriptHashes + generated::kScriptHashCount);
  std::vector<std::pair<std::string, std::vector<std::string>>> pages;
  for (size_t i = 0; i < generated::kPageHashCount; ++i) {
    const auto& p = generated::kPageHashes[i];
    pages.emplace_back(p.page, std::vector<std::string>(p.hashes, p.hashes + p.count));
  }
  return AssetTable(generated::kAssets, generated::kAssetCount, generated::assets_blob(), std::move(scripts),
                    std::move(pages));
}

const generated::AssetEntry* AssetTable::find(std::string_view path) const {
  // Binary search over sorted_. lower_bound lands on the first path not less than the key, and the
  // equality check turns a near miss into null.
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), path,
                             [](const auto* e, std::string_view p) { return std::string_view(e->path) < p; });
  if (it == sorted_.end() || std::string_view((*it)->path) != path) return nullptr;
  return *it;
}

bool AssetTable::contains(std::string_view path) const { return find(path) != nullptr; }

std::vector<std::string> AssetTable::paths() const {
  std::vector<std::string> out;
  for (const auto* e : sorted_) out.emplace_back(e->path);
  return out;
}

std::optional<std::string> AssetTable::get(std::string_view path) const {
  const auto* e = find(path);
  if (!e) return std::nullopt;
  // The buffer is sized from the recorded raw_size. out_size carries that capacity into the
  // decoder and the decoded length back out.
  std::string out(e->raw_size, '\0');
  size_t out_size = out.size();
  auto rc = BrotliDecoderDecompress(e->size, blob_ + e->offset, &out_size, reinterpret_cast<uint8_t*>(out.data()));
  // A body that does not decompress to exactly its recorded size behaves like a missing entry.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != e->raw_size) return std::nullopt;
  return out;
}

std::vector<std::string> AssetTable::policy_hashes(std::string_view page) const {
  // A linear scan that returns on the first matching page. An unknown page gets an empty list, not
  // even the shared script hashes.
  for (const auto& [p, hashes] : page_hashes_) {
    if (p == page) {
      std::vector<std::string> out = script_hashes_;
      out.insert(out.end(), hashes.begin(), hashes.end());
      return out;
    }
  }
  return {};
}

// Examples: "a%2Fb" gives "a/b"; "%zz" and "%00" give none; "+" stays a plus, since only '%'
// escapes are decoded.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // An escape needs two characters after the '%'. For "%4" at i = 0 with size 2, 0 + 2 >= 2
    // refuses it.
    if (i + 2 >= s.size()) return std::nullopt;
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return std::nullopt;
    out += c;
    i += 2;
  }
  return out;
}

std::optional<std::string> resolve_request_path(const AssetTable& table, std::string_view request_path) {
  std::string_view p = request_path;
  // Query and fragment are cut before decoding, so an encoded "%3F" stays part of the path.
  // Example: "/viewer?x=1" becomes "viewer".
  if (auto q = p.find_first_of("?#"); q != std::string_view::npos) p = p.substr(0, q);
  // Only one trailing slash is dropped: "/docs/" becomes "docs", which can then match
  // "/docs/index.html".
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  auto decoded = percent_decode(p);
  // A malformed escape leaves an empty path, which falls through to index.html rather than
  // failing.
  std::string path = decoded ? *decoded : std::string();
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  // Table keys are absolute; the candidates are tried in this order.
  for (const std::string& candidate :
       {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")}) {
    if (table.contains(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string media_type(std::string_view path, std::string_view content) {
  // The extension is whatever follows the last dot of the whole path, lower-cased. So "/A.PNG"
  // maps to image/png, and a path with no dot goes straight to content sniffing.
  auto dot = path.rfind('.');
  std::string ext = dot == std::string_view::npos ? "" : std::string(path.substr(dot + 1));
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::pair<const char*, const char*> kTypes[] = {
      {"html", "text/html"},        {"js", "text/javascript"},   {"mjs", "text/javascript"},
      {"css", "text/css"},          {"json", "application/json"}, {"svg", "image/svg+xml"},
      {"png", "image/png"},         {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},       {"gif", "image/gif"},        {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},      {"woff", "font/woff"},       {"ttf", "font/ttf"},
      {"txt", "text/plain"},        {"wasm", "application/wasm"}, {"map", "application/json"},
  };
  for (const auto& [e, t] : kTypes) {
    if (ext == e) return t;
  }
  // Sniffing compares prefixes only. Any content starting "<?xml" is taken as SVG, and the HTML
  // check accepts just the two spellings shown.
  if (content.rfind("\x89PNG", 0) == 0) return "image/png";
  if (content.rfind("<svg", 0) == 0 || content.rfind("<?xml", 0) == 0) return "image/svg+xml";
  if (content.rfind("<!doctype html", 0) == 0 || content.rfind("<!DOCTYPE html", 0) == 0) return "text/html";
  return "application/octet-stream";
}

namespace {

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

// Example: "default-src 'self'; script-src 'unsafe-eval'" with hashes {"sha256-a"} gives
// "default-src 'self'; script-src 'unsafe-eval' 'self' 'sha256-a'". When no script-src directive
// exists, "script-src 'self' 'sha256-a'" is appended last.
std::string page_policy(const std::string& configured, const std::vector<std::string>& script_hashes) {
  std::vector<std::string> directives;
  std::stringstream ss(configured);
  std::string part;
  // Directives are split on ';', trimmed, and dropped when empty, so doubled or trailing
  // semicolons vanish from the output.
  while (std::getline(ss, part, ';')) {
    auto t = trim(part);
    if (!t.empty()) directives.push_back(t);
  }
  // With no hashes, the configured policy is only re-joined in normalised form.
  if (!script_hashes.empty()) {
    bool found = false;
    for (auto& d : directives) {
      // Matches "script-src" exactly or followed by a space, so "script-src-elem" is left alone.
      // Every matching directive receives the hashes.
      if (d.rfind("script-src", 0) != 0 || (d.size() > 10 && d[10] != ' ')) continue;
      found = true;
      // 'self' is searched for anywhere in the directive and added only when absent.
      if (d.find("'self'") == std::string::npos) d += " 'self'";
      for (const auto& h : script_hashes) d += " '" + h + "'";
    }
    if (!found) {
      std::string d = "script-src 'self'";
      for (const auto& h : script_hashes) d += " '" + h + "'";
      directives.push_back(d);
    }
  }
  std::string out;
  for (const auto& d : directives) out += (out.empty() ? "" : "; ") + d;
  return out;
}

}  // namespace va::shell
