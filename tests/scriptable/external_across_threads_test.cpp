/*
 * Runs a worker thread against an object that lives in the main thread's apartment. The main
 * thread marshals the object into a stream, and the worker unpacks a proxy from it, creates,
 * writes and reads an expando and calls one method. Meanwhile the main thread iterates its GLib
 * context so that those calls can be served. The object notes the thread of each recorded call,
 * and the results are compared after the join.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "scriptable/test_external.h"
#include "com/apartment.h"
#include "com/bstr.h"
#include "com/com_ptr.h"

namespace scriptable {
namespace {

using namespace com;
using testing_support::TestExternal;

// The object with a record of every call it gets and the thread it ran on.
class CallRecordingExternal : public TestExternal {
 public:
  using TestExternal::TestExternal;

  // The overrides note the call first and then forward it unchanged, so the base class's results
  // are what the worker sees.
  HRESULT GetDispID(BSTR name, DWORD options, DISPID* id) override {
    Note("GetDispID");
    return TestExternal::GetDispID(name, options, id);
  }
  HRESULT InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                   IServiceProvider* caller) override {
    Note("InvokeEx");
    return TestExternal::InvokeEx(id, lcid, flags, params, result, exception, caller);
  }
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argError) override {
    Note("Invoke");
    return TestExternal::Invoke(id, riid, lcid, flags, params, result, exception, argError);
  }

  // Returns a copy made under the lock, so the caller can walk it without holding the mutex.
  std::vector<std::pair<std::string, std::thread::id>> Calls() {
    std::lock_guard guard(mutex_);
    return calls_;
  }

 private:
  // Locked: were a call to run on the worker, the record would still be whole.
  void Note(const char* method) {
    std::lock_guard guard(mutex_);
    calls_.emplace_back(method, std::this_thread::get_id());
  }
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::thread::id>> calls_;
};

// A worker reaches the script-callable object only through its proxy, and
// every access, expandos included, runs on the UI thread.
TEST(ExternalAcrossThreads, AWorkerUsesExpandosAndMethodsThroughTheProxy) {
  // The context is the thread's default before the apartment is entered, and it is the same one
  // the loop below iterates; calls from the worker have to be served there.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);

  bool destroyed = false;
  auto* external = new CallRecordingExternal(&destroyed);
  IStream* stream = nullptr;
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, external, &stream), S_OK);

  std::atomic<bool> finished{false};
  HRESULT getDispId = E_FAIL, put = E_FAIL, get = E_FAIL, call = E_FAIL;
  DISPID id = 0;
  Variant read;
  std::thread worker([&] {
    ComPtr<IDispatch> proxy;
    // This call also releases the stream, so nobody releases it afterwards.
    ASSERT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_IDispatch, reinterpret_cast<void**>(proxy.GetAddressOf())),
              S_OK);
    ComPtr<IDispatchEx> ex;
    ASSERT_EQ(proxy.As(&ex), S_OK);  // offered because the object has it
    Bstr name(u"status");
    getDispId = ex->GetDispID(name.Get(), fdexNameEnsure, &id);
    Variant value = Variant::FromUtf8("downloading");
    // A property put has to name its single argument DISPID_PROPERTYPUT; the expando code refuses
    // the block otherwise.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS putParams{&value, &named, 1, 1};
    put = ex->InvokeEx(id, 0, DISPATCH_PROPERTYPUT, &putParams, nullptr, nullptr, nullptr);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    get = ex->InvokeEx(id, 0, DISPATCH_PROPERTYGET, &none, &read, nullptr, nullptr);
    // Arguments stand in reverse order in the block: 414 is the second script argument, the
    // height, and 651 the first, the width.
    Variant size[2] = {Variant(414), Variant(651)};
    DISPPARAMS sizeParams{size, nullptr, 2, 0};
    call = proxy->Invoke(TestExternal::kSetSize, IID_NULL, 0, DISPATCH_METHOD, &sizeParams, nullptr, nullptr, nullptr);
    // The flag is set before the wakeup. The other way round, the main thread could wake, still
    // see false and block again with nothing left to wake it.
    finished = true;
    g_main_context_wakeup(context);
  });
  while (!finished) g_main_context_iteration(context, TRUE);
  // The results are plain variables written by the worker; the join is what makes them readable
  // here.
  worker.join();

  EXPECT_EQ(getDispId, S_OK);
  // The first expando has index 0, so its identifier is just the high bit.
  EXPECT_EQ(id, static_cast<DISPID>(0x80000000u));
  EXPECT_EQ(put, S_OK);
  EXPECT_EQ(get, S_OK);
  EXPECT_EQ(VariantToUtf8(read), "downloading");
  EXPECT_EQ(call, S_OK);
  EXPECT_EQ(external->width, 651);
  EXPECT_EQ(external->memberCount(), 1u);
  const auto calls = external->Calls();
  // Exactly one entry for each call the worker made: marshalling adds none, and expando access
  // does not pass through Invoke.
  const std::vector<std::string> expectedMethods = {"GetDispID", "InvokeEx", "InvokeEx", "Invoke"};
  EXPECT_EQ(calls.size(), expectedMethods.size());
  for (std::size_t k = 0; k < std::min(calls.size(), expectedMethods.size()); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(calls[k].first, expectedMethods[k]);
    EXPECT_EQ(calls[k].second, std::this_thread::get_id()) << calls[k].first << " ran on the worker";
  }

  // The proxy is gone; ending the apartment leaves only the creator's reference.
  CoUninitialize();
  EXPECT_EQ(external->references(), 1);
  external->Release();
  EXPECT_TRUE(destroyed);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

}  // namespace
}  // namespace scriptable
