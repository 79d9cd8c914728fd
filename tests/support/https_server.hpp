#pragma once
// A real HTTPS server on 127.0.0.1 for tests, with a self-signed certificate made at test time by
// the openssl command. Clients trust it through their CA-file option; verification stays on.
// Register handlers on server() before start().
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"

namespace va::test {

struct TestCertificate {
  std::filesystem::path cert, key;
};

// One certificate per test process, made on first use.
inline const TestCertificate& test_certificate() {
  static TempDir dir;
  static TestCertificate cert = [] {
    TestCertificate c{dir / "cert.pem", dir / "key.pem"};
    std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" +
                      c.key.string() + "' -out '" + c.cert.string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make a test certificate");
    return c;
  }();
  return cert;
}

class TestHttpsServer {
 public:
  TestHttpsServer()
      : server_(std::make_unique<httplib::SSLServer>(test_certificate().cert.c_str(),
                                                     test_certificate().key.c_str())) {
    bypass_proxy_for_loopback();
  }

  // A proxy set in the environment of the machine running the tests must not carry requests
  // meant for these loopback servers.
  static void bypass_proxy_for_loopback() {
    for (const char* var : {"no_proxy", "NO_PROXY"}) {
      const char* old = std::getenv(var);
      std::string value = old && *old ? std::string(old) + ",127.0.0.1,localhost" : "127.0.0.1,localhost";
      if (!old || std::string(old).find("127.0.0.1") == std::string::npos) ::setenv(var, value.c_str(), 1);
    }
  }
  ~TestHttpsServer() { stop(); }

  httplib::SSLServer& server() { return *server_; }

  void start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server could not bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  std::string ca_file() const { return test_certificate().cert.string(); }

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace va::test
