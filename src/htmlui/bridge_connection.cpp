#include "htmlui/bridge_connection.h"

#include <glib-unix.h>

#include <utility>
#include <vector>

#include "com/bstr.h"
#include "com/com_ptr.h"
#include "htmlui/bridge_values.h"
#include "htmlui/main_loop_spin.h"
#include "htmlui/page_call_paint_hold.h"

namespace htmlui {
namespace {

using webext::Message;
using webext::MessageKind;

bool SameToken(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

// The hello's payload is 41 bytes (kind, number, length, 32 hex digits); a
// peer that has not proven itself gets no buffer beyond this.
constexpr std::size_t kMaxHelloPayloadBytes = 256;

Message Failure(com::HRESULT hr) {
  Message reply;
  reply.hr = hr;
  return reply;
}

}  // namespace

std::shared_ptr<BridgeConnection> BridgeConnection::Start(int fd, std::shared_ptr<BridgeTarget> target,
                                                          std::string token, unsigned helloDeadlineMs,
                                                          std::chrono::microseconds spin) {
  std::shared_ptr<BridgeConnection> connection(new BridgeConnection(fd, std::move(target), std::move(token), spin));
  // The timer's weak reference goes with the timer (its destroy notify).
  connection->helloTimer_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, helloDeadlineMs,
      [](gpointer p) {
        if (std::shared_ptr<BridgeConnection> self = static_cast<std::weak_ptr<BridgeConnection>*>(p)->lock())
          self->CloseUnlessAuthenticated();
        return G_SOURCE_REMOVE;
      },
      std::make_unique<std::weak_ptr<BridgeConnection>>(connection).release(),
      [](gpointer p) { delete static_cast<std::weak_ptr<BridgeConnection>*>(p); });
  auto weak = std::make_unique<std::weak_ptr<BridgeConnection>>(connection);
  connection->watch_.Reset(g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR)));
  // A call that waits inside this watch's dispatch iterates the context and
  // must see this socket's next message.
  g_source_set_can_recurse(connection->watch_.Get(), TRUE);
  g_source_set_callback(connection->watch_.Get(), G_SOURCE_FUNC(&BridgeConnection::OnReadable), weak.release(),
                        [](gpointer p) { delete static_cast<std::weak_ptr<BridgeConnection>*>(p); });
  g_source_attach(connection->watch_.Get(), g_main_context_default());
  return connection;
}

BridgeConnection::BridgeConnection(int fd, std::shared_ptr<BridgeTarget> target, std::string token,
                                   std::chrono::microseconds spin)
    : target_(std::move(target)), token_(std::move(token)), spin_(webext::UsefulSpin(spin)) {
  channel_ = std::make_unique<webext::BridgeChannel>(
      fd, [this](const Message& request) { return Serve(request); },
      [this] {
        SpinMainLoopFor(spin_);
        g_main_context_iteration(g_main_context_default(), TRUE);
      });
  channel_->LimitIncoming(kMaxHelloPayloadBytes);
}

BridgeConnection::~BridgeConnection() {
  if (releaseIdle_) g_source_remove(releaseIdle_);
  if (helloTimer_) g_source_remove(helloTimer_);
}

gboolean BridgeConnection::OnReadable(gint, GIOCondition, gpointer data) {
  // Held for the dispatch: a request served here may end in the site
  // dropping this connection.
  std::shared_ptr<BridgeConnection> self = static_cast<std::weak_ptr<BridgeConnection>*>(data)->lock();
  if (!self) return G_SOURCE_REMOVE;
  self->channel_->ServeAvailable();
  if (self->channel_->broken()) return G_SOURCE_REMOVE;
  // A page that has just had its reply often calls again at once.
  if (self->authenticated_) SpinMainLoopFor(self->spin_);
  return G_SOURCE_CONTINUE;
}

std::optional<Message> BridgeConnection::Call(Message request) {
  // The channel may call back into this object's handler while it waits.
  std::shared_ptr<BridgeConnection> self = shared_from_this();
  // The page's function runs, and may call back, while this waits.
  HoldPaintsForPageCall();
  return channel_->Call(std::move(request));
}

void BridgeConnection::Post(Message message) { channel_->Post(std::move(message)); }

void BridgeConnection::Close() { channel_->Break(); }

void BridgeConnection::CloseUnlessAuthenticated() {
  helloTimer_ = 0;
  if (!authenticated_) Close();
}

void BridgeConnection::ReleaseLater(std::uint64_t handle) {
  releases_.push_back(handle);
  if (releaseIdle_) return;
  auto weak = std::make_unique<std::weak_ptr<BridgeConnection>>(shared_from_this());
  releaseIdle_ = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) {
        if (std::shared_ptr<BridgeConnection> self = static_cast<std::weak_ptr<BridgeConnection>*>(p)->lock()) {
          self->releaseIdle_ = 0;
          std::vector<std::uint64_t> handles = std::move(self->releases_);
          self->releases_.clear();
          for (std::uint64_t handle : handles) {
            webext::Message release;
            release.kind = MessageKind::kReleaseObject;
            release.handle = handle;
            self->Post(std::move(release));
          }
        }
        return G_SOURCE_REMOVE;
      },
      weak.release(), [](gpointer p) { delete static_cast<std::weak_ptr<BridgeConnection>*>(p); });
}

Message BridgeConnection::Serve(const Message& request) {
  if (!authenticated_) {
    if (request.kind != MessageKind::kHello || !SameToken(request.name, token_)) {
      channel_->Break();
      return Failure(com::E_ACCESSDENIED);
    }
    authenticated_ = true;
    channel_->LimitIncoming(webext::kMaxPayloadBytes);
    if (helloTimer_) g_source_remove(std::exchange(helloTimer_, 0));
    Message reply;
    reply.dispid = target_->object ? 1 : 0;
    reply.value = static_cast<std::int32_t>(spin_.count());
    return reply;
  }
  if (request.kind == MessageKind::kHello) return Failure(com::E_UNEXPECTED);
  com::ComPtr<com::IDispatchEx> object(target_->object);
  Message reply = object ? ServeMember(object.Get(), request) : Failure(com::RPC_E_DISCONNECTED);
  // The page may call again right after this reply: no paint may start
  // meanwhile that would wait for its web process (page_call_paint_hold.h).
  // Counted from the reply, so that a handler that took long (or showed a
  // message box, whose loop paints) has not used up the quiet time.
  HoldPaintsForPageCall();
  return reply;
}

Message BridgeConnection::ServeMember(com::IDispatchEx* object, const Message& request) {
  switch (request.kind) {
    case MessageKind::kGetMember:
    case MessageKind::kHasMember: return GetMember(object, request);
    case MessageKind::kSetMember: return SetMember(object, request);
    case MessageKind::kDeleteMember: return DeleteMember(object, request);
    case MessageKind::kCallMember: return CallMember(object, request);
    default: return Failure(com::E_NOTIMPL);
  }
}

Message BridgeConnection::GetMember(com::IDispatchEx* object, const Message& request) {
  Message reply;
  com::Bstr name = com::Bstr::FromUtf8(request.name);
  if (!name.Get()) return Failure(com::E_INVALIDARG);
  com::DISPID id = com::DISPID_UNKNOWN;
  reply.hr = object->GetDispID(name.Get(), com::fdexNameCaseSensitive, &id);
  reply.dispid = id;
  if (request.kind == MessageKind::kHasMember || com::FAILED(reply.hr) || id > 0) return reply;
  // An expando: its value.
  com::DISPPARAMS none{nullptr, nullptr, 0, 0};
  com::Variant value;
  reply.hr = object->InvokeEx(id, com::LOCALE_USER_DEFAULT, com::DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
  if (com::SUCCEEDED(reply.hr)) {
    const com::HRESULT converted = VariantToValue(value, this, &reply.value);
    if (com::FAILED(converted)) reply.hr = converted;
  }
  return reply;
}

Message BridgeConnection::SetMember(com::IDispatchEx* object, const Message& request) {
  Message reply;
  com::Bstr name = com::Bstr::FromUtf8(request.name);
  if (!name.Get()) return Failure(com::E_INVALIDARG);
  com::DISPID id = com::DISPID_UNKNOWN;
  reply.hr = object->GetDispID(name.Get(), com::fdexNameCaseSensitive | com::fdexNameEnsure, &id);
  if (com::FAILED(reply.hr)) return reply;
  com::Variant value;
  if (const com::HRESULT hr = ValueToVariant(request.value, shared_from_this(), &value); com::FAILED(hr))
    return Failure(hr);
  com::DISPID named = com::DISPID_PROPERTYPUT;
  com::DISPPARAMS params{&value, &named, 1, 1};
  reply.hr =
      object->InvokeEx(id, com::LOCALE_USER_DEFAULT, com::DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
  return reply;
}

Message BridgeConnection::DeleteMember(com::IDispatchEx* object, const Message& request) {
  Message reply;
  com::Bstr name = com::Bstr::FromUtf8(request.name);
  if (!name.Get()) return Failure(com::E_INVALIDARG);
  reply.hr = object->DeleteMemberByName(name.Get(), com::fdexNameCaseSensitive);
  return reply;
}

Message BridgeConnection::CallMember(com::IDispatchEx* object, const Message& request) {
  Message reply;
  // rgvarg holds the arguments last first.
  std::vector<com::Variant> args(request.args.size());
  for (std::size_t i = 0; i < request.args.size(); ++i) {
    if (const com::HRESULT hr = ValueToVariant(request.args[i], shared_from_this(), &args[args.size() - 1 - i]);
        com::FAILED(hr))
      return Failure(hr);
  }
  com::DISPPARAMS params{args.empty() ? nullptr : args.data(), nullptr, static_cast<com::UINT>(args.size()), 0};
  com::Variant result;
  reply.hr = object->InvokeEx(request.dispid, com::LOCALE_USER_DEFAULT, com::DISPATCH_METHOD, &params, &result, nullptr,
                              nullptr);
  // Script cannot say whether it uses a call's result; methods whose
  // result it uses want the property-get flag as well. Their handlers
  // check the flags before anything else, so a refusal has done nothing
  // and the second try is safe.
  if (reply.hr == com::DISP_E_MEMBERNOTFOUND && request.dispid > 0) {
    result.Clear();
    reply.hr = object->InvokeEx(request.dispid, com::LOCALE_USER_DEFAULT,
                                com::DISPATCH_METHOD | com::DISPATCH_PROPERTYGET, &params, &result, nullptr, nullptr);
  }
  if (com::SUCCEEDED(reply.hr)) {
    const com::HRESULT converted = VariantToValue(result, this, &reply.value);
    if (com::FAILED(converted)) reply.hr = converted;
  }
  return reply;
}

}  // namespace htmlui
