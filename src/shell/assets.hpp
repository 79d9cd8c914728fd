#pragma once
// The table of built-in front-end files: Brotli bodies in the executable's read-only data, looked
// up by path and decompressed into a fresh buffer for every request.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/context_data.hpp"

namespace va::shell {

class AssetTable {
 public:
  AssetTable(const generated::AssetEntry* entries, size_t count, const unsigned char* blob,
             std::vector<std::string> script_hashes, std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes);

  // The table the build generated.
  static AssetTable builtin();

  // The decompressed bytes of the entry at `path` ("/index.html"), or none when there is no
  // entry or its body does not decompress.
  std::optional<std::string> get(std::string_view path) const;
  bool contains(std::string_view path) const;
  std::vector<std::string> paths() const;
  // The script hashes followed by the page's own hashes (none for an unknown page).
  std::vector<std::string> policy_hashes(std::string_view page) const;
  const std::vector<std::string>& script_hashes() const { return script_hashes_; }

 private:
  const generated::AssetEntry* find(std::string_view path) const;
  std::vector<const generated::AssetEntry*> sorted_;
  const unsigned char* blob_;
  std::vector<std::string> script_hashes_;
  std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes_;
};

// The file that answers a request path (query and fragment already removed or not): the path
// with one trailing "/" dropped and percent-decoded; empty means "index.html"; then the path,
// the path + ".html", the path + "/index.html" and "index.html" are tried in this order. Answers
// the table key ("/viewer.html"), or none when even the index is missing.
std::optional<std::string> resolve_request_path(const AssetTable& table, std::string_view request_path);

// Percent-decoding of a URL path; none for a malformed escape or a decoded NUL.
std::optional<std::string> percent_decode(std::string_view s);

// The media type of a file by its extension, looking at the content where the extension says
// nothing.
std::string media_type(std::string_view path, std::string_view content);

// The content security policy of an HTML response: the configured policy with 'self' and the
// hashes appended to the script directive (when there are any) and the style directive as
// configured (the pages hold no inline style and no nonce token).
std::string page_policy(const std::string& configured, const std::vector<std::string>& script_hashes);

}  // namespace va::shell
