#pragma once
// Named, detached worker threads. The full name appears in logs; the operating system gets the
// short name (Linux allows 15 bytes). An exception escaping the body is recorded as a panic and
// ends only that thread.
#include <functional>
#include <string>

namespace va {

// Returns false when the thread could not be created.
bool spawn_named(const std::string& full_name, const std::string& os_name, std::function<void()> body);

// Runs `body`, turning an escaping exception into a panic record. Used by threads and tasks.
void run_guarded(const char* where, const std::function<void()>& body);

}  // namespace va
