// The window tests' script object: scriptable::ScriptableObject over a method table
// that each test fills with handlers of its own (lambdas over the fixture),
// and records of the window and of document completions.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "scriptable/handler_contract.h"
#include "scriptable/scriptable_object.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "support/script_method_slots.h"

namespace htmlui_test {

using namespace com;

class TestExternal : public testing_support::ScriptMethodSlots<scriptable::ScriptableObject> {
 public:
  explicit TestExternal(std::vector<Method> methods) : ScriptMethodSlots(std::move(methods)) { BuildTable(); }

  void OnDocumentComplete(htmlui::DocumentSite* site) override {
    ++documentsCompleted;
    if (onDocumentComplete) onDocumentComplete(site);
    if (afterDocumentComplete) afterDocumentComplete();
  }

  GtkWindow* window() const { return hostWindow; }

  int documentsCompleted = 0;
  std::function<void(htmlui::DocumentSite*)> onDocumentComplete;
  std::function<void()> afterDocumentComplete;
};

}  // namespace htmlui_test
