// The host window's colour key, seen as another program sees it: the X
// server's picture of the screen and where the server sends the pointer's
// clicks. A desktop window of one colour lies beneath the host window; the
// window manager keeps it below.
//
// STUB_TEST_SCREENSHOT=<file.png> also keeps pictures of the screen, one per
// case, beside that file.

// gtest before Xlib, whose macros (None, Bool, ...) would rewrite its names.
// clang-format off
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include "htmlui/host_window_color_key.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "htmlui/document_site.h"
#include "htmlui/host_window_first_paint.h"
#include "support/main_context_wait.h"
#include "window_fixture.h"

namespace htmlui_test {
namespace {

using testing_support::WaitUntil;

// Colours as the screen holds them (0xRRGGBB).
constexpr std::uint32_t kBackground = 0x30659b;
constexpr std::uint32_t kBlock = 0xc03020;
constexpr std::uint32_t kDesk = 0xe0a040;
// The same two page colours as keys (0x00BBGGRR).
constexpr std::uint32_t kBackgroundKey = 0x9b6530;
constexpr std::uint32_t kBlockKey = 0x2030c0;

// Generous: the limits only ever fail a test, and sanitizers are slow.
constexpr int kShapeLimitMs = 60000;

// A rectangle of the page, in the window's coordinates.
struct Box {
  int x, y, width, height;
  bool Contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
  int centreX() const { return x + width / 2; }
  int centreY() const { return y + height / 2; }
};
constexpr Box kFirstBlock{100, 80, 200, 120};
constexpr Box kMovedBlock{400, 200, 150, 100};
constexpr int kWidth = 651, kHeight = 414;

// What lies beneath: a desktop window over the whole screen in one colour,
// which counts the button presses it gets.
class Desk {
 public:
  Desk() : window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))) {
    gtk_window_set_type_hint(window_, GDK_WINDOW_TYPE_HINT_DESKTOP);
    gtk_window_set_decorated(window_, FALSE);
    gtk_window_move(window_, 0, 0);
    gtk_window_set_default_size(window_, 1280, 1024);
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
    gtk_widget_add_events(GTK_WIDGET(window_), GDK_BUTTON_PRESS_MASK);
    g_signal_connect(window_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                       cairo_set_source_rgb(cr, (kDesk >> 16) / 255.0, (kDesk >> 8 & 0xff) / 255.0,
                                            (kDesk & 0xff) / 255.0);
                       cairo_paint(cr);
                       return TRUE;
                     }),
                     nullptr);
    g_signal_connect(window_, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, Desk* self) {
                       if (event->type == GDK_BUTTON_PRESS)
                         self->presses.push_back({static_cast<int>(event->x_root), static_cast<int>(event->y_root)});
                       return FALSE;
                     }),
                     this);
    gtk_widget_show(GTK_WIDGET(window_));
  }
  ~Desk() { gtk_widget_destroy(GTK_WIDGET(window_)); }
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;

  GtkWindow* window() const { return window_; }
  std::vector<std::pair<int, int>> presses;  // screen coordinates

 private:
  GtkWindow* window_;
};

// A picture of part of the screen from the X server: only what a check
// looks at, since the checks run many times a second and a copy of the
// whole screen is slow in a sanitizer build.
class ScreenShot {
 public:
  // The whole screen.
  ScreenShot() : ScreenShot(0, 0, -1, -1) {}
  // The rectangle at x, y of width x height (screen coordinates); At()
  // takes coordinates of the screen still.
  ScreenShot(int x, int y, int width, int height) : x_(x), y_(y) {
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    const Window root = DefaultRootWindow(display);
    if (width < 0) width = DisplayWidth(display, DefaultScreen(display));
    if (height < 0) height = DisplayHeight(display, DefaultScreen(display));
    image_ =
        XGetImage(display, root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  }
  ~ScreenShot() {
    if (image_) XDestroyImage(image_);
  }
  ScreenShot(const ScreenShot&) = delete;
  ScreenShot& operator=(const ScreenShot&) = delete;

  bool valid() const { return image_ != nullptr; }
  std::uint32_t At(int x, int y) const { return XGetPixel(image_, x - x_, y - y_) & 0xffffff; }

  void SavePng(const std::string& path) const {
    cairo_surface_t* png = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image_->width, image_->height);
    auto* data = cairo_image_surface_get_data(png);
    const int stride = cairo_image_surface_get_stride(png);
    for (int y = 0; y < image_->height; ++y)
      for (int x = 0; x < image_->width; ++x)
        reinterpret_cast<std::uint32_t*>(data + y * stride)[x] = At(x_ + x, y_ + y);
    cairo_surface_mark_dirty(png);
    cairo_surface_write_to_png(png, path.c_str());
    cairo_surface_destroy(png);
  }

 private:
  int x_, y_;
  XImage* image_ = nullptr;
};

// The page's picture, pixel by pixel: one block on the background.
std::uint32_t PagePixel(const Box& block, int x, int y) { return block.Contains(x, y) ? kBlock : kBackground; }

// The pixels of the window's area that show what they should not (the key
// colour must show the desk, every other colour itself); empty when none.
std::string WrongPixels(int originX, int originY, const Box& block, std::uint32_t keyColor) {
  const ScreenShot shot(originX, originY, kWidth, kHeight);
  if (!shot.valid()) return "no picture of the screen";
  int wrong = 0;
  std::ostringstream first;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const std::uint32_t page = PagePixel(block, x, y);
      const std::uint32_t expected = page == keyColor ? kDesk : page;
      const std::uint32_t seen = shot.At(originX + x, originY + y);
      if (seen != expected && wrong++ == 0)
        first << "first at " << x << "," << y << ": " << std::hex << seen << " instead of " << expected;
    }
  if (!wrong) return {};
  return std::to_string(wrong) + " pixels wrong, " + first.str();
}

// The script object as the product's will be: it sets the key on the window
// it is attached to, before the window has a page or is shown.
class KeyedExternal : public TestExternal {
 public:
  KeyedExternal(std::vector<Method> methods, std::uint32_t colorRef)
      : TestExternal(std::move(methods)), colorRef_(colorRef) {}
  void AttachWindow(GtkWindow* window) override {
    TestExternal::AttachWindow(window);
    if (window) keyed = htmlui::SetHostWindowColorKey(window, colorRef_);
  }
  bool keyed = false;

 private:
  std::uint32_t colorRef_;
};

class ColorKeyTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    WritePage("keyed.html", R"(<style>
html, body { margin: 0; background: #30659b; }
#block { position: absolute; left: 100px; top: 80px; width: 200px; height: 120px; background: #c03020; }
</style>
<div id='block'></div>
<script>
document.onmousedown = function(e){ external.note('down ' + e.clientX + ',' + e.clientY); };
var ready = false;
function check() {
  if (ready || innerWidth != 651 || innerHeight != 414) return;
  ready = true;
  external.note('ready');
}
onresize = check; onload = check;
</script>)");
    ASSERT_TRUE(WaitUntil([&] { return ScreenShot(5, 5, 1, 1).At(5, 5) == kDesk; }, kShapeLimitMs))
        << "the desk is not shown";
  }

  // Runs the window with the key, placed as setWindowSize(651, 414) places
  // it, and calls `scenario` once the page fills it.
  void RunKeyed(std::uint32_t colorRef, const std::function<void()>& scenario, const std::string& page = "keyed.html") {
    std::function<void()> run = [&] {
      gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window_)), &originX_, &originY_);
      scenario();
      RequestClose(window_);
    };
    auto methods = BaseMethods();
    methods[1].handler = [&](WORD, DISPPARAMS* p, VARIANT*) {
      const std::string note = ArgText(p->rgvarg[0]);
      if (note == "ready")
        g_idle_add(
            [](gpointer f) {
              (*static_cast<std::function<void()>*>(f))();
              return G_SOURCE_REMOVE;
            },
            &run);
      else
        notes_.push_back(note);
      return S_OK;
    };
    auto* object = new KeyedExternal(methods, colorRef);
    object->onDocumentComplete = [&](htmlui::DocumentSite* site) {
      window_ = object->window();
      view_ = site->webView();
      htmlui::SetHostWindowRect(window_, htmlui::ComputeHostWindowRect(window_, kWidth, kHeight));
    };
    EXPECT_TRUE(Run(page, object, 90));
    EXPECT_TRUE(object->keyed);
    object->Release();
  }

  // Waits until the screen shows the page with the block at `block` and
  // the key colour see-through.
  void ExpectShown(const Box& block, std::uint32_t keyColor, const std::string& picture) {
    std::string wrong;
    EXPECT_TRUE(WaitUntil(
        [&] {
          wrong = WrongPixels(originX_, originY_, block, keyColor);
          return wrong.empty();
        },
        kShapeLimitMs))
        << wrong;
    if (const char* screenshot = g_getenv("STUB_TEST_SCREENSHOT")) {
      std::string path = screenshot;
      if (path.size() > 4 && path.ends_with(".png")) path.resize(path.size() - 4);
      ScreenShot().SavePng(path + "-color-key-" + picture + ".png");
    }
  }

  // Clicks at a point of the window; who got it and where, in the window's
  // coordinates: "desk x,y" or "page x,y".
  std::string ClickAt(int x, int y) {
    const std::size_t desk = desk_.presses.size(), page = notes_.size();
    // --sync waits for the pointer to move, which it does not when it is
    // there already.
    const std::pair<int, int> to{originX_ + x, originY_ + y};
    const std::string command = std::string("xdotool mousemove ") + (to == pointer_ ? "" : "--sync ") +
                                std::to_string(to.first) + " " + std::to_string(to.second) + " click 1";
    pointer_ = to;
    EXPECT_TRUE(g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, nullptr, nullptr)) << command;
    // A press goes to one window only, so the first to see it is the one.
    if (!WaitUntil([&] { return desk_.presses.size() > desk || notes_.size() > page; }, kShapeLimitMs)) return "nobody";
    if (desk_.presses.size() > desk)
      return "desk " + std::to_string(desk_.presses.back().first - originX_) + "," +
             std::to_string(desk_.presses.back().second - originY_);
    return "page " + notes_.back().substr(5);
  }

  static std::string At(const char* who, int x, int y) {
    return std::string(who) + " " + std::to_string(x) + "," + std::to_string(y);
  }

  Desk desk_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  int originX_ = 0, originY_ = 0;
  std::pair<int, int> pointer_{-1, -1};
};

TEST_F(ColorKeyTest, TheKeyColourShowsWhatLiesBeneathAndItsClicksGoThere) {
  struct KeyCase {
    const char* name;
    std::uint32_t colorRef;
    std::uint32_t keyColor;
  };
  const KeyCase cases[] = {
      {"background", kBackgroundKey, kBackground},
      {"block", kBlockKey, kBlock},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunKeyed(c.colorRef, [&] {
      ExpectShown(kFirstBlock, c.keyColor, c.name);
      const int blockX = kFirstBlock.centreX(), blockY = kFirstBlock.centreY();
      const int backgroundX = 500, backgroundY = 350;
      const bool blockIsKey = c.keyColor == kBlock;
      EXPECT_EQ(ClickAt(blockX, blockY), At(blockIsKey ? "desk" : "page", blockX, blockY));
      EXPECT_EQ(ClickAt(backgroundX, backgroundY), At(blockIsKey ? "page" : "desk", backgroundX, backgroundY));
    });
  }
}

// The page moves its block: the see-through part and the clickable part
// follow; a new key then takes the old one's place.
TEST_F(ColorKeyTest, TheShapeFollowsThePageAndANewKey) {
  RunKeyed(kBackgroundKey, [&] {
    ExpectShown(kFirstBlock, kBackground, "before-move");
    webkit_web_view_evaluate_javascript(view_,
                                        "var s = document.getElementById('block').style;"
                                        "s.left = '400px'; s.top = '200px'; s.width = '150px'; s.height = '100px';",
                                        -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    ExpectShown(kMovedBlock, kBackground, "after-move");
    EXPECT_EQ(ClickAt(kFirstBlock.centreX(), kFirstBlock.centreY()),
              At("desk", kFirstBlock.centreX(), kFirstBlock.centreY()));
    EXPECT_EQ(ClickAt(kMovedBlock.centreX(), kMovedBlock.centreY()),
              At("page", kMovedBlock.centreX(), kMovedBlock.centreY()));

    EXPECT_TRUE(htmlui::SetHostWindowColorKey(window_, kBlockKey));
    ExpectShown(kMovedBlock, kBlock, "new-key");
    EXPECT_EQ(ClickAt(kMovedBlock.centreX(), kMovedBlock.centreY()),
              At("desk", kMovedBlock.centreX(), kMovedBlock.centreY()));
  });
}

// A page that shows nothing but the key for a moment, as a page does before
// its pictures have loaded: the window is wholly see-through then, and what
// the page paints afterwards still comes on screen.
TEST_F(ColorKeyTest, WhatAPageOfOnlyTheKeyPaintsLaterComesOnScreen) {
  RunKeyed(kBackgroundKey, [&] {
    webkit_web_view_evaluate_javascript(view_, "document.getElementById('block').style.display = 'none';", -1, nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    ExpectShown(Box{0, 0, 0, 0}, kBackground, "only-key");
    webkit_web_view_evaluate_javascript(view_, "document.getElementById('block').style.display = 'block';", -1, nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    ExpectShown(kFirstBlock, kBackground, "painted-later");
    EXPECT_EQ(ClickAt(kFirstBlock.centreX(), kFirstBlock.centreY()),
              At("page", kFirstBlock.centreX(), kFirstBlock.centreY()));
  });
}

// A page that shows only the key from its start gives the window no first
// paint: it stays hidden until the bound, which shows it as it is, and the
// key cuts it again at once; what the page paints later comes on screen.
TEST_F(ColorKeyTest, AWindowWhosePageShowsOnlyTheKeyShowsAtTheBound) {
  std::string page = testing_support::ReadTextFile(PagePath("keyed.html"));
  page.replace(page.find("<div id='block'>"), 16, "<div id='block' style='display: none'>");
  WritePage("only-key.html", page.substr(page.find("<style>")));
  RunKeyed(
      kBackgroundKey,
      [&] {
        EXPECT_TRUE(htmlui::IsConcealedUntilFirstPaint(window_)) << "a page of only the key counted as a first paint";
        EXPECT_TRUE(WaitUntil([&] { return !htmlui::IsConcealedUntilFirstPaint(window_); },
                              static_cast<int>(htmlui::kFirstPaintBound.count()) + kShapeLimitMs))
            << "the bound did not show the window";
        ExpectShown(Box{0, 0, 0, 0}, kBackground, "only-key-at-bound");
        webkit_web_view_evaluate_javascript(view_, "document.getElementById('block').style.display = 'block';", -1,
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
        ExpectShown(kFirstBlock, kBackground, "painted-after-bound");
      },
      "only-key.html");
}

TEST_F(ColorKeyTest, OnlyHostWindowsTakeAKey) {
  EXPECT_FALSE(htmlui::SetHostWindowColorKey(nullptr, kBackgroundKey));
  EXPECT_FALSE(htmlui::SetHostWindowColorKey(desk_.window(), kBackgroundKey));
}

}  // namespace
}  // namespace htmlui_test
