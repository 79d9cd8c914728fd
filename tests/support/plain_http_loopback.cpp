#include "support/plain_http_loopback.hpp"

#include <atomic>

namespace {
std::atomic<bool> g_allowed{false};
}

namespace va::test {
void allow_plain_http_to_loopback(bool allowed) { g_allowed.store(allowed); }
}  // namespace va::test

// The HTTP client asks this (through a weak reference) before it speaks plain http to loopback.
extern "C" bool va_plain_http_loopback_allowed() { return g_allowed.load(); }
