// The UI end of the script bridge of one site: a listening socket in the
// module's private folder, the web processes' connections, and the data that
// tells the module where to connect and which documents get window.external.
//
// A connection is taken only from a process of our own user (peer
// credentials) that then presents the random token handed to the web
// processes through the web context; the folder is mode 0700 besides.
//
// UI thread only.
#pragma once

#include <glib.h>

#include <memory>
#include <string>
#include <vector>

#include "com/dispatch.h"
#include "htmlui/bridge_connection.h"

namespace htmlui {

class ScriptBridgeHost {
 public:
  // Listens in moduleFolder. scriptObject: what the pages reach (no
  // reference is taken: the site's owner keeps it alive); null gives the
  // pages a null window.external. Null on failure.
  static std::unique_ptr<ScriptBridgeHost> Create(const std::string& moduleFolder, com::IDispatchEx* scriptObject);
  // Closes every connection (the pages' later accesses throw) and removes
  // the socket.
  ~ScriptBridgeHost();
  ScriptBridgeHost(const ScriptBridgeHost&) = delete;
  ScriptBridgeHost& operator=(const ScriptBridgeHost&) = delete;

  // A floating GVariant "(sss)": socket address, token, page folder.
  GVariant* NewModuleData(const std::string& pageFolder) const;
  void ClearScriptObject() { target_->object = nullptr; }

 private:
  ScriptBridgeHost() = default;
  static gboolean OnIncoming(gint fd, GIOCondition condition, gpointer data);

  int listenFd_ = -1;
  std::string socketPath_;  // empty for an abstract address
  std::string address_;     // as the module gets it: a path, or "@" and an abstract name
  std::string token_;
  std::shared_ptr<BridgeTarget> target_ = std::make_shared<BridgeTarget>();
  std::vector<std::shared_ptr<BridgeConnection>> connections_;
  guint watchId_ = 0;
};

}  // namespace htmlui
