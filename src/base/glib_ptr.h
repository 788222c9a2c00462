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

// How a resource is given back, by its type; a type the tree does not hold
// has no entry and does not compile.
template <class T>
struct GFree;

template <>
struct GFree<char> {
  static void Free(char* text) { g_free(text); }
};
template <>
struct GFree<GError> {
  static void Free(GError* error) { g_error_free(error); }
};
template <>
struct GFree<GMainContext> {
  static void Free(GMainContext* context) { g_main_context_unref(context); }
};
// Every source held is one its owner attached: destroyed first, so that its
// callback never runs on behalf of an owner that has gone.
template <>
struct GFree<GSource> {
  static void Free(GSource* source) {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
template <>
struct GFree<GBytes> {
  static void Free(GBytes* bytes) { g_bytes_unref(bytes); }
};
// The list's nodes only: its elements are borrowed.
template <>
struct GFree<GList> {
  static void Free(GList* list) { g_list_free(list); }
};

// One allocation or reference of a plain GLib type, taken over from whoever
// made it.
template <class T>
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
    if (T* old = std::exchange(pointer_, owned)) GFree<T>::Free(old);
  }

 private:
  T* pointer_ = nullptr;
};

// One reference to a GObject (any instance type: GFile, WebKitWebView,
// JSCValue), released with g_object_unref. A floating reference is sunk by
// the caller (g_object_ref_sink) before Adopt.
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  GObjectPtr(std::nullptr_t) {}
  // Takes a reference of its own.
  explicit GObjectPtr(T* object) : object_(object) {
    if (object_ != nullptr) g_object_ref(object_);
  }
  // Takes over a reference the caller owns (a constructor's, a transfer-full result).
  static GObjectPtr Adopt(T* object) {
    GObjectPtr owned;
    owned.object_ = object;
    return owned;
  }
  GObjectPtr(GObjectPtr&& other) noexcept : object_(other.Detach()) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    T* taken = other.Detach();
    Reset();
    object_ = taken;
    return *this;
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  ~GObjectPtr() { Reset(); }

  T* Get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // Hands the reference to the caller (a transfer-full return to GLib).
  T* Detach() { return std::exchange(object_, nullptr); }
  void Reset() {
    if (T* old = std::exchange(object_, nullptr)) g_object_unref(old);
  }

 private:
  T* object_ = nullptr;
};

}  // namespace base
