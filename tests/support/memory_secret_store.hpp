/*
 * Keeps entries in a map guarded by one mutex, so the four interface calls and the test-side
 * helpers can be mixed from several threads. A code set with fail_with makes every interface call
 * return it as the error until it is cleared with nullopt. The helpers value and put read and
 * write the map directly, ignoring the failure switch and the size limit.
 */
#pragma once
// A credential store held in memory for tests of the account: the same interface as the desktop's
// store, with a switch that makes every call fail with a chosen code, and counts of the calls.
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "account/secret_store.hpp"

namespace va::test {

class MemorySecretStore final : public SecretStore {
 public:
  SecretResult<std::optional<std::string>> secret_get(std::string_view entry) override {
    std::lock_guard lk(mu_);
    ++gets;
    // gets is counted before the failure check, so failed reads are counted too.
    if (failure_) return tl::unexpected(*failure_);
    auto it = values_.find(std::string(entry));
    if (it == values_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  SecretResult<void> secret_set(std::string_view entry, std::string_view value) override {
    std::lock_guard lk(mu_);
    // The size limit is checked before the injected failure, so an oversized value reports
    // secret_too_large even while failures are switched on.
    if (value.size() > kMaxSecretBytes) return tl::unexpected(std::string("secret_too_large"));
    if (failure_) return tl::unexpected(*failure_);
    values_[std::string(entry)] = std::string(value);
    return {};
  }
  SecretResult<void> secret_delete(std::string_view entry) override {
    std::lock_guard lk(mu_);
    if (failure_) return tl::unexpected(*failure_);
    values_.erase(std::string(entry));
    return {};
  }
  SecretResult<bool> secret_exists(std::string_view entry) override {
    std::lock_guard lk(mu_);
    if (failure_) return tl::unexpected(*failure_);
    return values_.count(std::string(entry)) > 0;
  }

  void fail_with(std::optional<std::string> code) {
    std::lock_guard lk(mu_);
    failure_ = std::move(code);
  }
  // Returns nullopt for a missing entry; reads refresh_token unless another entry is named.
  std::optional<std::string> value(const std::string& entry = "refresh_token") {
    std::lock_guard lk(mu_);
    auto it = values_.find(entry);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  void put(const std::string& value, const std::string& entry = "refresh_token") {
    std::lock_guard lk(mu_);
    values_[entry] = value;
  }

  // Atomic, so a test can read it without taking the store's lock.
  std::atomic<int> gets{0};

 private:
  std::mutex mu_;
  std::map<std::string, std::string> values_;
  std::optional<std::string> failure_;
};

}  // namespace va::test
