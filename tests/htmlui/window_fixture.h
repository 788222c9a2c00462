// A page folder of the test's own (pages written by the test), a script
// object with the test's methods, and RunHostWindow with a time limit.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "htmlui/host_window.h"
#include "support/page_report.h"
#include "support/scratch_folder.h"
#include "test_external.h"

namespace htmlui_test {

using testing_support::ArgText;
using testing_support::ParseReport;


inline void RequestClose(htmlui::HWND window) {
  if (htmlui::HostWindowData* data = htmlui::GetHostWindowData(window)) *data->closeFlag = 1;
}

class WindowTest : public testing::Test {
 protected:
  // Pages get a small common script: t(name, f) records f's result or its
  // exception's message; report() hands the record to done().
  void WritePage(const std::string& name, const std::string& body, const std::string& title = "") {
    testing_support::WriteTextFile(
        pages_ / name,
        "<!DOCTYPE html><html><head><meta charset='utf-8'><title>" + title +
            "</title></head><body>\n<script>\n"
            "var results = [];\n"
            "function t(name, f) { var v; try { v = String(f()); } catch (e) { v = 'throw ' + e.message; }"
            " results.push(name + ':' + v); }\n"
            "function report() { external.done(results.join('\\n')); }\n"
            "</script>\n" +
            body + "\n</body></html>");
  }
  std::string PagePath(const std::string& name) const { return pages_ / name; }

  // Runs the window on the page; the window is closed after limitSeconds if
  // nothing closed it before (a failure).
  bool Run(const std::string& page, TestExternal* object, int limitSeconds = 120) {
    timedOut_ = false;
    const guint timer = g_timeout_add_seconds(
        limitSeconds,
        [](gpointer p) {
          auto* self = static_cast<WindowTest*>(p);
          self->timedOut_ = true;
          RequestClose(self->currentObject_->window());
          return G_SOURCE_REMOVE;
        },
        this);
    currentObject_ = object;
    reported_ = false;
    object->afterDocumentComplete = [this] { CloseWhenFinished(); };
    const bool ran = htmlui::RunHostWindow(PagePath(page).c_str(), object);
    if (!timedOut_) g_source_remove(timer);
    EXPECT_FALSE(timedOut_) << "the page never finished";
    return ran;
  }

  // The common methods; tests add their own.
  std::vector<TestExternal::Method> BaseMethods() {
    return {
        {u"done",
         [this](WORD flags, DISPPARAMS* p, VARIANT*) -> HRESULT {
           if (flags != DISPATCH_METHOD) return DISP_E_MEMBERNOTFOUND;
           if (p->cArgs != 1 || p->cNamedArgs != 0) return DISP_E_BADPARAMCOUNT;
           if (p->rgvarg[0].vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
           report_ = ParseReport(ArgText(p->rgvarg[0]));
           reported_ = true;
           CloseWhenFinished();
           return S_OK;
         }},
        {u"note",
         [this](WORD flags, DISPPARAMS* p, VARIANT*) -> HRESULT {
           if (flags != DISPATCH_METHOD) return DISP_E_MEMBERNOTFOUND;
           if (p->cArgs != 1 || p->cNamedArgs != 0) return DISP_E_BADPARAMCOUNT;
           if (p->rgvarg[0].vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
           notes_.push_back(ArgText(p->rgvarg[0]));
           return S_OK;
         }},
    };
  }

  // The page's report and the document completions of the UI process come
  // by different ways, in either order: the window closes when it has both.
  void CloseWhenFinished() {
    if (reported_ && currentObject_->documentsCompleted >= expectedDocuments_) RequestClose(currentObject_->window());
  }

  testing_support::ScratchFolder pages_;
  int expectedDocuments_ = 0;
  bool reported_ = false;
  std::map<std::string, std::string> report_;
  std::vector<std::string> notes_;
  TestExternal* currentObject_ = nullptr;
  bool timedOut_ = false;
};

}  // namespace htmlui_test
