// Noticing that the setup program shows a window of its own.
//
// A window counts when it is a top-level window that is mapped (the window
// manager's _NET_CLIENT_LIST, or the root's children where no manager runs)
// and belongs to the started process or one of its descendants: the X
// server's own record of the client's process (the X-Resource extension),
// else the window's _NET_WM_PID. An authentication agent's prompt belongs
// to the user's session, never to that process tree, so it never counts.
//
// The object owns its own connection to the X server named by DISPLAY and is
// used on one thread only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

struct xcb_connection_t;

namespace product {

class SetupWindowWatch {
 public:
  explicit SetupWindowWatch(pid_t process);
  ~SetupWindowWatch();
  SetupWindowWatch(const SetupWindowWatch&) = delete;
  SetupWindowWatch& operator=(const SetupWindowWatch&) = delete;

  // False without an X server to watch: no DISPLAY, it refused us, or the
  // connection broke.
  bool available() const;
  // Readable when the server has sent something; -1 when not available.
  int fd() const;
  // Takes what the server sent and looks again; true once a window of the
  // process tree is shown.
  bool WindowShown();

 private:
  std::vector<std::uint32_t> TopLevelWindows();
  pid_t OwnerOf(std::uint32_t window);

  pid_t process_;
  xcb_connection_t* connection_ = nullptr;
  std::uint32_t root_ = 0;
  std::uint32_t clientListAtom_ = 0;
  std::uint32_t wmPidAtom_ = 0;
  bool hasResourceExtension_ = false;
};

// True when `pid` is `ancestor` or one of its descendants, by the parent
// links that /proc shows.
bool IsInProcessTree(pid_t pid, pid_t ancestor);

}  // namespace product
