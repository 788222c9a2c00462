// Owner types of GLib resources: each holds one reference or one allocation
// and gives it back on scope exit.
//
//   auto file = base::GObjectPtr<GFile>::Adopt(g_file_new_for_path(path));  // takes the creator's reference
//   base::GObjectPtr<JSCValue> kept(borrowed);                               // g_object_ref
//   auto view = base::GObjectPtr<GtkWidget>::Adopt(g_object_ref_sink(widget)); // a floating one, sunk
//   base::GOwned<char> uri(g_file_get_uri(file.Get()));                      // g_free
//   base::GOwned<GError> error;
//   if (!g_file_load_contents(file.Get(), nullptr, &data, &size, nullptr, error.GetAddressOf())) ...
//   g_task_return_pointer(task, uri.Detach(), g_free);                       // GLib frees it from here on
//
// Move-only: a second owner of a GObject is a second reference, taken by
// the explicit constructor, never by a copy. Not thread-safe as objects; the
// resources are as thread-safe as GLib makes them.
#pragma once

#include <glib-object.h>

#include <cstddef>
#include <utility>

namespace base {

template <auto Function>
struct FreeWith {
  template <class T>
  static void Free(T* resource) {
    Function(resource);
  }
};

// Every source held is one its owner attached: destroyed first, so that its
// callback never runs on behalf of an owner that has gone.
inline void DestroyAndUnrefSource(GSource* source) {
  g_source_destroy(source);
  g_source_unref(source);
}

// How a resource is given back, by its type; a type the tree does not hold
// has no entry and does not compile.
template <class T>
struct GFree;
template <>
struct GFree<char> : FreeWith<g_free> {};
template <>
struct GFree<GError> : FreeWith<g_error_free> {};
template <>
struct GFree<GMainContext> : FreeWith<g_main_context_unref> {};
template <>
struct GFree<GSource> : FreeWith<DestroyAndUnrefSource> {};
template <>
struct GFree<GBytes> : FreeWith<g_bytes_unref> {};
// The list's nodes only: its elements are borrowed.
template <>
struct GFree<GList> : FreeWith<g_list_free> {};

// One allocation or reference of a plain GLib type, taken over from whoever
// made it. `Free` is how it is given back (GFree's entry for T unless told).
template <class T, class Free = GFree<T>>
class GOwned {
 public:
  GOwned() = default;
  GOwned(std::nullptr_t) {}
  explicit GOwned(T* owned) : pointer_(owned) {}
  GOwned(GOwned&& other) noexcept : pointer_(other.Detach()) {}
  GOwned& operator=(GOwned&& other) noexcept {
    Reset(other.Detach());
    return *this;
  }
  GOwned(const GOwned&) = delete;
  GOwned& operator=(const GOwned&) = delete;
  ~GOwned() { Reset(); }

  T* Get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

  // For an out parameter (a GError**, a gchar**): what was held is freed first.
  T** GetAddressOf() {
    Reset();
    return &pointer_;
  }
  // Hands the resource to the caller, who frees it (or hands it to GLib).
  T* Detach() { return std::exchange(pointer_, nullptr); }
  void Reset(T* owned = nullptr) {
    if (T* old = std::exchange(pointer_, owned)) Free::Free(old);
  }

 private:
  T* pointer_ = nullptr;
};

// One reference to a GObject (any instance type: GFile, WebKitWebView,
// JSCValue). Whether a pointer is adopted or gets a reference of its own is
// always said: there is no Reset(T*) or out parameter that adopts silently.
// A floating reference is sunk by the caller (g_object_ref_sink) before Adopt.
template <class T>
class GObjectPtr : private GOwned<T, FreeWith<g_object_unref>> {
  using Owned = GOwned<T, FreeWith<g_object_unref>>;

 public:
  GObjectPtr() = default;
  GObjectPtr(std::nullptr_t) {}
  // Takes a reference of its own.
  explicit GObjectPtr(T* object) : Owned(object) {
    if (object != nullptr) g_object_ref(object);
  }
  // Takes over a reference the caller owns (a constructor's, a transfer-full result).
  static GObjectPtr Adopt(T* object) {
    GObjectPtr owned;
    owned.Owned::Reset(object);
    return owned;
  }

  using Owned::Get;
  using Owned::operator->;
  using Owned::operator bool;
  // Hands the reference to the caller (a transfer-full return to GLib).
  using Owned::Detach;
  void Reset() { Owned::Reset(); }
};

}  // namespace base
