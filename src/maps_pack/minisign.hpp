#pragma once
// Checking minisign signatures with libsodium: the Base64 text of a public-key file and of a
// signature file, both forms of the data signature (the pre-hashed BLAKE2b-512 one and the legacy
// one over the data itself) and the global signature over the trusted comment.
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace va {

// Nothing on success, else "pubkey_invalid", "signature_invalid" or "bad_signature". The key is
// checked before the signature is looked at.
tl::expected<void, std::string> verify_minisign(std::string_view data, std::string_view signature_text,
                                                std::string_view public_key_text);

// The same check, answering the signature's trusted comment (the text after "trusted comment: "),
// which the signer vouches for together with the data.
tl::expected<std::string, std::string> verify_minisign_comment(std::string_view data, std::string_view signature_text,
                                                               std::string_view public_key_text);

// Whether the text is the Base64 form of a minisign public-key file.
bool valid_minisign_public_key(std::string_view public_key_text);

// Whether every byte sequence of the text is valid UTF-8.
bool valid_utf8(std::string_view text);

}  // namespace va
