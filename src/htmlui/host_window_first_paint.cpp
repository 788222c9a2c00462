#include "htmlui/host_window_first_paint.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <utility>

#include "htmlui/color_key_region.h"
#include "htmlui/document_site.h"
#include "htmlui/host_window.h"
#include "htmlui/host_window_color_key.h"
#include "htmlui/window_shape.h"

namespace htmlui {
namespace {

constexpr char kConcealmentKey[] = "htmlui-host-window-first-paint";

class Concealment {
 public:
  Concealment(GtkWindow* window, WebKitWebView* view, std::chrono::milliseconds bound)
      : window_(window), view_(view), boundMs_(static_cast<guint>(bound.count())) {
    bound_ = g_timeout_add(boundMs_, OnBound, this);
    if (view_) {
      // The view may go before the window (the site lets it go first).
      g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
      g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
      // After WebKit's own handler: the view has drawn what it holds.
      g_signal_connect_after(view_, "draw", G_CALLBACK(OnViewPainted), this);
    }
  }
  ~Concealment() {
    if (bound_) g_source_remove(bound_);
    if (reveal_) g_source_remove(reveal_);
    if (view_) {
      g_signal_handlers_disconnect_by_data(view_, this);
      g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    }
  }
  Concealment(const Concealment&) = delete;
  Concealment& operator=(const Concealment&) = delete;

  bool concealed() const { return concealed_; }
  std::uint64_t candidate() const { return concealed_ && loaded_ ? finishedLoads_ : 0; }
  void AwaitKey() { keyed_ = true; }

  void End() {
    concealed_ = false;
    if (bound_) g_source_remove(std::exchange(bound_, 0));
    if (reveal_) g_source_remove(std::exchange(reveal_, 0));
  }

 private:
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, Concealment* self) {
    if (!self->concealed_) return;
    if (event != WEBKIT_LOAD_FINISHED) {
      self->loaded_ = false;
      return;
    }
    self->loaded_ = true;
    ++self->finishedLoads_;
    // A page whose last paint came before its load ended paints once more.
    gtk_widget_queue_draw(GTK_WIDGET(view));
  }

  // The window shows from the next frame on: the server exposes it and the
  // view draws again what it has just drawn.
  static gboolean OnViewPainted(GtkWidget*, cairo_t*, Concealment* self) {
    if (self->concealed_ && self->loaded_ && !self->keyed_ && !self->reveal_)
      self->reveal_ = g_idle_add(OnReveal, self);
    return FALSE;
  }

  static gboolean OnReveal(gpointer p) {
    auto* self = static_cast<Concealment*>(p);
    self->reveal_ = 0;
    self->ShowWhole();
    return G_SOURCE_REMOVE;
  }

  static gboolean OnBound(gpointer p) {
    auto* self = static_cast<Concealment*>(p);
    self->bound_ = 0;
    g_printerr("The window's page had not painted within %u ms; the window is shown as it is.\n", self->boundMs_);
    self->ShowWhole();
    return G_SOURCE_REMOVE;
  }

  // A colour key's next snapshot (the expose brings a paint) cuts it again.
  void ShowWhole() {
    End();
    ClearWindowShape(window_);
  }

  GtkWindow* window_;
  WebKitWebView* view_;  // weak
  guint boundMs_;
  guint bound_ = 0;
  guint reveal_ = 0;
  bool concealed_ = true;
  bool keyed_ = false;
  // The page shown has finished loading (none has started since), and how
  // many loads have finished: a snapshot taken during one load says
  // nothing about the next.
  bool loaded_ = false;
  std::uint64_t finishedLoads_ = 0;
};

Concealment* ConcealmentOf(HWND window) {
  if (!GetHostWindowData(window)) return nullptr;
  return static_cast<Concealment*>(g_object_get_data(G_OBJECT(window), kConcealmentKey));
}

}  // namespace

void ConcealUntilFirstPaint(HWND window, std::chrono::milliseconds bound) {
  const HostWindowData* data = GetHostWindowData(window);
  if (!data || ConcealmentOf(window)) return;
  gtk_widget_realize(GTK_WIDGET(window));
  const RegionPtr nothing(cairo_region_create());
  if (!SetWindowShape(window, nothing.Get())) return;
  auto* concealment = new Concealment(window, data->site ? data->site->webView() : nullptr, bound);
  // The script object may have set the key when it was given the window.
  if (HasHostWindowColorKey(window)) concealment->AwaitKey();
  // Goes with the window; by then its own signal handlers have gone.
  g_object_set_data_full(G_OBJECT(window), kConcealmentKey, concealment,
                         [](gpointer p) { delete static_cast<Concealment*>(p); });
}

void AwaitKeyedFirstPaint(HWND window) {
  if (Concealment* concealment = ConcealmentOf(window)) concealment->AwaitKey();
}

bool IsConcealedUntilFirstPaint(HWND window) {
  const Concealment* concealment = ConcealmentOf(window);
  return concealment && concealment->concealed();
}

std::uint64_t FirstPaintCandidate(HWND window) {
  const Concealment* concealment = ConcealmentOf(window);
  return concealment ? concealment->candidate() : 0;
}

void EndFirstPaintConcealment(HWND window) {
  if (Concealment* concealment = ConcealmentOf(window)) concealment->End();
}

}  // namespace htmlui
