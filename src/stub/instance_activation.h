// The first instance's side of the single-instance rule: a later instance's
// request to show the running installer, served on the UI thread's main
// context by bringing the host window ("HTMLUI") to the front and restoring
// it when minimised. A request that comes before the window exists (or after
// it closed) is answered all the same: there is nothing to show.
//
// UI thread only. The requests are served whenever the default main context
// runs: the window's loop, a message box, a script call's wait.
#pragma once

#include <list>
#include <memory>

#include "base/glib_ptr.h"
#include "sys/single_instance.h"

namespace stub {

class InstanceActivation {
 public:
  // The socket must hold its name and outlive this object.
  explicit InstanceActivation(const sys::SingleInstanceSocket& instanceSocket);
  ~InstanceActivation();
  InstanceActivation(const InstanceActivation&) = delete;
  InstanceActivation& operator=(const InstanceActivation&) = delete;

 private:
  struct Connection;

  static gboolean OnListenReadable(gint fd, GIOCondition condition, gpointer self);
  static gboolean OnConnectionReadable(gint fd, GIOCondition condition, gpointer connection);
  void Close(Connection* connection);

  const sys::SingleInstanceSocket& instanceSocket_;
  base::GOwned<GSource> listenSource_;
  std::list<std::unique_ptr<Connection>> connections_;
};

// Brings the process's host window to the front and restores it when
// minimised; false when there is none.
bool ActivateHostWindow();

}  // namespace stub
