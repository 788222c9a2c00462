#include "product/setup_window_watch.h"

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace product {
namespace {

// xcb replies are malloc'd.
struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

std::uint32_t InternAtom(xcb_connection_t* connection, const char* name) {
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : static_cast<std::uint32_t>(XCB_ATOM_NONE);
}

// The parent of `pid` by /proc, 0 when it cannot be read.
pid_t ParentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "pid (name) state ppid ...": the name may hold blanks and parentheses.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return 0;
  return static_cast<pid_t>(std::atol(stat.c_str() + close + 4));
}

}  // namespace

bool IsInProcessTree(pid_t pid, pid_t ancestor) {
  // Bounded: a parent link read while processes come and go could loop.
  for (int depth = 0; depth < 64 && pid > 1; ++depth) {
    if (pid == ancestor) return true;
    pid = ParentOf(pid);
  }
  return false;
}

SetupWindowWatch::SetupWindowWatch(pid_t process) : process_(process) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return;
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(display, &screenNumber);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int k = 0; k < screenNumber && screens.rem; ++k) xcb_screen_next(&screens);
  if (!screens.rem) {
    xcb_disconnect(connection);
    return;
  }
  connection_ = connection;
  root_ = screens.data->root;
  clientListAtom_ = InternAtom(connection_, "_NET_CLIENT_LIST");
  wmPidAtom_ = InternAtom(connection_, "_NET_WM_PID");
  // Windows that appear, and a window manager's list changing, wake the
  // owner's wait on fd().
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
  // Client ids need version 1.2 of the extension.
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection_, &xcb_res_id);
  if (extension && extension->present) {
    Reply<xcb_res_query_version_reply_t> version(
        xcb_res_query_version_reply(connection_, xcb_res_query_version(connection_, 1, 2), nullptr));
    hasResourceExtension_ =
        version && (version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2));
  }
  xcb_flush(connection_);
}

SetupWindowWatch::~SetupWindowWatch() {
  if (connection_) xcb_disconnect(connection_);
}

bool SetupWindowWatch::available() const { return connection_ && !xcb_connection_has_error(connection_); }

int SetupWindowWatch::fd() const { return available() ? xcb_get_file_descriptor(connection_) : -1; }

bool SetupWindowWatch::WindowShown() {
  if (!available()) return false;
  // The events only say "look again"; what counts is what the server shows now.
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) std::free(event);
  for (const std::uint32_t window : TopLevelWindows()) {
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    const pid_t owner = OwnerOf(window);
    if (owner > 0 && IsInProcessTree(owner, process_)) return true;
  }
  return false;
}

std::vector<std::uint32_t> SetupWindowWatch::TopLevelWindows() {
  std::vector<std::uint32_t> windows;
  // A window manager lists the client windows it manages (inside its
  // frames); without one, the root's children are the top-level windows.
  if (clientListAtom_ != XCB_ATOM_NONE) {
    Reply<xcb_get_property_reply_t> list(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, root_, clientListAtom_, XCB_ATOM_WINDOW, 0, 4096), nullptr));
    if (list && list->type == XCB_ATOM_WINDOW && list->format == 32) {
      const auto* ids = static_cast<const std::uint32_t*>(xcb_get_property_value(list.get()));
      windows.assign(ids, ids + xcb_get_property_value_length(list.get()) / 4);
      return windows;
    }
  }
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
  if (!tree) return windows;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  windows.assign(children, children + xcb_query_tree_children_length(tree.get()));
  return windows;
}

pid_t SetupWindowWatch::OwnerOf(std::uint32_t window) {
  // The server knows a local client's process for certain; _NET_WM_PID is
  // what the client says of itself, where the server cannot tell.
  if (hasResourceExtension_) {
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    Reply<xcb_res_query_client_ids_reply_t> ids(
        xcb_res_query_client_ids_reply(connection_, xcb_res_query_client_ids(connection_, 1, &spec), nullptr));
    if (ids) {
      for (auto it = xcb_res_query_client_ids_ids_iterator(ids.get()); it.rem; xcb_res_client_id_value_next(&it)) {
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && it.data->length >= 4)
          return static_cast<pid_t>(*xcb_res_client_id_value_value(it.data));
      }
    }
  }
  if (wmPidAtom_ == XCB_ATOM_NONE) return 0;
  Reply<xcb_get_property_reply_t> pid(xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, window, wmPidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr));
  if (!pid || pid->type != XCB_ATOM_CARDINAL || pid->format != 32 || xcb_get_property_value_length(pid.get()) < 4)
    return 0;
  return static_cast<pid_t>(*static_cast<const std::uint32_t*>(xcb_get_property_value(pid.get())));
}

}  // namespace product
