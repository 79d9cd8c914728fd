/*
 * Checks minisign signatures with libsodium. The public-key and signature files arrive as Base64
 * text: file_text decodes each and requires UTF-8, then the two parsers split the lines and copy
 * the decoded payloads into fixed-size arrays. verify_minisign_comment matches the key ids first.
 * It then checks the data signature, over a BLAKE2b-512 digest when the algorithm is "ED" and over
 * the data itself when it is "Ed". Last comes the global signature over the signature bytes
 * followed by the trusted comment. The other two public functions reuse the same parsing.
 * libsodium is initialised lazily, on the first Base64 decode, which always comes before any
 * signature check.
 */
#include "maps_pack/minisign.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace va {

namespace {

constexpr size_t kKeyIdBytes = 8;
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init gives a negative value only on failure, and the result is cached once in a
// function-local static. If it fails, every decode answers nothing, so every key is then reported
// as "pubkey_invalid".
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// Standard Base64 with "=" fill; nothing for any other text.
std::optional<std::string> base64_decode(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  // Each 4 Base64 characters give at most 3 bytes, plus a margin. Example: a public key line of 56
  // characters gets a 45-byte buffer for its 42 decoded bytes.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // With no ignore set, any space or stray character stops the decoder early. Requiring `end` to
  // reach the text's end turns trailing garbage into a failure rather than a short result.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// The lines of a minisign file; a carriage return before a line feed belongs to the line end.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

struct PublicKey {
  std::array<unsigned char, kKeyIdBytes> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<unsigned char, kKeyIdBytes> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

// "untrusted comment: …" then the Base64 of "Ed", the key id and the Ed25519 key.
std::optional<PublicKey> parse_public_key(std::string_view file) {
  auto lines = lines_of(file);
  // Only the first two lines are looked at, so any lines after them are ignored.
  if (lines.size() < 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted) return std::nullopt;
  auto raw = base64_decode(trim(lines[1]));
  // The decoded size is 2 + 8 + 32 = 42 bytes: the algorithm tag, the key id and the Ed25519 key.
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || raw->compare(0, 2, "Ed") != 0)
    return std::nullopt;
  PublicKey pk;
  std::memcpy(pk.key_id.data(), raw->data() + 2, kKeyIdBytes);
  std::memcpy(pk.key.data(), raw->data() + 2 + kKeyIdBytes, pk.key.size());
  return pk;
}

// "untrusted comment: …", the Base64 of the algorithm, key id and signature, "trusted comment: …"
// and the Base64 of the global signature.
std::optional<Signature> parse_signature(std::string_view file) {
  auto lines = lines_of(file);
  if (lines.size() < 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
      lines[2].substr(0, kTrusted.size()) != kTrusted)
    return std::nullopt;
  auto raw = base64_decode(trim(lines[1]));
  // The decoded size is 2 + 8 + 64 = 74 bytes: the algorithm tag, the key id and the Ed25519
  // signature.
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_BYTES) return std::nullopt;
  Signature sig;
  if (raw->compare(0, 2, "ED") == 0) sig.prehashed = true;
  else if (raw->compare(0, 2, "Ed") != 0) return std::nullopt;
  std::memcpy(sig.key_id.data(), raw->data() + 2, kKeyIdBytes);
  std::memcpy(sig.signature.data(), raw->data() + 2 + kKeyIdBytes, crypto_sign_BYTES);
  // The comment is kept untrimmed, because the global signature covers these exact bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(trim(lines[3]));
  if (!global || global->size() != crypto_sign_BYTES) return std::nullopt;
  std::memcpy(sig.global_signature.data(), global->data(), crypto_sign_BYTES);
  return sig;
}

// Trims, decodes and requires UTF-8: the text of a minisign file given as Base64.
std::optional<std::string> file_text(std::string_view base64) {
  auto raw = base64_decode(trim(base64));
  if (!raw || !valid_utf8(*raw)) return std::nullopt;
  return raw;
}

}  // namespace

// The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is 4.
// Each following byte must be 10xxxxxx. Overlong forms, code points above U+10FFFF and surrogates
// are refused. Example: C0 80 decodes to 0, which is below 0x80, so it fails.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    // The mask keeps the lead byte's payload bits: 0x1f for 2 bytes, 0x0f for 3 and 0x07 for 4.
    // Example: E2 82 AC builds 0x2, then 0x82, then 0x20AC, which is at least 0x800 and so passes.
    uint32_t cp = len == 1 ? c : c & (0x7f >> len);
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (len > 1 && (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))) return false;
    i += len;
  }
  return true;
}

tl::expected<std::string, std::string> verify_minisign_comment(std::string_view data, std::string_view signature_text,
                                                               std::string_view public_key_text) {
  auto key_file = file_text(public_key_text);
  auto pk = key_file ? parse_public_key(*key_file) : std::nullopt;
  if (!pk) return tl::unexpected(std::string("pubkey_invalid"));
  auto sig_file = file_text(signature_text);
  auto sig = sig_file ? parse_signature(*sig_file) : std::nullopt;
  if (!sig) return tl::unexpected(std::string("signature_invalid"));

  // A key-id mismatch gives the same code as a failed signature check.
  if (sig->key_id != pk->key_id) return tl::unexpected(std::string("bad_signature"));
  int ok;
  if (sig->prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    ok = crypto_sign_verify_detached(sig->signature.data(), digest.data(), digest.size(), pk->key.data());
  } else {
    ok = crypto_sign_verify_detached(sig->signature.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                     data.size(), pk->key.data());
  }
  if (ok != 0) return tl::unexpected(std::string("bad_signature"));
  // The global signature binds the trusted comment to this signature.
  std::string global(reinterpret_cast<const char*>(sig->signature.data()), sig->signature.size());
  global += sig->trusted_comment;
  if (crypto_sign_verify_detached(sig->global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), pk->key.data()) != 0)
    return tl::unexpected(std::string("bad_signature"));
  return std::move(sig->trusted_comment);
}

bool valid_minisign_public_key(std::string_view public_key_text) {
  auto key_file = file_text(public_key_text);
  return key_file && parse_public_key(*key_file);
}

tl::expected<void, std::string> verify_minisign(std::string_view data, std::string_view signature_text,
                                                std::string_view public_key_text) {
  auto r = verify_minisign_comment(data, signature_text, public_key_text);
  if (!r) return tl::unexpected(r.error());
  return {};
}

}  // namespace va
