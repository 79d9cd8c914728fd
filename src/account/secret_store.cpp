#include "account/secret_store.hpp"

#include <mutex>

namespace va {

namespace {

// What the account holds while no platform store was installed: every operation fails the way an
// unreachable store does.
class NoSecretStore final : public SecretStore {
 public:
  SecretResult<std::optional<std::string>> secret_get(std::string_view) override {
    return tl::unexpected(std::string("keyring_unavailable"));
  }
  SecretResult<void> secret_set(std::string_view, std::string_view value) override {
    // The size check comes first, so an oversized value reports secret_too_large as the interface
    // requires.
    if (value.size() > kMaxSecretBytes) return tl::unexpected(std::string("secret_too_large"));
    return tl::unexpected(std::string("keyring_unavailable"));
  }
  SecretResult<void> secret_delete(std::string_view) override {
    return tl::unexpected(std::string("keyring_unavailable"));
  }
  SecretResult<bool> secret_exists(std::string_view) override {
    return tl::unexpected(std::string("keyring_unavailable"));
  }
};

struct Installed {
  std::mutex mu;
  std::shared_ptr<SecretStore> store;
};

Installed& installed() {
  // A function-local static is built once on first use, and that initialization is thread-safe.
  static Installed i;
  return i;
}

}  // namespace

void install_secret_store(std::shared_ptr<SecretStore> store) {
  auto& i = installed();
  std::lock_guard lk(i.mu);
  i.store = std::move(store);
}

std::shared_ptr<SecretStore> installed_secret_store() {
  auto& i = installed();
  std::lock_guard lk(i.mu);
  // Each call without an installed store creates a fresh fallback. A pointer already returned
  // keeps its store even after a later install.
  if (!i.store) return std::make_shared<NoSecretStore>();
  return i.store;
}

}  // namespace va
