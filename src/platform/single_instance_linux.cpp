/*
 * Decides which process owns `name` by an exclusive flock on dir/name.lock: the holder becomes
 * Primary and, once `listen` runs, serves dir/name.sock through a GSocketService on the default
 * main context. A process that cannot take the lock connects to that socket, writes one
 * newline-ended JSON frame of its args and cwd, and counts as Forwarded only after reading "ok".
 * On the serving side `on_incoming` checks the peer's user id, and `on_read` gathers bytes until a
 * newline, decodes the frame, replies and calls the handler. Impl owns the lock descriptor, socket
 * path, service and handler.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace va::platform {

namespace {
// A connection that has sent more than this without a newline is closed with no reply; the check
// runs after an append, so the buffer can exceed it by up to one read.
constexpr size_t kMaxHandover = 64 * 1024;
}

std::string encode_handover(const std::vector<std::string>& args, const std::string& cwd) {
  nlohmann::json j;
  j["args"] = args;
  j["cwd"] = cwd;
  // Invalid UTF-8 in an argument is replaced rather than refused, so the hand-over still arrives.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool decode_handover(const std::string& line, std::vector<std::string>& args, std::string& cwd) {
  // Parsing with exceptions off turns malformed text into a discarded value, which fails
  // `is_object` and so returns false.
  auto j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object() || !j.contains("args") || !j["args"].is_array() || !j.contains("cwd") || !j["cwd"].is_string())
    return false;
  args.clear();
  // A non-string element returns false midway, leaving `args` partly filled and `cwd` untouched.
  for (const auto& a : j["args"]) {
    if (!a.is_string()) return false;
    args.push_back(a.get<std::string>());
  }
  cwd = j["cwd"].get<std::string>();
  return true;
}

struct LocalInstanceGuard::Impl {
  int lock_fd = -1;
  std::filesystem::path socket_path;
  GSocketService* service = nullptr;
  Handler handler;

  // The lock is released last, after the listener is closed and its socket file removed; `service`
  // is only non-null after a successful `listen`.
  ~Impl() {
    if (service) {
      g_socket_service_stop(service);
      g_socket_listener_close(G_SOCKET_LISTENER(service));
      g_object_unref(service);
      unlink(socket_path.c_str());
    }
    if (lock_fd >= 0) close(lock_fd);
  }
};

LocalInstanceGuard::LocalInstanceGuard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LocalInstanceGuard::~LocalInstanceGuard() = default;

namespace {

// Sends the hand-over and waits for the running instance's "ok".
bool forward(const std::filesystem::path& socket_path, const std::string& frame) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // `sun_path` must hold the path plus its terminating NUL, so a path that long is refused rather
  // than cut short.
  if (socket_path.native().size() >= sizeof(addr.sun_path)) {
    close(fd);
    return false;
  }
  std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", socket_path.c_str());
  // The running instance may still be starting its listener; try for up to five seconds.
  bool connected = false;
  // Fifty attempts with 100 ms sleeps after each failure.
  for (int i = 0; i < 50 && !connected; ++i) {
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) connected = true;
    else g_usleep(100 * 1000);
  }
  if (!connected) {
    close(fd);
    return false;
  }
  size_t off = 0;
  // `write` may send only part of the frame; the loop continues from `off`, and zero or an error
  // aborts.
  while (off < frame.size()) {
    ssize_t n = write(fd, frame.data() + off, frame.size() - off);
    if (n <= 0) {
      close(fd);
      return false;
    }
    off += static_cast<size_t>(n);
  }
  char buf[4] = {};
  // Bounds the wait when the running instance never answers.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  ssize_t n = read(fd, buf, 3);
  close(fd);
  // A reply of "ok\n" gives n = 3 and succeeds; a server that closes without replying, as it does
  // for an undecodable frame, gives n = 0 and fails.
  return n >= 2 && buf[0] == 'o' && buf[1] == 'k';
}

// Per-connection state allocated in `on_incoming` and deleted by `on_read` when the exchange ends;
// `data` accumulates across reads into `buf`.
struct Conn {
  LocalInstanceGuard::Impl* impl;
  GSocketConnection* conn;
  std::string data;
  char buf[4096];
};

void on_read(GObject* source, GAsyncResult* res, gpointer user) {
  auto* c = static_cast<Conn*>(user);
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), res, nullptr);
  bool done = false;
  if (n > 0) {
    c->data.append(c->buf, static_cast<size_t>(n));
    auto nl = c->data.find('\n');
    if (nl != std::string::npos) {
      std::vector<std::string> args;
      std::string cwd;
      GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(c->conn));
      // Only the text before the first newline is decoded; anything after it is ignored.
      if (decode_handover(c->data.substr(0, nl), args, cwd)) {
        // The reply goes out before the handler runs, so a slow handler does not hold up the
        // forwarding process's confirmation.
        g_output_stream_write_all(out, "ok\n", 3, nullptr, nullptr, nullptr);
        if (c->impl->handler) c->impl->handler(args, cwd);
      }
      done = true;
    } else if (c->data.size() > kMaxHandover) {
      done = true;
    }
  } else {
    // End of stream or a read error ends the connection without a reply.
    done = true;
  }
  if (done) {
    g_io_stream_close(G_IO_STREAM(c->conn), nullptr, nullptr);
    g_object_unref(c->conn);
    delete c;
    return;
  }
  // Not finished yet: queue the next read into the same buffer with the same Conn.
  g_input_stream_read_async(G_INPUT_STREAM(source), c->buf, sizeof(c->buf), G_PRIORITY_DEFAULT, nullptr, on_read, c);
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer user) {
  auto* impl = static_cast<LocalInstanceGuard::Impl*>(user);
  // Only a process of the same user may hand over a command line.
  GSocket* sock = g_socket_connection_get_socket(connection);
  GCredentials* cred = g_socket_get_credentials(sock, nullptr);
  bool same_user = false;
  if (cred) {
    // Missing credentials leave `same_user` false, so the connection is treated as foreign.
    same_user = g_credentials_get_unix_user(cred, nullptr) == getuid();
    g_object_unref(cred);
  }
  if (!same_user) return TRUE;
  // An extra reference keeps the connection alive past this signal handler while the reads
  // continue.
  auto* c = new Conn{impl, G_SOCKET_CONNECTION(g_object_ref(connection)), {}, {}};
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  g_input_stream_read_async(in, c->buf, sizeof(c->buf), G_PRIORITY_DEFAULT, nullptr, on_read, c);
  return TRUE;
}

}  // namespace

LocalInstanceGuard::Role LocalInstanceGuard::acquire(const std::filesystem::path& dir, const std::string& name,
                                                     const std::vector<std::string>& args, const std::string& cwd,
                                                     std::unique_ptr<LocalInstanceGuard>& out) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Role::Failed;
  // Forces the mode even when the folder already existed; the result is not checked.
  chmod(dir.c_str(), 0700);
  auto lock_path = dir / (name + ".lock");
  auto socket_path = dir / (name + ".sock");
  int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Role::Failed;
  // LOCK_NB makes a held lock fail at once instead of blocking; the lock lasts as long as the
  // descriptor, so a crashed instance's lock frees itself.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return forward(socket_path, encode_handover(args, cwd)) ? Role::Forwarded : Role::Failed;
  }
  auto impl = std::make_unique<Impl>();
  impl->lock_fd = fd;
  impl->socket_path = socket_path;
  out.reset(new LocalInstanceGuard(std::move(impl)));
  return Role::Primary;
}

bool LocalInstanceGuard::listen(Handler handler) {
  impl_->handler = std::move(handler);
  // A socket left by a crashed instance is stale: the lock proves nobody serves it.
  unlink(impl_->socket_path.c_str());
  GSocketAddress* addr = g_unix_socket_address_new(impl_->socket_path.c_str());
  impl_->service = g_socket_service_new();
  GError* err = nullptr;
  // Binding under umask 0077 creates the socket file without group or other access; the mask is
  // process-wide and restored right after.
  mode_t old = umask(0077);
  gboolean ok = g_socket_listener_add_address(G_SOCKET_LISTENER(impl_->service), addr, G_SOCKET_TYPE_STREAM,
                                              G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &err);
  umask(old);
  g_object_unref(addr);
  if (!ok) {
    if (err) g_error_free(err);
    g_object_unref(impl_->service);
    impl_->service = nullptr;
    return false;
  }
  // Impl stays valid for the handler because its destructor stops the service before it goes.
  g_signal_connect(impl_->service, "incoming", G_CALLBACK(on_incoming), impl_.get());
  g_socket_service_start(impl_->service);
  return true;
}

}  // namespace va::platform
