// BSTR: a UTF-16 string whose length (in bytes, 32 bits) sits just before the
// first character and which always ends in a NUL that the length leaves out,
// so it may hold NULs of its own. A null BSTR is the empty string everywhere.
//
//   com::Bstr name = com::Bstr::FromUtf8("download");   // owns; frees on scope exit
//   dispatchEx->GetDispID(name.Get(), fdexNameEnsure, &id);
//   std::string text = com::BstrToUtf8(variant.bstrVal).value_or("");
//
// The Sys* functions keep the Windows contracts: SysAllocString(nullptr) gives
// nullptr, SysAllocStringLen(nullptr, n) gives n zeroed characters, and every
// allocation returns nullptr when memory runs out. Any thread may call them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "com/base_types.h"

namespace com {

BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

// A new BSTR from UTF-8 text; nullptr when the text is malformed or memory
// runs out (the empty text gives a non-null empty BSTR).
BSTR BstrFromUtf8(std::string_view utf8);
// The UTF-8 form; nothing when the BSTR holds an unpaired surrogate.
std::optional<std::string> BstrToUtf8(BSTR text);
std::u16string_view BstrView(BSTR text);

// Owns one BSTR.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::u16string_view text) : text_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  static Bstr FromUtf8(std::string_view utf8) { return Adopt(BstrFromUtf8(utf8)); }
  static Bstr Adopt(BSTR text) {
    Bstr owned;
    owned.text_ = text;
    return owned;
  }
  Bstr(const Bstr& other) : text_(SysAllocStringLen(other.text_, SysStringLen(other.text_))) {}
  Bstr(Bstr&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
  Bstr& operator=(Bstr other) noexcept {
    std::swap(text_, other.text_);
    return *this;
  }
  ~Bstr() { SysFreeString(text_); }

  BSTR Get() const { return text_; }
  // Frees the current string; the address receives a new one (an out parameter).
  BSTR* ReleaseAndGetAddressOf() {
    SysFreeString(std::exchange(text_, nullptr));
    return &text_;
  }
  BSTR Detach() { return std::exchange(text_, nullptr); }
  UINT Length() const { return SysStringLen(text_); }
  std::u16string_view View() const { return BstrView(text_); }
  std::optional<std::string> ToUtf8() const { return BstrToUtf8(text_); }

 private:
  BSTR text_ = nullptr;
};

}  // namespace com
