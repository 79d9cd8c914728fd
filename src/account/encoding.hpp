#pragma once
// Small text encodings of the sign-in flows: Base64url for proof keys, and the
// application/x-www-form-urlencoded form of addresses and query strings.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace va::account {

// Base64url (A-Z a-z 0-9 - _) without padding.
std::string base64url_no_pad(std::string_view bytes);

// One value in the form encoding: A-Z a-z 0-9 * - . _ kept, a blank becomes "+", every other byte
// "%" and two upper-case hexadecimal digits.
std::string form_encode(std::string_view text);

// Pairs joined as name=value with "&", in the given order.
std::string form_encode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);

// Decodes one name or value: "+" becomes a blank, "%" with two hexadecimal digits becomes that
// byte (any other "%" stays), and bytes that do not form UTF-8 become U+FFFD.
std::string form_decode(std::string_view text);

}  // namespace va::account
