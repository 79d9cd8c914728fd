#include "diag/commands.hpp"

#include "diag/report.hpp"
#include "diag/ui_error.hpp"
#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "lib/runtime.hpp"

namespace va {

CommandReply diag_log_ui_error_reply(UiErrorLimiter& limiter, const nlohmann::json& args) {
  auto message = required_arg<std::string>("diag_log_ui_error", args, "message");
  if (!message) return command_error(message.error());
  log_ui_error(limiter, *message);
  return nlohmann::ordered_json(nullptr);
}

CommandReply diag_pending_crash_reply() { return nlohmann::ordered_json(pending_crash()); }

CommandReply diag_clear_crash_reply() {
  auto r = clear_crash();
  if (!r) return command_error(r.error().code);
  return nlohmann::ordered_json(nullptr);
}

void register_diag_commands(CommandTable& table) {
  table.add_sync("diag_clear_crash", [](AppHandle&, const nlohmann::json&) { return diag_clear_crash_reply(); });
  table.add_sync("diag_log_ui_error", [](AppHandle&, const nlohmann::json& args) {
    return diag_log_ui_error_reply(shared_ui_error_limiter(), args);
  });
  table.add_sync("diag_pending_crash", [](AppHandle&, const nlohmann::json&) { return diag_pending_crash_reply(); });
  table.add_async("diag_report", [](AppHandle& app, nlohmann::json, Resolver resolver) {
    // Reading the database and both log files is blocking work; it runs off the task threads.
    Runtime::shared().post_blocking("tanı raporu", [&app, resolver]() {
      try {
        resolver.ok(diag_report_json(build_diag_report(app)));
      } catch (...) {
        // The page is answered in every case; the runtime records the panic.
        resolver.err("internal");
        throw;
      }
    });
  });
}

}  // namespace va
