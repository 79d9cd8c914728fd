#include "app/run.hpp"

#include <pthread.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include "app/command_table.hpp"
#include "app/setup.hpp"
#include "app_config/state.hpp"
#include "build_settings.hpp"
#include "data/service.hpp"
#include "lib/deep_link.hpp"
#include "lib/dispatch.hpp"
#include "lib/log.hpp"
#include "lib/runtime.hpp"
#include "overlay/hotkeys.hpp"
#include "overlay/streamer.hpp"
#include "quests/store.hpp"
#include "settings/store.hpp"
#include "updater/extension.hpp"
#include "updater/restart.hpp"
#include "updater/updater.hpp"

namespace va {

std::string trimmed_updater_key(const std::string& key) {
  size_t b = 0, e = key.size();
  while (b < e && std::isspace(static_cast<unsigned char>(key[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(key[e - 1]))) --e;
  return key.substr(b, e - b);
}

void on_main_window_event(AppHandle& app, const std::string& label, WindowEvent event) {
  if (label != "main" || event != WindowEvent::Destroyed) return;
  auto windows = app.registry().try_get<WindowService>();
  if (windows) {
    windows->request_exit(0);
    return;
  }
  // Without a loop to take the request, the process ends here; no worker is stopped on this road.
  std::fflush(nullptr);
  std::_Exit(0);
}

void on_second_instance(AppHandle& app, const std::vector<std::string>& args, const std::string&) {
  if (auto links = app.registry().try_get<DeepLinks>()) links->handle_args(args);
  focus_main_window(app);
}

namespace {

// Asynchronous commands run as tasks on the shared runtime. Their bodies are plain functions
// that may wait on SQLite or the network, so they go to the runtime's pool for blocking work,
// which keeps both the window event loop and the timer tasks free.
void spawn_command_task(std::function<void()> task) { Runtime::shared().post_blocking("komut", std::move(task)); }

struct ContextJob {
  ShellBuilder* shell;
  bool panicked = false;
  std::string what;
};

void build_context_body(void* p) {
  auto* job = static_cast<ContextJob*>(p);
  try {
    job->shell->build_context();
  } catch (const std::exception& e) {
    job->panicked = true;
    job->what = e.what();
  } catch (...) {
    job->panicked = true;
    job->what = "unknown exception";
  }
}

struct ThreadTrampoline {
  void (*body)(void*);
  void* arg;
};

void* trampoline(void* p) {
  auto* t = static_cast<ThreadTrampoline*>(p);
  t->body(t->arg);
  return nullptr;
}

[[noreturn]] void die(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(nullptr);
  std::_Exit(101);
}

}  // namespace

std::optional<bool> remote_config_update_required(AppHandle& app) {
  auto state = app.registry().try_get<RemoteConfigState>();
  if (!state) return std::nullopt;
  return snapshot_remote_config(*state).update_required;
}

bool close_shared_databases(AppHandle& app) {
  bool clean = true;
  if (auto db = app.registry().try_get<AppDb>()) {
    std::lock_guard lk(db->mu);
    clean = db->conn.close().has_value() && clean;
  }
  if (auto store = app.registry().try_get<quests::QuestStore>()) {
    std::lock_guard lk(store->mutex);
    clean = store->connection.close().has_value() && clean;
  }
  if (auto data = app.registry().try_get<DataService>()) clean = data->close_cache().has_value() && clean;
  return clean;
}

bool run_on_sized_thread(size_t stack_bytes, void (*body)(void*), void* arg, std::string& error) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t tid{};
  ThreadTrampoline t{body, arg};
  if (rc == 0) rc = pthread_create(&tid, &attr, trampoline, &t);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    error = std::strerror(rc);
    return false;
  }
  pthread_join(tid, nullptr);
  return true;
}

void run(ShellBuilder& shell, const UpdaterConfig& updater_config) {
  // 1. Extensions, initialised in this order when the application is built.
  shell.add_single_instance(on_second_instance);
  shell.add_deep_link();
  shell.add_opener();
  shell.add_dialogs();
  shell.add_notifications();
  shell.add_global_shortcuts(handle_hotkey_press);
  shell.add_window_ready_extension("vl-streamer-guard", streamer_guard_on_window_ready);
  std::string key = trimmed_updater_key(updater_config.public_key);
  if (!key.empty()) {
    shell.add_updater(key);
    shell.add_window_ready_extension("vl-update-kept-copy", updater::remove_kept_copy_on_main_ready);
  }

  // 2. The window-event listener.
  shell.on_window_event(on_main_window_event);

  // 3. Dispatcher and start-up hook.
  DispatchConfig dispatch(build_command_table(), kCommandList, spawn_command_task, remote_config_update_required);
  shell.set_invoke_handler(make_invoke_handler(std::move(dispatch)));
  // The application is kept for the orderly end before a restart.
  AppHandle* application = nullptr;
  shell.set_setup([&application, &updater_config](AppHandle& app) {
    application = &app;
    return setup(app, updater_config);
  });

  // 4. The application context, built on its own thread with an 8 MiB stack.
  ContextJob job{&shell, false, {}};
  std::string error;
  if (!run_on_sized_thread(kContextThreadStack, build_context_body, &job, error)) {
    die("unable to create thread with 8MiB stack: " + error);
  }
  if (job.panicked) die("creating the generated application context panicked: " + job.what);

  // 5 and 6. Build the application and run the event loop until an exit request ends it.
  auto code = shell.build_and_run();
  if (!code) die("running the application failed: " + code.error().code + (code.error().detail.empty() ? "" : ": " + code.error().detail));
  std::fflush(nullptr);
  // An installed update ended the loop: the replaced executable takes over this process.
  if (auto executable = updater::take_requested_restart()) {
    // This process does no more work whatever exec does (the new file, the old one put back, or
    // the end below), so its databases close now, each once no transaction is open, and the
    // image that follows opens settled files. The log is flushed for the same reason.
    if (application) (void)close_shared_databases(*application);
    flush_log();
    std::fflush(nullptr);
    auto why = updater::exec_program(*executable, updater::original_arguments());
    log_error("güncelleme kuruldu ama program yeniden başlatılamadı: " + why);
    // The windows are gone, so nothing can be answered: the old program goes back in place and
    // starts again, so the user is not left without one.
    if (updater::restore_kept_copy(*executable)) {
      flush_log();
      why = updater::exec_program(*executable, updater::original_arguments());
      log_error("eski sürüm yeniden başlatılamadı: " + why);
    } else {
      log_error("güncelleme geri alınamadı");
    }
    flush_log();
    std::fflush(nullptr);
    std::_Exit(1);
  }
  std::_Exit(*code);
}

}  // namespace va
