// The window tests' script object: htmlui::MSHTMLExternal over a method table
// that each test fills with handlers of its own (lambdas over the fixture),
// and records of the window and of document completions.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/handler_contract.h"
#include "bridge/mshtml_external.h"
#include "com/bstr.h"
#include "com/com_ptr.h"

namespace htmlui_test {

using namespace com;

class TestExternal : public htmlui::MSHTMLExternal {
 public:
  struct Method {
    std::u16string name;
    std::function<HRESULT(WORD flags, DISPPARAMS* params, VARIANT* result)> handler;
  };
  static constexpr std::size_t kMaxMethods = 16;

  explicit TestExternal(std::vector<Method> methods) : methods_(std::move(methods)) {
    static const Handler kSlots[kMaxMethods] = {
        AsHandler(&TestExternal::Slot<0>),  AsHandler(&TestExternal::Slot<1>),  AsHandler(&TestExternal::Slot<2>),
        AsHandler(&TestExternal::Slot<3>),  AsHandler(&TestExternal::Slot<4>),  AsHandler(&TestExternal::Slot<5>),
        AsHandler(&TestExternal::Slot<6>),  AsHandler(&TestExternal::Slot<7>),  AsHandler(&TestExternal::Slot<8>),
        AsHandler(&TestExternal::Slot<9>),  AsHandler(&TestExternal::Slot<10>), AsHandler(&TestExternal::Slot<11>),
        AsHandler(&TestExternal::Slot<12>), AsHandler(&TestExternal::Slot<13>), AsHandler(&TestExternal::Slot<14>),
        AsHandler(&TestExternal::Slot<15>)};
    for (std::size_t i = 0; i < methods_.size() && i < kMaxMethods; ++i)
      table_.push_back({methods_[i].name.c_str(), kSlots[i]});
  }

  UINT GetMethodTable(const MethodEntry** table) override {
    *table = table_.data();
    return static_cast<UINT>(table_.size());
  }
  void OnDocumentComplete(htmlui::MSHTMLClient* site) override {
    ++documentsCompleted;
    if (onDocumentComplete) onDocumentComplete(site);
    if (afterDocumentComplete) afterDocumentComplete();
  }

  GtkWindow* window() const { return hostWindow; }

  int documentsCompleted = 0;
  std::function<void(htmlui::MSHTMLClient*)> onDocumentComplete;
  std::function<void()> afterDocumentComplete;

 private:
  template <std::size_t N>
  HRESULT Slot(WORD flags, DISPPARAMS* params, VARIANT* result) {
    return methods_[N].handler(flags, params, result);
  }

  std::vector<Method> methods_;
  std::vector<MethodEntry> table_;
};

}  // namespace htmlui_test
