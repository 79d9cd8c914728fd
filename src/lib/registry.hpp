#pragma once
// Registry of shared singletons keyed by type. The first registration of a type wins; later ones
// are refused. Objects live until the process ends and may be looked up from any thread.
#include <any>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace va {

class Registry {
 public:
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lk(mu_);
    return items_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The registered object of the type, made with its default constructor on the first call when
  // none is registered; concurrent first calls all get the one object.
  template <class T>
  std::shared_ptr<T> get_or_make() {
    std::lock_guard lk(mu_);
    auto it = items_.find(std::type_index(typeid(T)));
    if (it == items_.end()) it = items_.emplace(std::type_index(typeid(T)), std::make_shared<T>()).first;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

  // None until the type is registered.
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lk(mu_);
    auto it = items_.find(std::type_index(typeid(T)));
    if (it == items_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::any> items_;
};

}  // namespace va
