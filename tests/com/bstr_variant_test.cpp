/*
 * Checks who owns what in BSTR strings, VARIANT values and ComPtr. A FakeDispatch's reference
 * count shows when a reference is taken or given up, and a source left empty shows that a move
 * handed its content on. The raw functions are called directly where the return code or an
 * untouched argument matters, and the wrappers elsewhere.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/dispatch.h"
#include "com/variant.h"
#include "support/fake_dispatch.h"

namespace com {
namespace {

using testing_support::FakeDispatch;

TEST(Bstr, KeepsLengthPrefixEmbeddedNulsAndTerminator) {
  const char16_t text[] = {u'a', u'\0', u'b'};
  BSTR s = SysAllocStringLen(text, 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(SysStringByteLen(s), 6u);
  std::uint32_t prefix;
  // The prefix sits in the four bytes before the pointer and counts bytes, not units: three
  // char16_t of two bytes each give 6.
  std::memcpy(&prefix, reinterpret_cast<const char*>(s) - 4, 4);
  EXPECT_EQ(prefix, 6u);
  EXPECT_EQ(s[1], u'\0');
  EXPECT_EQ(s[3], u'\0');
  SysFreeString(s);

  BSTR zeroed = SysAllocStringLen(nullptr, 2);
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(zeroed[0], u'\0');
  EXPECT_EQ(zeroed[1], u'\0');
  SysFreeString(zeroed);

  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  // The source holds only its terminator, so the length must be refused before anything is copied
  // from it.
  EXPECT_EQ(SysAllocStringLen(u"", 0x7FFFFFFF), nullptr);  // too long for the prefix
}

TEST(Bstr, ConvertsUtf8BothWaysAndRefusesMalformedText) {
  const struct {
    const char* utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"download", u"download"},
      {"gr\xC3\xBC\xC3\x9F", u"gr\u00FC\u00DF"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    Bstr b = Bstr::FromUtf8(c.utf8);
    // The empty text must give a real string too, because SysStringLen reports 0 for null as well.
    ASSERT_NE(b.Get(), nullptr);
    EXPECT_EQ(b.View(), c.utf16);
    EXPECT_EQ(b.ToUtf8(), c.utf8);
  }
  EXPECT_EQ(BstrFromUtf8("\xC3"), nullptr);
  const char16_t lone[] = {u'a', 0xD800};
  Bstr unpaired(std::u16string_view(lone, 2));
  EXPECT_FALSE(unpaired.ToUtf8().has_value());
  EXPECT_EQ(BstrToUtf8(nullptr), "");
}

TEST(Variant, CopyIsDeepAndClearReleasesWhatItOwns) {
  auto* target = new FakeDispatch;
  {
    Variant original(static_cast<IDispatch*>(target));
    EXPECT_EQ(target->refCount(), 2);
    Variant copy(original);
    EXPECT_EQ(copy.vt, VT_DISPATCH);
    EXPECT_EQ(copy.pdispVal, target);
    EXPECT_EQ(target->refCount(), 3);

    Variant text = Variant::FromUtf8("abc");
    Variant textCopy = text;
    // Each Variant frees its own string, so a shared pointer would be freed twice.
    EXPECT_NE(textCopy.bstrVal, text.bstrVal);
    EXPECT_EQ(VariantToUtf8(textCopy), "abc");

    // Copying over a variant that holds a reference gives that reference up.
    copy = text;
    EXPECT_EQ(target->refCount(), 2);
    EXPECT_EQ(VariantToUtf8(copy), "abc");
  }
  // Only the reference from new is left, and the test gives it up itself.
  EXPECT_EQ(target->refCount(), 1);
  target->Release();
}

TEST(Variant, UnknownTypesAreRefusedAndLeftAlone) {
  // A plain VARIANT has no destructor, so the illegal type is never cleared behind the test's
  // back.
  VARIANT deleted;
  VariantInit(&deleted);
  deleted.vt = VT_ILLEGAL;
  EXPECT_EQ(VariantClear(&deleted), DISP_E_BADVARTYPE);
  EXPECT_EQ(deleted.vt, VT_ILLEGAL);

  Variant number(7);
  VARIANT dest;
  VariantInit(&dest);
  EXPECT_EQ(VariantCopy(&dest, &deleted), DISP_E_BADVARTYPE);
  EXPECT_EQ(dest.vt, VT_EMPTY);
  EXPECT_EQ(VariantCopy(&deleted, &number), DISP_E_BADVARTYPE);
  EXPECT_EQ(deleted.vt, VT_ILLEGAL);

  // A self-copy that cleared its destination first would lose the 7.
  EXPECT_EQ(VariantCopy(&number, &number), S_OK);
  EXPECT_EQ(number.lVal, 7);
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(Variant, ConstructorsGiveTheTypesTheScriptSees) {
  const struct {
    Variant value;
    VARTYPE type;
  } cases[] = {
      {Variant(), VT_EMPTY},          {Variant::Null(), VT_NULL},     {Variant(std::int32_t{-5}), VT_I4},
      {Variant(2.5), VT_R8},           {Variant(true), VT_BOOL},       {Variant(u"x"), VT_BSTR},
      {Variant(static_cast<IDispatch*>(nullptr)), VT_DISPATCH},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.vt, c.type);
  // VARIANT_TRUE is -1, so storing a C++ true as 1 would fail here.
  EXPECT_EQ(Variant(true).boolVal, VARIANT_TRUE);
  EXPECT_EQ(Variant(false).boolVal, VARIANT_FALSE);

  // An array of Variants is what DISPPARAMS points at.
  Variant args[2] = {Variant(1), Variant::FromUtf8("two")};
  DISPPARAMS params{args, nullptr, 2, 0};
  // The index steps by the size of VARIANT, so this holds only while Variant adds no data of its
  // own.
  EXPECT_EQ(params.rgvarg[1].vt, VT_BSTR);
  EXPECT_EQ(offsetof(VARIANT, lVal), 8u);

  // One string passes from args[1] to moved, raw and adopted. Each source must end as VT_EMPTY, or
  // two owners would free it.
  Variant moved = std::move(args[1]);
  EXPECT_EQ(args[1].vt, VT_EMPTY);
  VARIANT raw = moved.Detach();
  EXPECT_EQ(moved.vt, VT_EMPTY);
  Variant adopted = Variant::Adopt(&raw);
  EXPECT_EQ(raw.vt, VT_EMPTY);
  EXPECT_EQ(VariantToUtf8(adopted), "two");
}

TEST(ComPtr, CountsReferencesAndQueriesByInterfaceIdentifier) {
  auto* target = new FakeDispatch;
  bool destroyed = false;
  // The object is gone after its last release, so a flag outside it records the destruction.
  target->OnDestroyed([&] { destroyed = true; });
  {
    auto owner = ComPtr<IDispatch>::Adopt(target);
    EXPECT_EQ(target->refCount(), 1);
    ComPtr<IDispatch> second(owner);
    EXPECT_EQ(target->refCount(), 2);
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(owner.As(&unknown), S_OK);
    EXPECT_EQ(target->refCount(), 3);
    ComPtr<IDispatchEx> ex;
    EXPECT_EQ(owner.As(&ex), E_NOINTERFACE);
    EXPECT_FALSE(ex);
    ComPtr<IDispatch> moved(std::move(second));
    EXPECT_FALSE(second);
    EXPECT_EQ(target->refCount(), 3);
    // Detach gives up the pointer without releasing, so the count stays 3 and raw must be released
    // by hand. The scope's end then drops the references of unknown and owner.
    IDispatch* raw = moved.Detach();
    EXPECT_EQ(target->refCount(), 3);
    raw->Release();
  }
  EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace com
