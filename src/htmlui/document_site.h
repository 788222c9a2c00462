// The document site of the host window: a WebKit web view that fills the
// window and shows the page set. It gives the pages window.external (the
// script object, through the web-process module and the bridge socket),
// copies the page title to the window caption, tells the script object when
// a page has finished loading, swallows the pages' alert, confirm and prompt
// boxes, offers the context menu only on editable fields, selected text and
// scroll bars, and keeps the view inside the page folder: http and https
// links go to the desktop's browser, any other target is refused.
//
// Reference counted, starting at one (the host window's reference), without
// atomics: UI thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/glib_ptr.h"
#include "com/ref_counted.h"
#include "htmlui/host_window_handle.h"
#include "scriptable/scriptable_object.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace htmlui {

class ScriptBridgeHost;

class DocumentSite : public com::RefCounted<DocumentSite, com::NoInterface, com::PlainCount> {
 public:
  // Where http and https links go. The default hands them to the desktop's
  // handler for the URI; tests replace it.
  using WebLinkOpener = std::function<void(const std::string& uri)>;
  static void SetWebLinkOpener(WebLinkOpener opener);
  // How long both ends of the bridge of a site made from here on poll for
  // the other's next message before they sleep; zero sleeps at once (the
  // tests and the benchmark use it to run that path too).
  static void SetBridgeSpin(std::chrono::microseconds spin);

  // scriptObject: not owned, no reference taken; may be null (the pages then
  // see a null window.external).
  DocumentSite(HWND window, scriptable::ScriptableObject* scriptObject);

  // Makes the web context (ephemeral, sandboxed web processes).
  bool CreateDocument();
  // A file path or a file: URI of a page that exists. The first page fixes
  // the page folder (its folder): the module is written there, the sandbox
  // is given the folder, the web view is made and put into the window, and
  // only the folder's documents get window.external. Later pages must lie
  // in the folder. False when the page or the folder cannot be used.
  bool LoadPage(const char* pathOrUri);
  // The view fills the window through GTK's layout; nothing to do here.
  void Resize();
  // Closes the bridge, destroys the view and lets the web context go.
  void Detach();
  void ClearWindow() { window_ = nullptr; }
  void ClearScriptObject();

  WebKitWebView* webView() const { return view_.Get(); }
  const std::string& pageFolder() const { return pageFolder_; }

 private:
  friend RefCounted;
  // The last Release lands here: Detach, then free.
  ~DocumentSite();
  bool CreateView();
  static void OnInitializeWebExtensions(WebKitWebContext* context, DocumentSite* self);

  HWND window_;
  scriptable::ScriptableObject* scriptObject_;
  base::GObjectPtr<WebKitWebContext> context_;
  base::GObjectPtr<WebKitWebView> view_;
  std::string pageFolder_;
  std::unique_ptr<ScriptBridgeHost> bridge_;

  friend struct DocumentSiteSignals;
};

}  // namespace htmlui
