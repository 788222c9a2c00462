/*
 * Puts an object named external into a page's script context, turns script access to it into
 * blocking requests over state.channel, and runs script functions that the UI process calls back.
 * The JSC callbacks build a Message, send it through Ask, and convert with ToValue on the way out
 * and ToJs on the way in. Script objects do not cross: they stay in state.objects under a handle
 * and a frame number. Calls may nest while a request waits, so handles to be dropped are only
 * queued, then released from an idle callback. The ModuleState must outlive the installed objects,
 * their method functions and that callback.
 */
#include "webext/external_object.h"

#include <jsc/jsc.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/glib_ptr.h"
#include "webext/bridge_channel.h"
#include "webext/bridge_protocol.h"
#include "webext/script_object_table.h"

namespace webext {
namespace {

// The values the UI process's COM side uses; the module links nothing of it.
constexpr HRESULT kUnknownName = static_cast<HRESULT>(0x80020006);     // DISP_E_UNKNOWNNAME
constexpr HRESULT kMemberNotFound = static_cast<HRESULT>(0x80020003);  // DISP_E_MEMBERNOTFOUND
constexpr HRESULT kException = static_cast<HRESULT>(0x80020009);       // DISP_E_EXCEPTION
constexpr HRESULT kDisconnected = static_cast<HRESULT>(0x80010108);    // RPC_E_DISCONNECTED

struct ExternalInstance {
  ModuleState* state;
  std::uint64_t frameId;
  // A method's DISPID never changes and a method cannot be deleted, so a name
  // once found to be a method is called without asking again.
  std::unordered_map<std::string, std::int32_t> methods;
};

// Copies the instance's fields instead of pointing at it, since a page can keep a method function
// after its external object has been collected.
struct MethodBinding {
  ModuleState* state;
  std::uint64_t frameId;
  std::int32_t dispid;
  std::string name;
};

// A context's function that gives its argument with every lone surrogate
// replaced by U+FFFD.
constexpr char kWellFormedKey[] = "stub-well-formed";

void Throw(JSCContext* context, const std::string& what, HRESULT hr) {
  // The fixed text takes 16 + 23 characters, the name at most 100 and the number 8: 147 and the
  // terminator fit in 160.
  char message[160];
  std::snprintf(message, sizeof message, "window.external.%.100s failed with HRESULT 0x%08" PRIX32, what.c_str(),
                static_cast<std::uint32_t>(hr));
  jsc_context_throw_with_name(context, "Error", message);
}

Value ToValue(ModuleState& state, std::uint64_t frameId, JSCValue* v) {
  if (jsc_value_is_undefined(v)) return std::monostate{};
  if (jsc_value_is_null(v)) return NullValue{};
  if (jsc_value_is_boolean(v)) return jsc_value_to_boolean(v) != FALSE;
  if (jsc_value_is_number(v)) {
    const double d = jsc_value_to_double(v);
    // 3.0 becomes the integer 3, while 2147483648, 0.5 and NaN stay doubles. Negative zero stays
    // one too, as an integer would lose its sign. The range is tested before the cast, which is
    // undefined for a value that does not fit.
    if (std::isfinite(d) && d == std::trunc(d) && d >= std::numeric_limits<std::int32_t>::min() &&
        d <= std::numeric_limits<std::int32_t>::max() && !(d == 0 && std::signbit(d)))
      return static_cast<std::int32_t>(d);
    return d;
  }
  if (jsc_value_is_string(v)) {
    // A lone surrogate has no UTF-8 form, and the conversion to bytes ends
    // the text there: it becomes U+FFFD first.
    auto* wellFormed = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(jsc_value_get_context(v)), kWellFormedKey));
    // The stored function is toWellFormed bound through call, so the string is passed as its
    // argument. Where it is absent or gives no string, the original value is converted instead.
    const auto formed = base::GObjectPtr<JSCValue>::Adopt(
        wellFormed ? jsc_value_function_call(wellFormed, JSC_TYPE_VALUE, v, G_TYPE_NONE) : nullptr);
    const base::GOwned<GBytes> bytes(
        jsc_value_to_string_as_bytes(formed && jsc_value_is_string(formed.Get()) ? formed.Get() : v));
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.Get(), &size));
    // g_bytes_get_data may give null for empty data, and the explicit size keeps text with NUL
    // characters whole.
    return std::string(data ? data : "", size);
  }
  if (jsc_value_is_object(v)) return ScriptObjectHandle{state.objects->Add(v, frameId)};
  return std::monostate{};
}

base::GObjectPtr<JSCValue> ToJs(ModuleState& state, JSCContext* context, const Value& value) {
  using Owned = base::GObjectPtr<JSCValue>;
  switch (value.index()) {
    case 1: return Owned::Adopt(jsc_value_new_null(context));
    case 2: return Owned::Adopt(jsc_value_new_number(context, std::get<std::int32_t>(value)));
    case 3: return Owned::Adopt(jsc_value_new_number(context, std::get<double>(value)));
    case 4: return Owned::Adopt(jsc_value_new_boolean(context, std::get<bool>(value)));
    case 5: {
      const std::string& text = std::get<std::string>(value);
      const base::GOwned<GBytes> bytes(g_bytes_new(text.data(), text.size()));
      return Owned::Adopt(jsc_value_new_string_from_bytes(context, bytes.Get()));
    }
    case 6:
      // Find lends the table's reference, so the object is wrapped without Adopt. A handle no
      // longer in the table turns into null, not an error.
      if (JSCValue* object = state.objects->Find(std::get<ScriptObjectHandle>(value).handle)) return Owned(object);
      return Owned::Adopt(jsc_value_new_null(context));
    default: return Owned::Adopt(jsc_value_new_undefined(context));
  }
}

// The reply, or a thrown exception and nothing.
std::optional<Message> Ask(ModuleState& state, JSCContext* context, Message request, const std::string& what) {
  // Call waits here, and script may run meanwhile through a nested request, so a caller must not
  // hold iterators into shared state across it.
  std::optional<Message> reply =
      state.channel && !state.channel->broken() ? state.channel->Call(std::move(request)) : std::nullopt;
  if (!reply) {
    Throw(context, what, kDisconnected);
    return std::nullopt;
  }
  return reply;
}

JSCValue* CallMethod(GPtrArray* args, MethodBinding* binding) {
  JSCContext* context = jsc_context_get_current();
  Message request;
  request.kind = MessageKind::kCallMember;
  request.dispid = binding->dispid;
  for (guint i = 0; i < args->len; ++i)
    request.args.push_back(ToValue(*binding->state, binding->frameId, JSC_VALUE(g_ptr_array_index(args, i))));
  std::optional<Message> reply = Ask(*binding->state, context, std::move(request), binding->name);
  if (!reply) return nullptr;
  if (reply->hr < 0) {
    Throw(context, binding->name, reply->hr);
    return nullptr;
  }
  return ToJs(*binding->state, context, reply->value).Detach();
}

// Makes a new function on each read, so window.external.f === window.external.f is false in
// script. The binding goes to JSC, which deletes it with the function.
JSCValue* MethodFunction(ExternalInstance* instance, JSCContext* context, const char* name, std::int32_t dispid) {
  auto binding = std::make_unique<MethodBinding>(MethodBinding{instance->state, instance->frameId, dispid, name});
  return jsc_value_new_function_variadic(
      context, name, G_CALLBACK(CallMethod), binding.release(),
      [](gpointer p) { delete static_cast<MethodBinding*>(p); }, JSC_TYPE_VALUE);
}

// A name answered with dispid 5 is cached and gives a function; the next read of it sends nothing,
// and calling the function sends kCallMember with 5. A null return with no exception set passes
// the lookup on to the prototype.
JSCValue* GetProperty(JSCClass*, JSCContext* context, gpointer p, const char* name) {
  auto* instance = static_cast<ExternalInstance*>(p);
  if (auto it = instance->methods.find(name); it != instance->methods.end())
    return MethodFunction(instance, context, name, it->second);
  Message request;
  request.kind = MessageKind::kGetMember;
  request.name = name;
  std::optional<Message> reply = Ask(*instance->state, context, std::move(request), name);
  if (!reply) return nullptr;
  // Unknown names fall through to the prototype (toString and the like), and
  // give undefined there.
  if (reply->hr == kUnknownName) return nullptr;
  if (reply->hr < 0) {
    Throw(context, name, reply->hr);
    return nullptr;
  }
  if (reply->dispid > 0) {
    instance->methods.emplace(name, reply->dispid);
    return MethodFunction(instance, context, name, reply->dispid);
  }
  return ToJs(*instance->state, context, reply->value).Detach();
}

gboolean SetProperty(JSCClass*, JSCContext* context, gpointer p, const char* name, JSCValue* value) {
  auto* instance = static_cast<ExternalInstance*>(p);
  Message request;
  request.kind = MessageKind::kSetMember;
  request.name = name;
  request.value = ToValue(*instance->state, instance->frameId, value);
  std::optional<Message> reply = Ask(*instance->state, context, std::move(request), name);
  if (reply && reply->hr < 0) Throw(context, name, reply->hr);
  // TRUE says that the write was handled, even after a throw, so JSC does not go on to store the
  // property itself.
  return TRUE;
}

gboolean HasProperty(JSCClass*, JSCContext* context, gpointer p, const char* name) {
  auto* instance = static_cast<ExternalInstance*>(p);
  if (instance->methods.count(name)) return TRUE;
  Message request;
  request.kind = MessageKind::kHasMember;
  request.name = name;
  std::optional<Message> reply = Ask(*instance->state, context, std::move(request), name);
  // A failure in the reply counts as absent and does not throw; for a lost channel Ask has already
  // thrown.
  return reply && reply->hr >= 0;
}

gboolean DeleteProperty(JSCClass*, JSCContext* context, gpointer p, const char* name) {
  auto* instance = static_cast<ExternalInstance*>(p);
  Message request;
  request.kind = MessageKind::kDeleteMember;
  request.name = name;
  std::optional<Message> reply = Ask(*instance->state, context, std::move(request), name);
  if (reply && reply->hr < 0) Throw(context, name, reply->hr);
  return TRUE;
}

// The order is JSC's: get, set, has, delete, enumerate, then reserved slots. With no enumerator,
// for...in does not list the UI side's members.
JSCClassVTable kExternalVTable = {GetProperty, SetProperty, HasProperty, DeleteProperty, nullptr,
                                  nullptr,     nullptr,     nullptr,     nullptr};

constexpr char kClassKey[] = "stub-external-class";

// Releases wait because the channel serves every complete frame it has read before Call returns: a
// kReleaseObject right behind a reply would otherwise drop the object before ToJs looks it up, and
// one served during a nested call could drop a function that is still running. A nonzero
// releaseIdle means that a callback is already scheduled and will take whatever is queued by then.
void ReleaseWhenIdle(ModuleState& state) {
  if (state.releaseIdle) return;
  state.releaseIdle = g_idle_add(
      [](gpointer p) {
        auto* s = static_cast<ModuleState*>(p);
        // The source ends with this run; were the old id kept, ReleaseWhenIdle would return early
        // and later handles would stay in the table.
        s->releaseIdle = 0;
        for (std::uint64_t handle : s->releases) s->objects->Release(handle);
        s->releases.clear();
        return G_SOURCE_REMOVE;
      },
      &state);
}

}  // namespace

void InstallExternal(ModuleState& state, JSCContext* context, std::uint64_t frameId, bool withObject) {
  if (!withObject) {
    const auto null = base::GObjectPtr<JSCValue>::Adopt(jsc_value_new_null(context));
    jsc_context_set_value(context, "external", null.Get());
    return;
  }
  // A context outlives the documents shown in its frame, and a class name can
  // be registered once per context.
  auto* klass = static_cast<JSCClass*>(g_object_get_data(G_OBJECT(context), kClassKey));
  if (!klass) {
    // The class belongs to the context, so it is stored without a destroy function. JSC calls the
    // lambda for each instance when its object is collected.
    klass = jsc_context_register_class(context, "External", nullptr, &kExternalVTable,
                                       [](gpointer p) { delete static_cast<ExternalInstance*>(p); });
    g_object_set_data(G_OBJECT(context), kClassKey, klass);
  }
  // Bound before the document's scripts run, so that a page that replaces
  // either function changes nothing; again for every document, so that an
  // old document's function does not keep its global object alive. The
  // context's data takes the evaluated function's reference.
  g_object_set_data_full(
      G_OBJECT(context), kWellFormedKey,
      jsc_context_evaluate(context, "Function.prototype.call.bind(String.prototype.toWellFormed)", -1), g_object_unref);
  auto instance = std::make_unique<ExternalInstance>(ExternalInstance{&state, frameId, {}});
  const auto external = base::GObjectPtr<JSCValue>::Adopt(jsc_value_new_object(context, instance.release(), klass));
  jsc_context_set_value(context, "external", external.Get());
}

void DropFrameLater(ModuleState& state, std::uint64_t frameId) {
  const std::vector<std::uint64_t> handles = state.objects->HandlesOf(frameId);
  if (handles.empty()) return;
  // A handle can be queued here and by a kReleaseObject as well, so Release may be given it twice.
  state.releases.insert(state.releases.end(), handles.begin(), handles.end());
  ReleaseWhenIdle(state);
}

Message ServeUiRequest(ModuleState& state, const Message& request) {
  Message reply;
  if (request.kind == MessageKind::kReleaseObject) {
    state.releases.push_back(request.handle);
    ReleaseWhenIdle(state);
    return reply;
  }
  if (request.kind != MessageKind::kCallObject) {
    reply.hr = kMemberNotFound;
    return reply;
  }
  JSCValue* function = state.objects->Find(request.handle);
  if (!function) {
    // The page that passed the function has gone (navigation or reload).
    reply.hr = kDisconnected;
    return reply;
  }
  if (!jsc_value_is_function(function)) {
    reply.hr = kMemberNotFound;
    return reply;
  }
  JSCContext* context = jsc_value_get_context(function);
  std::vector<base::GObjectPtr<JSCValue>> ownedArgs;
  std::vector<JSCValue*> args;
  for (const Value& a : request.args) {
    ownedArgs.push_back(ToJs(state, context, a));
    // args holds bare pointers; ownedArgs keeps the references until the call is over, and its
    // growth moves the wrappers but not the values they point to.
    args.push_back(ownedArgs.back().Get());
  }
  // Objects the function hands back belong to the function's frame.
  const std::uint64_t frameId = state.objects->FrameOf(request.handle);
  const auto result = base::GObjectPtr<JSCValue>::Adopt(
      jsc_value_function_callv(function, static_cast<guint>(args.size()), args.data()));
  if (jsc_context_get_exception(context)) {
    // Left in place, the exception would make the next call in this context look failed.
    jsc_context_clear_exception(context);
    reply.hr = kException;
  } else if (result) {
    reply.value = ToValue(state, frameId, result.Get());
  }
  return reply;
}

}  // namespace webext
