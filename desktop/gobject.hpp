#pragma once

#include <memory>

#include <glib-object.h>

namespace desktop {

// Owns one reference of a GObject; for members and anything that outlives a scope (locals use g_autoptr).
struct GObjectUnref {
    void operator()(gpointer object) const
    {
        if (object != nullptr)
            g_object_unref(object);
    }
};
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a full reference the caller was given.
template <class T> GObjectPtr<T> adopt(T* object)
{
    return GObjectPtr<T>(object);
}

// Adds a reference of our own to an object someone else owns.
template <class T> GObjectPtr<T> retain(T* object)
{
    return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

} // namespace desktop
