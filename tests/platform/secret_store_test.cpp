// The credential store against a real Secret Service: gnome-keyring-daemon on a private session
// bus, started without a display (as on a headless machine) and unlocked with a password on its
// standard input.
#include "platform/secret_store.hpp"

#include <gio/gio.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/private_bus.hpp"
#include "support/temp_dir.hpp"

// The process environment, copied below into the environment the daemon starts with.
extern char** environ;

namespace va {
namespace {

using namespace std::chrono_literals;

// `command -v` exits with 0 only when the shell finds the program, so any other status counts as
// not installed.
bool on_path(const char* program) {
  std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// gnome-keyring-daemon with only its secrets component, in a home folder of its own.
class Keyring {
 public:
  // Builds the child's environment from the current one without the display, bus, home and XDG
  // entries, then points those at the private bus and `home`. This way the daemon cannot reach a
  // display or the user's own keyring. The daemon is spawned with its standard input fed from a
  // pipe that carries the unlock password.
  Keyring(const std::string& bus, const std::filesystem::path& home) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      for (const char* drop : {"DISPLAY=", "WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=", "HOME=", "XDG_DATA_HOME=",
                               "XDG_RUNTIME_DIR=", "XDG_CONFIG_HOME=", "GNOME_KEYRING_CONTROL="}) {
        // `rfind` from position 0 is a prefix test; clearing `kv` drops the entry.
        if (kv.rfind(drop, 0) == 0) kv.clear();
      }
      if (!kv.empty()) env.push_back(kv);
    }
    std::filesystem::create_directories(home / "run");
    // The runtime folder gets owner-only permissions (0700).
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    env.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
    std::vector<char*> envp;
    // `envp` points into the strings owned by `env`, which stays alive until the spawn below has
    // finished.
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);

    int fds[2];
    // If the pipe cannot be made, `pid_` stays 0 and `started` reports failure.
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's standard input becomes the pipe's read end. The write end is closed in the
    // child, so the daemon sees end of input once the parent closes its own copy.
    posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets", nullptr};
    // A failed spawn resets `pid_` to 0, so `started` and the destructor treat the daemon as never
    // started.
    if (posix_spawnp(&pid_, "gnome-keyring-daemon", &fa, nullptr, const_cast<char**>(argv), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&fa);
    // The parent closes its read end and writes the password without a trailing newline. It then
    // closes the write end, so the password ends at end of input.
    close(fds[0]);
    const char password[] = "keyring test password";
    (void)!write(fds[1], password, sizeof password - 1);
    close(fds[1]);
  }
  // Stops the daemon and reaps it, so no child process outlives the test.
  ~Keyring() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = 0;
};

// Connects and registers on the given bus; it returns null on failure and discards the error.
GDBusConnection* connect(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// Asks the bus whether anyone owns the Secret Service name. A failed call counts as not owned.
bool service_on_bus(GDBusConnection* c) {
  GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner",
                                            g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!r) return false;
  gboolean owned = FALSE;
  g_variant_get(r, "(b)", &owned);
  g_variant_unref(r);
  return owned;
}

// Locks every collection of the service, as a desktop does when the screen locks.
bool lock_all(GDBusConnection* c) {
  // Reads the service's Collections property, gathers each collection path into an `ao` array, and
  // passes all of them to Lock.
  GVariantBuilder paths;
  g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
  GVariant* cols = g_dbus_connection_call_sync(
      c, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.Secret.Service", "Collections"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!cols) return false;
  GVariant* v = nullptr;
  // `v` is the boxed array of object paths. It and `cols` are released after the Lock call,
  // whether or not Lock succeeds.
  g_variant_get(cols, "(v)", &v);
  GVariantIter it;
  g_variant_iter_init(&it, v);
  const gchar* path = nullptr;
  while (g_variant_iter_next(&it, "&o", &path)) g_variant_builder_add(&paths, "o", path);
  GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                            "org.freedesktop.Secret.Service", "Lock", g_variant_new("(ao)", &paths),
                                            nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  g_variant_unref(v);
  g_variant_unref(cols);
  if (!r) return false;
  g_variant_unref(r);
  return true;
}

// "none", the value, or "error <code>".
std::string got(const SecretResult<std::optional<std::string>>& r) {
  // Formats a result as one comparable string, prefixing errors so they can never equal a stored
  // value.
  if (!r) return "error " + r.error();
  return r->value_or("none");
}

TEST(SecretServiceStore, RealKeyringOnAPrivateBus) {
  if (!on_path("gnome-keyring-daemon") || !on_path("dbus-daemon")) GTEST_SKIP() << "no gnome-keyring or dbus-daemon";
  // No display anywhere on this bus: the services it starts (the keyring's unlock prompter) must
  // not find one to wait on.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  test::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  test::TempDir home;
  Keyring keyring(bus.address(), home.path());
  ASSERT_TRUE(keyring.started());
  GDBusConnection* c = connect(bus.address());
  ASSERT_TRUE(c);
  // Waits up to 500 × 10 ms = 5 s for the daemon to take its name on the bus.
  for (int i = 0; i < 500 && !service_on_bus(c); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(service_on_bus(c));
  // The session bus address is set only now, so the store created next connects to the private
  // bus.
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

  // The identifier keeps entries apart: the same key under another identifier reads as absent
  // below.
  auto store = platform::make_secret_service_store("zud.ivaviveredo.davodud.test");
  ASSERT_TRUE(store->secret_exists("refresh_token")) << store->secret_exists("refresh_token").error();
  EXPECT_FALSE(*store->secret_exists("refresh_token"));
  EXPECT_EQ(got(store->secret_get("refresh_token")), "none");
  // Deleting an entry that does not exist counts as success.
  EXPECT_TRUE(store->secret_delete("refresh_token")) << "a missing entry is deleted already";
  ASSERT_TRUE(store->secret_set("refresh_token", "rt-1")) << store->secret_set("refresh_token", "rt-1").error();
  // A second set of the same key replaces the value, as the read of "rt-2" shows.
  ASSERT_TRUE(store->secret_set("refresh_token", "rt-2"));
  EXPECT_EQ(got(store->secret_get("refresh_token")), "rt-2");
  EXPECT_TRUE(store->secret_exists("refresh_token").value_or(false));
  // Another program's entry of the same name stays apart.
  auto other = platform::make_secret_service_store("zud.other");
  EXPECT_EQ(got(other->secret_get("refresh_token")), "none");

  // Boundary of the size limit: 2561 characters are refused with `secret_too_large`, and 2560 are
  // stored and read back whole.
  std::string big(2561, 'x');
  EXPECT_EQ(store->secret_set("refresh_token", big).error(), "secret_too_large");
  EXPECT_TRUE(store->secret_set("refresh_token", std::string(2560, 'y')));
  EXPECT_EQ(got(store->secret_get("refresh_token")), std::string(2560, 'y'));
  ASSERT_TRUE(store->secret_set("refresh_token", "rt-3"));

  // Locked, with no way to show the unlock prompt: the entry is there but cannot be read, which
  // is not the same as no entry.
  ASSERT_TRUE(lock_all(c));
  // Runs the read on another thread with a 60 s limit, so a blocking unlock prompt fails the test
  // instead of hanging it.
  auto locked = std::async(std::launch::async, [&] { return store->secret_get("refresh_token"); });
  ASSERT_EQ(locked.wait_for(60s), std::future_status::ready) << "the unlock prompt must not hang";
  EXPECT_EQ(got(locked.get()), "error keyring_unavailable");
  // While locked, `secret_exists` still finds the entry, but reading and deleting report
  // `keyring_unavailable`.
  EXPECT_TRUE(store->secret_exists("refresh_token").value_or(false));
  EXPECT_EQ(store->secret_delete("refresh_token").error(), "keyring_unavailable");
  g_object_unref(c);
}

TEST(SecretServiceStore, UnreachableBusIsUnavailable) {
  test::TempDir dir;
  // Points the bus address at a socket path that does not exist in a fresh folder, so every
  // operation fails to connect and reports `keyring_unavailable`.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path() / "no-bus").string()).c_str(), 1);
  auto store = platform::make_secret_service_store("zud.ivaviveredo.davodud.test");
  EXPECT_EQ(got(store->secret_get("refresh_token")), "error keyring_unavailable");
  EXPECT_EQ(store->secret_set("refresh_token", "x").error(), "keyring_unavailable");
  EXPECT_EQ(store->secret_delete("refresh_token").error(), "keyring_unavailable");
  EXPECT_EQ(store->secret_exists("refresh_token").error(), "keyring_unavailable");
}

}  // namespace
}  // namespace va
