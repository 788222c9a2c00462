// An authentication agent of the tests' own on the system bus, registered
// for one process: it answers every request as a person who dismissed the
// prompt (org.freedesktop.PolicyKit1.Error.Cancelled), which polkit tells
// pkexec as "dismissed".
//
// usage: dismissing_agent PID NOTIFY_FD
// Writes one byte to NOTIFY_FD once registered, and serves until killed.
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr char kObjectPath[] = "/org/stubtests/DismissingAgent";
constexpr char kInterface[] = R"xml(<node>
  <interface name="org.freedesktop.PolicyKit1.AuthenticationAgent">
    <method name="BeginAuthentication">
      <arg type="s" name="action_id" direction="in"/>
      <arg type="s" name="message" direction="in"/>
      <arg type="s" name="icon_name" direction="in"/>
      <arg type="a{ss}" name="details" direction="in"/>
      <arg type="s" name="cookie" direction="in"/>
      <arg type="a(sa{sv})" name="identities" direction="in"/>
    </method>
    <method name="CancelAuthentication">
      <arg type="s" name="cookie" direction="in"/>
    </method>
  </interface>
</node>)xml";

// The process's start time in clock ticks since boot, field 22 of its stat
// line, which polkit names a process by together with its id.
guint64 StartTimeOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const std::size_t end = line.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(line.substr(end + 2));
  std::string field;
  // Fields 3 to 21 come before it.
  for (int k = 3; k <= 22 && fields >> field; ++k) {
  }
  return std::strtoull(field.c_str(), nullptr, 10);
}

void OnMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                  GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "BeginAuthentication") == 0) {
    std::fprintf(stderr, "dismissing_agent: a request, dismissed\n");
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.PolicyKit1.Error.Cancelled",
                                               "The test's agent dismissed the prompt");
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: dismissing_agent PID NOTIFY_FD\n");
    return 2;
  }
  const pid_t pid = static_cast<pid_t>(std::atoi(argv[1]));
  const int notifyFd = std::atoi(argv[2]);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "dismissing_agent: no system bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, &error);
  static const GDBusInterfaceVTable kVTable = {OnMethodCall, nullptr, nullptr, {}};
  if (!node || g_dbus_connection_register_object(bus, kObjectPath, node->interfaces[0], &kVTable, nullptr, nullptr,
                                                 &error) == 0) {
    std::fprintf(stderr, "dismissing_agent: the object was not exported: %s\n", error ? error->message : "");
    return 1;
  }
  GVariantBuilder details;
  g_variant_builder_init(&details, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&details, "{sv}", "pid", g_variant_new_uint32(static_cast<guint32>(pid)));
  g_variant_builder_add(&details, "{sv}", "start-time", g_variant_new_uint64(StartTimeOf(pid)));
  GVariant* answer =
      g_dbus_connection_call_sync(bus, "org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
                                  "org.freedesktop.PolicyKit1.Authority", "RegisterAuthenticationAgent",
                                  g_variant_new("((sa{sv})ss)", "unix-process", &details, "en_US.UTF-8", kObjectPath),
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!answer) {
    std::fprintf(stderr, "dismissing_agent: not registered: %s\n", error->message);
    return 1;
  }
  g_variant_unref(answer);
  const char registered = 1;
  if (write(notifyFd, &registered, 1) != 1) return 1;
  close(notifyFd);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}
