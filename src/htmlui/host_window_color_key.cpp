#include "htmlui/host_window_color_key.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/glib_ptr.h"
#include "htmlui/color_key_region.h"
#include "htmlui/document_site.h"
#include "htmlui/host_window.h"
#include "htmlui/host_window_first_paint.h"
#include "htmlui/window_shape.h"

namespace htmlui {
namespace {

constexpr char kColorKeyDataKey[] = "htmlui-host-window-color-key";
// From a paint to the snapshot it asks for: an animation or a run of
// updates costs one snapshot per this time, not one per frame.
constexpr guint kSettleMs = 50;
// X shapes are 16-bit rectangles: this covers every window there can be,
// and the server cuts the shape to the window.
constexpr cairo_rectangle_int_t kEverywhere{0, 0, 32767, 32767};

class ColorKeyShape {
 public:
  // The handler goes with the window, before this does.
  explicit ColorKeyShape(GtkWindow* window) : window_(window) {
    // Every change of the page reaches the screen through a paint of the
    // window; the handler only schedules, so it may run before the paint.
    g_signal_connect_swapped(window, "draw", G_CALLBACK(OnPaint), this);
  }
  ~ColorKeyShape() {
    if (timer_) g_source_remove(timer_);
    // Its callback still comes, and sees the cancellation before this.
    if (snapshot_) g_cancellable_cancel(snapshot_.Get());
  }
  ColorKeyShape(const ColorKeyShape&) = delete;
  ColorKeyShape& operator=(const ColorKeyShape&) = delete;

  void SetKey(std::uint32_t colorRef) {
    colorRef_ = colorRef;
    RequestSnapshot();
  }

 private:
  static gboolean OnPaint(ColorKeyShape* self) {
    self->RequestSnapshot();
    return FALSE;
  }

  void RequestSnapshot() {
    stale_ = true;
    if (timer_ || snapshot_) return;
    // A window waiting for its first paint looks only at a loaded page, and
    // at once: the page's first frame is what the user is waiting for.
    if (!IsConcealedUntilFirstPaint(window_)) {
      timer_ = g_timeout_add(kSettleMs, OnSettled, this);
    } else if (FirstPaintCandidate(window_) != 0) {
      timer_ = g_idle_add(OnSettled, this);
    }
  }

  static gboolean OnSettled(gpointer p) {
    auto* self = static_cast<ColorKeyShape*>(p);
    self->timer_ = 0;
    self->TakeSnapshot();
    return G_SOURCE_REMOVE;
  }

  // Without a view on screen there is nothing to look at; its first paint
  // asks again.
  void TakeSnapshot() {
    const HostWindowData* data = GetHostWindowData(window_);
    WebKitWebView* view = data && data->site ? data->site->webView() : nullptr;
    if (!view || !gtk_widget_get_mapped(GTK_WIDGET(view))) return;
    stale_ = false;
    candidate_ = FirstPaintCandidate(window_);
    snapshot_ = base::GObjectPtr<GCancellable>::Adopt(g_cancellable_new());
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, snapshot_.Get(),
                                 OnSnapshot, this);
  }

  static void OnSnapshot(GObject* source, GAsyncResult* result, gpointer p) {
    base::GOwned<GError> error;
    const base::GOwned<cairo_surface_t, base::FreeWith<cairo_surface_destroy>> page(
        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, error.GetAddressOf()));
    // The shape has gone, and `p` with it.
    if (g_error_matches(error.Get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    auto* self = static_cast<ColorKeyShape*>(p);
    self->snapshot_.Reset();
    // A failed snapshot leaves the shape as it was; the next paint tries again.
    if (page) self->Apply(WEBKIT_WEB_VIEW(source), page.Get());
    if (self->stale_) self->RequestSnapshot();
  }

  void Apply(WebKitWebView* view, cairo_surface_t* page) {
    RegionPtr holes = FindColorKeyRegion(page, colorRef_);
    int x = 0, y = 0;
    if (!gtk_widget_translate_coordinates(GTK_WIDGET(view), GTK_WIDGET(window_), 0, 0, &x, &y)) return;
    cairo_region_translate(holes.Get(), x, y);
    // An unchanged shape is not set again: setting one brings a paint, and
    // the paint another snapshot, without end.
    if (holes_ && cairo_region_equal(holes_.Get(), holes.Get())) return;
    // A window still waiting for its first paint shows nothing until a
    // snapshot of the whole view, as it is now and at the size the page set,
    // shows something besides the key: one taken at the size the window had
    // before would leave the rest of the window uncut.
    if (IsConcealedUntilFirstPaint(window_)) {
      GtkAllocation area;
      gtk_widget_get_allocation(GTK_WIDGET(view), &area);
      double scaleX = 1, scaleY = 1;
      cairo_surface_get_device_scale(page, &scaleX, &scaleY);
      const bool wholeView = cairo_image_surface_get_width(page) == static_cast<int>(area.width * scaleX) &&
                             cairo_image_surface_get_height(page) == static_cast<int>(area.height * scaleY);
      // And the view has the size the page gave the window: before, the
      // window is the toolkit's smallest, whatever its one pixel shows.
      RECT client{};
      GetHostClientRect(window_, &client);
      const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
      const bool placed = client.right > 0 && area.width == (client.right - client.left) / scale &&
                          area.height == (client.bottom - client.top) / scale;
      if (candidate_ == 0 || candidate_ != FirstPaintCandidate(window_) || !wholeView || !placed) return;
      const cairo_rectangle_int_t viewArea{x, y, area.width, area.height};
      RegionPtr visible(cairo_region_create_rectangle(&viewArea));
      cairo_region_subtract(visible.Get(), holes.Get());
      if (cairo_region_is_empty(visible.Get())) return;
    }
    holes_ = std::move(holes);
    RegionPtr shape(cairo_region_create_rectangle(&kEverywhere));
    cairo_region_subtract(shape.Get(), holes_.Get());
    SetWindowShape(window_, shape.Get());
    EndFirstPaintConcealment(window_);
  }

  GtkWindow* window_;
  std::uint32_t colorRef_ = 0;
  guint timer_ = 0;
  // Set while a snapshot is on its way.
  base::GObjectPtr<GCancellable> snapshot_;
  // What FirstPaintCandidate said when the snapshot on its way was taken.
  std::uint64_t candidate_ = 0;
  // The page has been painted since the last snapshot began.
  bool stale_ = false;
  // What the shape leaves out now, in window coordinates; null before the
  // first snapshot.
  RegionPtr holes_;
};

}  // namespace

bool SetHostWindowColorKey(HWND window, std::uint32_t colorRef) {
  if (!GetHostWindowData(window)) return false;
  auto* shape = static_cast<ColorKeyShape*>(g_object_get_data(G_OBJECT(window), kColorKeyDataKey));
  if (!shape) {
    shape = new ColorKeyShape(window);
    // Goes with the window; by then its signal handlers have gone.
    g_object_set_data_full(G_OBJECT(window), kColorKeyDataKey, shape,
                           [](gpointer p) { delete static_cast<ColorKeyShape*>(p); });
  }
  AwaitKeyedFirstPaint(window);
  shape->SetKey(colorRef);
  return true;
}

bool HasHostWindowColorKey(HWND window) {
  return GetHostWindowData(window) && g_object_get_data(G_OBJECT(window), kColorKeyDataKey);
}

}  // namespace htmlui
