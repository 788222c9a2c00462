// A polkit authority of the test program's own, for tests that run pkexec.
//
// pkexec is set-user-ID and ignores DBUS_SYSTEM_BUS_ADDRESS, so the system
// bus must be the one at its standard socket: when none answers there, a
// dbus-daemon of ours is started on it (and stopped, its socket removed,
// afterwards). A rules file of ours is installed in /etc/polkit-1/rules.d
// for the object's life, and a polkitd of ours started that reads it; where
// a polkitd already serves the bus, the object waits until that one has
// reloaded its rules. Needs root, as CI runs. Tests that use it share the
// ctest resource lock "system_bus".
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testing_support {

inline constexpr char kSystemBusSocket[] = "/run/dbus/system_bus_socket";
inline constexpr char kSystemBusAddress[] = "unix:path=/run/dbus/system_bus_socket";

// An unprivileged account for the tests, made when missing (kept afterwards:
// other test programs may be using it). False when it cannot be had.
inline bool EnsureTestAccount(const char* name, uid_t& uid, gid_t& gid) {
  if (!getpwnam(name)) {
    const std::string command =
        std::string("useradd --system --no-create-home --shell /usr/sbin/nologin ") + name + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0 && !getpwnam(name)) return false;
  }
  const passwd* account = getpwnam(name);
  if (!account) return false;
  uid = account->pw_uid;
  gid = account->pw_gid;
  return true;
}

// Becomes `uid`/`gid` for good, in a forked child.
inline bool BecomeAccount(uid_t uid, gid_t gid) {
  return setgroups(0, nullptr) == 0 && setresgid(gid, gid, gid) == 0 && setresuid(uid, uid, uid) == 0;
}

class PolkitAuthority {
 public:
  // `rules`: the JavaScript of a polkit rules file.
  explicit PolkitAuthority(const std::string& rules) {
    if (geteuid() != 0) {
      error_ = "needs root to run a system bus and polkitd";
      return;
    }
    if (!(bus_ = Connect())) {
      if (!StartBus()) return;
      if (!(bus_ = Connect())) {
        error_ = "the system bus that was started does not answer";
        return;
      }
    }
    rulesPath_ = "/etc/polkit-1/rules.d/10-stub-tests-" + std::to_string(getpid()) + ".rules";
    std::filesystem::create_directories("/etc/polkit-1/rules.d");
    if (NameHasOwner()) {
      // Someone else's polkitd: it reloads when the folder changes and says so.
      Await([&] { WriteRules(rules); }, /*forChange=*/true);
    } else {
      WriteRules(rules);
      Await([&] { StartPolkitd(); }, /*forChange=*/false);
    }
  }
  ~PolkitAuthority() {
    if (!rulesPath_.empty()) std::filesystem::remove(rulesPath_);
    Stop(polkitd_);
    if (bus_) g_object_unref(bus_);
    if (Stop(busDaemon_)) unlink(kSystemBusSocket);
  }
  PolkitAuthority(const PolkitAuthority&) = delete;
  PolkitAuthority& operator=(const PolkitAuthority&) = delete;

  // Empty once the authority serves pkexec; else what went wrong.
  const std::string& error() const { return error_; }

 private:
  static GDBusConnection* Connect() {
    return g_dbus_connection_new_for_address_sync(
        kSystemBusAddress,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

  static pid_t Spawn(const std::vector<std::string>& args, int keepFd = -1) {
    // Made before the fork: the bus connection's thread may hold the
    // allocator's lock at that moment, and a child that allocates would
    // wait for it for ever (the sanitizer's allocator has no fork handler).
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      if (keepFd >= 0) fcntl(keepFd, F_SETFD, 0);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }

  static bool Stop(pid_t& pid) {
    if (pid <= 0) return false;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
    return true;
  }

  bool StartBus() {
    std::filesystem::create_directories("/run/dbus");
    unlink(kSystemBusSocket);  // nothing answers there
    configPath_ = std::filesystem::temp_directory_path() / ("stub-test-bus-" + std::to_string(getpid()) + ".conf");
    std::ofstream(configPath_) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>)" << kSystemBusAddress
                               << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
  </policy>
</busconfig>
)";
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    busDaemon_ = Spawn({"/usr/bin/dbus-daemon", "--config-file=" + configPath_, "--nofork", "--nopidfile",
                        "--print-address=" + std::to_string(fds[1])},
                       fds[1]);
    close(fds[1]);
    // The daemon prints its address once it listens.
    std::string address;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') address += c;
    close(fds[0]);
    std::filesystem::remove(configPath_);
    if (address.empty()) {
      error_ = "dbus-daemon did not start on " + std::string(kSystemBusSocket);
      return false;
    }
    chmod(kSystemBusSocket, 0666);
    return true;
  }

  bool NameHasOwner() {
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.freedesktop.PolicyKit1"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    return owned;
  }

  void WriteRules(const std::string& rules) {
    const std::string partial = rulesPath_ + ".partial";
    std::ofstream(partial) << rules;
    chmod(partial.c_str(), 0644);
    std::filesystem::rename(partial, rulesPath_);
  }

  void StartPolkitd() {
    const std::string path =
        std::filesystem::exists("/usr/lib/polkit-1/polkitd") ? "/usr/lib/polkit-1/polkitd" : "/usr/libexec/polkitd";
    polkitd_ = Spawn({path, "--no-debug"});
  }

  // Runs `action`, then waits (at most 30 s) until the authority's name has
  // an owner, or, `forChange`, until the authority says it changed.
  template <typename Action>
  void Await(Action action, bool forChange) {
    struct State {
      GMainLoop* loop;
      bool done = false;
    } state{g_main_loop_new(nullptr, FALSE)};
    guint watch = 0, subscription = 0;
    if (forChange) {
      subscription = g_dbus_connection_signal_subscribe(
          bus_, "org.freedesktop.PolicyKit1", "org.freedesktop.PolicyKit1.Authority", "Changed",
          "/org/freedesktop/PolicyKit1/Authority", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
            auto* s = static_cast<State*>(data);
            s->done = true;
            g_main_loop_quit(s->loop);
          },
          &state, nullptr);
    } else {
      watch = g_bus_watch_name_on_connection(
          bus_, "org.freedesktop.PolicyKit1", G_BUS_NAME_WATCHER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
            auto* s = static_cast<State*>(data);
            s->done = true;
            g_main_loop_quit(s->loop);
          },
          nullptr, &state, nullptr);
    }
    action();
    const guint timeout = g_timeout_add_seconds(
        30,
        [](gpointer data) {
          g_main_loop_quit(static_cast<State*>(data)->loop);
          return G_SOURCE_REMOVE;
        },
        &state);
    if (!state.done) g_main_loop_run(state.loop);
    if (state.done) g_source_remove(timeout);
    if (watch) g_bus_unwatch_name(watch);
    if (subscription) g_dbus_connection_signal_unsubscribe(bus_, subscription);
    // Callbacks already queued must not run after `state` is gone.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_main_loop_unref(state.loop);
    if (!state.done) error_ = forChange ? "the running polkitd did not reload its rules" : "polkitd did not start";
  }

  std::string error_;
  std::string configPath_;
  std::string rulesPath_;
  GDBusConnection* bus_ = nullptr;
  pid_t busDaemon_ = -1;
  pid_t polkitd_ = -1;
};

}  // namespace testing_support
