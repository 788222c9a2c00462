/*
 * Create binds a Unix stream socket under a random name and has the GLib main loop watch it. When
 * peers connect, OnIncoming accepts what is queued, filters by user id and by the number of
 * connections still unauthenticated, and hands each one that passes to BridgeConnection together
 * with the token. NewModuleData packs the same path and token for the connecting side. The
 * connections are started with one shared target_, so clearing its object pointer takes effect in
 * one place.
 */
#include "htmlui/script_bridge_host.h"

#include <glib-unix.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace htmlui {
namespace {

// Gives two hex digits per byte, so 16 bytes become 32 characters, or an empty string when
// getrandom fails. getrandom may deliver fewer bytes than asked, so the loop goes on from done.
std::string RandomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t n = getrandom(raw.data() + done, bytes - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    done += static_cast<std::size_t>(n);
  }
  std::string hex;
  char pair[3];
  for (unsigned char c : raw) {
    std::snprintf(pair, sizeof pair, "%02x", c);
    hex += pair;
  }
  return hex;
}

}  // namespace

std::unique_ptr<ScriptBridgeHost> ScriptBridgeHost::Create(const std::string& moduleFolder,
                                                           com::IDispatchEx* scriptObject, HelloLimits limits,
                                                           std::chrono::microseconds spin) {
  std::unique_ptr<ScriptBridgeHost> host(new ScriptBridgeHost);
  host->token_ = RandomHex(16);
  const std::string name = RandomHex(8);
  // Each early return from here on destroys host, and its destructor undoes only what the fields
  // record; so each field is set as soon as its resource exists.
  if (host->token_.empty() || name.empty()) return nullptr;
  host->target_->object = scriptObject;
  host->limits_ = limits;
  host->spin_ = spin;

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string file = "/bridge-" + name + ".sock";
  std::string path = moduleFolder + file;
  // Equality is already too long, because the terminating null needs a byte as well: with Linux's
  // 108-byte sun_path the longest path that fits has 107 characters.
  if (path.size() >= sizeof address.sun_path) {
    // A deep page folder leaves no room for the path. An abstract name would
    // not reach into the web processes' network namespace and is open to
    // every process of the user; a folder that mkdtemp makes fresh, mode
    // 0700, is ours alone.
    std::string pattern = "/tmp/stub-bridge-XXXXXX";
    if (!::mkdtemp(pattern.data())) return nullptr;
    host->ownFolder_ = pattern;
    path = host->ownFolder_ + file;
  }
  std::copy(path.begin(), path.end(), address.sun_path);
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  host->listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (host->listenFd_ < 0) return nullptr;
  if (::bind(host->listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0) return nullptr;
  // Recorded only after bind has succeeded, so that a failed bind never makes the destructor
  // unlink a file this host did not create.
  host->socketPath_ = path;
  ::chmod(path.c_str(), 0600);
  if (::listen(host->listenFd_, static_cast<int>(limits.maxPending)) != 0) return nullptr;
  host->watchId_ = g_unix_fd_add(host->listenFd_, G_IO_IN, OnIncoming, host.get());
  return host;
}

ScriptBridgeHost::~ScriptBridgeHost() {
  // The watch goes first, since its callback holds a raw pointer to this host. The socket file
  // must be unlinked before rmdir, which removes only an empty folder.
  if (watchId_) g_source_remove(watchId_);
  target_->object = nullptr;
  for (auto& connection : connections_) connection->Close();
  connections_.clear();
  if (listenFd_ >= 0) ::close(listenFd_);
  if (!socketPath_.empty()) ::unlink(socketPath_.c_str());
  if (!ownFolder_.empty()) ::rmdir(ownFolder_.c_str());
}

GVariant* ScriptBridgeHost::NewModuleData(const std::string& pageFolder) const {
  return g_variant_new("(sss)", socketPath_.c_str(), token_.c_str(), pageFolder.c_str());
}

gboolean ScriptBridgeHost::OnIncoming(gint fd, GIOCondition, gpointer data) {
  auto* host = static_cast<ScriptBridgeHost*>(data);
  // Closed connections stay in the vector until the next peer arrives; this is where they are
  // dropped.
  std::erase_if(host->connections_, [](const auto& c) { return c->closed(); });
  for (;;) {
    // The listening socket is non-blocking, so an empty queue ends the loop with an error instead
    // of stalling the UI thread.
    const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (peer < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.uid != ::geteuid()) {
      ::close(peer);
      continue;
    }
    // Counted afresh for each peer, because this same loop adds connections: with maxPending 8 and
    // seven waiting, the first new peer gets in and the second is closed.
    const auto pending = std::count_if(host->connections_.begin(), host->connections_.end(),
                                       [](const auto& c) { return !c->closed() && !c->authenticated(); });
    // Refused rather than evicting an older one: the web process's own
    // connection, already waiting with its hello, is never the one dropped.
    if (static_cast<std::size_t>(pending) >= host->limits_.maxPending) {
      ::close(peer);
      continue;
    }
    host->connections_.push_back(
        BridgeConnection::Start(peer, host->target_, host->token_, host->limits_.deadlineMs, host->spin_));
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace htmlui
