#pragma once
// Whether the remote configuration demands a newer program version. The remote configuration
// registers its implementation in the registry of shared objects; while none is registered there
// is no demand, and the data commands serve data as usual.
#include "lib/app.hpp"

namespace va {

class UpdateRequirement {
 public:
  virtual ~UpdateRequirement() = default;
  virtual bool update_required() const = 0;
};

inline bool update_required(AppHandle& app) {
  auto gate = app.registry().try_get<UpdateRequirement>();
  return gate && gate->update_required();
}

}  // namespace va
