/*
 * Starts bodies on detached threads named for the operating system, each run through run_guarded,
 * which turns an escaping exception into a panic record.
 */
#include "lib/thread.hpp"

#include <pthread.h>

#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include "lib/panic.hpp"

namespace va {

void run_guarded(const char* where, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    handle_panic(where, 0, e.what());
  } catch (...) {
    handle_panic(where, 0, "");
  }
}

bool spawn_named(const std::string& full_name, const std::string& os_name, std::function<void()> body) {
  try {
    std::thread t([full_name, os_name, body = std::move(body)] {
      // Linux thread names hold at most 15 bytes plus the terminator; a longer name makes
      // pthread_setname_np fail.
      std::string short_name = os_name.substr(0, 15);
      pthread_setname_np(pthread_self(), short_name.c_str());
      run_guarded(full_name.c_str(), body);
    });
    t.detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace va
