#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include <gtk/gtk.h>

#include "modules/capture/rich_clip.hpp"

namespace desktop {

// Reads what a selection (CLIPBOARD or PRIMARY) offers into a snapshot, with GTK's asynchronous requests (no
// nested main loop): the file lists, the UTF-8 texts, the HTML and one image (PNG when offered, else the first
// other image type). Main thread only; `done` runs on the main thread, once, also when nothing could be read.
void read_selection(GdkAtom selection, std::function<void(rich_clip::Snapshot)> done);

// An image of another type made PNG by gdk-pixbuf; nothing when no loader reads it.
[[nodiscard]] std::optional<rich_clip::Bytes> image_to_png(std::string_view mime, const rich_clip::Bytes& data);

} // namespace desktop
