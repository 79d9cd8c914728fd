/*
 * Tests notification markup escaping and the desktop notifier. The last test starts a private
 * D-Bus daemon, takes the notification service's well-known name on a second connection, and
 * answers Notify, GetCapabilities and GetServerInformation through `on_call`. `on_call` records
 * what Notify received in `Received`. The notifier is then driven through a registered
 * GApplication. The test spins the default main context until the Notify call has been handled,
 * since the server's handler is dispatched from that context.
 */
#include "platform/notifier.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "support/private_bus.hpp"

namespace va {
namespace {

// `<`, `>`, `&` and double quotes become entities; non-ASCII letters pass through unchanged.
TEST(NotificationMarkup, IsEscaped) {
  EXPECT_EQ(platform::escape_notification_markup("Harita: <b>Gümrük</b> & \"x\""),
            "Harita: &lt;b&gt;Gümrük&lt;/b&gt; &amp; &quot;x&quot;");
  EXPECT_EQ(platform::escape_notification_markup("plain"), "plain");
}

// The application is created but never registered, so `show` must report failure.
TEST(DesktopNotifier, RefusesWithoutARegisteredApplication) {
  GApplication* app = g_application_new("zud.ivaviveredo.davodud.unregistered", G_APPLICATION_NON_UNIQUE);
  auto n = platform::make_desktop_notifier(app);
  EXPECT_FALSE(n->show(Notification{"title", std::nullopt, false}));
  g_object_unref(app);
}

using test::PrivateBus;

struct Received {
  bool called = false;
  std::string summary, body;
};

// Introspection for just the methods the handler answers. Notify's arguments follow the desktop
// notification spec: app name, replaces id, icon, summary, body, actions, hints and timeout.
const char* kIntrospection = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
</interface></node>)";

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* inv, gpointer user) {
  auto* r = static_cast<Received*>(user);
  if (g_strcmp0(method, "Notify") == 0) {
    const gchar *app, *icon, *summary, *body;
    guint32 replaces;
    // `&s` borrows strings out of `params` without copying, and the `@` entries given null
    // pointers are skipped. The borrowed pointers live only as long as `params`, so summary and
    // body are copied into `Received` before the handler returns.
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr,
                  nullptr);
    r->called = true;
    r->summary = summary;
    r->body = body;
    // Replies with notification id 1, the single output that Notify declares.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 1u));
  } else if (g_strcmp0(method, "GetCapabilities") == 0) {
    // Advertises body and body-markup support; the expected escaped body below is checked under
    // these capabilities.
    const gchar* caps[] = {"body", "body-markup", nullptr};
    g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
  } else {
    g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "stand-in", "test", "1", "1.2"));
  }
}

TEST(DesktopNotifier, SendsTitleAndEscapedBodyToTheDesktopService) {
  PrivateBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not available";
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

  GError* err = nullptr;
  // A second connection that plays the notification server. These flags make it authenticate as a
  // client and register with the bus, which it must do before it can own a name.
  GDBusConnection* server = g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  ASSERT_TRUE(server) << (err ? err->message : "");
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  Received received;
  GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
  // `&received` is the user data, so `received` must outlive the registration; the object is
  // unregistered before the test returns.
  guint reg = g_dbus_connection_register_object(server, "/org/freedesktop/Notifications", info->interfaces[0],
                                                &vtable, &received, nullptr, nullptr);
  ASSERT_GT(reg, 0u);
  // Takes the notification service's well-known name, so the bus routes the notifier's calls to
  // this connection.
  GVariant* owned = g_dbus_connection_call_sync(
      server, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
  ASSERT_TRUE(owned) << (err ? err->message : "");
  g_variant_unref(owned);

  // Registering connects the application to the session bus, which DBUS_SESSION_BUS_ADDRESS above
  // points at the private daemon.
  GApplication* app = g_application_new("zud.ivaviveredo.davodud.notifytest", G_APPLICATION_NON_UNIQUE);
  ASSERT_TRUE(g_application_register(app, nullptr, &err)) << (err ? err->message : "");
  auto notifier = platform::make_desktop_notifier(app);
  ASSERT_TRUE(notifier->show(Notification{"Eşleşme bulundu", std::string("Harita: <i>Gümrük</i> & co."), true}));

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!received.called && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  ASSERT_TRUE(received.called);
  EXPECT_EQ(received.summary, "Eşleşme bulundu");
  // The body arrives escaped, while the summary is left as plain text.
  EXPECT_EQ(received.body, "Harita: &lt;i&gt;Gümrük&lt;/i&gt; &amp; co.");

  // The application is released before the server's registration and introspection data are torn
  // down.
  g_object_unref(app);
  g_dbus_connection_unregister_object(server, reg);
  g_dbus_node_info_unref(info);
  g_object_unref(server);
}

}  // namespace
}  // namespace va
