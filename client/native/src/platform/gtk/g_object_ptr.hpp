#pragma once
// Owning handles for GLib-family references, so that no code path has to
// remember which unref goes with which object.

#include <glib-object.h>

#include <memory>

namespace qv::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
struct GBytesUnref {
  void operator()(GBytes* bytes) const noexcept { g_bytes_unref(bytes); }
};
struct GFree {
  void operator()(gpointer p) const noexcept { g_free(p); }
};
struct GErrorFree {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};

template <typename T>
using g_object_ptr = std::unique_ptr<T, GObjectUnref>;
using g_bytes_ptr = std::unique_ptr<GBytes, GBytesUnref>;
using g_string_ptr = std::unique_ptr<gchar, GFree>;
using g_error_ptr = std::unique_ptr<GError, GErrorFree>;

// Takes over a reference the caller already owns (a "transfer full" return).
template <typename T>
g_object_ptr<T> adopt(T* object) {
  return g_object_ptr<T>(object);
}

// Adds a reference to an object the caller only borrows.
template <typename T>
g_object_ptr<T> retain(T* object) {
  return g_object_ptr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

}  // namespace qv::gtk
