#include "com/apartment.h"

#include <glib.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/glib_ptr.h"
#include "base/thread_annotations.h"
#include "com/com_ptr.h"
#include "com/dispatch.h"
#include "com/ref_counted.h"

namespace com {
namespace {

class Connection;

// A call from another thread, waiting to run on the STA thread. It lives on
// the calling thread's stack; that thread waits until `done`. result and
// done are guarded by the apartment's mutex_, which the analysis cannot
// name from here.
struct PendingCall {
  std::function<HRESULT()> body;
  HRESULT result = S_OK;
  bool done = false;
  base::ConditionVariable finished;
};

// One single-threaded apartment: its thread, its main context and the
// objects that streams and proxies hold in it.
class StaState {
 public:
  // Runs on the STA thread.
  explicit StaState(base::GOwned<GMainContext> context);
  StaState(const StaState&) = delete;
  StaState& operator=(const StaState&) = delete;

  bool IsOwnerThread() const { return owner_ == std::this_thread::get_id(); }
  bool IsConnected() EXCLUDES(mutex_) {
    base::MutexLock lock(mutex_);
    return connected_;
  }

  // Any thread. Queues the body on the STA thread and waits for it, or
  // answers RPC_E_DISCONNECTED when the apartment has ended.
  HRESULT RunOnOwner(std::function<HRESULT()> body);

  // STA thread. False once the apartment has ended.
  bool Register(Connection* connection);
  // Any thread: the connection is going away and gives up its object.
  void Unregister(Connection* connection);

  // STA thread: fails the queued calls and releases every held object.
  void Disconnect();

  // The GSource's hooks, on the STA thread.
  bool HasWork();
  void DispatchOne();

 private:
  struct CallSource {
    GSource base;
    StaState* state;
  };
  static GSourceFuncs sourceFuncs_;

  base::Mutex mutex_;
  const std::thread::id owner_;
  const base::GOwned<GMainContext> context_;
  // Gone after Disconnect; a thread that ended without CoUninitialize still
  // must not leave a source behind that points here.
  base::GOwned<GSource> source_ GUARDED_BY(mutex_);
  bool connected_ GUARDED_BY(mutex_) = true;
  std::deque<PendingCall*> calls_ GUARDED_BY(mutex_);
  std::vector<IUnknown*> releases_ GUARDED_BY(mutex_);
  std::unordered_set<Connection*> connections_ GUARDED_BY(mutex_);
};

// What a stream and the proxies made from it share: the object's dispatch
// interfaces, one reference each, touched only on the STA thread. The
// pointers go null when the apartment ends.
class Connection {
 public:
  Connection(std::shared_ptr<StaState> apartment, IDispatch* dispatch, IDispatchEx* dispatchEx)
      : apartment_(std::move(apartment)), dispatch_(dispatch), dispatchEx_(dispatchEx) {}
  ~Connection() { apartment_->Unregister(this); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::shared_ptr<StaState>& apartment() const { return apartment_; }
  bool hasDispatchEx() const { return hasDispatchEx_; }

  // Runs body with the object on the STA thread, directly when already there.
  HRESULT Call(const std::function<HRESULT(IDispatch*, IDispatchEx*)>& body) {
    auto onOwner = [&]() -> HRESULT {
      if (dispatch_ == nullptr) return RPC_E_DISCONNECTED;
      return body(dispatch_, dispatchEx_);
    };
    if (apartment_->IsOwnerThread()) return onOwner();
    return apartment_->RunOnOwner(onOwner);
  }

  // StaState moves the references out under its lock (Disconnect, Unregister).
  void TakeReferences(std::vector<IUnknown*>* into) {
    if (dispatch_ != nullptr) into->push_back(std::exchange(dispatch_, nullptr));
    if (dispatchEx_ != nullptr) into->push_back(std::exchange(dispatchEx_, nullptr));
  }

 private:
  const std::shared_ptr<StaState> apartment_;
  IDispatch* dispatch_;
  IDispatchEx* dispatchEx_;
  const bool hasDispatchEx_ = dispatchEx_ != nullptr;
};

GSourceFuncs StaState::sourceFuncs_ = {
    [](GSource* source, gint* timeout) -> gboolean {
      *timeout = -1;
      return reinterpret_cast<CallSource*>(source)->state->HasWork();
    },
    [](GSource* source) -> gboolean { return reinterpret_cast<CallSource*>(source)->state->HasWork(); },
    [](GSource* source, GSourceFunc, gpointer) -> gboolean {
      reinterpret_cast<CallSource*>(source)->state->DispatchOne();
      return G_SOURCE_CONTINUE;
    },
    nullptr, nullptr, nullptr};

StaState::StaState(base::GOwned<GMainContext> context)
    : owner_(std::this_thread::get_id()), context_(std::move(context)) {
  source_.Reset(g_source_new(&sourceFuncs_, sizeof(CallSource)));
  reinterpret_cast<CallSource*>(source_.Get())->state = this;
  // A call being served may wait by iterating the context (a nested loop, the
  // bridge's socket wait); calls queued meanwhile must still be served there.
  g_source_set_can_recurse(source_.Get(), TRUE);
  g_source_set_name(source_.Get(), "com apartment calls");
  g_source_attach(source_.Get(), context_.Get());
}

HRESULT StaState::RunOnOwner(std::function<HRESULT()> body) {
  PendingCall call;
  call.body = std::move(body);
  {
    base::MutexLock lock(mutex_);
    if (!connected_) return RPC_E_DISCONNECTED;
    calls_.push_back(&call);
  }
  // Outside the lock: the context's own lock is never taken while holding ours.
  g_main_context_wakeup(context_.Get());
  base::MutexLock lock(mutex_);
  while (!call.done) call.finished.Wait(mutex_);
  return call.result;
}

bool StaState::Register(Connection* connection) {
  base::MutexLock lock(mutex_);
  if (!connected_) return false;
  connections_.insert(connection);
  return true;
}

void StaState::Unregister(Connection* connection) {
  std::vector<IUnknown*> references;
  {
    base::MutexLock lock(mutex_);
    connections_.erase(connection);
    connection->TakeReferences(&references);
    if (!IsOwnerThread() && !references.empty()) {
      // Only a connected apartment still has references to give up here.
      releases_.insert(releases_.end(), references.begin(), references.end());
      references.clear();
    }
  }
  if (!IsOwnerThread()) {
    g_main_context_wakeup(context_.Get());
    return;
  }
  for (IUnknown* reference : references) reference->Release();
}

void StaState::Disconnect() {
  std::vector<IUnknown*> references;
  base::GOwned<GSource> source;
  {
    base::MutexLock lock(mutex_);
    connected_ = false;
    for (PendingCall* call : calls_) {
      call->result = RPC_E_DISCONNECTED;
      call->done = true;
      call->finished.NotifyOne();
    }
    calls_.clear();
    references.swap(releases_);
    for (Connection* connection : connections_) connection->TakeReferences(&references);
    connections_.clear();
    source = std::move(source_);
  }
  source.Reset();
  for (IUnknown* reference : references) reference->Release();
}

bool StaState::HasWork() {
  base::MutexLock lock(mutex_);
  return !calls_.empty() || !releases_.empty();
}

void StaState::DispatchOne() {
  std::vector<IUnknown*> references;
  PendingCall* call = nullptr;
  {
    base::MutexLock lock(mutex_);
    references.swap(releases_);
    if (!calls_.empty()) {
      call = calls_.front();
      calls_.pop_front();
    }
  }
  for (IUnknown* reference : references) reference->Release();
  if (call == nullptr) return;
  const HRESULT result = call->body();
  base::MutexLock lock(mutex_);
  call->result = result;
  call->done = true;
  // Under the lock: the caller may return, and destroy the call, as soon as it sees `done`.
  call->finished.NotifyOne();
}

struct ThreadApartment {
  int depth = 0;
  bool sta = false;
  std::shared_ptr<StaState> state;
};
thread_local ThreadApartment tApartment;

// STA thread: a connection holding the object's dispatch interfaces.
HRESULT Connect(const std::shared_ptr<StaState>& apartment, IUnknown* object, std::shared_ptr<Connection>* out) {
  ComPtr<IDispatch> dispatch;
  const HRESULT hr = object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(dispatch.GetAddressOf()));
  if (FAILED(hr)) return hr;
  ComPtr<IDispatchEx> dispatchEx;
  if (FAILED(object->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(dispatchEx.GetAddressOf())))) {
    dispatchEx.Reset();
  }
  auto connection = std::make_shared<Connection>(apartment, dispatch.Detach(), dispatchEx.Detach());
  if (!apartment->Register(connection.get())) return RPC_E_DISCONNECTED;
  *out = std::move(connection);
  return S_OK;
}

// The stand-in for the remote object on threads other than its own. Its
// count is atomic: the threads it is handed to take and drop references.
class DispatchProxy final : public RefCounted<DispatchProxy, IDispatchEx, AtomicCount> {
 public:
  explicit DispatchProxy(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || (riid == IID_IDispatchEx && connection_->hasDispatchEx())) {
      *out = static_cast<IDispatchEx*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

  HRESULT GetTypeInfoCount(UINT* pctinfo) override {
    return connection_->Call([&](IDispatch* d, IDispatchEx*) { return d->GetTypeInfoCount(pctinfo); });
  }
  // Type information has no proxy of its own, so none crosses.
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
    if (ppTInfo != nullptr) *ppTInfo = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return connection_->Call(
        [&](IDispatch* d, IDispatchEx*) { return d->GetIDsOfNames(riid, names, count, lcid, ids); });
  }
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argError) override {
    const bool crossing = !connection_->apartment()->IsOwnerThread();
    return connection_->Call([&](IDispatch* d, IDispatchEx*) {
      const HRESULT hr = d->Invoke(id, riid, lcid, flags, params, result, exception, argError);
      if (crossing) WrapInterfaceResult(result);
      return hr;
    });
  }
  HRESULT GetDispID(BSTR name, DWORD options, DISPID* id) override {
    return CallEx([&](IDispatchEx* ex) { return ex->GetDispID(name, options, id); });
  }
  HRESULT InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                   IServiceProvider* caller) override {
    const bool crossing = !connection_->apartment()->IsOwnerThread();
    return CallEx([&](IDispatchEx* ex) {
      const HRESULT hr = ex->InvokeEx(id, lcid, flags, params, result, exception, caller);
      if (crossing) WrapInterfaceResult(result);
      return hr;
    });
  }
  HRESULT DeleteMemberByName(BSTR name, DWORD options) override {
    return CallEx([&](IDispatchEx* ex) { return ex->DeleteMemberByName(name, options); });
  }
  HRESULT DeleteMemberByDispID(DISPID id) override {
    return CallEx([&](IDispatchEx* ex) { return ex->DeleteMemberByDispID(id); });
  }
  HRESULT GetMemberProperties(DISPID id, DWORD fetch, DWORD* properties) override {
    return CallEx([&](IDispatchEx* ex) { return ex->GetMemberProperties(id, fetch, properties); });
  }
  HRESULT GetMemberName(DISPID id, BSTR* name) override {
    return CallEx([&](IDispatchEx* ex) { return ex->GetMemberName(id, name); });
  }
  HRESULT GetNextDispID(DWORD options, DISPID id, DISPID* next) override {
    return CallEx([&](IDispatchEx* ex) { return ex->GetNextDispID(options, id, next); });
  }
  HRESULT GetNameSpaceParent(IUnknown** parent) override {
    const bool crossing = !connection_->apartment()->IsOwnerThread();
    return CallEx([&](IDispatchEx* ex) {
      const HRESULT hr = ex->GetNameSpaceParent(parent);
      if (crossing && parent != nullptr && *parent != nullptr) {
        VARIANT wrapped;
        VariantInit(&wrapped);
        wrapped.vt = VT_UNKNOWN;
        wrapped.punkVal = *parent;
        WrapInterfaceResult(&wrapped);
        *parent = wrapped.vt == VT_UNKNOWN ? wrapped.punkVal : nullptr;
      }
      return hr;
    });
  }

 private:
  friend RefCounted;
  ~DispatchProxy() = default;

  HRESULT CallEx(const std::function<HRESULT(IDispatchEx*)>& body) {
    return connection_->Call([&](IDispatch*, IDispatchEx* ex) { return ex == nullptr ? E_NOTIMPL : body(ex); });
  }

  // STA thread: an interface in a result handed to another thread must not
  // be the object itself, whose counting and calls belong to this thread.
  void WrapInterfaceResult(VARIANT* result) {
    if (result == nullptr || (result->vt != VT_DISPATCH && result->vt != VT_UNKNOWN)) return;
    IUnknown* object = result->vt == VT_DISPATCH ? result->pdispVal : result->punkVal;
    if (object == nullptr) return;
    std::shared_ptr<Connection> connection;
    if (FAILED(Connect(connection_->apartment(), object, &connection))) {
      VariantClear(result);
      return;
    }
    object->Release();
    auto* proxy = new DispatchProxy(std::move(connection));
    if (result->vt == VT_DISPATCH) {
      result->pdispVal = proxy;
    } else {
      result->punkVal = proxy;
    }
  }

  const std::shared_ptr<Connection> connection_;
};

// Private identifier by which CoGetInterfaceAndReleaseStream recognises its own streams.
constexpr IID kIidMarshalStream{0x5B0F6C1E, 0x3D2A, 0x4E57, {0x9A, 0x61, 0x0C, 0x7E, 0x42, 0xB8, 0x19, 0xD3}};

// Carries one marshalled interface: a connection into an STA, or, for an MTA
// object, the object itself. Counted atomically, as it goes to other threads.
class MarshalStream final : public RefCounted<MarshalStream, StreamWithoutStorage, AtomicCount> {
 public:
  explicit MarshalStream(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
  explicit MarshalStream(ComPtr<IUnknown> direct) : direct_(std::move(direct)) {}

  const std::shared_ptr<Connection>& connection() const { return connection_; }
  const ComPtr<IUnknown>& direct() const { return direct_; }

  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream || riid == kIidMarshalStream) {
      *out = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT Read(void*, ULONG, ULONG*) override { return STG_E_INVALIDFUNCTION; }

 private:
  friend RefCounted;
  ~MarshalStream() = default;

  const std::shared_ptr<Connection> connection_;
  const ComPtr<IUnknown> direct_;
};

}  // namespace

HRESULT CoInitializeEx(void*, DWORD coInit) {
  // The two flags that only tune Windows' own behaviour are accepted and ignored.
  constexpr DWORD kIgnoredFlags = 0x4 | 0x8;
  const DWORD model = coInit & ~kIgnoredFlags;
  if (model != COINIT_MULTITHREADED && model != COINIT_APARTMENTTHREADED) return E_INVALIDARG;
  const bool wantSta = model == COINIT_APARTMENTTHREADED;
  ThreadApartment& thread = tApartment;
  if (thread.depth > 0) {
    if (thread.sta != wantSta) return RPC_E_CHANGED_MODE;
    ++thread.depth;
    return S_FALSE;
  }
  thread.depth = 1;
  thread.sta = wantSta;
  if (wantSta)
    thread.state = std::make_shared<StaState>(base::GOwned<GMainContext>(g_main_context_ref_thread_default()));
  return S_OK;
}

void CoUninitialize() {
  ThreadApartment& thread = tApartment;
  if (thread.depth == 0 || --thread.depth > 0) return;
  if (thread.sta) {
    thread.state->Disconnect();
    thread.state.reset();
    thread.sta = false;
  }
}

bool IsStaThread() { return tApartment.depth > 0 && tApartment.sta; }

HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, IUnknown* unknown, IStream** stream) {
  if (unknown == nullptr || stream == nullptr) return E_INVALIDARG;
  *stream = nullptr;
  if (tApartment.depth == 0) return CO_E_NOTINITIALIZED;
  ComPtr<IUnknown> asked;
  HRESULT hr = unknown->QueryInterface(riid, reinterpret_cast<void**>(asked.GetAddressOf()));
  if (FAILED(hr)) return hr;
  if (!IsStaThread()) {
    *stream = new MarshalStream(ComPtr<IUnknown>(unknown));
    return S_OK;
  }
  if (!(riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IDispatchEx)) return E_NOINTERFACE;
  std::shared_ptr<Connection> connection;
  hr = Connect(tApartment.state, unknown, &connection);
  if (FAILED(hr)) return hr;
  *stream = new MarshalStream(std::move(connection));
  return S_OK;
}

HRESULT CoGetInterfaceAndReleaseStream(IStream* stream, REFIID riid, void** out) {
  if (out != nullptr) *out = nullptr;
  if (stream == nullptr) return E_INVALIDARG;
  ComPtr<IStream> held = ComPtr<IStream>::Adopt(stream);
  if (out == nullptr) return E_INVALIDARG;
  ComPtr<MarshalStream> marshalled;
  if (FAILED(stream->QueryInterface(kIidMarshalStream, reinterpret_cast<void**>(marshalled.GetAddressOf())))) {
    return E_INVALIDARG;
  }
  if (marshalled->direct()) return marshalled->direct()->QueryInterface(riid, out);

  const std::shared_ptr<Connection>& connection = marshalled->connection();
  if (connection->apartment()->IsOwnerThread()) {
    return connection->Call([&](IDispatch* d, IDispatchEx*) { return d->QueryInterface(riid, out); });
  }
  if (!(riid == IID_IUnknown || riid == IID_IDispatch || (riid == IID_IDispatchEx && connection->hasDispatchEx()))) {
    return E_NOINTERFACE;
  }
  // A proxy into an apartment that has ended would only ever fail; say so now.
  if (!connection->apartment()->IsConnected()) return RPC_E_DISCONNECTED;
  *out = static_cast<IDispatchEx*>(new DispatchProxy(connection));
  return S_OK;
}

HRESULT PumpWhilePending(const std::atomic<HRESULT>& status) {
  const base::GOwned<GMainContext> context(g_main_context_ref_thread_default());
  while (status.load() == E_PENDING) g_main_context_iteration(context.Get(), TRUE);
  return status.load();
}

}  // namespace com
