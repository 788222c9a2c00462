/*
 * Exercises a reference-counted script object that answers IDispatch and IDispatchEx, through a
 * test subclass with a small method table. Names resolve to table methods first and then to
 * expandos, properties that script adds at run time and that live in one growing array.
 * Identifiers tell the two apart: methods count up from 1, expandos carry the high bit plus their
 * array index. InvokeEx serves expandos itself and hands table identifiers to Invoke. The fixture
 * owns one reference, and its teardown checks that no other is left.
 */
#include "scriptable/scriptable_object.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "scriptable/test_external.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "support/fake_dispatch.h"

namespace scriptable {

// This program's own expando allocator, in place of the library's: the real
// one unless a test makes growth fail.
bool gFailExpandoGrowth = false;
// A null return leaves the old block untouched, just as a failing realloc does, so callers may
// rely on the array they had.
void* ReallocExpandoArray(void* array, std::size_t bytes) {
  return gFailExpandoGrowth ? nullptr : std::realloc(array, bytes);
}

namespace {

using namespace com;
using testing_support::FakeDispatch;
using testing_support::TestExternal;

// Index 5 gives 0x80000005, which is negative as a DISPID and so cannot meet a method's small
// positive number.
constexpr DISPID Expando(UINT index) { return static_cast<DISPID>(0x80000000u | index); }

// Holds the creator's reference for the length of a test and wraps the calls in the parameter
// blocks they need.
class ScriptableObjectTest : public ::testing::Test {
 protected:
  // The callback's reference is dropped first, then the creator's. A test that leaks a reference
  // to the object fails on the last line here.
  void TearDown() override {
    external_->callback.Reset();
    external_->Release();
    EXPECT_TRUE(destroyed_);
  }

  HRESULT GetDispID(std::u16string_view name, DWORD options, DISPID* id) {
    Bstr bstr(name);
    return external_->GetDispID(bstr.Get(), options, id);
  }
  DISPID Ensure(std::u16string_view name) {
    DISPID id = 0;
    EXPECT_EQ(GetDispID(name, fdexNameEnsure, &id), S_OK);
    return id;
  }
  // The argument is a writable copy that is cleared on return, so reference counts read after a
  // put show only what the expando itself holds.
  HRESULT Put(DISPID id, const Variant& value) {
    Variant argument = value;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&argument, &named, 1, 1};
    return external_->InvokeEx(id, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
  }
  // Clearing first releases what the variant held from an earlier read, and a failed get then
  // leaves it empty instead of stale.
  HRESULT Get(DISPID id, Variant* value) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    value->Clear();
    return external_->InvokeEx(id, 0, DISPATCH_PROPERTYGET, &none, value, nullptr, nullptr);
  }

  // Declared before the object because its address is handed to the constructor.
  bool destroyed_ = false;
  TestExternal* external_ = new TestExternal(&destroyed_);
};

TEST_F(ScriptableObjectTest, AnswersItsThreeInterfacesWithItself) {
  const IID answered[] = {IID_IUnknown, IID_IDispatch, IID_IDispatchEx};
  for (const IID& iid : answered) {
    void* out = nullptr;
    ASSERT_EQ(external_->QueryInterface(iid, &out), S_OK) << GuidToString(iid);
    // The same pointer must come back for each of the three, so clients may compare identities.
    EXPECT_EQ(out, static_cast<IDispatchEx*>(external_));
    EXPECT_EQ(external_->references(), 2);
    external_->Release();
  }
  const IID refused[] = {IID_NULL, IID_IStream, IID_IServiceProvider};
  for (const IID& iid : refused) {
    // Starts out non-null, so the check below proves that a refusal writes null.
    void* out = &out;
    EXPECT_EQ(external_->QueryInterface(iid, &out), E_NOINTERFACE) << GuidToString(iid);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(external_->references(), 1);

  // The calls run while this array is being built; their null out pointers must not be touched.
  const struct {
    HRESULT got;
  } notImplemented[] = {
      {external_->GetTypeInfoCount(nullptr)},        {external_->GetTypeInfo(0, 0, nullptr)},
      {external_->GetMemberProperties(1, 0, nullptr)}, {external_->GetMemberName(1, nullptr)},
      {external_->GetNextDispID(0, 0, nullptr)},     {external_->GetNameSpaceParent(nullptr)},
  };
  for (const auto& c : notImplemented) EXPECT_EQ(c.got, E_NOTIMPL);

  // An invented address will do, since the test only compares the pointer that comes back.
  GtkWindow* window = reinterpret_cast<GtkWindow*>(0x1234);
  external_->AttachWindow(window);
  EXPECT_EQ(external_->window(), window);
  external_->AttachWindow(nullptr);
  EXPECT_EQ(external_->window(), nullptr);
}

TEST_F(ScriptableObjectTest, GetIDsOfNamesSearchesOnlyTheTableAndExactly) {
  Ensure(u"expando");
  // One unknown name fails the whole call but does not stop the search: for nosuch and close the
  // identifiers are DISPID_UNKNOWN and 2. An empty list succeeds.
  const struct {
    std::vector<std::u16string> names;
    HRESULT result;
    std::vector<DISPID> ids;
  } cases[] = {
      {{u"download", u"nosuch"}, DISP_E_UNKNOWNNAME, {3, DISPID_UNKNOWN}},
      {{u"getProperty", u"setSize"}, S_OK, {4, 1}},
      {{u"Download"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
      {{u"expando"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
      {{u"nosuch", u"close"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN, 2}},
      {{}, S_OK, {}},
  };
  for (const auto& c : cases) {
    std::vector<LPOLESTR> names;
    for (const auto& name : c.names) names.push_back(const_cast<LPOLESTR>(name.c_str()));
    // Filled with 99 so that a slot the call forgot to write would show.
    std::vector<DISPID> ids(c.names.size(), 99);
    EXPECT_EQ(external_->GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()), 0, ids.data()),
              c.result);
    EXPECT_EQ(ids, c.ids);
  }
}

TEST_F(ScriptableObjectTest, GetDispIDFindsMethodsThenExpandosWithTheCaseRuleAsked) {
  const DISPID foo = Ensure(u"Foo");
  ASSERT_EQ(foo, Expando(0));
  // No option behaves like the case-sensitive one. fdexNameNoDynamicProperties hides expandos but
  // leaves methods visible, as setsize shows.
  const struct {
    std::u16string name;
    DWORD options;
    HRESULT result;
    DISPID id;
  } cases[] = {
      {u"download", 0, S_OK, 3},
      {u"download", fdexNameCaseSensitive, S_OK, 3},
      {u"Download", 0, DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
      {u"DOWNLOAD", fdexNameCaseInsensitive, S_OK, 3},
      {u"Foo", 0, S_OK, foo},
      {u"foo", 0, DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
      {u"FOO", fdexNameCaseInsensitive, S_OK, foo},
      {u"Foo", fdexNameNoDynamicProperties, DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
      {u"setsize", fdexNameCaseInsensitive | fdexNameNoDynamicProperties, S_OK, 1},
      {u"", 0, DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
      // Only A-Z fold: the name is not a method and not an expando.
      {u"d\u00D6wnload", fdexNameCaseInsensitive, DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(BstrToUtf8(Bstr(c.name).Get()).value_or("?") + " options " + std::to_string(c.options));
    // A value no lookup yields, to prove that a failed lookup overwrites it with DISPID_UNKNOWN.
    DISPID id = 12345;
    EXPECT_EQ(GetDispID(c.name, c.options, &id), c.result);
    EXPECT_EQ(id, c.id);
  }
  EXPECT_EQ(external_->memberCount(), 1u);  // no lookup without fdexNameEnsure created anything
  EXPECT_EQ(external_->GetDispID(nullptr, 0, nullptr), E_POINTER);
}

TEST_F(ScriptableObjectTest, InvokeReachesOnlyTableEntriesThroughTheNullInterface) {
  const DISPID expando = Ensure(u"x");
  // Table identifiers run from 1 to kMethodCount, so 0 and kMethodCount + 1 are the nearest
  // misses. The interface is checked before the identifier: 0 with IID_IUnknown reports the
  // interface, not the member.
  const struct {
    DISPID id;
    IID iid;
    HRESULT result;
  } cases[] = {
      {0, IID_NULL, DISP_E_MEMBERNOTFOUND},
      {TestExternal::kMethodCount + 1, IID_NULL, DISP_E_MEMBERNOTFOUND},
      {expando, IID_NULL, DISP_E_MEMBERNOTFOUND},
      {DISPID_UNKNOWN, IID_NULL, DISP_E_MEMBERNOTFOUND},
      {TestExternal::kClose, IID_NULL, S_OK},
      {TestExternal::kClose, IID_IDispatch, DISP_E_UNKNOWNINTERFACE},
      {0, IID_IUnknown, DISP_E_UNKNOWNINTERFACE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(external_->Invoke(c.id, c.iid, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), c.result);
  }
  // The close refused for its interface never reached the handler.
  EXPECT_EQ(external_->closeCalls, 1);
}

TEST_F(ScriptableObjectTest, HandlersGetTheCallOnlyWithExactFlagsCountAndTypes) {
  auto* function = new FakeDispatch;
  struct Case {
    const char* what;
    DISPID id;
    WORD flags;
    std::vector<Variant> scriptArgs;  // in script order
    UINT namedArgs;
    HRESULT result;
  };
  // Flags must match the table entry exactly: setSize refuses an added property get, while
  // getProperty needs both flags. Types are not converted, so a double does not pass for an
  // integer.
  const Case cases[] = {
      {"size", TestExternal::kSetSize, DISPATCH_METHOD, {Variant(651), Variant(414)}, 0, S_OK},
      {"size as property get", TestExternal::kSetSize, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
       {Variant(1), Variant(2)}, 0, DISP_E_MEMBERNOTFOUND},
      {"size with one argument", TestExternal::kSetSize, DISPATCH_METHOD, {Variant(1)}, 0, DISP_E_BADPARAMCOUNT},
      {"size with a double", TestExternal::kSetSize, DISPATCH_METHOD, {Variant(1), Variant(2.0)}, 0,
       DISP_E_TYPEMISMATCH},
      {"size with a named argument", TestExternal::kSetSize, DISPATCH_METHOD, {Variant(1), Variant(2)}, 1,
       DISP_E_BADPARAMCOUNT},
      {"close with an argument", TestExternal::kClose, DISPATCH_METHOD, {Variant(1)}, 0, DISP_E_BADPARAMCOUNT},
      {"download", TestExternal::kDownload, DISPATCH_METHOD,
       {Variant::FromUtf8("http://x/p.zip"), Variant(static_cast<IDispatch*>(function))}, 0, S_OK},
      {"download with the arguments swapped", TestExternal::kDownload, DISPATCH_METHOD,
       {Variant(static_cast<IDispatch*>(function)), Variant::FromUtf8("u")}, 0, DISP_E_TYPEMISMATCH},
      {"download with null for the function", TestExternal::kDownload, DISPATCH_METHOD,
       {Variant::FromUtf8("u"), Variant::Null()}, 0, DISP_E_TYPEMISMATCH},
      {"property read as a plain call", TestExternal::kGetProperty, DISPATCH_METHOD, {Variant::FromUtf8("a")}, 0,
       DISP_E_MEMBERNOTFOUND},
      {"property read", TestExternal::kGetProperty, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
       {Variant::FromUtf8("osbits")}, 0, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Dispatch calls take the arguments last first: script's 651, 414 becomes 414, 651.
    std::vector<Variant> rgvarg(c.scriptArgs.rbegin(), c.scriptArgs.rend());
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{rgvarg.data(), c.namedArgs ? &named : nullptr, static_cast<UINT>(rgvarg.size()), c.namedArgs};
    Variant result;
    EXPECT_EQ(external_->Invoke(c.id, IID_NULL, 0, c.flags, &params, &result, nullptr, nullptr), c.result);
    // InvokeEx passes table identifiers on to Invoke.
    EXPECT_EQ(external_->InvokeEx(c.id, 0, c.flags, &params, nullptr, nullptr, nullptr), c.result);
  }
  // The values of the accepted call remain, so the refused ones with 1 and 2 changed nothing.
  EXPECT_EQ(external_->width, 651);
  EXPECT_EQ(external_->height, 414);
  EXPECT_EQ(external_->url, "http://x/p.zip");
  EXPECT_EQ(external_->callback.Get(), function);

  Variant result;
  Variant name = Variant::FromUtf8("osbits");
  DISPPARAMS params{&name, nullptr, 1, 0};
  ASSERT_EQ(external_->Invoke(TestExternal::kGetProperty, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                              &params, &result, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(VariantToUtf8(result), "value of osbits");
  // Gives up the test's reference; the one stored as the callback goes in the teardown.
  function->Release();
}

TEST_F(ScriptableObjectTest, ExpandosGetStableIdentifiersAndGrowByThirtyTwo) {
  // No array exists until the first expando is created.
  EXPECT_EQ(external_->members(), nullptr);
  EXPECT_EQ(Ensure(u"first"), Expando(0));
  EXPECT_EQ(Ensure(u"first"), Expando(0));
  // The usable size may exceed what was requested, so only a lower bound can be checked.
  EXPECT_GE(malloc_usable_size(const_cast<TestExternal::DynamicMember*>(external_->members())),
            32 * sizeof(TestExternal::DynamicMember));
  // Letter and digit together keep the names distinct: 25 gives nameZ0 and 26 gives nameA1. With
  // first, this fills all 32 places.
  for (UINT i = 1; i < 32; ++i) EXPECT_EQ(Ensure(u"name" + std::u16string(1, u'A' + i % 26) + char16_t(u'0' + i / 26)), Expando(i));
  EXPECT_EQ(external_->memberCount(), 32u);
  // A value set before the array grows, to be read back afterwards.
  EXPECT_EQ(Put(Expando(5), Variant(5)), S_OK);

  EXPECT_EQ(Ensure(u"thirty-third"), Expando(32));
  EXPECT_GE(malloc_usable_size(const_cast<TestExternal::DynamicMember*>(external_->members())),
            64 * sizeof(TestExternal::DynamicMember));
  // Growth kept what was there.
  Variant value;
  EXPECT_EQ(Get(Expando(5), &value), S_OK);
  EXPECT_EQ(value.lVal, 5);
  EXPECT_EQ(Ensure(u"first"), Expando(0));
  // Names are whole BSTRs: one with a NUL inside is a name of its own.
  EXPECT_EQ(Ensure(std::u16string_view(u"first\0x", 7)), Expando(33));
  // A method's name stays the method's even with fdexNameEnsure.
  EXPECT_EQ(Ensure(u"close"), TestExternal::kClose);
}

TEST_F(ScriptableObjectTest, AnExpandoThatCannotGrowTheArrayLeavesTheObjectAsItWas) {
  gFailExpandoGrowth = true;
  DISPID id = 0;
  EXPECT_EQ(GetDispID(u"first", fdexNameEnsure, &id), E_OUTOFMEMORY);
  EXPECT_EQ(id, DISPID_UNKNOWN);
  // A failed first allocation must leave neither an array nor a counted member.
  EXPECT_EQ(external_->members(), nullptr);
  gFailExpandoGrowth = false;

  // Fills the first block exactly, so that only the next new name needs growth.
  for (UINT i = 0; i < 32; ++i) Ensure(u"n" + std::u16string(1, u'A' + i % 26) + char16_t(u'0' + i / 26));
  ASSERT_EQ(Put(Expando(31), Variant(31)), S_OK);
  const auto* before = external_->members();
  gFailExpandoGrowth = true;
  EXPECT_EQ(GetDispID(u"thirty-third", fdexNameEnsure, &id), E_OUTOFMEMORY);
  EXPECT_EQ(id, DISPID_UNKNOWN);
  // A name that exists needs no room.
  EXPECT_EQ(GetDispID(u"nA0", fdexNameEnsure, &id), S_OK);
  gFailExpandoGrowth = false;
  EXPECT_EQ(external_->memberCount(), 32u);
  // The same pointer as before: the failed growth did not lose or replace the array.
  EXPECT_EQ(external_->members(), before);
  Variant value;
  ASSERT_EQ(Get(Expando(31), &value), S_OK);
  EXPECT_EQ(value.lVal, 31);
  EXPECT_EQ(GetDispID(u"thirty-third", 0, &id), DISP_E_UNKNOWNNAME);
  // The failed attempts used up no index, so the name now gets 32, the next free one.
  EXPECT_EQ(Ensure(u"thirty-third"), Expando(32));
}

TEST_F(ScriptableObjectTest, DeletedExpandosKeepTheirIdentifierAndComeBackEmpty) {
  const DISPID id = Ensure(u"progress");
  ASSERT_EQ(Put(id, Variant::FromUtf8("50%")), S_OK);
  Variant value;
  ASSERT_EQ(Get(id, &value), S_OK);
  EXPECT_EQ(VariantToUtf8(value), "50%");

  Bstr name(u"progress");
  EXPECT_EQ(external_->DeleteMemberByName(name.Get(), fdexNameCaseSensitive), S_OK);
  // Deletion marks the entry VT_ILLEGAL and keeps it in place, so the indices behind other
  // identifiers do not shift.
  EXPECT_EQ(external_->members()[0].value.vt, VT_ILLEGAL);
  DISPID again = 0;
  EXPECT_EQ(GetDispID(u"progress", 0, &again), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(again, DISPID_UNKNOWN);
  EXPECT_EQ(Get(id, &value), DISP_E_BADVARTYPE);  // a stale identifier reads nothing
  EXPECT_EQ(Put(id, Variant(1)), DISP_E_BADVARTYPE);  // nor revives it
  EXPECT_EQ(external_->DeleteMemberByDispID(id), S_OK);  // deleting twice is harmless

  EXPECT_EQ(GetDispID(u"progress", fdexNameEnsure, &again), S_OK);
  // Asking for the name again revives its old entry: same identifier, count still 1, and an empty
  // value instead of the earlier 50%.
  EXPECT_EQ(again, id);
  ASSERT_EQ(Get(id, &value), S_OK);
  EXPECT_EQ(value.vt, VT_EMPTY);
  EXPECT_EQ(external_->memberCount(), 1u);

  // Methods and 0 cannot be deleted and give S_FALSE. An expando index that was never used gives
  // S_OK, and so does DISPID_UNKNOWN, which is -1 and therefore has the high bit set.
  const struct {
    DISPID id;
    HRESULT result;
  } deletions[] = {
      {TestExternal::kDownload, S_FALSE}, {0, S_FALSE}, {Expando(7), S_OK}, {DISPID_UNKNOWN, S_OK},
  };
  for (const auto& d : deletions) EXPECT_EQ(external_->DeleteMemberByDispID(d.id), d.result) << d.id;
  Bstr nosuch(u"nosuch");
  EXPECT_EQ(external_->DeleteMemberByName(nosuch.Get(), 0), S_OK);
  Bstr method(u"close");
  EXPECT_EQ(external_->DeleteMemberByName(method.Get(), 0), S_FALSE);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(external_->Invoke(TestExternal::kDownload, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_BADPARAMCOUNT);  // still there, still checking its arguments
}

TEST_F(ScriptableObjectTest, ExpandoAccessChecksItsParameterBlock) {
  const DISPID id = Ensure(u"v");
  Variant one(1), two(2);
  Variant pair[2] = {Variant(1), Variant(2)};
  DISPID putId = DISPID_PROPERTYPUT, otherId = 7;
  // An index never handed out reports DISP_E_UNKNOWNNAME, unlike a deleted one, which reports
  // DISP_E_BADVARTYPE. Calling an expando that holds a number succeeds without doing anything.
  const struct {
    const char* what;
    DISPID id;
    WORD flags;
    DISPPARAMS params;
    HRESULT result;
  } cases[] = {
      {"put without the named argument", id, DISPATCH_PROPERTYPUT, {&one, nullptr, 1, 0}, DISP_E_PARAMNOTFOUND},
      {"put with another named argument", id, DISPATCH_PROPERTYPUT, {&one, &otherId, 1, 1}, DISP_E_PARAMNOTFOUND},
      {"put with two values", id, DISPATCH_PROPERTYPUT, {pair, &putId, 2, 1}, DISP_E_BADPARAMCOUNT},
      {"put by reference", id, DISPATCH_PROPERTYPUTREF, {&two, &putId, 1, 1}, S_OK},
      {"get with an argument", id, DISPATCH_PROPERTYGET, {&one, nullptr, 1, 0}, DISP_E_BADPARAMCOUNT},
      {"get with a named argument", id, DISPATCH_PROPERTYGET, {nullptr, &putId, 0, 1}, DISP_E_BADPARAMCOUNT},
      {"unknown expando", Expando(1), DISPATCH_PROPERTYGET, {nullptr, nullptr, 0, 0}, DISP_E_UNKNOWNNAME},
      {"construct", id, DISPATCH_CONSTRUCT, {nullptr, nullptr, 0, 0}, E_NOTIMPL},
      {"no flags", id, 0, {nullptr, nullptr, 0, 0}, E_NOTIMPL},
      {"a number called", id, DISPATCH_METHOD, {&one, nullptr, 1, 0}, S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy, because the table is const and the call takes a writable block.
    DISPPARAMS params = c.params;
    Variant result;
    EXPECT_EQ(external_->InvokeEx(c.id, 0, c.flags, &params, &result, nullptr, nullptr), c.result);
    // Even the calls that succeed here have nothing to return, so the result stays empty.
    EXPECT_EQ(result.vt, VT_EMPTY);
  }
  Variant value;
  ASSERT_EQ(Get(id, &value), S_OK);
  EXPECT_EQ(value.lVal, 2);  // only the put by reference stored anything
}

// Records how it was called: through InvokeEx, as the base prefers, or Invoke.
class DispatchExFunction : public TestExternal {
 public:
  HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   IServiceProvider*) override {
    calledId = id;
    calledFlags = flags;
    arguments = params == nullptr ? 0 : params->cArgs;
    if (result != nullptr) result->vt = VT_BOOL, result->boolVal = VARIANT_TRUE;
    // An unusual success code, so the caller can tell that it was passed through and not replaced
    // by S_OK.
    return S_FALSE;
  }
  // DISPID_VALUE is 0, so a start value of 0 would hide a call that never came.
  DISPID calledId = 99;
  WORD calledFlags = 0;
  UINT arguments = 0;
};

TEST_F(ScriptableObjectTest, CallingAnExpandoCallsTheFunctionItHolds) {
  // Checks the forwarded flags and argument, then doubles the number, so 21 comes back as 42.
  auto* plain = new FakeDispatch([](WORD flags, DISPPARAMS* params, VARIANT* result) -> HRESULT {
    if (flags != DISPATCH_METHOD || params->cArgs != 1 || params->rgvarg[0].vt != VT_I4) return E_FAIL;
    *result = Variant(params->rgvarg[0].lVal * 2).Detach();
    return S_OK;
  });
  auto* withEx = new DispatchExFunction;
  const DISPID plainId = Ensure(u"plain");
  const DISPID exId = Ensure(u"withEx");
  ASSERT_EQ(Put(plainId, Variant(static_cast<IDispatch*>(plain))), S_OK);
  ASSERT_EQ(Put(exId, Variant(static_cast<IDispatch*>(withEx))), S_OK);
  // One reference is the test's and one the expando's; the temporary variants have released
  // theirs.
  EXPECT_EQ(plain->refCount(), 2);

  Variant argument(21);
  DISPPARAMS params{&argument, nullptr, 1, 0};
  Variant result;
  EXPECT_EQ(external_->InvokeEx(plainId, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.lVal, 42);
  result.Clear();
  EXPECT_EQ(external_->InvokeEx(exId, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_FALSE);
  // The function is invoked by its default member, not by the identifier of the expando that holds
  // it.
  EXPECT_EQ(withEx->calledId, DISPID_VALUE);
  EXPECT_EQ(withEx->calledFlags, DISPATCH_METHOD);
  EXPECT_EQ(withEx->arguments, 1u);
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(withEx->references(), 2);  // the interface asked for was given back

  // Reading gives the function itself, with a reference of the reader's.
  Variant read;
  ASSERT_EQ(Get(plainId, &read), S_OK);
  EXPECT_EQ(read.pdispVal, plain);
  // Test, expando and reader hold one each; clearing the variant returns the reader's.
  EXPECT_EQ(plain->refCount(), 3);
  read.Clear();

  plain->Release();
  withEx->Release();
  // Destruction releases what the expandos hold (checked by the leak checker too).
}

TEST_F(ScriptableObjectTest, AFunctionThatChangesItsOwnObjectWhileCalledIsSafe) {
  // Script running inside a call may delete the member it was called through
  // and add enough members to move the array.
  TestExternal* self = external_;
  // Deleting the member drops the last stored reference to this very function, so InvokeEx has to
  // hold one of its own until the call returns.
  auto* function = new FakeDispatch([&](WORD, DISPPARAMS*, VARIANT*) -> HRESULT {
    Bstr name(u"self");
    self->DeleteMemberByName(name.Get(), 0);
    // 40 new names on top of self make 41, more than the 32 places of the first block, so the
    // array must grow during the call.
    for (int i = 0; i < 40; ++i) Ensure(u"grow" + std::u16string(1, u'a' + i % 26) + char16_t(u'a' + i / 26));
    return S_OK;
  });
  const DISPID id = Ensure(u"self");
  ASSERT_EQ(Put(id, Variant(static_cast<IDispatch*>(function))), S_OK);
  function->Release();  // the expando holds the only reference now
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(external_->InvokeEx(id, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
  // The deleted self still occupies its entry: 1 + 40.
  EXPECT_EQ(external_->memberCount(), 41u);

  // Releasing an old value may run script too: here it adds members while a put replaces it.
  auto* dying = new FakeDispatch;
  // Runs inside the put below. The array holds 42 entries by then, and 40 more pass the 64 places
  // it has, so a pointer into it taken before the release may no longer be valid.
  dying->OnDestroyed([&] {
    for (int i = 0; i < 40; ++i) Ensure(u"late" + std::u16string(1, u'a' + i % 26) + char16_t(u'a' + i / 26));
  });
  const DISPID slot = Ensure(u"slot");
  ASSERT_EQ(Put(slot, Variant(static_cast<IDispatch*>(dying))), S_OK);
  // Leaves the expando with the only reference, so replacing the value destroys the object in the
  // middle of the put.
  dying->Release();
  EXPECT_EQ(Put(slot, Variant(7)), S_OK);
  Variant value;
  ASSERT_EQ(Get(slot, &value), S_OK);
  // The new value must end up in slot's entry even though the array may have moved meanwhile.
  EXPECT_EQ(value.lVal, 7);
}

TEST(ScriptableObject, TheLastReleaseDestroysTheObject) {
  bool destroyed = false;
  auto* external = new TestExternal(&destroyed);
  // A new object starts with one reference, its creator's; both calls return the count after the
  // change, and reaching 0 destroys the object at once.
  EXPECT_EQ(external->AddRef(), 2u);
  EXPECT_EQ(external->Release(), 1u);
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(external->Release(), 0u);
  EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace scriptable
