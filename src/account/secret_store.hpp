#pragma once
// The account's one secret that outlives the program: the refresh token, kept in the operating
// system's credential store under the application identifier. The store is reached only through
// this interface; the platform layer provides the implementation and the program's entry installs
// it before start-up.
//
// Failures are the store's short codes: "keyring_failure" (the store itself failed),
// "keyring_unavailable" (not reachable, locked or access denied), "keyring_no_entry",
// "keyring_bad_encoding" (the stored value is not UTF-8 text), "secret_too_large" (over 2,560
// bytes) and "keyring_error" (anything else).
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace va {

inline constexpr std::string_view kRefreshTokenEntry = "refresh_token";
inline constexpr size_t kMaxSecretBytes = 2560;

template <class T>
using SecretResult = tl::expected<T, std::string>;

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The stored text, or none when the entry does not exist. May ask the desktop to unlock the
  // store.
  virtual SecretResult<std::optional<std::string>> secret_get(std::string_view entry) = 0;
  // Stores the text, replacing any earlier value; longer than kMaxSecretBytes is refused before
  // the store is touched.
  virtual SecretResult<void> secret_set(std::string_view entry, std::string_view value) = 0;
  // Removes the entry; a missing entry is success.
  virtual SecretResult<void> secret_delete(std::string_view entry) = 0;
  // Whether the entry exists, found without unlocking the store and without reading the value, so
  // it never waits for the user.
  virtual SecretResult<bool> secret_exists(std::string_view entry) = 0;
};

// The operating system's store, installed by the program's entry. While none is installed every
// operation answers "keyring_unavailable": there is no store to reach, and the account keeps no
// secret anywhere else.
void install_secret_store(std::shared_ptr<SecretStore> store);
std::shared_ptr<SecretStore> installed_secret_store();

}  // namespace va
