/*
 * Exercises COM apartments from both sides: the test thread acts as the single-threaded apartment
 * and worker threads call its objects. An object is marshalled into a stream on the test thread, a
 * worker turns the stream into a proxy, and the worker's Invoke waits until the test thread serves
 * it by iterating its context. A test therefore pumps before it joins a worker with a call
 * outstanding, or both threads would wait for each other. FakeDispatch objects report where they
 * were invoked, counted and destroyed. The last tests use no fixture and cover threads outside the
 * apartment, nested initialisation and waiting on a status.
 */
#include "com/apartment.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "com/com_ptr.h"
#include "com/dispatch.h"
#include "support/fake_dispatch.h"

namespace com {
namespace {

using testing_support::FakeDispatch;

// The test thread is the STA, on a private main context of its own.
class ApartmentTest : public ::testing::Test {
 protected:
  // The context becomes the thread's default before COM starts, so that the apartment's calls
  // arrive on the context which PumpUntil iterates.
  void SetUp() override {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  }
  void TearDown() override {
    // One test ends the apartment itself, and a second CoUninitialize would have no matching
    // start.
    if (IsStaThread()) CoUninitialize();
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // Iterates the apartment's context until the condition holds; fails the
  // test rather than hanging when it never does.
  void PumpUntil(const std::function<bool()>& condition) {
    // The condition is asked before each iteration, so one that already holds returns without
    // serving anything.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
      // The iteration does not block, so the deadline is still looked at when no event ever
      // arrives; the short sleep keeps an idle wait from spinning.
      if (!g_main_context_iteration(context_, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "condition never held";
        return;
      }
    }
  }

  // The stream holds a reference of its own on the object, so the caller may release the object
  // straight away. The caller owns the stream and has to unmarshal or release it.
  static IStream* Marshal(IDispatch* object) {
    IStream* stream = nullptr;
    EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, object, &stream), S_OK);
    return stream;
  }

  // Uses up the stream, so each one can be unmarshalled only once.
  static ComPtr<IDispatch> Unmarshal(IStream* stream) {
    ComPtr<IDispatch> proxy;
    EXPECT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_IDispatch, reinterpret_cast<void**>(proxy.GetAddressOf())),
              S_OK);
    return proxy;
  }

  // The argument is a by-value copy that lives until Invoke returns, which is long enough because
  // the call is synchronous even through a proxy.
  static HRESULT CallWithOneArgument(IDispatch* target, Variant argument, VARIANT* result) {
    DISPPARAMS params{&argument, nullptr, 1, 0};
    return target->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &params, result, nullptr, nullptr);
  }

  GMainContext* context_ = nullptr;
};

// Answers "pong <n>" to a VT_I4 argument and DISP_E_TYPEMISMATCH to anything else.
FakeDispatch* NewEcho() {
  return new FakeDispatch([](WORD, DISPPARAMS* params, VARIANT* result) -> HRESULT {
    if (params->cArgs != 1 || params->rgvarg[0].vt != VT_I4) return DISP_E_TYPEMISMATCH;
    if (result != nullptr) {
      // Detach passes the string on to the result; otherwise the local Variant would free it on
      // return. An argument of 7 gives "pong 7".
      Variant answer = Variant::FromUtf8("pong " + std::to_string(params->rgvarg[0].lVal));
      *result = answer.Detach();
    }
    return S_OK;
  });
}

TEST_F(ApartmentTest, WorkerCallsRunOnTheApartmentThreadAndTheObjectLivesWhileMarshalled) {
  auto* echo = NewEcho();
  bool destroyed = false;
  echo->OnDestroyed([&] { destroyed = true; });
  IStream* stream = Marshal(echo);
  echo->Release();  // the stream's reference keeps it
  ASSERT_FALSE(destroyed);

  std::atomic<bool> finished{false};
  // Both start as failures, so a call that never ran cannot pass for a good one.
  HRESULT goodCall = E_FAIL, badCall = E_FAIL;
  std::optional<std::string> answer;
  std::thread worker([&] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ComPtr<IDispatch> proxy = Unmarshal(stream);
    Variant result;
    goodCall = CallWithOneArgument(proxy.Get(), Variant(7), &result);
    answer = VariantToUtf8(result);
    // The text "7" is a string and not a VT_I4, so the echo refuses it, and that error code has to
    // travel back to the worker.
    badCall = CallWithOneArgument(proxy.Get(), Variant::FromUtf8("7"), nullptr);
    // The proxy goes while the worker is still initialised, before its apartment ends.
    proxy.Reset();
    CoUninitialize();
    finished = true;
  });
  // Waiting for both matters: the worker's last release is carried out on this thread and may be
  // served only after the worker has finished.
  PumpUntil([&] { return finished.load() && destroyed; });
  worker.join();

  EXPECT_EQ(goodCall, S_OK);
  EXPECT_EQ(answer, "pong 7");
  EXPECT_EQ(badCall, DISP_E_TYPEMISMATCH);
  EXPECT_TRUE(destroyed);  // the worker's last release reached the object, here
}

TEST_F(ApartmentTest, ObjectsCountAndRunOnlyOnTheApartmentThread) {
  auto* echo = NewEcho();
  std::thread::id invokedOn;
  bool countedOnOneThread = false;
  // The records are copied out at destruction, because the object can no longer be asked once the
  // pumping is over.
  echo->OnDestroyed([&] {
    invokedOn = echo->invokeThread();
    countedOnOneThread = echo->countedOnOneThread();
  });
  IStream* stream = Marshal(echo);
  echo->Release();
  std::atomic<bool> finished{false};
  // This worker never initialises COM; unmarshalling and calling through the proxy work all the
  // same.
  std::thread worker([&] {
    ComPtr<IDispatch> proxy = Unmarshal(stream);
    ComPtr<IDispatch> second = proxy;  // proxy counting is the worker's own
    second.Reset();
    CallWithOneArgument(proxy.Get(), Variant(1), nullptr);
    finished = true;
  });
  // A thread id that is no longer the empty one doubles as the sign that the object has been
  // destroyed.
  PumpUntil([&] { return finished.load() && invokedOn != std::thread::id{}; });
  worker.join();
  EXPECT_EQ(invokedOn, std::this_thread::get_id());
  EXPECT_TRUE(countedOnOneThread);
}

TEST_F(ApartmentTest, OnItsOwnThreadTheStreamGivesBackTheObjectItself) {
  auto* echo = NewEcho();
  ComPtr<IDispatch> same = Unmarshal(Marshal(echo));
  EXPECT_EQ(same.Get(), echo);
  // One reference is the creator's; the other came with the stream and now belongs to the returned
  // pointer.
  EXPECT_EQ(echo->refCount(), 2);
  Variant result;
  EXPECT_EQ(CallWithOneArgument(same.Get(), Variant(3), &result), S_OK);  // no loop needed
  EXPECT_EQ(VariantToUtf8(result), "pong 3");
  same.Reset();
  echo->Release();
}

TEST_F(ApartmentTest, CallsQueuedWhileACallWaitsInANestedLoopAreServedThere) {
  std::atomic<bool> secondRan{false};
  // This runs inside a call being served, so the second call can only get through if the context
  // serves calls while already serving one. Otherwise the wait would run into the deadline.
  auto* waiter = new FakeDispatch([&](WORD, DISPPARAMS*, VARIANT*) -> HRESULT {
    // What the bridge's socket wait does: iterate the context until the reply comes.
    PumpUntil([&] { return secondRan.load(); });
    return S_OK;
  });
  auto* quick = new FakeDispatch([&](WORD, DISPPARAMS*, VARIANT*) -> HRESULT {
    secondRan = true;
    return S_OK;
  });
  IStream* waiterStream = Marshal(waiter);
  IStream* quickStream = Marshal(quick);
  waiter->Release();
  quick->Release();

  std::atomic<int> finished{0};
  HRESULT first = E_FAIL, second = E_FAIL;
  std::atomic<bool> firstStarted{false};
  std::thread a([&] {
    ComPtr<IDispatch> proxy = Unmarshal(waiterStream);
    // Raised just before the call goes out, so the waiter is normally served first. Should the
    // quick call win, the waiter finds secondRan already set and returns at once, and the results
    // are the same.
    firstStarted = true;
    first = CallWithOneArgument(proxy.Get(), Variant(0), nullptr);
    ++finished;
  });
  std::thread b([&] {
    ComPtr<IDispatch> proxy = Unmarshal(quickStream);
    while (!firstStarted) std::this_thread::yield();
    second = CallWithOneArgument(proxy.Get(), Variant(0), nullptr);
    ++finished;
  });
  PumpUntil([&] { return finished.load() == 2; });
  a.join();
  b.join();
  EXPECT_EQ(first, S_OK);
  EXPECT_EQ(second, S_OK);
  PumpUntil([] { return true; });
}

TEST_F(ApartmentTest, EndingTheApartmentFailsQueuedAndLaterCallsAndReleasesTheObject) {
  auto* echo = NewEcho();
  bool destroyed = false;
  std::thread::id destroyedOn;
  echo->OnDestroyed([&] {
    destroyed = true;
    destroyedOn = std::this_thread::get_id();
  });
  IStream* stream = Marshal(echo);
  // This stream stays unclaimed until the apartment has ended, to see what a late unmarshal gets.
  IStream* unused = Marshal(echo);
  echo->Release();

  HRESULT queued = E_FAIL, later = E_FAIL, unmarshalLate = E_FAIL;
  std::atomic<bool> apartmentEnded{false};
  std::thread worker([&] {
    ComPtr<IDispatch> proxy = Unmarshal(stream);
    queued = CallWithOneArgument(proxy.Get(), Variant(1), nullptr);
    while (!apartmentEnded) std::this_thread::yield();
    later = CallWithOneArgument(proxy.Get(), Variant(2), nullptr);
    ComPtr<IDispatch> none;
    unmarshalLate = CoGetInterfaceAndReleaseStream(unused, IID_IDispatch, reinterpret_cast<void**>(none.GetAddressOf()));
    EXPECT_FALSE(none);
  });
  // Wait until the call is queued, without serving it: the window has closed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Asking whether the context has work does not dispatch it, so the worker's call stays queued.
  while (!g_main_context_pending(context_) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Ending the apartment must wake the worker with an error and destroy the object right here,
  // although a proxy and an unclaimed stream still refer to it.
  CoUninitialize();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(destroyedOn, std::this_thread::get_id());
  // Raised only after the end, so the worker's second call and its late unmarshal are certain to
  // meet a finished apartment.
  apartmentEnded = true;
  worker.join();

  EXPECT_EQ(queued, RPC_E_DISCONNECTED);
  EXPECT_EQ(later, RPC_E_DISCONNECTED);
  EXPECT_EQ(unmarshalLate, RPC_E_DISCONNECTED);
}

TEST_F(ApartmentTest, AStreamDroppedOnAWorkerReleasesTheObjectOnTheApartmentThread) {
  auto* echo = NewEcho();
  std::thread::id destroyedOn;
  echo->OnDestroyed([&] { destroyedOn = std::this_thread::get_id(); });
  IStream* stream = Marshal(echo);
  echo->Release();
  // The thread is joined without pumping, so dropping the stream must not wait for the apartment;
  // the release is left for this thread to carry out later.
  std::thread([&] { stream->Release(); }).join();
  EXPECT_EQ(destroyedOn, std::thread::id{});  // not on the worker
  PumpUntil([&] { return destroyedOn != std::thread::id{}; });
  EXPECT_EQ(destroyedOn, std::this_thread::get_id());
}

TEST_F(ApartmentTest, InterfaceResultsComeBackAsProxies) {
  auto* inner = NewEcho();
  auto* outer = new FakeDispatch([&](WORD, DISPPARAMS*, VARIANT* result) -> HRESULT {
    // The Variant takes a reference of its own and hands it to the caller; the creator's stays
    // with the test, which drops it at the end.
    Variant answer(static_cast<IDispatch*>(inner));
    *result = answer.Detach();
    return S_OK;
  });
  IStream* stream = Marshal(outer);
  outer->Release();
  std::atomic<bool> finished{false};
  IDispatch* received = nullptr;
  HRESULT innerCall = E_FAIL;
  std::thread worker([&] {
    ComPtr<IDispatch> proxy = Unmarshal(stream);
    Variant result;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(proxy->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), S_OK);
    ASSERT_EQ(result.vt, VT_DISPATCH);
    received = result.pdispVal;
    innerCall = CallWithOneArgument(result.pdispVal, Variant(5), nullptr);
    finished = true;
  });
  PumpUntil([&] { return finished.load(); });
  worker.join();
  // The worker's result is gone by now, so only the address is compared: the worker was given a
  // proxy and not the object.
  EXPECT_NE(received, inner);
  EXPECT_EQ(innerCall, S_OK);
  EXPECT_EQ(inner->invokeThread(), std::this_thread::get_id());
  // Releasing the proxy on the worker lowers the object's count only once this thread has served
  // it, so the count may take more pumping to fall back to 1.
  PumpUntil([&] { return inner->refCount() == 1; });
  inner->Release();
}

TEST_F(ApartmentTest, MarshallingRefusesWhatCannotCross) {
  auto* echo = NewEcho();
  IStream* stream = nullptr;
  EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, nullptr, &stream), E_INVALIDARG);
  EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, echo, nullptr), E_INVALIDARG);
  EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IStream, echo, &stream), E_NOINTERFACE);
  EXPECT_EQ(stream, nullptr);
  // Starts as a non-null pointer, to show that a failed call clears it.
  void* out = &out;
  EXPECT_EQ(CoGetInterfaceAndReleaseStream(nullptr, IID_IDispatch, &out), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);

  stream = Marshal(echo);
  // The creator's and the stream's reference; the refused attempts above have left none behind.
  EXPECT_EQ(echo->refCount(), 2);
  HRESULT asEx = S_OK;
  // This thread is blocked in the join, so the refusal has to reach the worker without the
  // apartment's help.
  std::thread([&] { asEx = CoGetInterfaceAndReleaseStream(stream, IID_IDispatchEx, &out); }).join();
  EXPECT_EQ(asEx, E_NOINTERFACE);  // the object has no IDispatchEx, so neither has its proxy
  EXPECT_EQ(out, nullptr);
  PumpUntil([&] { return echo->refCount() == 1; });  // the stream went anyway
  echo->Release();
}

TEST(Apartment, ThreadsOutsideTheStaShareObjectsDirectly) {
  auto* echo = NewEcho();
  IStream* stream = nullptr;
  std::thread([&] {
    // Whose object this is cannot be told on a thread outside both apartments.
    EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, echo, &stream), CO_E_NOTINITIALIZED);
    EXPECT_EQ(stream, nullptr);
    // This apartment ends with the lambda, yet the stream keeps its reference, as the count of 2
    // afterwards shows.
    ScopedApartment mta(COINIT_MULTITHREADED);
    ASSERT_EQ(mta.result(), S_OK);
    EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, echo, &stream), S_OK);
  }).join();
  EXPECT_EQ(echo->refCount(), 2);
  ComPtr<IDispatch> same;
  // The object belongs to no single-threaded apartment, so even this uninitialised thread gets the
  // object itself and no proxy.
  EXPECT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_IDispatch, reinterpret_cast<void**>(same.GetAddressOf())), S_OK);
  EXPECT_EQ(same.Get(), echo);
  same.Reset();
  echo->Release();
}

TEST(Apartment, InitialisationNestsAndKeepsItsKind) {
  // The kind of apartment belongs to a thread, so a new thread gives a clean start.
  std::thread([] {
    // Only the S_OK and the S_FALSE step count as starts. The invalid model and the request for
    // the other kind are refused and add nothing, so exactly two CoUninitialize calls undo the
    // four steps.
    const struct {
      DWORD model;
      HRESULT expected;
    } steps[] = {
        {0x1, E_INVALIDARG},
        {COINIT_MULTITHREADED, S_OK},
        {COINIT_MULTITHREADED | 0x4, S_FALSE},
        {COINIT_APARTMENTTHREADED, RPC_E_CHANGED_MODE},
    };
    for (const auto& step : steps) EXPECT_EQ(CoInitializeEx(nullptr, step.model), step.expected) << step.model;
    EXPECT_FALSE(IsStaThread());
    CoUninitialize();
    CoUninitialize();
    // S_OK rather than S_FALSE or a refusal shows that the count had really come back to zero.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);  // a fresh start may choose again
    EXPECT_TRUE(IsStaThread());
    CoUninitialize();
    EXPECT_FALSE(IsStaThread());
  }).join();
}

TEST(PumpWhilePending, RunsTheThreadsOwnContextUntilTheStatusChanges) {
  std::atomic<HRESULT> status{E_PENDING};
  HRESULT seen = 0;
  std::thread worker([&] {
    // The status is changed by a timer on this private context, so it can only change if
    // PumpWhilePending iterates the thread's own default context; a plain sleep or the global
    // context would wait forever.
    GMainContext* own = g_main_context_new();
    g_main_context_push_thread_default(own);
    GSource* later = g_timeout_source_new(20);
    g_source_set_callback(
        later,
        [](gpointer p) {
          static_cast<std::atomic<HRESULT>*>(p)->store(INET_E_CONNECTION_TIMEOUT);
          return G_SOURCE_REMOVE;
        },
        &status, nullptr);
    g_source_attach(later, own);
    // The context keeps the source alive until the timer has fired and removed itself.
    g_source_unref(later);
    seen = PumpWhilePending(status);
    g_main_context_pop_thread_default(own);
    g_main_context_unref(own);
  });
  worker.join();
  EXPECT_EQ(seen, INET_E_CONNECTION_TIMEOUT);
}

}  // namespace
}  // namespace com
