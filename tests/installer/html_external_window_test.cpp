// The installer object's window operations, message boxes and plain calls,
// driven by real pages in a real host window under a window manager.
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/command_line.h"
#include "htmlui/host_window_first_paint.h"
#include "installer_window_fixture.h"
#include "pagecodes/final_status.h"
#include "support/window_manager.h"
#include "support/xvfb_server.h"

namespace installer_window_test {
namespace {

// The server's one screen is 1280 by 1024 at scale 1; the window manager
// reserves none of it.
constexpr Geometry kCentred651x414{314, 305, 651, 414};
constexpr Geometry kCentred400x200{440, 412, 400, 200};

// The desktop the launcher and the launches reach, set up by main before
// GLib reads its folders: a desktop folder named by user-dirs.dirs, a test
// handler application that is the default for https, and a program; the
// handler and the program record how they were started.
struct DesktopSession {
  std::string desktop;
  std::string stub;           // the file the launcher starts
  std::string program;        // what startInstallProgram starts
  std::string handlerRecord;  // written by the https handler
  std::string programRecord;  // written by the program
};
// Filled once by SetUpDesktopSession before any test runs; the tests take their paths from here,
// so the folders have to last as long as the test run.
DesktopSession gDesktop;

// The program and handler: their $0 and arguments, each ended by a NUL,
// written whole to `record`.
std::string RecorderScript(const std::string& record) {
  // The script writes to `record`.part and renames it at the end, so a test that waits for
  // `record` to exist finds it complete. printf repeats its format for each argument, which keeps
  // empty arguments and arguments with blanks apart. The path stands between single quotes in the
  // script and so must not contain one itself.
  return "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > '" + record + ".part' && mv '" + record + ".part' '" + record +
         "'\n";
}

// Splits a record at its NULs. Each field must be ended by one, so text after the last NUL is
// dropped and an empty argument stays as an empty field: a, NUL, NUL, b, NUL gives "a", "" and
// "b".
std::vector<std::string> ReadRecord(const std::string& path) {
  const std::string text = testing_support::ReadTextFile(path);
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    fields.push_back(text.substr(start, end - start));
  return fields;
}

// Builds the folders and files first and points the environment at them last. It must run before
// GTK or GIO is used in the process, because GLib keeps the folders it has once read. Everything
// lies under root, so neither the user's own desktop nor the user's own handlers take part.
void SetUpDesktopSession(const std::string& root) {
  const std::string home = root + "/home", config = root + "/config", data = root + "/data";
  gDesktop.desktop = home + "/Desktop";
  // The blank in the folder name is deliberate input for the launcher test: the launcher's Exec
  // line has to quote this path, or it would come apart into two arguments.
  gDesktop.stub = root + "/stub folder/installer";
  gDesktop.program = root + "/product/start-product";
  gDesktop.handlerRecord = root + "/handler.record";
  gDesktop.programRecord = root + "/program.record";
  for (const auto& folder :
       {gDesktop.desktop, config, data + "/applications", root + "/stub folder", root + "/product", root + "/handlers"})
    std::filesystem::create_directories(folder);
  const std::string handler = root + "/handlers/handler";
  testing_support::WriteTextFile(handler, RecorderScript(gDesktop.handlerRecord));
  testing_support::WriteTextFile(gDesktop.program, RecorderScript(gDesktop.programRecord));
  // The stub has only to exist and be executable; the launcher test reads the entry that points at
  // it and does not start it.
  testing_support::WriteTextFile(gDesktop.stub, "#!/bin/sh\n");
  // Without the execute bit neither the desktop nor startInstallProgram could start these scripts
  // directly.
  for (const auto& file : {handler, gDesktop.program, gDesktop.stub}) chmod(file.c_str(), 0755);
  // $HOME is left for GLib to expand when it reads the file, which then gives the desktop folder
  // created above, since HOME is set to the same home below.
  testing_support::WriteTextFile(config + "/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
  // The entry makes the recorder script an application for https addresses. %u is replaced by the
  // one address being opened, so its record has two fields: the script's own path and the address.
  testing_support::WriteTextFile(data + "/applications/stubtest-handler.desktop",
                                 "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" + handler +
                                     " %u\nMimeType=x-scheme-handler/https;\n");
  // Names the handler as the default, so that opening an https address picks it and not a browser
  // installed on the machine.
  testing_support::WriteTextFile(config + "/mimeapps.list",
                                 "[Default Applications]\nx-scheme-handler/https=stubtest-handler.desktop\n");
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  // No session bus: GIO must neither reach the machine's nor start one.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + root + "/no-bus").c_str(), 1);
  // A value inherited from the caller's session would name the real desktop; with it gone,
  // user-dirs.dirs is what names the folder.
  unsetenv("XDG_DESKTOP_DIR");
}

// Gives the eight-digit form that the page's exception messages use, so results of direct calls
// and of page calls read alike. The cast to unsigned lets a failure code, which is negative, print
// as its 32 bits: DISP_E_TYPEMISMATCH becomes 0x80020005.
std::string Hr(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// A test method that answers a string of its own making.
InstallerObject::Method Returning(std::u16string name, std::function<std::string()> body) {
  // The call must be a plain method call without arguments; otherwise the check's error goes back
  // and body does not run. With no result slot body still runs for its effects and its string is
  // dropped. Detach hands the string over to the caller, who has to clear it. Bodies that capture
  // a test's locals by reference need those locals to last until Run returns.
  return {std::move(name), [body = std::move(body)](WORD flags, DISPPARAMS* p, VARIANT* r) -> HRESULT {
            if (HRESULT hr = scriptable::CheckHandlerCall(flags, p, DISPATCH_METHOD, {}); FAILED(hr)) return hr;
            const std::string value = body();
            if (r) *r = Variant::FromUtf8(value).Detach();
            return S_OK;
          }};
}

// Goes through Geometry's stream operator, which writes position and then size, such as "20,30
// 651x414"; the tests compare page reports with this form.
std::string Text(const Geometry& g) {
  std::ostringstream out;
  out << g;
  return out.str();
}

TEST_F(InstallerWindowTest, TheSameSizeAskedAgainDoesNotPlaceTheWindowAgain) {
  WritePage("size.html", R"(<script>
external.setWindowSize(651, 414);
t('first', function(){ return external.whereWhenSettled(); });
t('moved', function(){ return external.moveTo20x30(); });
external.setWindowSize(651, 414);
t('again', function(){ return external.whereAfterSync(); });
external.setWindowSize(500, 300);
t('other', function(){ return external.whereWhenSettled(); });
report();
</script>)");
  // The methods below capture this pointer by reference and are built before the object exists.
  // That works because they are called only from the page, during Run, when the pointer has been
  // set.
  InstallerObject* object = nullptr;
  // What the next whereWhenSettled waits for. It starts as the first size's place and is changed
  // by whereAfterSync, so the order of the calls in the page matters.
  Geometry expected = kCentred651x414;
  auto methods = BaseMethods();
  methods.push_back(Returning(u"whereWhenSettled", [&] {
    // The wait's answer is not used: if the window does not get there, the geometry it does have
    // is reported and the comparison at the end shows it.
    WaitUntil([&] { return ActualGeometry(object->window()) == expected; });
    return Text(ActualGeometry(object->window()));
  }));
  methods.push_back(Returning(u"moveTo20x30", [&] {
    // As another program would: an X request that the window manager
    // carries out and GTK learns of only from the server.
    XMoveWindow(XDisplayOf(object->window()), XidOf(object->window()), 20, 30);
    // Xlib keeps requests in a buffer; the flush sends the move now, since the wait that follows
    // depends on the server having it.
    XFlush(XDisplayOf(object->window()));
    WaitUntil([&] { return ActualGeometry(object->window()).x == 20; });
    return Text(ActualGeometry(object->window()));
  }));
  methods.push_back(Returning(u"whereAfterSync", [&] {
    // That a window stays put cannot be waited for by looking at its position, which is already
    // right at the start. Once the window manager has caught up, a move caused by the second
    // setWindowSize would show. The next size is then expected centred again: (1280 - 500) / 2 =
    // 390 and (1024 - 300) / 2 = 362.
    EXPECT_TRUE(SyncWithWindowManager(object->window()));
    // The page asks for 500 by 300 next.
    expected = {390, 362, 500, 300};
    return Text(ActualGeometry(object->window()));
  }));
  object = new InstallerObject(context_.get(), &log_, methods);
  EXPECT_TRUE(Run("size.html", object));
  EXPECT_EQ(report_["first"], Text(kCentred651x414));
  EXPECT_EQ(report_["moved"], "20,30 651x414");
  EXPECT_EQ(report_["again"], "20,30 651x414");
  EXPECT_EQ(report_["other"], "390,362 500x300");
  // The repeated size is logged too, although it places nothing; the line carries the width alone.
  EXPECT_EQ(DebugLines(), (std::vector<std::string>{"QKWindowSize: 651", "QKWindowSize: 651", "QKWindowSize: 500"}));
  object->Release();
}

// A document that completes in a window never sized gets 400 by 200 and
// clears the run's error pair; one that sized the window while loading is
// left as it is.
TEST_F(InstallerWindowTest, AWindowNeverSizedGetsFourHundredByTwoHundredWhenItsDocumentCompletes) {
  struct Case {
    const char* name;
    const char* body;
    Geometry geometry;
    std::int32_t wrapperError, msiError;
    std::vector<std::string> log;
  };
  // Both pages report from a timer set in onload, so the report comes after the load event's
  // handlers have ended. The second case keeps 7 and 1603, the values set before the run, which
  // shows that the error pair is cleared only together with the default size.
  const Case cases[] = {
      {"never sized", "<script>onload = function(){ setTimeout(report, 0); };</script>", kCentred400x200, 0, 0, {}},
      {"sized while loading",
       "<script>external.setWindowSize(651, 414); onload = function(){ setTimeout(report, 0); };</script>",
       kCentred651x414,
       7,
       1603,
       {"QKWindowSize: 651"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again for each case to values other than zero, so that both clearing the pair and
    // leaving it alone can be seen.
    context_->wrapperError = 7;
    context_->msiError = 1603;
    // A log of its own for each case, so that the lines of one run do not show up in the next
    // one's.
    logging::FileLogger log;
    WritePage("plain.html", c.body);
    auto* object = new InstallerObject(context_.get(), &log, BaseMethods());
    Geometry seen;
    htmlui::RECT client{};
    // The geometry is read while the window is still there, as the object has no window after Run.
    // The wait needs both views to agree, the X server's and GTK's client area, and keeps the last
    // values in seen and client for the checks below.
    beforeClose_ = [&] {
      // The X server places the window first, GTK hears of it after.
      WaitUntil([&] {
        seen = ActualGeometry(object->window());
        htmlui::GetHostClientRect(object->window(), &client);
        return seen == c.geometry && client.right == c.geometry.width && client.bottom == c.geometry.height;
      });
    };
    EXPECT_TRUE(Run("plain.html", object));
    EXPECT_EQ(seen, c.geometry);
    EXPECT_EQ(client, (htmlui::RECT{0, 0, c.geometry.width, c.geometry.height}));
    EXPECT_EQ(context_->wrapperError, c.wrapperError);
    EXPECT_EQ(context_->msiError, c.msiError);
    // The applied size outlasts the window, and the default 400 by 200 counts as applied just like
    // a size the page asked for.
    EXPECT_EQ(object->appliedSize(), std::make_pair(c.geometry.width, c.geometry.height));
    object->Release();
    std::vector<std::string> lines;
    const std::string text = testing_support::ReadTextFile(log.logPath());
    // Picks the text of each debug entry: it starts behind the marker, which is 8 characters long,
    // and ends before the line's "\r\n". Entries of other levels lack the marker and are passed
    // over.
    for (std::size_t at = text.find(" DEBUG] "); at != std::string::npos; at = text.find(" DEBUG] ", at + 1))
      lines.push_back(text.substr(at + 8, text.find("\r\n", at) - at - 8));
    EXPECT_EQ(lines, c.log);
  }
}

TEST_F(InstallerWindowTest, StatusPropertiesAndSwappedWorkerArgumentsFromThePage) {
  // Each refused status is followed by a reading of the status, to show that the refusal left it
  // as it was. The text '2' is refused for its type and not converted to a number. The swapped
  // calls pass the function first and the address or arguments second.
  WritePage("calls.html", R"(<script>
t('five', function(){ return external.setInstallStatus(5); });
t('afterFive', function(){ return external.status(); });
t('minusOne', function(){ return external.setInstallStatus(-1); });
t('afterMinusOne', function(){ return external.status(); });
t('text', function(){ return external.setInstallStatus('2'); });
t('three', function(){ return external.setInstallStatus(3); });
t('afterThree', function(){ return external.status(); });
t('total', function(){ return external.getProperty('downloadTotal'); });
t('never', function(){ var v = external.getProperty('never written'); return typeof v + ' [' + v + ']'; });
t('channel', function(){ return external.setChannel('beta-7'); });
t('downloadSwapped', function(){ return external.download(function(r){ external.note('called ' + r); }, 'http://127.0.0.1:9/p.zip'); });
t('installSwapped', function(){ return external.install(function(r){ external.note('called ' + r); }, '/S'); });
report();
</script>)");
  auto methods = BaseMethods();
  // Reads the status from the context itself, as the page's number for it, and so does not depend
  // on anything setInstallStatus returns.
  methods.push_back(Returning(u"status", [this] { return std::to_string(PageCode(context_->status)); }));
  auto* object = new InstallerObject(context_.get(), &log_, methods);
  EXPECT_TRUE(Run("calls.html", object));
  // 4 is the status before any call succeeds, and it is still there after 5 and -1. The codes
  // differ by the kind of refusal: 0x80030057 for a number out of range, 0x80020005 for an
  // argument of the wrong type. A call that succeeds without a value reads as "undefined", because
  // t() turns each result into a string.
  const std::map<std::string, std::string> expected = {
      {"five", "throw window.external.setInstallStatus failed with HRESULT 0x80030057"},
      {"afterFive", "4"},
      {"minusOne", "throw window.external.setInstallStatus failed with HRESULT 0x80030057"},
      {"afterMinusOne", "4"},
      {"text", "throw window.external.setInstallStatus failed with HRESULT 0x80020005"},
      {"three", "undefined"},
      {"afterThree", "3"},
      {"total", "1"},
      {"never", "string []"},
      {"channel", "undefined"},
      {"downloadSwapped", "throw window.external.download failed with HRESULT 0x80020005"},
      {"installSwapped", "throw window.external.install failed with HRESULT 0x80020005"},
  };
  EXPECT_EQ(report_, expected);
  EXPECT_EQ(context_->channelId, "beta-7");
  // The name read once exists from then on, empty.
  EXPECT_EQ(context_->properties.count("never written"), 1u);
  // The refused download and install logged nothing: no worker started.
  EXPECT_TRUE(notes_.empty());
  // Only the calls that were accepted appear: the arguments are checked before the log line is
  // written, so the three refused statuses leave no trace.
  EXPECT_EQ(DebugLines(), (std::vector<std::string>{"QKSetInstallStatus: 3", "QKSetChannel: beta-7"}));
  object->Release();
}

// Minimise and restore, then the close protection: with closing disabled
// the window manager's close minimises the window and leaves the close
// flag alone; enabled again, the same close ends the window's loop.
TEST_F(InstallerWindowTest, HideRestoreAndTheCloseProtection) {
  // Each step holds the page until the window has reached the state it names, so the next call
  // starts from a settled window. The restore after the first close is needed because that close
  // has minimised the window. The last close sets the flag, and the note behind it shows whether
  // the page ran on.
  WritePage("state.html", R"(<script>
external.setWindowSize(651, 414);
external.step('shown');
external.hideWindow();
external.step('hidden');
external.restoreWindow();
external.step('restored');
external.disableCloseWindow(true);
external.step('closeWhileDisabled');
external.restoreWindow();
external.step('restoredAgain');
external.disableCloseWindow(false);
external.step('closeWhileEnabled');
external.note('never reached');
</script>)");
  InstallerObject* object = nullptr;
  std::vector<std::string> steps;
  // Looks at active first and iconified second; a window that is neither, such as one shown
  // without the focus, reads "other" and fails the comparison. The close flag is added, so a close
  // that only minimises can be told from one that ends the loop.
  auto state = [&] {
    GtkWindow* w = object->window();
    return std::string(IsActive(w)      ? "active"
                       : IsIconified(w) ? "iconified"
                                        : "other") +
           " flag " + std::to_string(CloseFlag(w));
  };
  auto methods = BaseMethods();
  methods.push_back({u"step", [&](WORD flags, DISPPARAMS* p, VARIANT*) -> HRESULT {
                       if (HRESULT hr = scriptable::CheckHandlerCall(flags, p, DISPATCH_METHOD, {VT_BSTR}); FAILED(hr))
                         return hr;
                       const std::string name = ArgText(p->rgvarg[0]);
                       GtkWindow* w = object->window();
                       // True for names that begin with "close"; these send the window manager's
                       // close before they wait.
                       if (name.rfind("close", 0) == 0) {
                         SendWindowManagerClose(w);
                         // Either outcome ends the wait, so the same step serves the disabled and
                         // the enabled close, and a wrong outcome is recorded at once instead of
                         // running into the time limit. Which of the two it was is told by
                         // state().
                         WaitUntil([&] { return IsIconified(w) || CloseFlag(w) != 0; });
                       } else if (name == "hidden") {
                         WaitUntil([&] { return IsIconified(w); });
                       } else {
                         WaitUntil([&] { return IsActive(w); });
                       }
                       steps.push_back(name + ": " + state());
                       return S_OK;
                     }});
  object = new InstallerObject(context_.get(), &log_, methods);
  EXPECT_TRUE(Run("state.html", object));
  // In the last step the window is still active with its flag at 1: the close marks the window,
  // and the loop ends only after the handler has returned.
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "shown: active flag 0",
                       "hidden: iconified flag 0",
                       "restored: active flag 0",
                       "closeWhileDisabled: iconified flag 0",
                       "restoredAgain: active flag 0",
                       "closeWhileEnabled: active flag 1",
                   }));
  EXPECT_TRUE(notes_.empty());
  EXPECT_EQ(object->window(), nullptr);
  // The argument is logged as the raw boolean, -1 for true and 0 for false. The window manager's
  // two closes write no line; QKClose belongs to the closeWindow method.
  EXPECT_EQ(DebugLines(),
            (std::vector<std::string>{"QKWindowSize: 651", "QKHideWindow", "QKRestoreWindow",
                                      "QKDisableWindowClose: -1", "QKRestoreWindow", "QKDisableWindowClose: 0"}));
  object->Release();
}

// closeWindow sets the window's close flag; the loop ends after the call
// (the page's next call never comes), and a second call inside the same
// turn finds the flag set. Without a host window's record it does nothing.
TEST_F(InstallerWindowTest, CloseWindowEndsTheLoopAndASecondCallChangesNothing) {
  WritePage("close.html", R"(<script>
external.setWindowSize(651, 414);
external.closeTwice();
external.note('after');
</script>)");
  InstallerObject* object = nullptr;
  std::string seen;
  auto methods = BaseMethods();
  // Both calls are made inside one call from the page, so the loop has no chance to end between
  // them. The results are gathered in a variable of the test, because a page that has been closed
  // can no longer report.
  methods.push_back(Returning(u"closeTwice", [&] {
    for (int i = 0; i < 2; ++i) {
      const HRESULT hr = object->Call(kCloseWindow, DISPATCH_METHOD, {}, nullptr);
      seen += Hr(hr) + " flag " + std::to_string(CloseFlag(object->window())) + ";";
    }
    return seen;
  }));
  object = new InstallerObject(context_.get(), &log_, methods);
  EXPECT_TRUE(Run("close.html", object));
  EXPECT_EQ(seen, "0x00000000 flag 1;0x00000000 flag 1;");
  EXPECT_TRUE(notes_.empty());
  EXPECT_EQ(object->window(), nullptr);
  // Compared before the two calls below, since closeWindow writes its line even when there is no
  // host window to close.
  EXPECT_EQ(DebugLines(), (std::vector<std::string>{"QKWindowSize: 651", "QKClose", "QKClose"}));

  // A window that is not a host window, and no window at all.
  GtkWindow* other = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  object->AttachWindow(other);
  EXPECT_EQ(object->Call(kCloseWindow, DISPATCH_METHOD, {}, nullptr), S_OK);
  // Detaching comes before the window is destroyed, so that the object is not left attached to a
  // widget that is gone.
  object->AttachWindow(nullptr);
  EXPECT_EQ(object->Call(kCloseWindow, DISPATCH_METHOD, {}, nullptr), S_OK);
  gtk_widget_destroy(GTK_WIDGET(other));
  object->Release();
}

// The boxes are modal over the window and answered by the test; while the
// first retry box is up a worker calls the page's function through the
// apartment, and the box is answered only once that call has come back.
// Each box has its default button focused. The question box (the product's
// askQuestion, here one of the test's methods) names its buttons with the
// page's texts as written, focuses no, and answers true only for yes.
// Calls that break the handler contract, and a retry box or question whose
// answer nobody takes, show nothing.
TEST_F(InstallerWindowTest, MessageBoxesAreAnsweredWhileCallsKeepBeingServed) {
  // Thirteen calls are reported, of which seven show a box. The others have a wrong count, a wrong
  // type or no result slot, and must neither show a box nor use up one of the answers below.
  WritePage("boxes.html", R"(<script>
external.setWindowSize(651, 414);
external.keep(function(x){ external.note('callback ' + x); return x + 1; });
t('box', function(){ return external.messageBox('Disk is full.', 'Installer'); });
t('retry', function(){ return external.retryMessageBox('Try again?'); });
t('cancel', function(){ return external.retryMessageBox('Once more?'); });
t('escape', function(){ return external.retryMessageBox('Or leave?'); });
t('oneArgument', function(){ return external.messageBox('only text'); });
t('number', function(){ return external.retryMessageBox(3); });
t('unusedResult', function(){ return external.retryWithoutResult(); });
t('askYes', function(){ return external.askQuestion('Stop now?', 'Cancel Installation', 'Stop_it', 'Go on'); });
t('askNo', function(){ return external.askQuestion('Really?', 'Ask', 'Yes', 'No'); });
t('askEscape', function(){ return external.askQuestion('Leave?', 'Ask', 'Yes', 'No'); });
t('askThree', function(){ return external.askQuestion('a', 'b', 'c'); });
t('askNumber', function(){ return external.askQuestion('a', 'b', 'c', 4); });
t('askUnused', function(){ return external.askWithoutResult(); });
report();
</script>)");
  InstallerObject* object = nullptr;
  ComPtr<IDispatch> kept;
  // Set by the worker as its last act. workerHr and workerResult are plain variables written
  // before it, so a thread that has seen it true may read them.
  std::atomic<bool> workerDone{false};
  // A start value that is not S_OK, so the check at the end fails if the worker did not run at
  // all.
  HRESULT workerHr = E_PENDING;
  std::int32_t workerResult = 0;
  auto methods = BaseMethods();
  methods.push_back({u"keep", [&](WORD flags, DISPPARAMS* p, VARIANT*) -> HRESULT {
                       if (HRESULT hr = scriptable::CheckHandlerCall(flags, p, DISPATCH_METHOD, {VT_DISPATCH});
                           FAILED(hr))
                         return hr;
                       // Holds the page's function beyond this call, because the worker needs it
                       // later, while a box is up.
                       kept = ComPtr<IDispatch>(p->rgvarg[0].pdispVal);
                       return S_OK;
                     }});
  // The flags and the argument are right and only the result slot is null, which singles out the
  // rule under test: S_OK, but no box.
  methods.push_back(Returning(u"retryWithoutResult", [&] {
    return Hr(object->Call(kRetryMessageBox, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                           {Variant::FromUtf8("nobody reads this")}, nullptr));
  }));
  methods.push_back(
      {u"askQuestion", [&](WORD flags, DISPPARAMS* p, VARIANT* r) { return object->HandleAskQuestion(flags, p, r); }});
  // Builds the argument array by hand to call the handler directly. COM passes arguments last
  // first, so args[3] is the question and args[0] the text of the no button. Detach leaves each
  // string owned by its plain VARIANT, which is why the loop after the call clears them.
  methods.push_back(Returning(u"askWithoutResult", [&] {
    VARIANT args[4];
    const char* texts[4] = {"no", "yes", "caption", "nobody reads this"};  // last first
    for (int k = 0; k < 4; ++k) args[k] = Variant::FromUtf8(texts[k]).Detach();
    DISPPARAMS params{args, nullptr, 4, 0};
    const HRESULT hr = object->HandleAskQuestion(DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params, nullptr);
    for (VARIANT& arg : args) VariantClear(&arg);
    return Hr(hr);
  }));
  // Acts on the second box alone: the first is the message box, the second the first retry box. By
  // then the page has passed its function to keep, as that call stands before the boxes in the
  // page.
  onDialog_ = [&] {
    if (dialogs_.size() != 2) return;
    IStream* stream = nullptr;
    // An interface of this apartment must not be called directly from another thread. It is
    // marshalled into a stream here, on the thread that owns it, and the worker takes its own
    // pointer out of the stream, which also releases the stream.
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, kept.Get(), &stream), S_OK);
    // stream is captured by value because it is a local of onDialog_ and is gone when the worker
    // runs; the other names belong to the test itself and last until it ends.
    threads_.emplace_back([&, stream] {
      ComPtr<IDispatch> callback;
      workerHr =
          CoGetInterfaceAndReleaseStream(stream, IID_IDispatch, reinterpret_cast<void**>(callback.GetAddressOf()));
      if (SUCCEEDED(workerHr)) {
        // The page's function returns its argument plus one, so 41 should come back as 42. A
        // result of any other type than a 32-bit integer is recorded as -1 and fails the check.
        Variant argument(std::int32_t{41});
        DISPPARAMS args{&argument, nullptr, 1, 0};
        Variant result;
        workerHr = callback->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &args, &result, nullptr, nullptr);
        workerResult = result.vt == VT_I4 ? result.lVal : -1;
      }
      workerDone = true;
    });
  };
  // Keeps the second box open until the worker is done. The worker's call can only come back if
  // the window's thread serves it while the box is up; if the box blocked such calls, the box
  // would stay unanswered. The other boxes may be answered at once.
  mayAnswer_ = [&] { return dialogs_.size() != 2 || workerDone; };
  // One answer for each box shown, in the order of the page's calls. The 4 answers the first retry
  // box and makes it return true. GTK_RESPONSE_DELETE_EVENT stands for leaving a box without a
  // button, and counts as cancel or no.
  answers_ = {
      GTK_RESPONSE_OK,          4, GTK_RESPONSE_CANCEL, GTK_RESPONSE_DELETE_EVENT, GTK_RESPONSE_YES, GTK_RESPONSE_NO,
      GTK_RESPONSE_DELETE_EVENT};
  object = new InstallerObject(context_.get(), &log_, methods);
  EXPECT_TRUE(Run("boxes.html", object));
  kept.Reset();
  const std::map<std::string, std::string> expected = {
      {"box", "undefined"},
      {"retry", "true"},
      {"cancel", "false"},
      {"escape", "false"},
      {"oneArgument", "throw window.external.messageBox failed with HRESULT 0x8002000E"},
      {"number", "throw window.external.retryMessageBox failed with HRESULT 0x80020005"},
      {"unusedResult", "0x00000000"},
      {"askYes", "true"},
      {"askNo", "false"},
      {"askEscape", "false"},
      {"askThree", "throw window.external.askQuestion failed with HRESULT 0x8002000E"},
      {"askNumber", "throw window.external.askQuestion failed with HRESULT 0x80020005"},
      {"askUnused", "0x00000000"},
  };
  EXPECT_EQ(report_, expected);
  // The question boxes list the no button first and focus it, so pressing Enter does not confirm.
  // "Stop_it" keeps its underscore as plain text, while in "_OK" and "_Retry" it is the mnemonic
  // mark.
  EXPECT_EQ(dialogs_, (std::vector<SeenDialog>{
                          {"Installer", "Disk is full.", true, true, {"_OK"}, "_OK"},
                          {"Error", "Try again?", true, true, {"_Retry", "_Cancel"}, "_Retry"},
                          {"Error", "Once more?", true, true, {"_Retry", "_Cancel"}, "_Retry"},
                          {"Error", "Or leave?", true, true, {"_Retry", "_Cancel"}, "_Retry"},
                          {"Cancel Installation", "Stop now?", true, true, {"Go on", "Stop_it"}, "Go on"},
                          {"Ask", "Really?", true, true, {"No", "Yes"}, "No"},
                          {"Ask", "Leave?", true, true, {"No", "Yes"}, "No"},
                      }));
  EXPECT_TRUE(answers_.empty());
  EXPECT_EQ(workerHr, S_OK);
  EXPECT_EQ(workerResult, 42);
  EXPECT_EQ(notes_, (std::vector<std::string>{"callback 41"}));
  // The refused calls and the two without a result slot have no line. A question writes a second
  // line with its answer, and there leaving the box reads the same as no.
  EXPECT_EQ(DebugLines(), (std::vector<std::string>{
                              "QKWindowSize: 651", "QKMessageBox: Disk is full. Installer",
                              "QKRetryMessageBox: Try again?", "QKRetryMessageBox: Once more?",
                              "QKRetryMessageBox: Or leave?", "QKAskQuestion: Stop now? Cancel Installation",
                              "QKAskQuestion: answered yes", "QKAskQuestion: Really? Ask", "QKAskQuestion: answered no",
                              "QKAskQuestion: Leave? Ask", "QKAskQuestion: answered no"}));
  object->Release();
}

// The page starts the move on a button press as a title bar would; the
// window manager then moves the window with the pointer until the button
// is released. The pointer is driven through the X server (xdotool).
TEST_F(InstallerWindowTest, DragWindowMovesTheWindowWithThePointerUntilTheButtonIsReleased) {
  // The window may reach its size before or after the page has loaded, so check() is tried on both
  // events and once directly; ready makes sure that the note goes out only once.
  WritePage("drag.html", R"(<script>
external.setWindowSize(651, 414);
document.onmousedown = function(e){ if (e.button == 0) external.dragWindow(); };
var ready = false;
function check() {
  if (ready || innerWidth != 651 || innerHeight != 414) return;
  ready = true;
  external.note('ready');
}
onresize = check; onload = check; check();
</script>)");
  InstallerObject* object = nullptr;
  // Returns only when xdotool has ended, so the pointer commands reach the server in the order
  // written here.
  auto pointer = [](const std::string& command) {
    EXPECT_TRUE(g_spawn_command_line_sync(("xdotool " + command).c_str(), nullptr, nullptr, nullptr, nullptr))
        << command;
  };
  std::vector<Geometry> seen;
  int dragCalls = 0;
  // Plays the user once the page is ready. Its address is handed to an idle source below, so it
  // must stay alive until that source has run; it is a local of the test and Run returns before it
  // goes.
  std::function<void()> drag = [&] {
    GtkWindow* w = object->window();
    EXPECT_TRUE(WaitUntil([&] { return ActualGeometry(w) == kCentred651x414; }));
    // A user presses on the window once it shows (until its first paint it
    // takes no clicks).
    EXPECT_TRUE(WaitUntil([&] { return !htmlui::IsConcealedUntilFirstPaint(w); }));
    // 100 by 100 inside the window's client area.
    pointer("mousemove --sync 414 405 mousedown 1");
    // Counts the log lines of dragWindow, the only sign visible here that the page's mousedown
    // handler has run.
    auto called = [&] {
      const auto lines = DebugLines();
      return static_cast<int>(std::count(lines.begin(), lines.end(), "QKDragWindow"));
    };
    EXPECT_TRUE(WaitUntil([&] { return called() == 1; }));
    // The window manager takes the pointer over when it gets to the request:
    // nudge the pointer until the window follows.
    for (int step = 1; step <= 40 && ActualGeometry(w).x == kCentred651x414.x; ++step) {
      // Each nudge goes one pixel right and down from the press, 415,406 first and 454,445 at
      // most, followed by a short wait. The loop stops as soon as the window's x has left 314,
      // which shows that the window manager has the pointer.
      pointer("mousemove --sync " + std::to_string(414 + step) + " " + std::to_string(405 + step));
      WaitUntil([&] { return ActualGeometry(w).x != kCentred651x414.x; }, 100);
    }
    // The window keeps its distance from the pointer, however many nudges were needed. From the
    // press at 414,405 to 474,445 is 60 right and 40 down, which takes the window from 314,305 to
    // 374,345.
    pointer("mousemove --sync 474 445");
    const Geometry moved{374, 345, 651, 414};
    WaitUntil([&] { return ActualGeometry(w) == moved; });
    seen.push_back(ActualGeometry(w));
    pointer("mouseup 1");
    // Released: the pointer moves on alone.
    pointer("mousemove --sync 700 700");
    // The window must not follow the pointer any more. Since nothing changes that could be waited
    // for, the window manager is given the chance to catch up before the position is read again.
    EXPECT_TRUE(SyncWithWindowManager(w));
    seen.push_back(ActualGeometry(w));
    dragCalls = called();
    RequestClose(w);
  };
  onNote_ = [&](const std::string& note) {
    if (note != "ready") return;
    // The drag is put off to an idle callback so that the page's note call returns first. The
    // page's script has to be free to receive the mousedown and call dragWindow, which it could
    // not do while waiting for note.
    g_idle_add(
        [](gpointer f) -> gboolean {
          (*static_cast<std::function<void()>*>(f))();
          return G_SOURCE_REMOVE;
        },
        &drag);
  };
  object = new InstallerObject(context_.get(), &log_, BaseMethods());
  EXPECT_TRUE(Run("drag.html", object));
  EXPECT_EQ(seen, (std::vector<Geometry>{{374, 345, 651, 414}, {374, 345, 651, 414}}));
  EXPECT_EQ(dragCalls, 1);
  object->Release();
}

// Whether the machine has a route to anywhere, IPv4 or IPv6, as the
// kernel lists its routes: what GIO's network monitor counts as a network.
bool HasDefaultRoute() {
  // The first line holds the column names and is skipped. A default route has zero as destination
  // and as mask, and bit 1 of its hexadecimal flags says that it is up: "0003" counts, "0002" does
  // not. The flags are converted only after the mask, a later field, has matched, so a short line
  // cannot bring an empty string to stoul.
  std::ifstream v4("/proc/net/route");
  std::string line;
  std::getline(v4, line);
  while (std::getline(v4, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refs, use, metric, mask;
    fields >> iface >> destination >> gateway >> flags >> refs >> use >> metric >> mask;
    if (destination == "00000000" && mask == "00000000" && (std::stoul(flags, nullptr, 16) & 1)) return true;
  }
  // Here a default route is 32 zeros with prefix length 00. Entries on lo are left out, since they
  // lead to no network. If either file cannot be opened its loop does not run, and with neither
  // the answer is false.
  std::ifstream v6("/proc/net/ipv6_route");
  while (std::getline(v6, line)) {
    std::istringstream fields(line);
    std::string destination, length, source, sourceLength, next, metric, refs, use, flags, device;
    fields >> destination >> length >> source >> sourceLength >> next >> metric >> refs >> use >> flags >> device;
    if (destination == std::string(32, '0') && length == "00" && device != "lo") return true;
  }
  return false;
}

// The connection test's answer and its log line, in a process of its own:
// started again in a network namespace of its own it sees no network.
int NetworkProbe() {
  // Needs no window, display or page: it calls the method directly and prints the HRESULT, the
  // answer and the text of the last debug line on one line. The exit code is 0 whatever the
  // answer, so the caller has to compare the output.
  app::AppContext context("window-test", "1.0.0.1");
  logging::FileLogger log;
  auto* object = new InstallerObject(&context, &log);
  Variant result;
  const HRESULT hr = object->Call(kIsInternetConnected, DISPATCH_METHOD, {}, &result);
  const std::string text = testing_support::ReadTextFile(log.logPath());
  const std::size_t mark = text.rfind(" DEBUG] ");
  // A result that is not a boolean prints as "?", and without a debug line the last field is
  // empty; both make the comparison in the parent fail.
  std::printf("%s %s %s\n", Hr(hr).c_str(),
              result.vt == VT_BOOL ? (result.boolVal == VARIANT_TRUE ? "true" : "false") : "?",
              mark == std::string::npos ? "" : text.substr(mark + 8, text.find("\r\n", mark) - mark - 8).c_str());
  object->Release();
  return 0;
}

TEST_F(InstallerWindowTest, IsInternetConnectedAnswersWhetherThereIsANetwork) {
  WritePage("net.html", R"(<script>
t('connected', function(){ var v = external.isInternetConnected(); return typeof v + ' ' + v; });
report();
</script>)");
  auto* object = new InstallerObject(context_.get(), &log_, BaseMethods());
  EXPECT_TRUE(Run("net.html", object));
  // The expected answer comes from the kernel's route lists and not from GIO, so the test holds on
  // machines with and without a network.
  const bool connected = HasDefaultRoute();
  EXPECT_EQ(report_["connected"], connected ? "boolean true" : "boolean false");
  EXPECT_EQ(DebugLines(), (std::vector<std::string>{connected ? "QKIsInternetConnected: connected"
                                                              : "QKIsInternetConnected: disconnected"}));
  object->Release();

  gint status = 0;
  gchar* out = nullptr;
  // Tries the tool on a harmless command first. If it cannot be started, or it ends with an error
  // because namespaces are not permitted, the rest is skipped; the check of this machine's own
  // network has been made by then.
  if (!g_spawn_command_line_sync("unshare -n true", nullptr, nullptr, &status, nullptr))
    GTEST_SKIP() << "unshare is not installed: no network namespace of its own";
  if (!g_spawn_check_wait_status(status, nullptr))
    GTEST_SKIP() << "no network namespace of its own here (unshare -n needs CAP_SYS_ADMIN or user namespaces)";
  // The link is resolved here, in the test's own process. Passed on as it is, /proc/self/exe would
  // name whichever program opened it.
  const std::string command =
      "unshare -n " + std::filesystem::read_symlink("/proc/self/exe").string() + " --network-probe";
  ASSERT_TRUE(g_spawn_command_line_sync(command.c_str(), &out, nullptr, &status, nullptr));
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr));
  EXPECT_EQ(std::string(out ? out : ""), "0x00000000 false QKIsInternetConnected: disconnected\n");
  g_free(out);
}

// Every window method's handler contract, called directly: each error
// comes before anything is done or logged. Without a window the window
// methods answer S_OK and touch nothing.
TEST_F(InstallerWindowTest, TheWindowMethodsCheckTheirCallsFirstAndNeedNoWindow) {
  auto* object = new InstallerObject(context_.get(), &log_);
  struct Case {
    const char* name;
    DISPID id;
    WORD flags;
    std::vector<Variant> args;
    HRESULT expected;
  };
  // Most methods accept a plain method call alone. retryMessageBox and getProperty, which return a
  // value, want both flags together and refuse either one by itself.
  const WORD kMethod = DISPATCH_METHOD, kGet = DISPATCH_PROPERTYGET, kBoth = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
  auto text = [](const char* t) { return Variant::FromUtf8(t); };
  const Variant i651(std::int32_t{651}), i414(std::int32_t{414});
  // Each case breaks one rule. The arguments stand in the order a page would write them. Types
  // must match exactly: 651.0 is refused as a width although it is a whole number.
  const Case cases[] = {
      {"setWindowSize as property", kSetWindowSize, kBoth, {i651, i414}, DISP_E_MEMBERNOTFOUND},
      {"setWindowSize one argument", kSetWindowSize, kMethod, {i651}, DISP_E_BADPARAMCOUNT},
      {"setWindowSize text height", kSetWindowSize, kMethod, {i651, text("414")}, DISP_E_TYPEMISMATCH},
      {"setWindowSize double width", kSetWindowSize, kMethod, {Variant(651.0), i414}, DISP_E_TYPEMISMATCH},
      {"closeWindow as property", kCloseWindow, kGet, {}, DISP_E_MEMBERNOTFOUND},
      {"closeWindow with argument", kCloseWindow, kMethod, {i651}, DISP_E_BADPARAMCOUNT},
      {"hideWindow as both", kHideWindow, kBoth, {}, DISP_E_MEMBERNOTFOUND},
      {"hideWindow with argument", kHideWindow, kMethod, {text("x")}, DISP_E_BADPARAMCOUNT},
      {"dragWindow as both", kDragWindow, kBoth, {}, DISP_E_MEMBERNOTFOUND},
      {"dragWindow with argument", kDragWindow, kMethod, {Variant(true)}, DISP_E_BADPARAMCOUNT},
      {"messageBox as both", kMessageBox, kBoth, {text("a"), text("b")}, DISP_E_MEMBERNOTFOUND},
      {"messageBox one argument", kMessageBox, kMethod, {text("a")}, DISP_E_BADPARAMCOUNT},
      {"messageBox three arguments", kMessageBox, kMethod, {text("a"), text("b"), text("c")}, DISP_E_BADPARAMCOUNT},
      {"messageBox number caption", kMessageBox, kMethod, {text("a"), i651}, DISP_E_TYPEMISMATCH},
      {"messageBox number text", kMessageBox, kMethod, {i651, text("b")}, DISP_E_TYPEMISMATCH},
      {"restoreWindow as property", kRestoreWindow, kGet, {}, DISP_E_MEMBERNOTFOUND},
      {"restoreWindow with argument", kRestoreWindow, kMethod, {i414}, DISP_E_BADPARAMCOUNT},
      {"retryMessageBox as method alone", kRetryMessageBox, kMethod, {text("a")}, DISP_E_MEMBERNOTFOUND},
      {"retryMessageBox as property alone", kRetryMessageBox, kGet, {text("a")}, DISP_E_MEMBERNOTFOUND},
      {"retryMessageBox no argument", kRetryMessageBox, kBoth, {}, DISP_E_BADPARAMCOUNT},
      {"retryMessageBox boolean", kRetryMessageBox, kBoth, {Variant(true)}, DISP_E_TYPEMISMATCH},
      {"isInternetConnected as both", kIsInternetConnected, kBoth, {}, DISP_E_MEMBERNOTFOUND},
      {"isInternetConnected with argument", kIsInternetConnected, kMethod, {text("x")}, DISP_E_BADPARAMCOUNT},
      {"getProperty as method alone", kGetProperty, kMethod, {text("downloadTotal")}, DISP_E_MEMBERNOTFOUND},
      {"getProperty as property alone", kGetProperty, kGet, {text("downloadTotal")}, DISP_E_MEMBERNOTFOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Variant result;
    // Compared as text, so that a failure shows the codes in hexadecimal. The result must still be
    // VT_EMPTY, as a refused call may not leave a value behind.
    EXPECT_EQ(Hr(object->Call(c.id, c.flags, c.args, &result)), Hr(c.expected));
    EXPECT_EQ(result.vt, VT_EMPTY);
  }
  // Named arguments are refused like a wrong count.
  VARIANT args[2] = {i414, i651};
  // One of the two arguments is given as named. The values are 32-bit integers that own no memory,
  // so the plain array needs no clearing.
  DISPID named = 0;
  DISPPARAMS withName{args, &named, 2, 1};
  EXPECT_EQ(object->InvokeEx(kSetWindowSize, 0, DISPATCH_METHOD, &withName, nullptr, nullptr, nullptr),
            DISP_E_BADPARAMCOUNT);
  // Checked before the calls below, as some of those do write to the log.
  EXPECT_TRUE(DebugLines().empty());

  // getProperty with both flags: the value, and "" for a name never written.
  for (const auto& [name, value] : {std::pair{"downloadCurrent", "0"}, std::pair{"never written", ""}}) {
    Variant result;
    EXPECT_EQ(object->Call(kGetProperty, kBoth, {text(name)}, &result), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    // The fallback "?" keeps a string that could not be converted apart from an empty one, which
    // is the right answer for the second name.
    EXPECT_EQ(BstrToUtf8(result.bstrVal).value_or("?"), value);
  }

  struct NoWindow {
    DISPID id;
    WORD flags;
    std::vector<Variant> args;
  };
  // All of these are calls that pass the checks, so the lack of a window is the only thing left
  // that can stop them.
  const NoWindow calls[] = {{kSetWindowSize, kMethod, {i651, i414}},
                            {kCloseWindow, kMethod, {}},
                            {kHideWindow, kMethod, {}},
                            {kDragWindow, kMethod, {}},
                            {kRestoreWindow, kMethod, {}},
                            {kRetryMessageBox, kBoth, {text("unseen")}},
                            {kIsInternetConnected, kMethod, {}}};
  for (const NoWindow& c : calls) {
    SCOPED_TRACE(c.id);
    // A null result slot: the two methods that answer show and log nothing.
    EXPECT_EQ(object->Call(c.id, c.flags, c.args, nullptr), S_OK);
  }
  // Without a window no size counts as applied, although the call itself answered S_OK.
  EXPECT_EQ(object->appliedSize(), std::make_pair(0, 0));
  // Seven calls, five lines: the window methods log before they find that there is no window,
  // while retryMessageBox and isInternetConnected end without a line because nobody takes their
  // result.
  EXPECT_EQ(DebugLines(), (std::vector<std::string>{"QKWindowSize: 651", "QKClose", "QKHideWindow", "QKDragWindow",
                                                    "QKRestoreWindow"}));
  object->Release();
}

// The close protection goes with the window the object is attached to.
TEST_F(InstallerWindowTest, TheCloseProtectionMovesWithTheWindow) {
  auto* object = new InstallerObject(context_.get(), &log_);
  GtkWindow* first = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* second = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // Emits delete-event directly and tells whether a handler returned TRUE, which is GTK's way of
  // refusing a close. Emitting the signal only runs the handlers; the window is not destroyed when
  // none objects, so the same window can be asked again.
  auto stops = [](GtkWindow* window) {
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    gboolean stopped = FALSE;
    g_signal_emit_by_name(window, "delete-event", event, &stopped);
    gdk_event_free(event);
    return stopped == TRUE;
  };
  object->AttachWindow(first);
  // Going straight from one window to the other must end the protection of the first, although
  // nobody detached the object in between.
  object->AttachWindow(second);
  ASSERT_EQ(object->Call(kDisableCloseWindow, DISPATCH_METHOD, {Variant(true)}, nullptr), S_OK);
  EXPECT_TRUE(object->closeIsDisabled());
  EXPECT_FALSE(stops(first));
  EXPECT_TRUE(stops(second));
  // The disabled state belongs to the object: it covers the newly attached window without another
  // disableCloseWindow call, and the window left behind can be closed again.
  object->AttachWindow(first);
  EXPECT_TRUE(stops(first));
  EXPECT_FALSE(stops(second));
  ASSERT_EQ(object->Call(kDisableCloseWindow, DISPATCH_METHOD, {Variant(false)}, nullptr), S_OK);
  EXPECT_FALSE(stops(first));
  // Switched on again first, so that the detaching that follows has a protection to take away.
  ASSERT_EQ(object->Call(kDisableCloseWindow, DISPATCH_METHOD, {Variant(true)}, nullptr), S_OK);
  object->AttachWindow(nullptr);
  EXPECT_FALSE(stops(first));
  EXPECT_FALSE(stops(second));
  gtk_widget_destroy(GTK_WIDGET(first));
  gtk_widget_destroy(GTK_WIDGET(second));
  object->Release();
}

// The page keeps the continue-installation launcher on the desktop and
// hands a URL and the installed program to the desktop.
TEST_F(InstallerWindowTest, TheLauncherAndTheDesktopLaunchesFromThePage) {
  // The third argument is filled in below because it is built at run time. shortcut is a named
  // local so that the pointer into it stays valid throughout the test.
  const char* arguments[] = {"installer", "run=1", nullptr};
  const std::string shortcut = "shortcut=" + gDesktop.stub;
  arguments[2] = shortcut.c_str();
  app::SetProcessArguments(3, arguments);
  // Records left by an earlier run of this test would end the waits below at once and be compared
  // in place of the new ones.
  std::filesystem::remove(gDesktop.handlerRecord);
  std::filesystem::remove(gDesktop.programRecord);
  // The page names a .lnk file, and the launcher is expected under the same name with .desktop in
  // its place.
  const std::string launcher = gDesktop.desktop + "/Continue Installation.desktop";
  // The launcher is made, deleted and made again: the first two show both directions, and the
  // third leaves a file whose permissions can be checked after the run.
  WritePage("desktop.html", R"(<script>
external.manageShortcut('Continue Installation.lnk', true);
t('created', function(){ return external.launcherExists(); });
external.manageShortcut('Continue Installation.lnk', false);
t('deleted', function(){ return external.launcherExists(); });
external.manageShortcut('Continue Installation.lnk', true);
t('openPage', function(){ return external.openPage('https://example.org/start?from=stub&x=1'); });
t('start', function(){ return external.startInstallProgram('--first "two words"'); });
t('swapped', function(){ return external.manageShortcut(true, 'x'); });
report();
</script>)");
  std::string entry;
  auto methods = BaseMethods();
  // Also keeps the launcher's text while it exists. The second call finds no file and leaves entry
  // alone, so the checks below see the text of the first launcher made.
  methods.push_back(Returning(u"launcherExists", [&] {
    if (std::filesystem::exists(launcher)) entry = testing_support::ReadTextFile(launcher);
    return std::filesystem::exists(launcher) ? "yes" : "no";
  }));
  auto* object = new InstallerObject(context_.get(), &log_, methods);
  object->SetStartProgram(gDesktop.program);
  EXPECT_TRUE(Run("desktop.html", object));
  EXPECT_EQ(report_, (std::map<std::string, std::string>{
                         {"created", "yes"},
                         {"deleted", "no"},
                         {"openPage", "undefined"},
                         {"start", "undefined"},
                         {"swapped", "throw window.external.manageShortcut failed with HRESULT 0x80020005"},
                     }));
  // The entry starts the stub from its folder.
  GKeyFile* file = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr)) << entry;
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  gchar* path = g_key_file_get_string(file, "Desktop Entry", "Path", nullptr);
  gint argc = 0;
  gchar** argv = nullptr;
  // Taken apart by shell rules, the command must give exactly one argument. The stub's folder has
  // a blank in its name, so an Exec line without quoting would give two.
  ASSERT_TRUE(exec && g_shell_parse_argv(exec, &argc, &argv, nullptr)) << entry;
  EXPECT_EQ(std::vector<std::string>(argv, argv + argc), std::vector<std::string>{gDesktop.stub});
  EXPECT_EQ(std::string(path ? path : ""), std::filesystem::path(gDesktop.stub).parent_path().string());
  g_strfreev(argv);
  g_free(exec);
  g_free(path);
  g_key_file_free(file);
  struct stat info {};
  ASSERT_EQ(stat(launcher.c_str(), &info), 0);
  // Desktops commonly refuse to start a launcher that is not executable, so the owner's execute
  // bit is part of what is checked.
  EXPECT_TRUE(info.st_mode & S_IXUSR);

  // Both programs run as processes of their own and may still be starting when the page has
  // closed. Since the records are renamed into place, one that exists can be read in full.
  EXPECT_TRUE(WaitUntil([] { return std::filesystem::exists(gDesktop.handlerRecord); }, 10000));
  EXPECT_TRUE(WaitUntil([] { return std::filesystem::exists(gDesktop.programRecord); }, 10000));
  const std::vector<std::string> handled = ReadRecord(gDesktop.handlerRecord);
  ASSERT_EQ(handled.size(), 2u);
  // Field 0 is the handler script's own path; field 1 shows that the whole address arrived as one
  // argument, its query included.
  EXPECT_EQ(handled[1], "https://example.org/start?from=stub&x=1");
  // The string from the page was split like a command line: the quotes are gone and "two words" is
  // one argument.
  EXPECT_EQ(ReadRecord(gDesktop.programRecord), (std::vector<std::string>{gDesktop.program, "--first", "two words"}));
  // The switch is logged as 1 or 0. Neither startInstallProgram nor the refused call with swapped
  // arguments writes a line.
  EXPECT_EQ(DebugLines(), (std::vector<std::string>{"QKManageShortcut: Continue Installation.lnk,  1",
                                                    "QKManageShortcut: Continue Installation.lnk,  0",
                                                    "QKManageShortcut: Continue Installation.lnk,  1",
                                                    "QKOpenPage: https://example.org/start?from=stub&x=1"}));
  // Takes the launcher off the test desktop, so that a repeated run starts without one.
  std::filesystem::remove(launcher);
  object->Release();
}

}  // namespace
}  // namespace installer_window_test

int main(int argc, char** argv) {
  // The child started by the network test ends here, before Google Test sees the argument and
  // before a server is started, neither of which the probe needs.
  if (argc == 2 && std::strcmp(argv[1], "--network-probe") == 0) return installer_window_test::NetworkProbe();
  testing::InitGoogleTest(&argc, argv);
  if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  // Declared before the server and the window manager and so destroyed after them: the folders
  // that HOME and the XDG variables name last until both are gone.
  testing_support::ScratchFolder session;
  installer_window_test::SetUpDesktopSession(session.path());
  setenv("NO_AT_BRIDGE", "1", 1);
  testing_support::XvfbServer server;
  if (server.display().empty()) {
    std::fprintf(stderr, "installer window tests: Xvfb did not start\n");
    return 1;
  }
  // The manager needs the server's display, so it is started second and, as locals are destroyed
  // in reverse order, ended first. The host window class is registered only when both are up.
  testing_support::WindowManager manager;
  if (!manager.ready()) {
    std::fprintf(stderr, "installer window tests: no window manager (openbox) on %s\n", server.display().c_str());
    return 1;
  }
  if (!htmlui::RegisterHostWindowClass()) {
    std::fprintf(stderr, "installer window tests: no display on %s\n", server.display().c_str());
    return 1;
  }
  return RUN_ALL_TESTS();
}
