// The UI end of the script bridge of one site: a listening socket in the
// module's private folder, the web processes' connections, and the data that
// tells the module where to connect and which documents get window.external.
//
// A connection is taken only from a process of our own user (peer
// credentials) that then presents the random token handed to the web
// processes through the web context; the folder is mode 0700 besides. Until
// it has, a connection may send one small frame within a deadline, and only
// a few such connections are kept at a time.
//
// UI thread only.
#pragma once

#include <glib.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "com/dispatch.h"
#include "htmlui/bridge_connection.h"
#include "webext/bridge_channel.h"

namespace htmlui {

// What a connection that has not presented the token may take.
struct HelloLimits {
  // A web process sends its hello right after connecting; seconds allow for
  // a loaded machine and still free a slot soon.
  unsigned deadlineMs = 5000;
  // One web process of a site connects at a time, a few when one replaces a
  // crashed one; further connections that have not said hello are refused.
  std::size_t maxPending = 8;
};

class ScriptBridgeHost {
 public:
  // Listens in moduleFolder, or, when a socket path there would be too long,
  // in a fresh folder of its own under /tmp. scriptObject: what the pages
  // reach (no reference is taken: the site's owner keeps it alive); null
  // gives the pages a null window.external. spin: how long both ends of a
  // connection poll for the other's next message before they sleep; zero
  // sleeps at once. Null on failure.
  static std::unique_ptr<ScriptBridgeHost> Create(const std::string& moduleFolder, com::IDispatchEx* scriptObject,
                                                  HelloLimits limits = {},
                                                  std::chrono::microseconds spin = webext::kDefaultSpin);
  // Closes every connection (the pages' later accesses throw) and removes
  // the socket.
  ~ScriptBridgeHost();
  ScriptBridgeHost(const ScriptBridgeHost&) = delete;
  ScriptBridgeHost& operator=(const ScriptBridgeHost&) = delete;

  // A floating GVariant "(sss)": socket address, token, page folder.
  GVariant* NewModuleData(const std::string& pageFolder) const;
  void ClearScriptObject() { target_->object = nullptr; }
  // The folder made for the socket, which the web processes' sandbox must
  // see; empty when the socket lies in the module's folder.
  const std::string& ownFolder() const { return ownFolder_; }

 private:
  ScriptBridgeHost() = default;
  static gboolean OnIncoming(gint fd, GIOCondition condition, gpointer data);

  int listenFd_ = -1;
  std::string socketPath_;
  std::string ownFolder_;
  std::string token_;
  HelloLimits limits_;
  std::chrono::microseconds spin_{0};
  std::shared_ptr<BridgeTarget> target_ = std::make_shared<BridgeTarget>();
  std::vector<std::shared_ptr<BridgeConnection>> connections_;
  guint watchId_ = 0;
};

}  // namespace htmlui
