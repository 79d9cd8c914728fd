#pragma once
// The command table: every native command the pages may call, by name. Each subsystem adds its own
// commands through a `register_*_commands(CommandTable&)` function; the dispatcher looks them up.
// Synchronous commands run on the calling thread; asynchronous ones run on the shared runtime and
// answer through their resolver exactly once.
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.hpp"

namespace va {

class AppHandle;

// A command answers a JSON value or an error code (the code travels to the page as the rejection).
// Replies keep their keys in the order they were written, because several replies have a fixed
// key order; a plain nlohmann::json converts to it implicitly.
using CommandReply = tl::expected<nlohmann::ordered_json, std::string>;

inline tl::unexpected<std::string> command_error(std::string code) {
  return tl::unexpected<std::string>(std::move(code));
}

// Large replies (the game-data lists) are written straight to JSON text, skipping the value tree.
// Such a reply travels as a binary value of this subtype; the dispatcher turns every reply into
// the text it sends with reply_text().
inline constexpr std::uint64_t kRawJsonSubtype = 0x6A;

inline nlohmann::ordered_json raw_json_reply(const std::string& text) {
  nlohmann::ordered_json::binary_t::container_type bytes(text.size());
  if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size());
  return nlohmann::ordered_json::binary(std::move(bytes), kRawJsonSubtype);
}

inline nlohmann::ordered_json raw_json_reply(std::vector<std::uint8_t> bytes) {
  return nlohmann::ordered_json::binary(std::move(bytes), kRawJsonSubtype);
}

inline bool is_raw_json(const nlohmann::ordered_json& v) {
  return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kRawJsonSubtype;
}

inline std::string reply_text(const nlohmann::ordered_json& v) {
  if (is_raw_json(v)) {
    const auto& bytes = v.get_binary();
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return v.dump();
}

// Answers an asynchronous call; only the first answer counts.
class Resolver {
 public:
  explicit Resolver(std::function<void(CommandReply)> fn);
  void resolve(CommandReply reply) const;
  void ok(nlohmann::ordered_json value) const { resolve(CommandReply(std::move(value))); }
  void err(std::string code) const { resolve(command_error(std::move(code))); }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

using SyncCommand = std::function<CommandReply(AppHandle&, const nlohmann::json& args)>;
using AsyncCommand = std::function<void(AppHandle&, nlohmann::json args, Resolver resolver)>;

struct CommandSpec {
  std::string name;
  SyncCommand sync;    // set for synchronous commands
  AsyncCommand async;  // set for asynchronous commands
  bool is_async() const { return static_cast<bool>(async); }
};

class CommandTable {
 public:
  void add_sync(std::string name, SyncCommand fn);
  void add_async(std::string name, AsyncCommand fn);
  const CommandSpec* find(const std::string& name) const;
  const std::map<std::string, CommandSpec>& all() const { return commands_; }

 private:
  std::map<std::string, CommandSpec> commands_;
};

}  // namespace va
