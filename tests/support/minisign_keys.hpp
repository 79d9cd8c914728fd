#pragma once
// Minisign keys made at test time by Debian's minisign command (never a committed private key),
// signatures over test data, and the Base64 texts the program is given.
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/temp_dir.hpp"

namespace va::test {

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

class MinisignKey {
 public:
  MinisignKey() {
    std::string cmd = "minisign -G -W -p '" + (dir_ / "key.pub").string() + "' -s '" + (dir_ / "key.sec").string() +
                      "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("minisign could not make a test key");
  }
  // Base64 of the public-key file: the program's key text.
  std::string public_key_text() const { return base64(read_file(dir_ / "key.pub")); }
  // Base64 of a signature file over `data`; `legacy` signs the data itself instead of its hash.
  std::string sign(std::string_view data, const std::string& trusted_comment = "timestamp:0",
                   bool legacy = false) const {
    auto file = dir_ / ("data-" + std::to_string(++n_));
    {
      std::ofstream out(file, std::ios::binary);
      out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + (dir_ / "key.sec").string() +
                      "' -m '" + file.string() + "' -x '" + file.string() + ".sig' -t '" + trusted_comment +
                      "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("minisign could not sign");
    return base64(read_file(file.string() + ".sig"));
  }

 private:
  TempDir dir_;
  mutable int n_ = 0;
};

// One key per test process, and a second one for "another key".
inline const MinisignKey& test_key() {
  static MinisignKey key;
  return key;
}
inline const MinisignKey& other_key() {
  static MinisignKey key;
  return key;
}

}  // namespace va::test
