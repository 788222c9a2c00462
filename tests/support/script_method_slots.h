// Script methods that a test writes as lambdas, on a script-callable object
// whose handlers must be member functions: each lambda gets a slot, a member
// function template that calls it, appended after the object's own table.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "scriptable/scriptable_object.h"

namespace testing_support {

template <class Base, std::size_t kMaxMethods = 16>
class ScriptMethodSlots : public Base {
 public:
  struct Method {
    std::u16string name;
    std::function<com::HRESULT(com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result)> handler;
  };

  template <class... BaseArguments>
  explicit ScriptMethodSlots(std::vector<Method> methods, BaseArguments&&... arguments)
      : Base(std::forward<BaseArguments>(arguments)...), methods_(std::move(methods)) {}

  com::UINT GetMethodTable(const typename Base::MethodEntry** table) override {
    *table = table_.data();
    return static_cast<com::UINT>(table_.size());
  }

 protected:
  // The table: `first` (the object's own entries, DISPIDs unchanged), then
  // the tests' methods. Called by the derived constructor.
  void BuildTable(const typename Base::MethodEntry* first = nullptr, com::UINT firstCount = 0) {
    static const auto kSlots = MakeSlots(std::make_index_sequence<kMaxMethods>());
    table_.assign(first, first + firstCount);
    for (std::size_t i = 0; i < methods_.size() && i < kMaxMethods; ++i)
      table_.push_back({methods_[i].name.c_str(), kSlots[i]});
  }

 private:
  template <std::size_t N>
  com::HRESULT Slot(com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result) {
    return methods_[N].handler(flags, params, result);
  }
  template <std::size_t... N>
  static std::array<typename Base::Handler, kMaxMethods> MakeSlots(std::index_sequence<N...>) {
    return {Base::AsHandler(&ScriptMethodSlots::template Slot<N>)...};
  }

  std::vector<Method> methods_;
  std::vector<typename Base::MethodEntry> table_;
};

}  // namespace testing_support
