#pragma once
// The data the build generates from the configuration document, the capability files, the
// command list and the front end's build output (see tools/gen_app_context.cpp). Everything here
// is read-only data of the executable.
#include <cstddef>
#include <cstdint>

namespace va::shell::generated {

// One built-in front-end file: its absolute path and its Brotli body inside the asset blob.
struct AssetEntry {
  const char* path;
  uint32_t offset;
  uint32_t size;
  uint32_t raw_size;
};

// One command of the resolved permission table and the window labels that may call it,
// separated by commas, in the order main, minimap, pricetip.
struct AclEntry {
  const char* command;
  const char* windows;
};

// Inline script and style hashes of one page.
struct PageHashes {
  const char* page;
  const char* const* hashes;
  size_t count;
};

extern const char kConfigJson[];
extern const char kManifestJson[];
extern const AclEntry kAcl[];
extern const size_t kAclCount;
extern const AssetEntry kAssets[];
extern const size_t kAssetCount;
extern const char* const kScriptHashes[];
extern const size_t kScriptHashCount;
extern const PageHashes kPageHashes[];
extern const size_t kPageHashCount;
const unsigned char* assets_blob();
const unsigned char* icon_png();
size_t icon_png_size();

}  // namespace va::shell::generated
