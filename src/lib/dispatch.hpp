#pragma once
// The command dispatcher: picks a page's command by its exact name and runs it on the calling
// thread (synchronous commands) or hands it to a task (asynchronous ones). The shell's access
// check has already run; the dispatcher checks nothing about the caller.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/commands.hpp"
#include "lib/shell_api.hpp"

namespace va {

enum class CommandKind { Sync, Async };
// What a command answers while the remote configuration demands a newer version.
enum class UpdateRule { Unaffected, Reject, Null, CurrentState, Own };

struct CommandInfo {
  const char* name;
  CommandKind kind;
  UpdateRule rule;
};

// The entry of `name` in a list sorted by name; none when the list does not hold it.
const CommandInfo* find_command_info(std::span<const CommandInfo> list, std::string_view name);

// Runs a task on the shared asynchronous runtime.
using SpawnTask = std::function<void(std::function<void()>)>;
// Whether the remote configuration demands a newer version; none while no remote-configuration
// state is registered, in which case the rule is skipped.
using UpdateRequiredCheck = std::function<std::optional<bool>(AppHandle&)>;

class DispatchConfig {
 public:
  // The command list is part of every dispatcher: without it no command would be refused or
  // answered with null while an update is required, and nothing would show it. So it has no
  // default, and an empty list is refused here (std::invalid_argument) rather than accepted as
  // "no rules".
  DispatchConfig(std::shared_ptr<const CommandTable> table, std::span<const CommandInfo> commands,
                 SpawnTask spawn = {}, UpdateRequiredCheck update_required = {});

  std::shared_ptr<const CommandTable> table;
  SpawnTask spawn;
  UpdateRequiredCheck update_required;

  // The command list, sorted by name, with each command's update rule. A command it does not
  // hold has no update rule.
  std::span<const CommandInfo> commands() const { return commands_; }

 private:
  std::span<const CommandInfo> commands_;
};

// The one dispatcher the run function installs into the shell.
bool invoke_handler(const DispatchConfig& config, AppHandle& app, Invocation& call);
InvokeHandler make_invoke_handler(DispatchConfig config);

// Whether the command may do its work now (false while an update is required). Commands whose
// rule is CurrentState call this themselves after reading their arguments.
bool update_required(const DispatchConfig& config, AppHandle& app);

// The shell's texts for calls it refuses.
std::string not_found_text(std::string_view command);
std::string not_allowed_text(std::string_view command);
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);
std::string unregistered_object_text(std::string_view command, std::string_view object);

// The shell's argument text for the first argument of `args` that nests arrays and objects deeper
// than kMaxJsonDepth levels; none when every argument is within. Such a call is refused before any
// command sees it, so no command has to walk a value that could run its thread out of stack.
std::optional<std::string> too_deep_argument_text(std::string_view command, const nlohmann::json& args);

// Reading arguments: each takes its key from the arguments object; unknown keys are ignored. A
// required argument must be present (and not null) and of the expected JSON type; an optional
// one may be absent or null. Failures carry the shell's argument text.
template <class T>
tl::expected<T, std::string> required_arg(std::string_view command, const nlohmann::json& args,
                                          const std::string& key);
template <class T>
tl::expected<std::optional<T>, std::string> optional_arg(std::string_view command, const nlohmann::json& args,
                                                         const std::string& key);

// Looks a shared object up in the registry, or gives the shell's text for a missing one.
template <class T>
tl::expected<std::shared_ptr<T>, std::string> shared_object(AppHandle& app, std::string_view command,
                                                            std::string_view object_name);

// Replaces every byte sequence that is not valid UTF-8 with U+FFFD, so a path can travel as JSON.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace va

#include "lib/dispatch_args.inl"
