/*
 * Shows a set of local pages in a WebKitGTK view inside a window and connects them to a script
 * object. CreateDocument makes only the web context; the first LoadPage fixes the page folder,
 * writes the extension module, starts the bridge and then creates the view. Later loads reuse all
 * of these and must stay in that folder. WebKit's signals come back to the site for titles,
 * finished loads, menus and navigation, until Detach disconnects them and takes everything down.
 */
#include "htmlui/document_site.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <climits>
#include <cstdlib>

#include "base/glib_ptr.h"
#include "htmlui/script_bridge_host.h"
#include "htmlui/web_view_settings.h"
#include "htmlui/webext_module.h"
#include "webext/bridge_channel.h"
#include "webext/page_folder.h"

#ifndef STUB_WINDOW_TITLE
#error "STUB_WINDOW_TITLE is a build-time setting (CMakeLists.txt)"
#endif

namespace htmlui {
namespace {

// The product's own title for the window, whatever its pages are titled;
// empty: the page's title is the window's.
constexpr char kFixedWindowTitle[] = STUB_WINDOW_TITLE;

// One opener for the whole process, returned by reference so that SetWebLinkOpener can replace it
// for existing sites too. The default launches without a callback, so a failed launch goes
// unreported.
DocumentSite::WebLinkOpener& LinkOpener() {
  static DocumentSite::WebLinkOpener opener = [](const std::string& uri) {
    g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, nullptr, nullptr);
  };
  return opener;
}

std::chrono::microseconds& BridgeSpin() {
  static std::chrono::microseconds spin = webext::kDefaultSpin;
  return spin;
}

// The page's absolute, resolved path; empty when it names no existing file.
std::string ResolvePage(const char* pathOrUri) {
  base::GOwned<char> fromUri;
  const char* path = pathOrUri;
  // A file URI is decoded to a path, and any other scheme is refused. A plain path such as
  // pages/a.html has no scheme and is resolved against the working directory.
  if (g_str_has_prefix(pathOrUri, "file:")) {
    fromUri.Reset(g_filename_from_uri(pathOrUri, nullptr, nullptr));
    if (!fromUri) return {};
    path = fromUri.Get();
  } else if (g_uri_peek_scheme(pathOrUri)) {
    return {};
  }
  char resolved[PATH_MAX];
  // Symbolic links are resolved here, so the folder taken from the result, and the later folder
  // check, concern the real location. A directory exists but is not a regular file, so it gives an
  // empty result.
  if (!::realpath(path, resolved) || !g_file_test(resolved, G_FILE_TEST_IS_REGULAR)) return {};
  return resolved;
}

}  // namespace

// Signal handlers, as a friend so they see the site's fields.
struct DocumentSiteSignals {
  static void OnTitle(WebKitWebView* view, GParamSpec*, DocumentSite* self) {
    if (!self->window_ || kFixedWindowTitle[0] != 0) return;
    const char* title = webkit_web_view_get_title(view);
    gtk_window_set_title(self->window_, title ? title : "");
  }

  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, DocumentSite* self) {
    // WebKit also reports a finished load after one that failed, so this does not mean the page
    // was shown.
    if (event != WEBKIT_LOAD_FINISHED || !self->scriptObject_) return;
    // The script object may close the window from here.
    self->AddRef();
    self->scriptObject_->OnDocumentComplete(self);
    // This may drop the last reference; nothing may use self after it.
    self->Release();
  }

  // Handled: no box is shown and the script goes on at once (confirm gives
  // false, prompt null).
  static gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog*, DocumentSite*) { return TRUE; }

  static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit,
                                DocumentSite*) {
    const bool offered = webkit_hit_test_result_context_is_editable(hit) ||
                         webkit_hit_test_result_context_is_selection(hit) ||
                         webkit_hit_test_result_context_is_scrollbar(hit);
    // TRUE suppresses the menu, FALSE lets WebKit show it.
    return offered ? FALSE : TRUE;
  }

  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 DocumentSite* self) {
    // Other decisions, such as those on responses, are left to WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri ? uri : "";
    // Only navigation within the view can pass here. A new-window request is refused even for a
    // page inside the folder, since no second view is ever made.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (webext::IsInsidePageFolder(target, self->pageFolder_) || target == "about:blank" || target == "about:srcdoc"))
      return FALSE;
    webkit_policy_decision_ignore(decision);
    // The view stays on its page while a web link goes to the opener; any other target is dropped.
    if (webext::IsWebUri(target)) LinkOpener()(target);
    return TRUE;
  }
};

void DocumentSite::SetWebLinkOpener(WebLinkOpener opener) { LinkOpener() = std::move(opener); }

// LoadPage reads the value when it creates the bridge, so a change does not reach sites that have
// already loaded a page.
void DocumentSite::SetBridgeSpin(std::chrono::microseconds spin) { BridgeSpin() = spin; }

DocumentSite::DocumentSite(HWND window, scriptable::ScriptableObject* scriptObject)
    : window_(window), scriptObject_(scriptObject) {
  // Set once: with a fixed title, OnTitle returns early and page titles never replace it.
  if (window_ && kFixedWindowTitle[0] != 0) gtk_window_set_title(window_, kFixedWindowTitle);
}

DocumentSite::~DocumentSite() { Detach(); }

void DocumentSite::ClearScriptObject() {
  scriptObject_ = nullptr;
  if (bridge_) bridge_->ClearScriptObject();
}

bool DocumentSite::CreateDocument() {
  // Refuses a second context while one exists. The signal below is connected before any view can
  // start a web process, so the first process gets its module data as well.
  if (!window_ || context_) return false;
  context_ = NewPageSetWebContext();
  g_signal_connect(context_.Get(), "initialize-web-extensions", G_CALLBACK(OnInitializeWebExtensions), this);
  return true;
}

// The view starts WebKit's processes, after which the sandbox takes no more
// paths: it is made once the first page has named the folder.
bool DocumentSite::CreateView() {
  // A new widget's reference is floating. Sinking it gives view_ a reference of its own beside the
  // container's, so the pointer stays valid until Detach resets it.
  view_ = base::GObjectPtr<WebKitWebView>::Adopt(
      WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new_with_context(context_.Get()))));
  ApplyPageSetSettings(webkit_web_view_get_settings(view_.Get()));
  g_signal_connect(view_.Get(), "notify::title", G_CALLBACK(DocumentSiteSignals::OnTitle), this);
  g_signal_connect(view_.Get(), "load-changed", G_CALLBACK(DocumentSiteSignals::OnLoadChanged), this);
  g_signal_connect(view_.Get(), "script-dialog", G_CALLBACK(DocumentSiteSignals::OnScriptDialog), this);
  g_signal_connect(view_.Get(), "context-menu", G_CALLBACK(DocumentSiteSignals::OnContextMenu), this);
  g_signal_connect(view_.Get(), "decide-policy", G_CALLBACK(DocumentSiteSignals::OnDecidePolicy), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_.Get()));
  gtk_widget_show(GTK_WIDGET(view_.Get()));
  return true;
}

bool DocumentSite::LoadPage(const char* pathOrUri) {
  if (!context_ || !window_ || !pathOrUri) return false;
  const std::string page = ResolvePage(pathOrUri);
  if (page.empty()) return false;
  const base::GOwned<char> folder(g_path_get_dirname(page.c_str()));
  // An empty folder marks the first page. It is set only once the module and the bridge exist, so
  // a failure before that leaves it empty and the next call tries the setup again.
  if (pageFolder_.empty()) {
    const std::string moduleFolder = WriteWebExtensionModule(folder.Get());
    if (moduleFolder.empty()) return false;
    bridge_ = ScriptBridgeHost::Create(moduleFolder, scriptObject_, {}, BridgeSpin());
    if (!bridge_) return false;
    pageFolder_ = folder.Get();
    webkit_web_context_set_web_extensions_directory(context_.Get(), moduleFolder.c_str());
    webkit_web_context_add_path_to_sandbox(context_.Get(), pageFolder_.c_str(), TRUE);
    if (!bridge_->ownFolder().empty())
      webkit_web_context_add_path_to_sandbox(context_.Get(), bridge_->ownFolder().c_str(), TRUE);
    // Must come after the extension directory and the sandbox paths are set, because creating the
    // view starts the processes that use them.
    CreateView();
  } else if (!webext::IsInsidePageFolder(std::string("file://") + page, pageFolder_)) {
    // If the first page was /app/ui/a.html, the folder is /app/ui and a later /app/other/b.html is
    // refused here, with the current page left in place.
    return false;
  }
  const base::GOwned<char> uri(g_filename_to_uri(page.c_str(), nullptr, nullptr));
  if (!uri) return false;
  webkit_web_view_load_uri(view_.Get(), uri.Get());
  return true;
}

void DocumentSite::OnInitializeWebExtensions(WebKitWebContext* context, DocumentSite* self) {
  // A web process started before the first page fixed the folder gets no
  // module data, and its pages no window.external.
  if (!self->bridge_) return;
  // Runs whenever WebKit is about to start a web process, so a replacement process gets module
  // data of its own.
  webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                 self->bridge_->NewModuleData(self->pageFolder_));
}

// Nothing to do: the view is the window's child, and GTK sizes it with its container.
void DocumentSite::Resize() {}

// Handlers are disconnected before loading stops, since stopping can report a finished load and
// would call the script object during teardown. Each member is reset, so the destructor's call
// after an explicit Detach finds nothing left to do.
void DocumentSite::Detach() {
  bridge_.reset();
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_.Get(), this);
    webkit_web_view_stop_loading(view_.Get());
    gtk_widget_destroy(GTK_WIDGET(view_.Get()));
    view_.Reset();
  }
  if (context_) {
    g_signal_handlers_disconnect_by_data(context_.Get(), this);
    context_.Reset();
  }
}

}  // namespace htmlui
