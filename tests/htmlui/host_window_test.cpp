// The host window and its document site with a real web view.
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <ostream>

#include "htmlui/document_site.h"
#include "htmlui/webext_module.h"
#include "window_fixture.h"
// After gtest, which window_fixture.h brings: Xlib's macros would rewrite its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include "support/two_monitor_display.h"

namespace htmlui {
// Failures show a rectangle by its edges (gtest finds this by the type's namespace).
static void PrintTo(const RECT& r, std::ostream* out) {
  *out << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}
}  // namespace htmlui

namespace htmlui_test {
namespace {

TEST_F(WindowTest, TitleBecomesTheCaptionAndEachPageCompletesOnce) {
  WritePage("first.html",
            "<script>onload = function(){ setTimeout(function(){ location.href = 'second.html'; }, 0); };</script>",
            "Download");
  WritePage("second.html", "<p>no title</p>");
  auto* object = new TestExternal(BaseMethods());
  // The title reaches the view on its own schedule, before or after the
  // load ends: the window's caption changes are what count.
  std::vector<std::string> captions;
  std::function<void()> onCaption;
  bool watching = false;
  auto closeWhenSeen = [&] {
    if (captions.size() >= 2 && object->documentsCompleted >= 2) RequestClose(object->window());
  };
  object->onDocumentComplete = [&](htmlui::DocumentSite*) {
    if (!watching) {
      watching = true;
      const char* now = gtk_window_get_title(object->window());
      if (now) captions.push_back(now);
      g_signal_connect_swapped(object->window(), "notify::title",
                               G_CALLBACK(+[](std::function<void()>* seen) { (*seen)(); }), &onCaption);
    }
    closeWhenSeen();
  };
  onCaption = [&] {
    captions.push_back(gtk_window_get_title(object->window()));
    closeWhenSeen();
  };
  EXPECT_TRUE(Run("first.html", object));
  EXPECT_EQ(captions, (std::vector<std::string>{"Download", ""}));
  EXPECT_EQ(object->documentsCompleted, 2);
  // The window detached the object when it went.
  EXPECT_EQ(object->window(), nullptr);
  object->Release();
}

TEST_F(WindowTest, ScriptDialogsShowNothingAndReturnAtOnce) {
  WritePage("dialogs.html",
            "<script>\n"
            "t('alert', function(){ return alert('hello'); });\n"
            "t('confirm', function(){ return confirm('sure?'); });\n"
            "t('prompt', function(){ return prompt('name?', 'x'); });\n"
            "report();\n"
            "</script>");
  auto* object = new TestExternal(BaseMethods());
  EXPECT_TRUE(Run("dialogs.html", object));
  EXPECT_EQ(report_["alert"], "undefined");
  EXPECT_EQ(report_["confirm"], "false");
  EXPECT_EQ(report_["prompt"], "null");
  object->Release();
}

TEST_F(WindowTest, ACloseRequestOfTheWindowManagerSetsTheFlagAndEndsTheLoop) {
  WritePage("plain.html", "<p>plain</p>");
  auto* object = new TestExternal(BaseMethods());
  bool attachedDuringRun = false;
  object->onDocumentComplete = [&](htmlui::DocumentSite*) {
    attachedDuringRun = htmlui::GetHostWindowData(object->window()) != nullptr;
    // What Alt+F4 or the window menu's Close sends.
    gtk_window_close(object->window());
  };
  EXPECT_TRUE(Run("plain.html", object));
  EXPECT_TRUE(attachedDuringRun);
  EXPECT_EQ(object->window(), nullptr);
  object->Release();
}

TEST_F(WindowTest, TheModuleIsWrittenIntoAPrivateFolderOfThePageFolder) {
  WritePage("plain.html", "<script>setTimeout(function(){ external.done('x:1'); }, 0);</script>");
  auto* object = new TestExternal(BaseMethods());
  EXPECT_TRUE(Run("plain.html", object));
  struct stat folder {
  }, module{};
  ASSERT_EQ(lstat((pages_ / ".stub-webext").c_str(), &folder), 0);
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((pages_ / ".stub-webext/libstub_webext.so").c_str(), &module), 0);
  EXPECT_EQ(static_cast<std::size_t>(module.st_size), htmlui::WebExtensionModuleBytes().size());
  object->Release();
}

TEST_F(WindowTest, WindowsThatCannotShowTheirPageAreNotCreated) {
  auto* object = new TestExternal(BaseMethods());
  EXPECT_FALSE(htmlui::RunHostWindow(nullptr, object));
  EXPECT_FALSE(htmlui::RunHostWindow(PagePath("missing.html").c_str(), object));
  EXPECT_FALSE(htmlui::RunHostWindow("https://example.org/Load.html", object));
  EXPECT_EQ(object->window(), nullptr);
  EXPECT_EQ(object->documentsCompleted, 0);
  object->Release();
  EXPECT_TRUE(htmlui::RegisterHostWindowClass());
}

TEST_F(WindowTest, TheWindowIsCentredOnTheMonitorUnderThePointer) {
  // The server's one screen is 1280 by 1024 at scale 1, with no window
  // manager to reserve any of it.
  EXPECT_EQ(htmlui::ComputeHostWindowRect(nullptr, 651, 414), (htmlui::RECT{314, 305, 965, 719}));
  EXPECT_EQ(htmlui::ComputeHostWindowRect(nullptr, 2000, 414), (htmlui::RECT{0, 305, 2000, 719}));

  // Two monitors of 640 by 1024 side by side, and a window without an
  // owner on their display: the monitor under the pointer is the one whose
  // work area the window is centred on and kept within.
  testing_support::TwoMonitorDisplay monitors(640, 1024);
  ASSERT_EQ(monitors.error(), "");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_screen(GTK_WINDOW(window), gdk_display_get_default_screen(monitors.display()));
  const struct {
    const char* name;
    int pointerX, pointerY;
    std::int32_t width;
    htmlui::RECT expected;
  } cases[] = {
      {"in the middle of the right one", 960, 512, 400, {760, 362, 1160, 662}},
      {"in the middle of the left one", 320, 512, 400, {120, 362, 520, 662}},
      {"on the right one's first column", 640, 1023, 400, {760, 362, 1160, 662}},
      {"on the left one's last column", 639, 0, 400, {120, 362, 520, 662}},
      {"on the right one, wider than it", 1279, 0, 700, {640, 362, 1340, 662}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    monitors.MovePointer(c.pointerX, c.pointerY);
    EXPECT_EQ(htmlui::ComputeHostWindowRect(GTK_WINDOW(window), c.width, 300), c.expected);
  }
  gtk_widget_destroy(window);
}

// The page asks nothing; the test places the window as setWindowSize would.
// STUB_TEST_SCREENSHOT=<file.png> keeps a picture of the screen.
TEST_F(WindowTest, ThePageFillsTheWindowAtTheComputedPlaceWithItsImages) {
  testing_support::WriteTextFile(pages_ / "mark.svg",
                                 "<svg xmlns='http://www.w3.org/2000/svg' width='48' height='48'>"
                                 "<circle cx='24' cy='24' r='22' fill='#2a7'/></svg>");
  WritePage("sized.html", R"(<style>
body { margin: 0; background: #f4f6f8; font: 18px sans-serif; color: #223; }
header { background: #2a6fb0; color: white; padding: 16px 24px; font-size: 26px; }
main { padding: 16px 24px; } img { vertical-align: middle; margin-right: 12px; }
</style>
<header>Bridge test page</header>
<main><p><img id='mark' src='mark.svg'>window.external: <b id='kind'></b></p><p id='size'></p></main>
<script>
document.getElementById('kind').textContent = typeof external.done;
var reported = false;
function check() {
  var image = document.getElementById('mark');
  document.getElementById('size').textContent = innerWidth + ' x ' + innerHeight;
  if (reported || innerWidth != 651 || innerHeight != 414 || !image.complete || image.naturalWidth != 48) return;
  reported = true;
  t('size', function(){ return innerWidth + 'x' + innerHeight; });
  t('image', function(){ return image.naturalWidth; });
  setTimeout(report, 300);
}
onresize = check; onload = check;
</script>)",
            "Sized");
  // Where the window is, and a picture of it, while the page waits in done().
  const char* screenshot = g_getenv("STUB_TEST_SCREENSHOT");
  int x = -1, y = -1;
  htmlui::RECT before{1, 1, 1, 1}, after{};
  auto methods = BaseMethods();
  auto done = methods.front().handler;
  methods.front().handler = [&](WORD flags, DISPPARAMS* p, VARIANT* r) {
    gtk_window_get_position(currentObject_->window(), &x, &y);
    htmlui::GetHostClientRect(currentObject_->window(), &after);
    if (screenshot) {
      const std::string command = std::string("import -window root ") + screenshot;
      g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
    return done(flags, p, r);
  };
  auto* object = new TestExternal(methods);
  htmlui::RECT placed{};
  object->onDocumentComplete = [&](htmlui::DocumentSite*) {
    EXPECT_TRUE(htmlui::GetHostClientRect(object->window(), &before));
    placed = htmlui::ComputeHostWindowRect(object->window(), 651, 414);
    htmlui::SetHostWindowRect(object->window(), placed);
  };
  EXPECT_TRUE(Run("sized.html", object));
  EXPECT_EQ(placed, (htmlui::RECT{314, 305, 965, 719}));
  EXPECT_EQ(report_["size"], "651x414");
  EXPECT_EQ(report_["image"], "48");
  EXPECT_EQ(x, 314);
  EXPECT_EQ(y, 305);
  EXPECT_EQ(before, (htmlui::RECT{0, 0, 0, 0}));
  EXPECT_EQ(after, (htmlui::RECT{0, 0, 651, 414}));
  object->Release();
}

// A page that calls window.external every 2 ms never pauses for the quiet
// time that lets the paints held during its calls go: the hold's limit
// still lets the view paint, so the window shows the page at all (it stays
// hidden until its first paint) and keeps up with it.
TEST_F(WindowTest, APageThatCallsWithoutPauseStillPaints) {
  WritePage("busy.html", R"(<style>body { margin: 0; background: #1f8a4c; }</style>
<script>
var polls = 0;
onload = function () {
  setInterval(function () { external.note('poll'); ++polls; }, 2);
  setTimeout(function () { t('polling', function () { return polls > 100; }); report(); }, 1500);
};
</script>)",
            "Busy");
  unsigned long seen = 0;
  auto methods = BaseMethods();
  auto done = methods.front().handler;
  methods.front().handler = [&](WORD flags, DISPPARAMS* p, VARIANT* r) {
    // The window's middle as the screen shows it, while the page still polls.
    GtkWindow* window = currentObject_->window();
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &width, &height);
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XImage* image =
        XGetImage(display, DefaultRootWindow(display), x + width / 2, y + height / 2, 1, 1, AllPlanes, ZPixmap);
    if (image) {
      seen = XGetPixel(image, 0, 0) & 0xffffff;
      XDestroyImage(image);
    }
    return done(flags, p, r);
  };
  auto* object = new TestExternal(methods);
  object->onDocumentComplete = [&](htmlui::DocumentSite*) {
    htmlui::SetHostWindowRect(object->window(), htmlui::ComputeHostWindowRect(object->window(), 200, 150));
  };
  EXPECT_TRUE(Run("busy.html", object));
  EXPECT_EQ(report_["polling"], "true");
  EXPECT_EQ(seen, 0x1f8a4cul) << "the screen shows #" << std::hex << seen << " where the page is";
  object->Release();
}

// Right-clicks through the X server (xdotool) on an edit field, on plain text
// and on selected text; the test watches every menu the view asks for and
// which of them the site lets through (and then shows none itself).
TEST_F(WindowTest, TheContextMenuAppearsOnlyOnEditableFieldsAndSelectedText) {
  WritePage("menus.html", R"(<style>
body { margin: 0; font: 20px sans-serif; } .at { position: absolute; left: 20px; margin: 0; }
</style>
<input id='field' class='at' style='top: 20px; width: 200px; height: 30px'>
<p class='at' style='top: 120px'>plain words here</p>
<p id='chosen' class='at' style='top: 200px'>selected words here</p>
<script>
var ready = false;
function check() {
  if (ready || innerWidth != 651 || innerHeight != 414) return;
  ready = true;
  var range = document.createRange();
  range.selectNodeContents(document.getElementById('chosen'));
  getSelection().addRange(range);
  external.note('ready');
}
onresize = check; onload = check;
</script>)");
  struct Target {
    const char* name;
    int x, y;
  };
  // Page coordinates; the window's client area starts at (314, 305). The
  // selection goes first: a click elsewhere may end it.
  const Target targets[] = {{"selection", 60, 212}, {"field", 120, 35}, {"plain", 60, 132}};
  std::size_t next = 0;
  int asked = 0;
  std::vector<std::string> shown;
  auto methods = BaseMethods();
  std::function<void()> clickNext = [&] {
    if (next == std::size(targets)) {
      RequestClose(currentObject_->window());
      return;
    }
    const Target& target = targets[next];
    const std::string command = "xdotool mousemove --sync " + std::to_string(314 + target.x) + " " +
                                std::to_string(305 + target.y) + " click 3";
    ASSERT_TRUE(g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, nullptr, nullptr));
  };
  methods[1].handler = [&](WORD, DISPPARAMS*, VARIANT*) {
    g_idle_add(
        [](gpointer f) {
          (*static_cast<std::function<void()>*>(f))();
          return G_SOURCE_REMOVE;
        },
        &clickNext);
    return S_OK;
  };
  auto* object = new TestExternal(methods);
  struct Watch {
    int* asked;
    std::vector<std::string>* shown;
    std::size_t* next;
    const Target* targets;
    std::function<void()>* click;
  } watch{&asked, &shown, &next, targets, &clickNext};
  guint signal = 0;
  gulong hook = 0;
  object->onDocumentComplete = [&](htmlui::DocumentSite* site) {
    htmlui::SetHostWindowRect(object->window(), htmlui::ComputeHostWindowRect(object->window(), 651, 414));
    // Ours runs first and stops the signal for a suppressed menu; this one
    // sees what got through, and shows nothing either.
    g_signal_connect(site->webView(), "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, Watch* w) {
                       w->shown->push_back(w->targets[*w->next].name);
                       return TRUE;
                     }),
                     &watch);
    // Every request for a menu, let through or not.
    // Looked up once the view's class exists.
    signal = g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW);
    hook = g_signal_add_emission_hook(
        signal, 0,
        [](GSignalInvocationHint*, guint, const GValue*, gpointer data) -> gboolean {
          auto* w = static_cast<Watch*>(data);
          ++*w->asked;
          // The menu for this click is decided by now: the next one, once
          // the handlers have run.
          g_idle_add(
              [](gpointer data) {
                auto* w = static_cast<Watch*>(data);
                ++*w->next;
                (*w->click)();
                return G_SOURCE_REMOVE;
              },
              w);
          return TRUE;
        },
        &watch, nullptr);
  };
  EXPECT_TRUE(Run("menus.html", object));
  if (hook) g_signal_remove_emission_hook(signal, hook);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(shown, (std::vector<std::string>{"selection", "field"}));
  object->Release();
}

}  // namespace
}  // namespace htmlui_test
