// The host window and its document site with a real web view.
#include <gtk/gtk.h>
#include <sys/stat.h>

#include "htmlui/mshtml_client.h"
#include "htmlui/webext_module.h"
#include "window_fixture.h"

namespace htmlui_test {
namespace {

TEST_F(WindowTest, TitleBecomesTheCaptionAndEachPageCompletesOnce) {
  WritePage("first.html", "<script>onload = function(){ setTimeout(function(){ location.href = 'second.html'; }, 0); };</script>", "Download");
  WritePage("second.html", "<p>no title</p>");
  auto* object = new TestExternal(BaseMethods());
  // The title reaches the view on its own schedule, before or after the
  // load ends: the window's caption changes are what count.
  std::vector<std::string> captions;
  std::function<void()> onCaption;
  bool watching = false;
  auto closeWhenSeen = [&] {
    if (captions.size() >= 2 && object->documentsCompleted >= 2) RequestClose(object->hostWindow);
  };
  object->onDocumentComplete = [&](htmlui::MSHTMLClient*) {
    if (!watching) {
      watching = true;
      const char* now = gtk_window_get_title(object->hostWindow);
      if (now) captions.push_back(now);
      g_signal_connect_swapped(object->hostWindow, "notify::title", G_CALLBACK(+[](std::function<void()>* seen) {
                                 (*seen)();
                               }),
                               &onCaption);
    }
    closeWhenSeen();
  };
  onCaption = [&] {
    captions.push_back(gtk_window_get_title(object->hostWindow));
    closeWhenSeen();
  };
  EXPECT_TRUE(Run("first.html", object));
  EXPECT_EQ(captions, (std::vector<std::string>{"Download", ""}));
  EXPECT_EQ(object->documentsCompleted, 2);
  // The window detached the object when it went.
  EXPECT_EQ(object->hostWindow, nullptr);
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
  object->onDocumentComplete = [&](htmlui::MSHTMLClient*) {
    attachedDuringRun = htmlui::GetHostWindowData(object->hostWindow) != nullptr;
    // What Alt+F4 or the window menu's Close sends.
    gtk_window_close(object->hostWindow);
  };
  EXPECT_TRUE(Run("plain.html", object));
  EXPECT_TRUE(attachedDuringRun);
  EXPECT_EQ(object->hostWindow, nullptr);
  object->Release();
}

TEST_F(WindowTest, TheModuleIsWrittenIntoAPrivateFolderOfThePageFolder) {
  WritePage("plain.html", "<script>setTimeout(function(){ external.done('x:1'); }, 0);</script>");
  auto* object = new TestExternal(BaseMethods());
  EXPECT_TRUE(Run("plain.html", object));
  struct stat folder {}, module {};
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
  EXPECT_EQ(object->hostWindow, nullptr);
  EXPECT_EQ(object->documentsCompleted, 0);
  object->Release();
  EXPECT_TRUE(htmlui::RegisterHostWindowClass());
}

TEST_F(WindowTest, TheWindowIsCentredOnTheMonitorUnderThePointer) {
  // The server's one screen is 1280 by 1024 at scale 1, with no window
  // manager to reserve any of it.
  EXPECT_EQ(htmlui::ComputeHostWindowRect(nullptr, 651, 414), (htmlui::RECT{314, 305, 965, 719}));
  EXPECT_EQ(htmlui::ComputeHostWindowRect(nullptr, 2000, 414), (htmlui::RECT{0, 305, 2000, 719}));
}

}  // namespace
}  // namespace htmlui_test
