#pragma once

// Owners for GLib and GObject references: ownership is visible where it is taken.

#include <memory>
#include <utility>

#include <glib-object.h>

namespace vessly::shell {

struct GObjectUnref {
    void operator()(gpointer object) const noexcept {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a "transfer full" return value).
template <class T>
GObjectPtr<T> adopt(T* object) noexcept {
    return GObjectPtr<T>(object);
}

// Adds a reference of our own.
template <class T>
GObjectPtr<T> add_ref(T* object) noexcept {
    return GObjectPtr<T>(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// Sinks a floating reference (widgets) and owns it.
template <class T>
GObjectPtr<T> ref_sink(T* object) noexcept {
    return GObjectPtr<T>(object != nullptr ? static_cast<T*>(g_object_ref_sink(object)) : nullptr);
}

struct GErrorFree {
    void operator()(GError* error) const noexcept {
        if (error != nullptr) {
            g_error_free(error);
        }
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(gpointer data) const noexcept { g_free(data); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GBytesUnref {
    void operator()(GBytes* bytes) const noexcept {
        if (bytes != nullptr) {
            g_bytes_unref(bytes);
        }
    }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

// Runs a callable on the main loop (at once when already there); the callable is owned until it ran.
template <class F>
void run_on_main(F&& f) {
    using Fn = std::decay_t<F>;
    auto* owned = new Fn(std::forward<F>(f));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            try {
                (*static_cast<Fn*>(data))();
            } catch (...) {
                // Nothing may unwind into the main loop.
            }
            return G_SOURCE_REMOVE;
        },
        owned, [](gpointer data) { delete static_cast<Fn*>(data); });
}

}  // namespace vessly::shell
