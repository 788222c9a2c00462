// Apartments: which thread an object's calls run on.
//
// The UI thread is the single-threaded apartment (STA). Its apartment is the
// GLib main context that is thread-default on it when it calls
// CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) (the global default
// context unless another one was pushed). Objects created there (the
// script-callable object, the page's script functions) count references
// without atomics and must only be called on that thread. Every other thread
// belongs to the multithreaded apartment (MTA), whose objects are called
// directly from any thread. A thread may take a proxy without having called
// CoInitializeEx, but only one that has (either kind) may marshal: an object
// on a thread that entered no apartment could be the UI thread's, and must
// not be handed out as free-threaded.
//
// Handing an STA object to a worker:
//
//   // UI thread, inside a script call:
//   com::IStream* stream = nullptr;
//   hr = com::CoMarshalInterThreadInterfaceInStream(com::IID_IDispatch, callback, &stream);
//   // worker thread:
//   com::ComPtr<com::IDispatch> proxy;
//   hr = com::CoGetInterfaceAndReleaseStream(stream, com::IID_IDispatch,
//                                            reinterpret_cast<void**>(proxy.GetAddressOf()));
//   hr = proxy->Invoke(com::DISPID_VALUE, com::IID_NULL, 0, com::DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
//
// What a call on the proxy does:
// - On the apartment's own thread it calls the object directly.
// - On any other thread it queues the call on the apartment's main context
//   and blocks the calling thread until the UI thread has run it and it has
//   returned; its HRESULT, result and out values are the object's. The UI
//   thread runs queued calls whenever it iterates that context: its main
//   loop, a nested loop (a modal dialog), or any wait that iterates the
//   context, including one inside a call that is itself being served (queued
//   calls may nest). A wait on the UI thread that does not iterate this
//   context delays every queued call until it ends; one that waits for a
//   worker which is calling in deadlocks, so the UI thread must
//   CoUninitialize (below) before it joins workers.
// - A VT_DISPATCH or VT_UNKNOWN result that comes back across threads is
//   itself wrapped in a proxy of the same apartment (a VT_UNKNOWN without
//   IDispatch cannot be, and arrives as VT_EMPTY). Interface pointers in
//   the arguments are passed as they are (the caller's are MTA objects, or
//   proxies, which are callable from anywhere).
// - After the apartment has ended (CoUninitialize on the UI thread), and for
//   calls still queued when it ends, the call returns RPC_E_DISCONNECTED at
//   once without touching the object.
//
// Lifetime: the stream and each proxy keep the object alive; the object's
// own AddRef/Release only ever run on the UI thread (a proxy released
// elsewhere queues its release there). When the apartment ends it releases
// every object still held by streams and proxies, on the UI thread; the STA
// thread must therefore CoUninitialize before it ends.
//
// Only IUnknown, IDispatch and IDispatchEx can cross apartments: marshalling
// asks the object for IDispatch (and IDispatchEx, offered by the proxy only
// when the object has it) and fails with E_NOINTERFACE without it. A stream
// is taken apart once: CoGetInterfaceAndReleaseStream always releases it.
#pragma once

#include <atomic>

#include "com/base_types.h"
#include "com/guid.h"
#include "com/stream.h"
#include "com/unknown.h"

namespace com {

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

// S_OK on the first call on a thread, S_FALSE when it is already in the
// requested kind of apartment (calls nest and each needs its CoUninitialize),
// RPC_E_CHANGED_MODE when it is in the other kind, E_INVALIDARG for any other
// flags. Entering the STA binds it to the thread-default main context.
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
// Undoes one CoInitializeEx. The last one on the STA thread ends the
// apartment: queued calls fail with RPC_E_DISCONNECTED, held objects are
// released here, later calls through its proxies fail at once.
void CoUninitialize();

// True on a thread that is inside the single-threaded apartment.
bool IsStaThread();

// CoInitializeEx for a scope, with the matching CoUninitialize when it
// succeeded (S_OK or S_FALSE).
class ScopedApartment {
 public:
  explicit ScopedApartment(DWORD coInit) : result_(CoInitializeEx(nullptr, coInit)) {}
  ~ScopedApartment() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ScopedApartment(const ScopedApartment&) = delete;
  ScopedApartment& operator=(const ScopedApartment&) = delete;
  HRESULT result() const { return result_; }

 private:
  const HRESULT result_;
};

// E_INVALIDARG for a null object or out pointer, CO_E_NOTINITIALIZED on a
// thread outside both apartments, the object's QueryInterface failure
// (E_NOINTERFACE) when it lacks riid or, from the STA, IDispatch.
HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, IUnknown* unknown, IStream** stream);

// On the object's own thread (or for an MTA object) the object itself,
// otherwise a proxy. E_INVALIDARG for a null or foreign stream or a null out
// pointer, E_NOINTERFACE for an interface that the object or the proxy does
// not offer, RPC_E_DISCONNECTED when the apartment has already ended. The
// stream is released in every case.
HRESULT CoGetInterfaceAndReleaseStream(IStream* stream, REFIID riid, void** out);

// Iterates the calling thread's own main context (its thread-default one)
// until the status word is no longer E_PENDING, and gives its final value.
// Whatever changes the word runs in that context, or wakes it up after. On
// the STA thread that context is the apartment's, so marshalled calls are
// served meanwhile; a worker pushes a context of its own first.
HRESULT PumpWhilePending(const std::atomic<HRESULT>& status);

}  // namespace com
