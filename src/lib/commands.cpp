/*
 * Implements the once-only resolver and the name-keyed command table. Adding a name that is
 * already present replaces its earlier spec, whether that spec was sync or async.
 */
#include "lib/commands.hpp"

#include <atomic>

namespace va {

struct Resolver::State {
  std::function<void(CommandReply)> fn;
  std::atomic<bool> done{false};
};

Resolver::Resolver(std::function<void(CommandReply)> fn) : state_(std::make_shared<State>()) {
  state_->fn = std::move(fn);
}

void Resolver::resolve(CommandReply reply) const {
  // exchange sets done and returns its earlier value, so of two racing calls only one reaches fn;
  // copies of a Resolver share this State, so the rule holds across them.
  if (state_->done.exchange(true)) return;
  if (state_->fn) state_->fn(std::move(reply));
}

void CommandTable::add_sync(std::string name, SyncCommand fn) {
  CommandSpec spec;
  spec.name = name;
  spec.sync = std::move(fn);
  commands_[std::move(name)] = std::move(spec);
}

void CommandTable::add_async(std::string name, AsyncCommand fn) {
  CommandSpec spec;
  spec.name = name;
  spec.async = std::move(fn);
  commands_[std::move(name)] = std::move(spec);
}

const CommandSpec* CommandTable::find(const std::string& name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

}  // namespace va
