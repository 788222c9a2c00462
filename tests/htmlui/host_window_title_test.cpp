// A build that names its window's title (STUB_WINDOW_TITLE, compiled into
// this program's own copy of the document site): the window has that title
// from the start, and the pages' titles, or a page without one, leave it.
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "htmlui/document_site.h"
#include "window_fixture.h"

namespace htmlui_test {
namespace {

TEST_F(WindowTest, ABuildsOwnTitleStaysWhateverThePagesAreTitled) {
  WritePage("first.html",
            "<script>onload = function(){ document.title = 'Changed'; setTimeout(function(){ location.href = "
            "'second.html'; }, 0); };</script>",
            "Download");
  WritePage("second.html", "<p>no title</p>");
  auto* object = new TestExternal(BaseMethods());
  std::vector<std::string> captions;
  object->onDocumentComplete = [&](htmlui::DocumentSite*) {
    const char* now = gtk_window_get_title(object->window());
    captions.push_back(now ? now : "<none>");
    if (object->documentsCompleted >= 2) RequestClose(object->window());
  };
  EXPECT_TRUE(Run("first.html", object));
  EXPECT_EQ(captions, (std::vector<std::string>{STUB_WINDOW_TITLE, STUB_WINDOW_TITLE}));
  object->Release();
}

}  // namespace
}  // namespace htmlui_test
