#pragma once
// Test programs' permission to reach their plain http servers on loopback. The program itself has
// no such permission: the function the HTTP client asks is defined only in this folder's
// plain_http_loopback.cpp, which only test and benchmark programs are linked with.
namespace va::test {

// Takes (or, for a test that checks the program's behaviour, gives back) the permission for every
// HTTP client of this process.
void allow_plain_http_to_loopback(bool allowed = true);

// Gives the permission back for one scope, so a client behaves exactly as in the program.
class WithoutPlainHttp {
 public:
  WithoutPlainHttp() { allow_plain_http_to_loopback(false); }
  ~WithoutPlainHttp() { allow_plain_http_to_loopback(true); }
  WithoutPlainHttp(const WithoutPlainHttp&) = delete;
  WithoutPlainHttp& operator=(const WithoutPlainHttp&) = delete;
};

}  // namespace va::test
