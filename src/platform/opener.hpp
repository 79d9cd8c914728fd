#pragma once
// Opens web addresses and folders with the desktop's own handlers (never through a shell).
#include <memory>
#include <string>

#include "lib/app.hpp"

namespace va::platform {

// True for an absolute http or https address without blanks or control characters; only such
// addresses are handed to the browser.
bool is_web_address(const std::string& url);

std::shared_ptr<Opener> make_system_opener();

}  // namespace va::platform
