// The installer's script object in a real host window under a window
// manager: the object with the installer's 17 methods followed by the
// tests' own, a real context and log, pages written by the test, and what
// the tests observe of the window through GTK and the X server: where it
// is, whether it is minimised or active, and the message boxes it shows
// (answered by the test).
#pragma once

// gtest before Xlib, whose macros (None, Bool, ...) would rewrite its names.
// clang-format off
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// clang-format on
#include <gdk/gdkx.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_context.h"
#include "com/apartment.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/variant.h"
#include "htmlui/host_window.h"
#include "installer/html_external.h"
#include "log/file_logger.h"
#include "scriptable/handler_contract.h"
#include "support/main_context_wait.h"
#include "support/page_report.h"
#include "support/scratch_folder.h"
#include "support/script_method_slots.h"

namespace installer_window_test {

using testing_support::ArgText;
using testing_support::ParseReport;

using namespace com;

// The installer object as the page meets it, with test methods after the
// installer's table (their DISPIDs follow the installer's 17).
class InstallerObject : public testing_support::ScriptMethodSlots<installer::HtmlExternal, 12> {
 public:
  InstallerObject(
      app::AppContext* context, logging::FileLogger* log, std::vector<Method> methods = {},
      std::unique_ptr<installer::ProductOperations> product = std::make_unique<installer::InstallerOperations>())
      : ScriptMethodSlots(std::move(methods), context, nullptr, log, std::move(product)) {
    const MethodEntry* installer = nullptr;
    const UINT count = HtmlExternal::GetMethodTable(&installer);
    BuildTable(installer, count);
  }

  void OnDocumentComplete(htmlui::DocumentSite* site) override {
    HtmlExternal::OnDocumentComplete(site);
    ++documentsCompleted;
    if (afterDocumentComplete) afterDocumentComplete();
  }

  // A direct call, as the script would make it, with the arguments in
  // script order.
  HRESULT Call(DISPID id, WORD flags, std::vector<Variant> args, VARIANT* result) {
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    return InvokeEx(id, 0, flags, &params, result, nullptr, nullptr);
  }

  GtkWindow* window() const { return hostWindow; }
  // What a successful install would have found to start.
  void SetStartProgram(std::string path) {
    base::MutexLock guard(lock);
    startProgramPath = std::move(path);
  }
  bool closeIsDisabled() const { return closeDisabled; }
  std::pair<std::int32_t, std::int32_t> appliedSize() const { return {windowWidth, windowHeight}; }

  int documentsCompleted = 0;
  std::function<void()> afterDocumentComplete;
};

// The installer table's DISPIDs.
enum : DISPID {
  kSetWindowSize = 1,
  kCloseWindow,
  kDownload,
  kInstall,
  kGetProperty,
  kSetChannel,
  kSetInstallStatus,
  kStartInstallProgram,
  kHideWindow,
  kDragWindow,
  kMessageBox,
  kDisableCloseWindow,
  kRestoreWindow,
  kOpenPage,
  kRetryMessageBox,
  kManageShortcut,
  kIsInternetConnected,
};

using testing_support::WaitUntil;

// The window on the X server, as other programs see it.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Geometry&, const Geometry&) = default;
};
inline std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.x << "," << g.y << " " << g.width << "x" << g.height;
}

inline Display* XDisplayOf(GtkWindow* window) {
  return gdk_x11_display_get_xdisplay(gtk_widget_get_display(GTK_WIDGET(window)));
}
inline Window XidOf(GtkWindow* window) { return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window))); }

inline Geometry ActualGeometry(GtkWindow* window) {
  Display* display = XDisplayOf(window);
  Window root = None, child = None;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  XGetGeometry(display, XidOf(window), &root, &x, &y, &width, &height, &border, &depth);
  XTranslateCoordinates(display, XidOf(window), root, 0, 0, &x, &y, &child);
  return {x, y, static_cast<int>(width), static_cast<int>(height)};
}

inline std::string WindowText(GtkWindow* window, const char* property) {
  Display* display = XDisplayOf(window);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(display, XidOf(window), XInternAtom(display, property, False), 0, 1024, False, AnyPropertyType,
                         &type, &format, &count, &after, &data) == Success &&
      data && format == 8)
    text.assign(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  return text;
}

inline bool IsIconified(GtkWindow* window) {
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window));
  return w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED);
}

// Shown, not minimised, and holding the keyboard focus.
inline bool IsActive(GtkWindow* window) {
  return gtk_widget_get_mapped(GTK_WIDGET(window)) && !IsIconified(window) && gtk_window_is_active(window);
}

// What a close from the window manager's menu or a pager sends.
inline void SendWindowManagerClose(GtkWindow* window) {
  Display* display = XDisplayOf(window);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = XidOf(window);
  event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = 2;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

// Returns once everything GTK and the window manager had to do for the
// window so far is done: GTK's next frame (which applies pending moves and
// sizes), then a title change that the window manager answers in order
// with the requests before it (_NET_WM_VISIBLE_NAME).
inline bool SyncWithWindowManager(GtkWindow* window) {
  static int round = 0;
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  GdkFrameClock* clock = gdk_window_get_frame_clock(gdkWindow);
  bool painted = false;
  const gulong handler =
      g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](bool* flag) { *flag = true; }), &painted);
  gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_LAYOUT);
  const bool framed = WaitUntil([&] { return painted; });
  g_signal_handler_disconnect(clock, handler);
  gdk_display_sync(gtk_widget_get_display(GTK_WIDGET(window)));
  const std::string mark = "sync " + std::to_string(++round);
  const std::string title = gtk_window_get_title(window) ? gtk_window_get_title(window) : "";
  gtk_window_set_title(window, mark.c_str());
  const bool answered = WaitUntil([&] { return WindowText(window, "_NET_WM_VISIBLE_NAME") == mark; });
  gtk_window_set_title(window, title.c_str());
  return framed && answered;
}

// One message box the window showed, and how the test answered it.
struct SeenDialog {
  std::string title;
  std::string text;
  bool modal = false;
  bool overHostWindow = false;
  std::vector<std::string> buttons;
  // The label of the button that has the keyboard.
  std::string focused;
  friend bool operator==(const SeenDialog&, const SeenDialog&) = default;
};
inline std::ostream& operator<<(std::ostream& out, const SeenDialog& d) {
  out << "{'" << d.title << "', '" << d.text << "', modal " << d.modal << ", over host " << d.overHostWindow << ",";
  for (const auto& b : d.buttons) out << " [" << b << "]";
  return out << ", focus [" << d.focused << "]}";
}

class InstallerWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    context_ = std::make_unique<app::AppContext>("window-test", "1.0.0.1");
  }
  void TearDown() override {
    CoUninitialize();
    for (auto& thread : threads_) thread.join();
  }

  // Pages get a small common script: t(name, f) records f's result or its
  // exception's message; report() hands the record to done().
  void WritePage(const std::string& name, const std::string& body) {
    testing_support::WriteTextFile(
        pages_ / name,
        "<!DOCTYPE html><html><head><meta charset='utf-8'><title></title></head><body>\n<script>\n"
        "var results = [];\n"
        "function t(name, f) { var v; try { v = String(f()); } catch (e) { v = 'throw ' + e.message; }"
        " results.push(name + ':' + v); }\n"
        "function report() { external.done(results.join('\\n')); }\n"
        "</script>\n" +
            body + "\n</body></html>");
  }

  // Runs the window on the page until it closes: by the page's report once
  // its document has completed, by the page or the window manager, or by
  // the time limit (a failure). Message boxes are answered meanwhile.
  bool Run(const std::string& page, InstallerObject* object, int limitSeconds = 120) {
    timedOut_ = false;
    reported_ = false;
    object_ = object;
    object->afterDocumentComplete = [this] { CloseWhenFinished(); };
    const guint timer = g_timeout_add_seconds(
        limitSeconds,
        [](gpointer p) {
          auto* self = static_cast<InstallerWindowTest*>(p);
          self->timedOut_ = true;
          RequestClose(self->object_->window());
          return G_SOURCE_REMOVE;
        },
        this);
    const guint watcher = testing_support::AddLookTimer(
        20,
        [](gpointer p) -> gboolean { return static_cast<InstallerWindowTest*>(p)->WatchDialogs(), G_SOURCE_CONTINUE; },
        this);
    const bool ran = htmlui::RunHostWindow((pages_ / page).c_str(), object);
    g_source_remove(watcher);
    if (!timedOut_) g_source_remove(timer);
    EXPECT_FALSE(timedOut_) << "the page never finished";
    return ran;
  }

  static void RequestClose(htmlui::HWND window) {
    if (htmlui::HostWindowData* data = htmlui::GetHostWindowData(window)) *data->closeFlag = 1;
  }
  static std::uint8_t CloseFlag(htmlui::HWND window) {
    htmlui::HostWindowData* data = htmlui::GetHostWindowData(window);
    return data ? *data->closeFlag : 0xFF;
  }

  void CloseWhenFinished() {
    if (!reported_ || object_->documentsCompleted < 1) return;
    if (beforeClose_) beforeClose_();
    RequestClose(object_->window());
  }

  // done(report) and note(text), the tests' own methods of every page.
  std::vector<InstallerObject::Method> BaseMethods() {
    return {
        {u"done",
         [this](WORD flags, DISPPARAMS* p, VARIANT*) -> HRESULT {
           if (HRESULT hr = scriptable::CheckHandlerCall(flags, p, DISPATCH_METHOD, {VT_BSTR}); FAILED(hr)) return hr;
           report_ = ParseReport(ArgText(p->rgvarg[0]));
           reported_ = true;
           CloseWhenFinished();
           return S_OK;
         }},
        {u"note",
         [this](WORD flags, DISPPARAMS* p, VARIANT*) -> HRESULT {
           if (HRESULT hr = scriptable::CheckHandlerCall(flags, p, DISPATCH_METHOD, {VT_BSTR}); FAILED(hr)) return hr;
           notes_.push_back(ArgText(p->rgvarg[0]));
           if (onNote_) onNote_(notes_.back());
           return S_OK;
         }},
    };
  }

  // The labels of every button inside the widget, in the order of the tree.
  static void CollectButtons(GtkWidget* widget, std::vector<std::string>& labels) {
    if (GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget)))
      labels.push_back(gtk_button_get_label(GTK_BUTTON(widget)));
    if (!GTK_IS_CONTAINER(widget)) return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child; child = child->next) CollectButtons(GTK_WIDGET(child->data), labels);
    g_list_free(children);
  }

  // Every message box that appears is recorded once and answered with the
  // next of answers_ (closed like Escape when none is left) as soon as
  // mayAnswer_ allows; until then it stays up.
  void WatchDialogs() {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
      if (!GTK_IS_MESSAGE_DIALOG(item->data) || !gtk_widget_get_mapped(GTK_WIDGET(item->data))) continue;
      GtkDialog* dialog = GTK_DIALOG(item->data);
      if (!g_object_get_data(G_OBJECT(dialog), "seen")) {
        g_object_set_data(G_OBJECT(dialog), "seen", GINT_TO_POINTER(1));
        SeenDialog seen;
        seen.title = gtk_window_get_title(GTK_WINDOW(dialog)) ? gtk_window_get_title(GTK_WINDOW(dialog)) : "";
        gchar* text = nullptr;
        g_object_get(dialog, "text", &text, nullptr);
        seen.text = text ? text : "";
        g_free(text);
        seen.modal = gtk_window_get_modal(GTK_WINDOW(dialog));
        seen.overHostWindow =
            object_->window() && gtk_window_get_transient_for(GTK_WINDOW(dialog)) == object_->window();
        CollectButtons(GTK_WIDGET(dialog), seen.buttons);
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
        if (focus && GTK_IS_BUTTON(focus) && gtk_button_get_label(GTK_BUTTON(focus)))
          seen.focused = gtk_button_get_label(GTK_BUTTON(focus));
        dialogs_.push_back(seen);
        if (onDialog_) onDialog_();
      }
      // Past the time limit every box goes, so that the run can end.
      if (g_object_get_data(G_OBJECT(dialog), "answered") || (!timedOut_ && mayAnswer_ && !mayAnswer_())) continue;
      g_object_set_data(G_OBJECT(dialog), "answered", GINT_TO_POINTER(1));
      if (answers_.empty()) {
        gtk_dialog_response(dialog, GTK_RESPONSE_DELETE_EVENT);
        continue;
      }
      const gint response = answers_.front();
      answers_.pop_front();
      if (response == GTK_RESPONSE_DELETE_EVENT) {
        // What Escape does.
        g_signal_emit_by_name(dialog, "close");
        continue;
      }
      GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
      if (button)
        gtk_button_clicked(GTK_BUTTON(button));
      else
        ADD_FAILURE() << "no button answers " << response;
    }
    g_list_free(toplevels);
  }

  // The messages of the log's DEBUG lines, in order.
  std::vector<std::string> DebugLines() const {
    std::vector<std::string> lines;
    const std::string text = testing_support::ReadTextFile(log_.logPath());
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find("\r\n", start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      const std::size_t mark = line.find(" DEBUG] ");
      if (mark != std::string::npos) lines.push_back(line.substr(mark + 8));
      start = end + 2;
    }
    return lines;
  }

  testing_support::ScratchFolder pages_;
  logging::FileLogger log_;
  std::unique_ptr<app::AppContext> context_;
  InstallerObject* object_ = nullptr;
  bool reported_ = false;
  bool timedOut_ = false;
  std::map<std::string, std::string> report_;
  std::vector<std::string> notes_;
  std::function<void(const std::string&)> onNote_;
  std::function<void()> beforeClose_;
  std::vector<SeenDialog> dialogs_;
  std::deque<gint> answers_;
  std::function<bool()> mayAnswer_;
  std::function<void()> onDialog_;
  std::vector<std::thread> threads_;
};

}  // namespace installer_window_test
