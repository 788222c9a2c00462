// installer::ProductOperations: what one product brings to the
// installer's script object, which holds it as its delegate. The script
// object keeps everything the page and tear-down see (the handlers, the
// running flags, the workers and waiting for them, the error pair around a
// failed download or install); the delegate chooses the table of script
// methods the page meets and does the product's work: the download, the
// extraction, the setup run, the window's look and what starts afterwards.
//
// The installer's own operations (InstallerOperations) are one such
// delegate; a product replaces them by another.
//
// Threads: Attach, GetMethodTable, OnWindowAttached, SetWindowTransparent,
// StartRegisteredApps, OpenInstalledProduct and OnStopRequested run on the
// UI thread; Download,
// Extract, Install and GetInstalledStartProgram on the script object's
// workers, several of them at once (a download beside an install).
//
// Lifetime: owned by the script object, which destroys it only after its
// last worker has ended, so that the operations may keep state of their own
// that workers use without waiting for anything at their own destruction.
#pragma once

#include <cstdint>
#include <string>

#include "com/base_types.h"
#include "pagecodes/download_result.h"
#include "pagecodes/extract_result.h"
#include "pagecodes/install_result.h"
#include "scriptable/scriptable_object.h"

typedef struct _GtkWindow GtkWindow;

namespace installer {

class HtmlExternal;

class ProductOperations {
 public:
  ProductOperations() = default;
  ProductOperations(const ProductOperations&) = delete;
  ProductOperations& operator=(const ProductOperations&) = delete;
  virtual ~ProductOperations() = default;

  // UI thread, once, from the script object's constructor once its own
  // properties are set: the object these operations serve, which outlives
  // them. A delegate that sets properties or makes folders does it here.
  virtual void Attach(HtmlExternal& object) { object_ = &object; }

  // UI thread: the script methods the page meets, as the script object's
  // handlers (HtmlExternal::Handle...), in the order that gives their DISPIDs.
  virtual com::UINT GetMethodTable(const scriptable::ScriptableObject::MethodEntry** table) = 0;

  // Worker thread. Leaves the package's full path in the object's package
  // path.
  virtual pagecodes::DownloadResult Download(const std::string& url) = 0;
  // Worker thread, for a table that lists "extract": unpacks the package
  // into the object's work folder and looks for the setup program there.
  virtual pagecodes::ExtractResult Extract(const std::string&) { return pagecodes::ExtractResult::kNotUnpacked; }
  // Worker thread.
  virtual pagecodes::InstallResult Install(const std::string& packagePath, const std::string& commandLine) = 0;
  // Worker thread, after Install returned 0. False: no program found.
  virtual bool GetInstalledStartProgram(std::string& path) = 0;

  // UI thread: the host window was attached (null: detached).
  virtual void OnWindowAttached(GtkWindow*) {}
  // UI thread: the page's setWindowTransparent and startRegApps.
  virtual void SetWindowTransparent() {}
  virtual void StartRegisteredApps() {}
  // UI thread: the page's openInstalledProduct, for a product that is
  // installed already: starts what the installed product records to start.
  // False when nothing was started.
  virtual bool OpenInstalledProduct() { return false; }
  // UI thread, once the workers have been asked to stop and before they are
  // joined: ends the work of its own that the workers' stop does not reach
  // (a running transfer).
  virtual void OnStopRequested() {}

 protected:
  HtmlExternal& object() const { return *object_; }

 private:
  HtmlExternal* object_ = nullptr;
};

}  // namespace installer
