// One web process's connection to the UI process. It serves the page's
// accesses to window.external by calling the script object through
// IDispatchEx, and carries the UI side's calls of page functions.
//
// While it waits for a reply of its own, it iterates the UI thread's main
// context: the page's requests, other connections, the window and calls that
// worker threads marshal onto the UI thread all keep running, and so does its
// own socket watch (which may recurse).
//
// UI thread only.
#pragma once

#include <glib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/glib_ptr.h"
#include "com/dispatch.h"
#include "webext/bridge_channel.h"

namespace htmlui {

// What every connection of one site forwards to; the site clears `object`
// when it lets the script object go.
struct BridgeTarget {
  com::IDispatchEx* object = nullptr;
};

class BridgeConnection : public std::enable_shared_from_this<BridgeConnection> {
 public:
  // fd: the accepted socket, owned from here on. token: what the module must
  // send first, in one small frame within helloDeadlineMs; anything else
  // closes the connection. spin: how long either end polls for the other's
  // next message before it sleeps (the hello's reply tells the module).
  static std::shared_ptr<BridgeConnection> Start(int fd, std::shared_ptr<BridgeTarget> target, std::string token,
                                                 unsigned helloDeadlineMs, std::chrono::microseconds spin);
  ~BridgeConnection();
  BridgeConnection(const BridgeConnection&) = delete;
  BridgeConnection& operator=(const BridgeConnection&) = delete;

  // A request to the page; nothing when the connection is gone.
  std::optional<webext::Message> Call(webext::Message request);
  void Post(webext::Message message);
  // Tells the page, once the current dispatch is over, that the handle is
  // free. Deferred so that the release never overtakes a reply being built
  // that hands the same object back to the page.
  void ReleaseLater(std::uint64_t handle);
  void Close();
  bool closed() const { return channel_->broken(); }
  bool authenticated() const { return authenticated_; }

 private:
  BridgeConnection(int fd, std::shared_ptr<BridgeTarget> target, std::string token, std::chrono::microseconds spin);
  webext::Message Serve(const webext::Message& request);
  webext::Message ServeMember(com::IDispatchEx* object, const webext::Message& request);
  // One member request each: a name's DISPID (and an expando's value), a
  // property put (making the name first), a deletion, a method call.
  webext::Message GetMember(com::IDispatchEx* object, const webext::Message& request);
  webext::Message SetMember(com::IDispatchEx* object, const webext::Message& request);
  webext::Message DeleteMember(com::IDispatchEx* object, const webext::Message& request);
  webext::Message CallMember(com::IDispatchEx* object, const webext::Message& request);
  static gboolean OnReadable(gint fd, GIOCondition condition, gpointer data);
  void CloseUnlessAuthenticated();

  std::shared_ptr<BridgeTarget> target_;
  std::string token_;
  std::chrono::microseconds spin_;
  bool authenticated_ = false;
  std::unique_ptr<webext::BridgeChannel> channel_;
  base::GOwned<GSource> watch_;
  std::vector<std::uint64_t> releases_;
  guint releaseIdle_ = 0;
  guint helloTimer_ = 0;
};

}  // namespace htmlui
