#pragma once
// The remote configuration's kill switches as other subsystems ask for them: a named switch that,
// while active, turns one feature off. The remote configuration registers its implementation in
// the registry of shared objects; while none is registered no switch is active.
#include <string_view>

#include "lib/app.hpp"

namespace va {

class KillSwitches {
 public:
  virtual ~KillSwitches() = default;
  // True while `name` is among the active kill switches.
  virtual bool kill_switch_active(std::string_view name) const = 0;
};

inline bool kill_switch_active(AppHandle& app, std::string_view name) {
  auto switches = app.registry().try_get<KillSwitches>();
  return switches && switches->kill_switch_active(name);
}

}  // namespace va
