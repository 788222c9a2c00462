#include "stub/instance_activation.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/socket.h>

#include <cerrno>

#include "htmlui/host_window.h"

namespace stub {

struct InstanceActivation::Connection {
  InstanceActivation* owner;
  sys::UniqueFd fd;
  base::GOwned<GSource> source;
};

namespace {

GSource* AttachFdSource(int fd, GUnixFDSourceFunc callback, void* data) {
  GSource* source = g_unix_fd_source_new(fd, G_IO_IN);
  g_source_set_callback(source, G_SOURCE_FUNC(callback), data, nullptr);
  g_source_attach(source, g_main_context_default());
  return source;
}

}  // namespace

bool ActivateHostWindow() {
  // Before GTK is up there is no window, and GTK must not be asked.
  if (gdk_display_get_default() == nullptr) return false;
  GList* toplevels = gtk_window_list_toplevels();
  GtkWindow* host = nullptr;
  for (GList* item = toplevels; item != nullptr && host == nullptr; item = item->next) {
    auto* window = static_cast<GtkWindow*>(item->data);
    if (htmlui::GetHostWindowData(window) != nullptr) host = window;
  }
  g_list_free(toplevels);
  if (host == nullptr) return false;
  gtk_window_present(host);
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(host));
  if (surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0)
    gtk_window_deiconify(host);
  return true;
}

InstanceActivation::InstanceActivation(const sys::SingleInstanceSocket& instanceSocket) : instanceSocket_(instanceSocket) {
  if (instanceSocket_.listenFd() >= 0) listenSource_.Reset(AttachFdSource(instanceSocket_.listenFd(), OnListenReadable, this));
}

InstanceActivation::~InstanceActivation() = default;

gboolean InstanceActivation::OnListenReadable(gint, GIOCondition, gpointer self) {
  auto* owner = static_cast<InstanceActivation*>(self);
  for (;;) {
    sys::Result<sys::UniqueFd> fd = owner->instanceSocket_.AcceptRequest();
    if (!fd.ok()) break;
    auto connection = std::make_unique<Connection>(Connection{owner, std::move(fd).value(), {}});
    connection->source.Reset(AttachFdSource(connection->fd.Get(), OnConnectionReadable, connection.get()));
    owner->connections_.push_back(std::move(connection));
  }
  return G_SOURCE_CONTINUE;
}

// A request is one byte; the answer goes once the window has been shown, so
// that the later instance ends only after that. Anything else, or the peer's
// end, closes the connection.
gboolean InstanceActivation::OnConnectionReadable(gint fd, GIOCondition, gpointer data) {
  auto* connection = static_cast<Connection*>(data);
  char request = 0;
  const ssize_t got = ::recv(fd, &request, 1, 0);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
  if (got == 1 && request == sys::kActivateRequest) {
    ActivateHostWindow();
    ::send(fd, &sys::kActivateAnswer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  connection->owner->Close(connection);
  // The source went with the connection; GLib must not touch it again.
  return G_SOURCE_REMOVE;
}

void InstanceActivation::Close(Connection* connection) {
  connections_.remove_if([connection](const std::unique_ptr<Connection>& held) { return held.get() == connection; });
}

}  // namespace stub
