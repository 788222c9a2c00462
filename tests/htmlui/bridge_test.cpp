// window.external in real pages: every kind of access the bridge forwards.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "com/apartment.h"
#include "htmlui/document_site.h"
#include "webext/bridge_channel.h"
#include "window_fixture.h"

namespace htmlui_test {
namespace {

// The handler contract, with kAny for an argument of any type (the tests'
// probes of what the bridge delivers).
constexpr VARTYPE kAny = VT_ILLEGAL;
// Checks a call against what a handler declares and returns the dispatch error the page will see.
// The flags must match exactly, and the count is checked before the types, so external.add(1) is a
// wrong count and external.add('1', 2) a type mismatch. The types are listed in the order the
// script writes the arguments, the reverse of their order in rgvarg.
HRESULT Expect(WORD flags, WORD wanted, DISPPARAMS* p, std::initializer_list<VARTYPE> types) {
  if (flags != wanted) return DISP_E_MEMBERNOTFOUND;
  if (p->cArgs != types.size() || p->cNamedArgs != 0) return DISP_E_BADPARAMCOUNT;
  UINT position = 0;
  for (VARTYPE t : types) {
    if (t != kAny && scriptable::ScriptArgument(p, position).vt != t) return DISP_E_TYPEMISMATCH;
    ++position;
  }
  return S_OK;
}
// Handlers that give a value back declare kMethodGet, the ones without a result kMethod. Expect
// compares the whole flag word, so the two are not interchangeable.
constexpr WORD kMethod = DISPATCH_METHOD;
constexpr WORD kMethodGet = DISPATCH_METHOD | DISPATCH_PROPERTYGET;

// Adds methods to the page's external object that store a page function and call it back in
// different ways: at once, from a worker thread, or while the page is inside another call. The
// handlers run on the UI thread and share kept_ and the tick count with the worker through this
// fixture, which therefore has to outlive the object that holds them.
class BridgeTest : public WindowTest {
 protected:
  // The UI thread becomes a single-threaded apartment, so a worker's call on a page function is
  // carried over to this thread instead of running on the worker.
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }
  void TearDown() override {
    // The reference has to go while COM is still initialised on this thread.
    kept_.Reset();
    CoUninitialize();
    // A std::thread destroyed while still joinable ends the whole program. Tests that joined the
    // worker themselves skip this.
    if (worker_.joinable()) worker_.join();
  }

  std::vector<TestExternal::Method> Methods() {
    auto methods = BaseMethods();
    methods.push_back({u"add", [](WORD f, DISPPARAMS* p, VARIANT* r) -> HRESULT {
                         if (HRESULT hr = Expect(f, kMethodGet, p, {VT_I4, VT_I4}); hr != S_OK) return hr;
                         // Arguments are stored last first: for external.add(2, 3), rgvarg[1] is 2
                         // and rgvarg[0] is 3. The result pointer may be null when the caller
                         // wants no value, and Detach hands the value over to the caller.
                         if (r) *r = Variant(p->rgvarg[1].lVal + p->rgvarg[0].lVal).Detach();
                         return S_OK;
                       }});
    methods.push_back({u"typeOf", [](WORD f, DISPPARAMS* p, VARIANT* r) -> HRESULT {
                         if (HRESULT hr = Expect(f, kMethodGet, p, {kAny}); hr != S_OK) return hr;
                         // Returns the bare type number, which the page reports as text: 3 is
                         // VT_I4, 5 VT_R8, 8 VT_BSTR, 9 VT_DISPATCH, 11 VT_BOOL, 1 VT_NULL and 0
                         // VT_EMPTY.
                         if (r) *r = Variant(static_cast<std::int32_t>(p->rgvarg[0].vt)).Detach();
                         return S_OK;
                       }});
    methods.push_back({u"echo", [](WORD f, DISPPARAMS* p, VARIANT* r) -> HRESULT {
                         if (HRESULT hr = Expect(f, kMethodGet, p, {kAny}); hr != S_OK) return hr;
                         // The argument stays the caller's, so the result has to be a copy with
                         // its own string or reference.
                         return r ? VariantCopy(r, &p->rgvarg[0]) : S_OK;
                       }});
    methods.push_back({u"fail", [](WORD f, DISPPARAMS* p, VARIANT*) -> HRESULT {
                         if (HRESULT hr = Expect(f, kMethod, p, {}); hr != S_OK) return hr;
                         // Expect cannot return this code, so the page's error shows that the
                         // handler itself ran and failed.
                         return STG_E_INVALIDPARAMETER;
                       }});
    methods.push_back({u"keep", [this](WORD f, DISPPARAMS* p, VARIANT*) -> HRESULT {
                         if (HRESULT hr = Expect(f, kMethod, p, {VT_DISPATCH}); hr != S_OK) return hr;
                         // Replaces the function kept before, so a page can store several in turn
                         // and only the last one is called.
                         kept_ = ComPtr<IDispatch>(p->rgvarg[0].pdispVal);
                         return S_OK;
                       }});
    // Calls the kept function at once, from inside this call.
    methods.push_back({u"callKept", [this](WORD f, DISPPARAMS* p, VARIANT* r) -> HRESULT {
                         if (HRESULT hr = Expect(f, kMethodGet, p, {kAny}); hr != S_OK) return hr;
                         if (!kept_) return E_UNEXPECTED;
                         // Passes the incoming argument on without a copy. That holds because
                         // Invoke returns before this handler does.
                         DISPPARAMS args{&p->rgvarg[0], nullptr, 1, 0};
                         // The page function's return value and error both become those of
                         // callKept, which is how the page gets to see them.
                         return kept_->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &args, r, nullptr, nullptr);
                       }});
    // Calls an expando of this object as a method, as C++ would.
    methods.push_back({u"callExpando", [this](WORD f, DISPPARAMS* p, VARIANT* r) -> HRESULT {
                         if (HRESULT hr = Expect(f, kMethodGet, p, {VT_BSTR, kAny}); hr != S_OK) return hr;
                         DISPID id = 0;
                         // Flags of 0 only look the name up and do not create it. The name is the
                         // script's first argument and thus rgvarg[1]; the value to pass on is
                         // rgvarg[0].
                         if (HRESULT hr = currentObject_->GetDispID(p->rgvarg[1].bstrVal, 0, &id); FAILED(hr))
                           return hr;
                         DISPPARAMS args{&p->rgvarg[0], nullptr, 1, 0};
                         return currentObject_->InvokeEx(id, 0, DISPATCH_METHOD, &args, r, nullptr, nullptr);
                       }});
    // Hands the kept function to a worker thread, which calls it with the
    // number through the apartment's proxy once the page has ticked three
    // times, and returns at once.
    methods.push_back(
        {u"callKeptFromWorker", [this](WORD f, DISPPARAMS* p, VARIANT*) -> HRESULT {
           if (HRESULT hr = Expect(f, kMethod, p, {VT_I4}); hr != S_OK) return hr;
           IStream* stream = nullptr;
           // An interface pointer of one apartment must not be used directly in another thread.
           // The stream carries it over, and the worker takes a proxy out of it.
           if (HRESULT hr = CoMarshalInterThreadInterfaceInStream(IID_IDispatch, kept_.Get(), &stream); FAILED(hr))
             return hr;
           // The arguments are gone once this handler returns, so the worker gets a copy of the
           // number.
           const std::int32_t value = p->rgvarg[0].lVal;
           worker_ = std::thread([this, stream, value] {
             ComPtr<IDispatch> callback;
             // This also releases the stream, so the worker has nothing more to free.
             workerHr_ = CoGetInterfaceAndReleaseStream(stream, IID_IDispatch,
                                                        reinterpret_cast<void**>(callback.GetAddressOf()));
             if (FAILED(workerHr_)) return;
             {
               std::unique_lock<std::mutex> lock(mutex_);
               // The condition is checked under the lock, so ticks that came before the worker got
               // here count too.
               ticked_.wait(lock, [this] { return ticks_ >= 3; });
             }
             Variant arg(value);
             DISPPARAMS args{&arg, nullptr, 1, 0};
             Variant result;
             // Blocks the worker until the UI thread has run the call, which it can do only while
             // its main context is being served.
             workerHr_ = callback->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &args, &result, nullptr, nullptr);
             // The value 0 means that no answer has come yet, which is what waitForWorker tests,
             // so any result that is not an integer is stored as -1. It is written after
             // workerHr_, so whoever sees a result also sees its status.
             workerResult_ = result.vt == VT_I4 ? result.lVal : -1;
           });
           return S_OK;
         }});
    methods.push_back({u"tick", [this](WORD f, DISPPARAMS* p, VARIANT*) -> HRESULT {
                         if (HRESULT hr = Expect(f, kMethod, p, {}); hr != S_OK) return hr;
                         std::lock_guard<std::mutex> lock(mutex_);
                         ++ticks_;
                         ticked_.notify_all();
                         return S_OK;
                       }});
    // Stays inside the call, keeping the UI thread's context running, until
    // the worker's call has come and gone.
    methods.push_back({u"waitForWorker", [this](WORD f, DISPPARAMS* p, VARIANT*) -> HRESULT {
                         if (HRESULT hr = Expect(f, kMethod, p, {}); hr != S_OK) return hr;
                         {
                           std::lock_guard<std::mutex> lock(mutex_);
                           // The page is stuck inside this call and cannot tick, so the count is
                           // set straight to what the worker waits for.
                           ticks_ = 3;
                           ticked_.notify_all();
                         }
                         while (workerResult_ == 0) g_main_context_iteration(nullptr, TRUE);
                         return S_OK;
                       }});
    return methods;
  }

  ComPtr<IDispatch> kept_;
  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable ticked_;
  // Guarded by mutex_, since the UI thread raises it and the worker waits on it.
  int ticks_ = 0;
  // Written by the worker and read on the UI thread, hence atomic. E_PENDING stays until the
  // worker has tried to get its proxy.
  std::atomic<HRESULT> workerHr_{E_PENDING};
  std::atomic<std::int32_t> workerResult_{0};
};

// Each probe runs by itself in the page, and an exception becomes a text that begins with "throw",
// so one failing call does not hide the results after it.
TEST_F(BridgeTest, EveryKindOfAccessReachesTheObject) {
  WritePage("bridge.html", R"(<script>
t('add', function(){ return external.add(2, 3); });
t('addWrongCount', function(){ return external.add(1); });
t('addWrongType', function(){ return external.add('1', 2); });
t('addTooMany', function(){ return external.add(1, 2, 3); });
t('typeInt', function(){ return external.typeOf(-7); });
t('typeIntLimit', function(){ return external.typeOf(2147483647); });
t('typeBeyondInt', function(){ return external.typeOf(2147483648); });
t('typeFraction', function(){ return external.typeOf(1.5); });
t('typeString', function(){ return external.typeOf('s'); });
t('typeBool', function(){ return external.typeOf(false); });
t('typeNull', function(){ return external.typeOf(null); });
t('typeUndefined', function(){ return external.typeOf(undefined); });
t('typeFunction', function(){ return external.typeOf(function(){}); });
t('typeObject', function(){ return external.typeOf({}); });
t('echoText', function(){ return external.echo('h\u00e9llo \u4e16\u754c') === 'h\u00e9llo \u4e16\u754c'; });
t('echoDouble', function(){ return external.echo(0.1); });
t('echoObject', function(){ var o = {a: 1}; var back = external.echo(o); return back === o ? true : typeof back + ' ' + JSON.stringify(back); });
t('methodWithoutResult', function(){ return external.note('n1'); });
t('failure', function(){ return external.fail(); });
t('unknown', function(){ return typeof external.nosuch; });
t('methodIn', function(){ return 'add' in external; });
t('unknownIn', function(){ return 'nosuch' in external; });
t('expandoSet', function(){ external.answer = 42; return external.answer + 1; });
t('expandoIn', function(){ return 'answer' in external; });
t('expandoDelete', function(){ delete external.answer; return typeof external.answer + ' ' + ('answer' in external); });
t('expandoRevived', function(){ external.answer = 'again'; return external.answer; });
t('expandoFunction', function(){ external.twice = function(x){ return x * 2; }; return external.twice(21); });
t('expandoCalledFromCxx', function(){ return external.callExpando('twice', 4); });
t('expandoNumberCalledFromCxx', function(){ external.n = 5; return external.callExpando('n', 1); });
t('methodPut', function(){ external.add = 1; return 'no'; });
t('methodDelete', function(){ delete external.add; return typeof external.add; });
external.keep(function(x){ return external.add(x, 100); });
t('reentrant', function(){ return external.callKept(5); });
external.keep(function(){ throw new Error('inside'); });
t('callbackThrows', function(){ return external.callKept(1); });
report();
</script>)");
  // The test keeps its own reference until the Release at the end, so the object is still there
  // after the window has closed.
  auto* object = new TestExternal(Methods());
  EXPECT_TRUE(Run("bridge.html", object));
  // The codes are DISP_E_BADPARAMCOUNT (0x8002000E), DISP_E_TYPEMISMATCH (0x80020005),
  // DISP_E_MEMBERNOTFOUND (0x80020003) and DISP_E_EXCEPTION (0x80020009). 2147483647 still fits
  // VT_I4 and gives 3, while one more arrives as a double and gives 5. In "reentrant" the kept
  // function calls external.add(5, 100) from inside callKept, hence 105.
  const std::map<std::string, std::string> expected = {
      {"add", "5"},
      {"addWrongCount", "throw window.external.add failed with HRESULT 0x8002000E"},
      {"addWrongType", "throw window.external.add failed with HRESULT 0x80020005"},
      {"addTooMany", "throw window.external.add failed with HRESULT 0x8002000E"},
      {"typeInt", "3"},
      {"typeIntLimit", "3"},
      {"typeBeyondInt", "5"},
      {"typeFraction", "5"},
      {"typeString", "8"},
      {"typeBool", "11"},
      {"typeNull", "1"},
      {"typeUndefined", "0"},
      {"typeFunction", "9"},
      {"typeObject", "9"},
      {"echoText", "true"},
      {"echoDouble", "0.1"},
      {"echoObject", "true"},
      {"methodWithoutResult", "undefined"},
      {"failure", "throw window.external.fail failed with HRESULT 0x80030057"},
      {"unknown", "undefined"},
      {"methodIn", "true"},
      {"unknownIn", "false"},
      {"expandoSet", "43"},
      {"expandoIn", "true"},
      {"expandoDelete", "undefined false"},
      {"expandoRevived", "again"},
      {"expandoFunction", "42"},
      {"expandoCalledFromCxx", "8"},
      {"expandoNumberCalledFromCxx", "undefined"},
      {"methodPut", "throw window.external.add failed with HRESULT 0x80020003"},
      {"methodDelete", "function"},
      {"reentrant", "105"},
      {"callbackThrows", "throw window.external.callKept failed with HRESULT 0x80020009"},
  };
  // A probe that never reported reads as an empty string and so fails under its own name.
  for (const auto& [name, value] : expected) {
    SCOPED_TRACE(name);
    EXPECT_EQ(report_[name], value);
  }
  EXPECT_EQ(notes_, (std::vector<std::string>{"n1"}));
  object->Release();
}

TEST_F(BridgeTest, AWorkerCallsAStoredFunctionBackWhileThePageKeepsRunning) {
  WritePage("worker.html", R"(<script>
external.keep(function(v){ external.done('called:' + v + '\nticks:' + ticks); return v + 1; });
var ticks = 0;
external.callKeptFromWorker(7);
(function tick(){ ticks++; external.tick(); setTimeout(tick, 10); })();
</script>)");
  auto* object = new TestExternal(Methods());
  EXPECT_TRUE(Run("worker.html", object));
  // After the join the worker's results are final, and TearDown finds nothing left to join.
  worker_.join();
  EXPECT_EQ(report_["called"], "7");
  // The page raises its own count before each external.tick(), and the worker waits for three of
  // those, so the callback cannot see fewer.
  EXPECT_GE(std::stoi(report_["ticks"]), 3);
  EXPECT_EQ(workerHr_, S_OK);
  // The page function got 7 and returned v + 1, so its return value made the way back to the
  // worker.
  EXPECT_EQ(workerResult_, 8);
  object->Release();
}

TEST_F(BridgeTest, AWorkersCallbackArrivesWhileThePageIsInsideACall) {
  WritePage("inside.html", R"(<script>
var order = [];
external.keep(function(v){ order.push('callback ' + v); return external.add(v, 1); });
external.callKeptFromWorker(41);
order.push('before');
external.waitForWorker();
order.push('after');
external.done('order:' + order.join(','));
</script>)");
  auto* object = new TestExternal(Methods());
  EXPECT_TRUE(Run("inside.html", object));
  worker_.join();
  // The callback stands between the other two, so it ran while the page was still inside
  // waitForWorker. It also called external.add itself, which gives the 42 below.
  EXPECT_EQ(report_["order"], "before,callback 41,after");
  EXPECT_EQ(workerResult_, 42);
  object->Release();
}

TEST_F(BridgeTest, NavigationKeepsExternalAndRetiresTheOldPagesFunctions) {
  WritePage("one.html", R"(<script>
external.keep(function(){ return 1; });
external.note('one:' + external.add(1, 1));
onload = function(){ setTimeout(function(){ location.href = 'two.html'; }, 0); };
</script>)");
  WritePage("two.html", R"(<script>
t('add', function(){ return external.add(2, 2); });
t('oldFunction', function(){ return external.callKept(0); });
report();
</script>)");
  auto* object = new TestExternal(Methods());
  expectedDocuments_ = 2;
  EXPECT_TRUE(Run("one.html", object));
  EXPECT_EQ(notes_, (std::vector<std::string>{"one:2"}));
  EXPECT_EQ(report_["add"], "4");
  // The reference in kept_ is still valid, but the page that owned the function is gone.
  // 0x80010108 is RPC_E_DISCONNECTED, handed on by callKept.
  EXPECT_EQ(report_["oldFunction"], "throw window.external.callKept failed with HRESULT 0x80010108");
  EXPECT_EQ(object->documentsCompleted, 2);
  object->Release();
}

TEST_F(BridgeTest, DocumentsOutsideThePageFolderGetNoExternalAndCannotBeReached) {
  testing_support::ScratchFolder outside;
  // If this document were loaded with the object in reach, it would report "reached", which is
  // checked for below.
  testing_support::WriteTextFile(outside / "other.html", "<script>external.done('reached:outside');</script>");
  std::vector<std::string> opened;
  // Takes the place of whatever opens web links, so the click is recorded here.
  htmlui::DocumentSite::SetWebLinkOpener([&](const std::string& uri) { opened.push_back(uri); });
  WritePage("guard.html", R"(<iframe id='f' srcdoc='<p>inner</p>'></iframe>
<a id='web' href='https://example.org/help'>help</a>
<script>
onload = function(){
  t('innerFrame', function(){ return typeof document.getElementById('f').contentWindow.external; });
  document.getElementById('web').click();
  location.href = ')" + std::string("file://") +
                              outside.path() + R"(/other.html';
  setTimeout(function(){ t('stillHere', function(){ return location.pathname.split('/').pop(); }); report(); }, 300);
};
</script>)");
  auto* object = new TestExternal(Methods());
  EXPECT_TRUE(Run("guard.html", object));
  // The opener is a setting of the class, not of one window, and the one above refers to the local
  // vector, so it must be replaced before this test ends.
  htmlui::DocumentSite::SetWebLinkOpener([](const std::string&) {});
  EXPECT_EQ(report_.count("reached"), 0u);
  EXPECT_EQ(report_["stillHere"], "guard.html");
  // The frame may see undefined or be refused with an exception; only a usable object would be
  // wrong.
  EXPECT_NE(report_["innerFrame"], "object");
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/help"}));
  // Neither the link nor the file outside led to a second document in the window.
  EXPECT_EQ(object->documentsCompleted, 1);
  object->Release();
}

// A value beyond the bridge's frame limit fails that one call, in either
// direction; the bridge stays up for the rest of the document and the next.
// Text with a lone surrogate arrives whole, the surrogate replaced.
TEST_F(BridgeTest, AValueTooLargeFailsOnlyItsCallAndLoneSurrogatesArriveReplaced) {
  // The same length as the page's 'x'.repeat(7e7), so the argument and the result exceed the limit
  // alike.
  constexpr std::size_t kBeyondTheLimit = 70'000'000;
  auto methods = Methods();
  methods.push_back({u"big", [](WORD f, DISPPARAMS* p, VARIANT* r) -> HRESULT {
                       if (HRESULT hr = Expect(f, kMethodGet, p, {}); hr != S_OK) return hr;
                       if (r) *r = Variant(std::u16string(kBeyondTheLimit, u'x')).Detach();
                       return S_OK;
                     }});
  WritePage("large.html", R"(<script>
t('argument', function(){ return external.echo('x'.repeat(7e7)); });
t('result', function(){ return external.big(); });
t('after', function(){ return external.add(1, 2); });
external.note('a\uD800b\uDC00c\uDC00\uD800');
t('surrogateBack', function(){ return external.echo('a\uD800b') === 'a\uFFFDb'; });
t('pairBack', function(){ return external.echo('\uD83D\uDE00') === '\uD83D\uDE00'; });
external.done(results.join('\n'));
onload = function(){ setTimeout(function(){ location.href = 'next.html'; }, 0); };
</script>)");
  WritePage("next.html", R"(<script>
external.note('next:' + external.add(2, 2));
</script>)");
  auto* object = new TestExternal(std::move(methods));
  expectedDocuments_ = 2;
  EXPECT_TRUE(Run("large.html", object));
  // 0x8007000E is E_OUTOFMEMORY, and it comes back in both directions. The call right after them
  // returns 3, so the bridge still works.
  EXPECT_EQ(report_["argument"], "throw window.external.echo failed with HRESULT 0x8007000E");
  EXPECT_EQ(report_["result"], "throw window.external.big failed with HRESULT 0x8007000E");
  EXPECT_EQ(report_["after"], "3");
  EXPECT_EQ(report_["surrogateBack"], "true");
  EXPECT_EQ(report_["pairBack"], "true");
  // Each of the four lone surrogates becomes one U+FFFD. The last two stand low before high, which
  // is not a pair, so they are replaced separately.
  EXPECT_EQ(notes_, (std::vector<std::string>{"a\uFFFDb\uFFFDc\uFFFD\uFFFD", "next:4"}));
  object->Release();
}

// A page folder too deep for a socket path beside the module: the web
// process, inside its sandbox, still reaches the bridge.
TEST_F(BridgeTest, APageFolderTooDeepForASocketPathStillGetsExternal) {
  // A socket path holds 108 bytes on Linux, so a folder name of 100 leaves too little for the path
  // before it and a file name after it.
  const std::string deep(100, 'd');
  ASSERT_EQ(mkdir((pages_ / deep).c_str(), 0700), 0);
  WritePage(deep + "/deep.html", R"(<script>
t('add', function(){ return external.add(20, 22); });
report();
</script>)");
  auto* object = new TestExternal(Methods());
  EXPECT_TRUE(Run(deep + "/deep.html", object));
  EXPECT_EQ(report_["add"], "42");
  object->Release();
}

// The functions an iframe handed over go with the iframe when the page
// removes it, as they do when its frame navigates; the page's own stay.
TEST_F(BridgeTest, TheFunctionsOfARemovedIframeAreReleased) {
  // Both handlers below refer to this vector, so it keeps the functions of the frame and of the
  // outer page in one list.
  std::vector<ComPtr<IDispatch>> held;
  // Calls without arguments and drops the value: only the status tells whether the function still
  // has a document.
  const auto call = [](IDispatch* function) {
    Variant result;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    const HRESULT hr = function->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr);
    return hr;
  };
  auto methods = Methods();
  methods.push_back({u"hold", [&](WORD f, DISPPARAMS* p, VARIANT*) -> HRESULT {
                       if (HRESULT hr = Expect(f, kMethod, p, {VT_DISPATCH}); hr != S_OK) return hr;
                       held.emplace_back(p->rgvarg[0].pdispVal);
                       return S_OK;
                     }});
  methods.push_back({u"released", [&](WORD f, DISPPARAMS* p, VARIANT* r) -> HRESULT {
                       if (HRESULT hr = Expect(f, kMethodGet, p, {}); hr != S_OK) return hr;
                       std::int32_t count = 0;
                       // Each function is really called, and only the disconnected ones are
                       // counted. The page is inside external.released() meanwhile and answers for
                       // those that still live.
                       for (const auto& function : held) count += call(function.Get()) == RPC_E_DISCONNECTED;
                       if (r) *r = Variant(count).Detach();
                       return S_OK;
                     }});
  // A file: document is an origin of its own: the frame tells its page by a
  // message that it is ready.
  WritePage("inner.html", R"(<script>
for (var i = 0; i < 3; i++) external.hold(function(){ return 'inner'; });
parent.postMessage('ready', '*');
</script>)");
  // The count before the removal shows that the frame's functions worked until then. Afterwards
  // the page asks again every 20 ms, so the test does not depend on the release being done when
  // remove() returns.
  WritePage("outer.html", R"(<script>
external.hold(function(){ return 'outer'; });
onmessage = function() {
  t('beforeRemoval', function(){ return external.released(); });
  document.getElementById('f').remove();
  (function poll(){
    var released = external.released();
    if (released < 3) { setTimeout(poll, 20); return; }
    t('afterRemoval', function(){ return released; });
    report();
  })();
};
</script>
<iframe id='f' src='inner.html'></iframe>)");
  auto* object = new TestExternal(std::move(methods));
  EXPECT_TRUE(Run("outer.html", object));
  EXPECT_EQ(report_["beforeRemoval"], "0");
  // Four functions are held, three from the frame and one from the page. Exactly 3 means that the
  // page's own function still answers.
  EXPECT_EQ(report_["afterRemoval"], "3");
  EXPECT_EQ(held.size(), 4u);
  held.clear();
  object->Release();
}

// Without a script object the pages see null; they tell the test through a
// web link, the one way out that needs no object.
TEST_F(WindowTest, WithoutAScriptObjectExternalIsNull) {
  WritePage("none.html",
            "<script>location.href = 'https://report.invalid/' + "
            "(external === null ? 'null' : typeof external);</script>");
  // Static, so that the timeout callback below can use it without a capture; only a lambda without
  // captures converts to the plain function pointer GLib takes.
  static const auto closeAll = [] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) RequestClose(GTK_WINDOW(w->data));
    // Frees the list alone; the windows in it do not belong to the caller.
    g_list_free(windows);
  };
  std::vector<std::string> opened;
  htmlui::DocumentSite::SetWebLinkOpener([&](const std::string& uri) {
    opened.push_back(uri);
    closeAll();
  });
  bool timedOut = false;
  // Ends the run after two minutes if the page never follows its link, since nothing else would
  // close the window.
  const guint limit = g_timeout_add_seconds(
      120,
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        closeAll();
        return G_SOURCE_REMOVE;
      },
      &timedOut);
  EXPECT_TRUE(htmlui::RunHostWindow(PagePath("none.html").c_str(), nullptr));
  // A timeout that has fired has already removed itself. One still pending has to go, because it
  // points to the local flag.
  if (!timedOut) g_source_remove(limit);
  htmlui::DocumentSite::SetWebLinkOpener([](const std::string&) {});
  EXPECT_EQ(opened, (std::vector<std::string>{"https://report.invalid/null"}));
}

TEST_F(BridgeTest, AFunctionWhoseWebProcessHasEndedAnswersDisconnected) {
  WritePage("kept.html", "<script>external.keep(function(){ return 1; });</script>");
  auto* object = new TestExternal(Methods());
  // Starts as success, so the check below also fails if the document never completes.
  HRESULT afterEnd = S_OK;
  object->onDocumentComplete = [&](htmlui::DocumentSite* site) {
    webkit_web_view_terminate_web_process(site->webView());
    afterEnd = kept_->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr);
    // The page has no process left to report from, so the test closes the window itself.
    RequestClose(object->window());
  };
  EXPECT_TRUE(Run("kept.html", object));
  EXPECT_EQ(afterEnd, RPC_E_DISCONNECTED);
  object->Release();
}

// Both ways the bridge waits for the other end: polling briefly before it
// sleeps, and sleeping at once (a spin of zero, as on one CPU).
class BridgeWaitTest : public BridgeTest, public testing::WithParamInterface<std::chrono::microseconds> {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    htmlui::DocumentSite::SetBridgeSpin(GetParam());
  }
  void TearDown() override {
    // The spin applies to all sites, not only this fixture's, so the default is put back for the
    // tests that follow.
    htmlui::DocumentSite::SetBridgeSpin(webext::kDefaultSpin);
    BridgeTest::TearDown();
  }

  // The page that a new web process shows once the old one has been killed.
  void WriteAfterwardPage() {
    WritePage("afterward.html", R"(<script>
t('add', function(){ return external.add(2, 3); });
report();
</script>)");
  }
  void LoadAfterwardPage(WebKitWebView* view) {
    // The URI is allocated by GLib, and the owner frees it once the load has been requested.
    const base::GOwned<char> uri(g_filename_to_uri(PagePath("afterward.html").c_str(), nullptr, nullptr));
    webkit_web_view_load_uri(view, uri.Get());
  }
  // Calls the kept function without arguments or a place for its value, for tests that need only
  // the status.
  HRESULT CallKept() {
    return kept_->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr);
  }

  // Has the form of a GLib idle callback, with the fixture as its data. It runs once, after the
  // handler that queued it has returned to the main loop.
  static gboolean LoadAfterwardPageLater(gpointer self) {
    auto* test = static_cast<BridgeWaitTest*>(self);
    test->LoadAfterwardPage(test->view_);
    return G_SOURCE_REMOVE;
  }

  // Set when the first document is complete and used by the handlers that end its web process, so
  // they must not be called before then.
  WebKitWebView* view_ = nullptr;
  HRESULT afterKill_ = S_OK;
};

INSTANTIATE_TEST_SUITE_P(Waits, BridgeWaitTest, testing::Values(webext::kDefaultSpin, std::chrono::microseconds{0}),
                         [](const testing::TestParamInfo<std::chrono::microseconds>& info) {
                           return info.param.count() > 0 ? "Spinning" : "Sleeping";
                         });

// The worker's callback comes in the middle of the page's loop of calls,
// while the page waits for one of its replies; every reply still reaches
// the call it answers (the sum), and the loop goes on after the callback.
TEST_P(BridgeWaitTest, APageCallingInALoopTakesAWorkersCallbackInTheMiddle) {
  // The page notes how many turns were done when the callback came. If it never comes, the loop
  // gives up after 15 s with calledAt still -1, and the checks below fail.
  WritePage("loop.html", R"(<script>
var calls = 0, sum = 0, calledAt = -1;
external.keep(function(v){ calledAt = calls; return external.add(v, 1); });
external.callKeptFromWorker(9);
var start = Date.now();
while (calledAt < 0 && Date.now() - start < 15000) { external.tick(); sum += external.add(calls, 1); calls++; }
for (var i = 0; i < 100; i++) { sum += external.add(calls, 1); calls++; }
external.done('calledAt:' + calledAt + '\ncalls:' + calls + '\nsum:' + sum);
</script>)");
  auto* object = new TestExternal(Methods());
  EXPECT_TRUE(Run("loop.html", object));
  worker_.join();
  // The worker calls once the third tick is in, which is the page's third
  // turn (calls == 2); the turn of the callback ends, then 100 more follow.
  const int calledAt = std::stoi(report_["calledAt"]);
  EXPECT_GE(calledAt, 2);
  const long long calls = std::stoll(report_["calls"]);
  EXPECT_EQ(calls, calledAt + 101);
  // Each turn adds calls + 1, so the sum is 1 + 2 + ... + calls. With calledAt at 2 there are 103
  // calls and the sum is 5356; a reply given to the wrong call would change it.
  EXPECT_EQ(std::stoll(report_["sum"]), calls * (calls + 1) / 2);
  EXPECT_EQ(workerHr_, S_OK);
  EXPECT_EQ(workerResult_, 10);
  object->Release();
}

// The UI side waits for a page function that never returns when the web
// process is killed (asked for by the function itself, before it loops, so
// that the kill surely comes mid-call): the call fails as disconnected, and
// the document that a new web process shows next has a bridge of its own.
TEST_P(BridgeWaitTest, AWebProcessKilledWhileTheUiWaitsForItFailsTheCall) {
  auto methods = Methods();
  methods.push_back({u"endProcess", [this](WORD f, DISPPARAMS* p, VARIANT*) -> HRESULT {
                       if (HRESULT hr = Expect(f, kMethod, p, {}); hr != S_OK) return hr;
                       // Runs nested: the UI thread is waiting in CallKept, and the page function
                       // it called has called back into this handler.
                       webkit_web_view_terminate_web_process(view_);
                       return S_OK;
                     }});
  WritePage("busy.html", R"(<script>
external.keep(function(){ external.endProcess(); for (;;) {} });
</script>)");
  WriteAfterwardPage();
  auto* object = new TestExternal(std::move(methods));
  HRESULT killedCall = S_OK;
  object->onDocumentComplete = [&](htmlui::DocumentSite* site) {
    // The afterward page completes too, and must not start the call again.
    if (object->documentsCompleted != 1) return;
    view_ = site->webView();
    // Returns only once the loss of the process is noticed, as the page function never ends by
    // itself. The new page is loaded after that.
    killedCall = CallKept();
    LoadAfterwardPage(view_);
  };
  expectedDocuments_ = 2;
  EXPECT_TRUE(Run("busy.html", object));
  EXPECT_EQ(killedCall, RPC_E_DISCONNECTED);
  // The page in the new web process reaches the same object, so a new bridge was set up for it.
  EXPECT_EQ(report_["add"], "5");
  object->Release();
}

// The web process is killed while its page waits for the reply of a call.
// It goes a little after the request to end it; until then the page, inside
// its call, still serves its function, and the calls of it then answer
// disconnected. The UI process outlives the reply it cannot deliver, and
// the next document gets a new bridge.
TEST_P(BridgeWaitTest, AWebProcessKilledWhileItsPageWaitsForAReply) {
  auto methods = Methods();
  methods.push_back({u"killPage", [this](WORD f, DISPPARAMS* p, VARIANT*) -> HRESULT {
                       if (HRESULT hr = Expect(f, kMethod, p, {}); hr != S_OK) return hr;
                       webkit_web_view_terminate_web_process(view_);
                       const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                       // Repeats the call until it fails, for at most 10 s, and keeps the last
                       // status. The page is waiting for the reply of killPage and can still serve
                       // these calls until its process is gone.
                       while ((afterKill_ = CallKept()) == S_OK && std::chrono::steady_clock::now() < limit) {
                       }
                       // Left to the main loop, so that the new page is loaded only after this
                       // handler has returned and its reply has been dealt with.
                       g_idle_add(&BridgeWaitTest::LoadAfterwardPageLater, this);
                       return S_OK;
                     }});
  // Told by the UI side once the document is complete, so that the kill
  // comes after the completion.
  WritePage("dies.html", R"(<script>
var started = false;
external.keep(function(){
  if (!started) setTimeout(function(){ external.killPage(); external.note('survived'); }, 0);
  started = true;
  return 1;
});
</script>)");
  WriteAfterwardPage();
  auto* object = new TestExternal(std::move(methods));
  object->onDocumentComplete = [&](htmlui::DocumentSite* site) {
    if (object->documentsCompleted != 1) return;
    view_ = site->webView();
    // This first call makes the page schedule killPage. The flag in the page keeps the later
    // calls, made from inside killPage, from scheduling it again.
    EXPECT_EQ(CallKept(), S_OK);
  };
  expectedDocuments_ = 2;
  EXPECT_TRUE(Run("dies.html", object));
  // The page would send "survived" if the reply of killPage still reached it, so an empty list
  // shows that it ended inside that call.
  EXPECT_TRUE(notes_.empty());
  EXPECT_EQ(afterKill_, RPC_E_DISCONNECTED);
  EXPECT_EQ(report_["add"], "5");
  object->Release();
}

}  // namespace
}  // namespace htmlui_test
