// The product's object in a real host window on an X server of the
// program's own, under a window manager: the window takes the page
// background's colour key when it is attached and again on
// setWindowTransparent, and an install's setup run hides it from its worker
// through the UI thread.
//
// gtest before Xlib, whose macros (None, Bool, ...) would rewrite its names.
// clang-format off
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
// clang-format on
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_context.h"
#include "com/apartment.h"
#include "com/variant.h"
#include "htmlui/host_window.h"
#include "htmlui/host_window_color_key.h"
#include "log/file_logger.h"
#include "product/product_object.h"
#include "product/setup_run.h"
#include "support/fake_dispatch.h"
#include "support/main_context_wait.h"
#include "support/scratch_folder.h"

namespace product_tests {
namespace {

using namespace com;
using testing_support::ScopedEnv;
using testing_support::ScratchFolder;
using testing_support::WaitUntil;

constexpr DISPID kInstallId = 5;
constexpr DISPID kSetWindowTransparentId = 16;
// The page: its background in the product's key colour, one white block.
constexpr char kPage[] =
    "<!DOCTYPE html><html><head><meta charset='utf-8'></head>"
    "<body style='margin:0;background:#30659B'>"
    "<div style='position:absolute;left:100px;top:60px;width:150px;height:80px;background:#FFFFFF'></div>"
    "</body></html>";
constexpr int kBackgroundX = 20, kBackgroundY = 20;
constexpr int kBlockX = 170, kBlockY = 100;
constexpr std::uint32_t kWhiteKey = 0xFFFFFF;
constexpr int kShapeLimitMs = 60000;

// Whether the window's bounding shape, as the X server holds it, covers the
// point (window coordinates).
bool InShape(GtkWindow* window, int x, int y) {
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdkWindow) return false;
  Display* display = gdk_x11_display_get_xdisplay(gtk_widget_get_display(GTK_WIDGET(window)));
  int count = 0, ordering = 0;
  XRectangle* rectangles =
      XShapeGetRectangles(display, gdk_x11_window_get_xid(gdkWindow), ShapeBounding, &count, &ordering);
  bool inside = false;
  for (int k = 0; k < count; ++k) {
    const XRectangle& r = rectangles[k];
    if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) inside = true;
  }
  if (rectangles) XFree(rectangles);
  return inside;
}

bool ShowsThroughAt(GtkWindow* window, int x, int y, bool through) {
  return WaitUntil([&] { return InShape(window, x, y) != through; }, kShapeLimitMs);
}

class ProductWindowTest : public testing::Test {
 protected:
  ProductWindowTest() : cache_("XDG_CACHE_HOME", (scratch_ / "cache").c_str()) {}
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    testing_support::WriteTextFile(scratch_ / "page.html", kPage);
    object_ = new ProductObject(&context_, nullptr, &log_);
  }
  void TearDown() override {
    CoUninitialize();
    object_->WaitForWorkers();
    object_->Release();
  }

  // Runs the window on the page; `steps` runs once from the window's loop
  // (on the UI thread) and closes the window when it returns.
  void RunWindow(const std::function<void(GtkWindow*)>& steps) {
    struct Run {
      ProductObject* object;
      std::function<void(GtkWindow*)> steps;
      bool started = false;
    } run{object_, steps};
    const guint starter = g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
          auto* run = static_cast<Run*>(data);
          GtkWindow* window = run->object->Window();
          if (run->started || !window || !gtk_widget_get_mapped(GTK_WIDGET(window))) return G_SOURCE_CONTINUE;
          run->started = true;
          run->steps(window);
          if (htmlui::HostWindowData* record = htmlui::GetHostWindowData(window)) *record->closeFlag = 1;
          return G_SOURCE_REMOVE;
        },
        &run);
    EXPECT_TRUE(htmlui::RunHostWindow((scratch_ / "page.html").c_str(), object_));
    if (!run.started) g_source_remove(starter);
    EXPECT_TRUE(run.started) << "the window never showed";
  }

  ScratchFolder scratch_;
  ScopedEnv cache_;
  logging::FileLogger log_;
  app::AppContext context_{"product", "1.0"};
  ProductObject* object_ = nullptr;
};

TEST_F(ProductWindowTest, TheWindowShowsThroughWhereThePageShowsItsBackground) {
  RunWindow([&](GtkWindow* window) {
    // Attached: no script call was needed.
    EXPECT_TRUE(ShowsThroughAt(window, kBackgroundX, kBackgroundY, true));
    EXPECT_TRUE(ShowsThroughAt(window, kBlockX, kBlockY, false));
    // Another key in its place, then the page asks for its own again.
    ASSERT_TRUE(htmlui::SetHostWindowColorKey(window, kWhiteKey));
    EXPECT_TRUE(ShowsThroughAt(window, kBlockX, kBlockY, true));
    EXPECT_TRUE(ShowsThroughAt(window, kBackgroundX, kBackgroundY, false));
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(object_->Invoke(kSetWindowTransparentId, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              S_OK);
    EXPECT_TRUE(ShowsThroughAt(window, kBackgroundX, kBackgroundY, true));
    EXPECT_TRUE(ShowsThroughAt(window, kBlockX, kBlockY, false));
  });
  EXPECT_NE(testing_support::ReadTextFile(log_.logPath()).find("DEBUG] QKSetWindowTransparent"), std::string::npos);
}

// The setup's start hides the window; the worker that runs it never calls
// GTK itself, the UI thread does.
TEST_F(ProductWindowTest, AnInstallHidesTheWindowThroughTheUiThread) {
  ASSERT_EQ(geteuid(), 0u) << "as another account the setup starts through pkexec (the setup runner's tests)";
  WriteSetupScript(scratch_ / "staging", scratch_ / "record", 0);
  object_->UseVerifiedPackage(scratch_ / "staging", object_->EditionFolder() + "package.zip");
  std::optional<std::int32_t> code;
  auto* callback = new testing_support::FakeDispatch([&](WORD, DISPPARAMS* params, VARIANT*) {
    code = params->rgvarg[0].lVal;
    return S_OK;
  });
  // GTK emits "hide" on the thread that hides the widget.
  std::vector<std::thread::id> hidingThreads;
  RunWindow([&](GtkWindow* window) {
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
    const gulong onHide = g_signal_connect_swapped(
        window, "hide",
        G_CALLBACK(+[](std::vector<std::thread::id>* threads) { threads->push_back(std::this_thread::get_id()); }),
        &hidingThreads);
    Variant arguments[2] = {Variant(static_cast<IDispatch*>(callback)), Variant::FromUtf8("/quiet")};
    DISPPARAMS params{arguments, nullptr, 2, 0};
    ASSERT_EQ(object_->Invoke(kInstallId, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
    EXPECT_TRUE(WaitUntil([&] { return code.has_value() && !gtk_widget_get_visible(GTK_WIDGET(window)); }, 60000))
        << "called back: " << code.has_value() << ", visible: " << gtk_widget_get_visible(GTK_WIDGET(window)) << "\n"
        << testing_support::ReadTextFile(log_.logPath());
    g_signal_handler_disconnect(window, onHide);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(hidingThreads, std::vector<std::thread::id>{std::this_thread::get_id()});
  callback->Release();
}

}  // namespace
}  // namespace product_tests
