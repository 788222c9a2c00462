// Entry of the web-process module. The UI process hands it, through the web
// context's initialisation data, the path of its bridge socket, a one-time
// token that proves the connection comes from a web process it started, and
// the page folder whose documents get window.external.
//
// Web process, main thread.
#include <gio/gio.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "base/glib_ptr.h"
#include "webext/bridge_channel.h"
#include "webext/external_object.h"
#include "webext/page_folder.h"
#include "webext/script_object_table.h"

namespace webext {
namespace {

struct Module {
  ModuleState state;
  std::string pageFolder;
  bool withObject = false;
};

// Lives as long as the web process.
Module* gModule = nullptr;

int ConnectTo(const char* path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t size = std::strlen(path);
  if (size + 1 >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path, size);
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

gboolean OnSocketReadable(gint, GIOCondition, gpointer) {
  BridgeChannel* channel = gModule->state.channel;
  channel->ServeAvailable();
  return channel->broken() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

// Set on a frame once: its value goes when WebKit lets the frame go, which
// for an iframe removed from its page is the only word that its objects may
// go too (no new document clears its window object).
constexpr char kFrameWatchKey[] = "stub-frame-watch";

void WatchFrame(WebKitFrame* frame, std::uint64_t frameId) {
  if (g_object_get_data(G_OBJECT(frame), kFrameWatchKey)) return;
  g_object_set_data_full(G_OBJECT(frame), kFrameWatchKey, new std::uint64_t(frameId), [](gpointer p) {
    auto* id = static_cast<std::uint64_t*>(p);
    DropFrameLater(gModule->state, *id);
    delete id;
  });
}

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  const std::uint64_t frameId = webkit_frame_get_id(frame);
  gModule->state.objects->DropFrame(frameId);
  WatchFrame(frame, frameId);
  const char* uri = webkit_frame_get_uri(frame);
  // Without a bridge the page gets nothing rather than an object whose every
  // access fails.
  if (gModule->state.channel->broken() || !uri || !IsInsidePageFolder(uri, gModule->pageFolder)) return;
  auto context = base::GObjectPtr<JSCContext>::Adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  InstallExternal(gModule->state, context.Get(), frameId, gModule->withObject);
}

}  // namespace
}  // namespace webext

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                               const GVariant* userData) {
  using namespace webext;
  auto* data = const_cast<GVariant*>(userData);
  if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE("(sss)"))) return;
  const char *socketPath = nullptr, *token = nullptr, *folder = nullptr;
  g_variant_get(data, "(&s&s&s)", &socketPath, &token, &folder);
  const int fd = ConnectTo(socketPath);
  if (fd < 0) {
    g_warning("window.external bridge: cannot connect to %s", socketPath);
    return;
  }
  auto* module = new Module;
  module->pageFolder = folder;
  module->state.objects = new ScriptObjectTable;
  module->state.channel =
      new BridgeChannel(fd, [module](const Message& request) { return ServeUiRequest(module->state, request); });
  Message hello;
  hello.kind = MessageKind::kHello;
  hello.name = token;
  std::optional<Message> reply = module->state.channel->Call(std::move(hello));
  if (!reply || reply->hr < 0) {
    g_warning("window.external bridge: the UI process refused this web process");
    module->state.channel->Break();
  }
  module->withObject = reply && reply->dispid == 1;
  if (reply && std::holds_alternative<std::int32_t>(reply->value))
    module->state.channel->SetSpin(std::chrono::microseconds{std::get<std::int32_t>(reply->value)});
  gModule = module;
  if (!module->state.channel->broken())
    g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnSocketReadable, nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(OnWindowObjectCleared),
                   nullptr);
}
