// What the shell's sources share and nothing else sees: GTK and WebKit.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>

namespace quarnel::shell::desktop {

inline constexpr std::string_view log_target = "quarnel_lib::shell";

// Records the calling thread as the main thread (initialize_toolkit).
void mark_main_thread();

// Owns one reference of a GObject; main thread only.
struct GObjectUnref {
    void operator()(gpointer object) const noexcept
    {
        if (object) g_object_unref(object);
    }
};
template<typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

} // namespace quarnel::shell::desktop
