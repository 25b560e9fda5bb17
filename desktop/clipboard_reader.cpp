/*
 * Reads a GTK selection one target at a time through a chain of callbacks, and converts image
 * bytes to PNG. read_selection asks which targets are offered, on_targets picks the ones to fetch,
 * then request_next and on_contents alternate until the list is used up and the caller's callback
 * receives the snapshot. One heap object carries the state along the chain: a callback takes it
 * back from the raw user pointer, and the next request hands it to GTK again. image_to_png shares
 * no state with the reading.
 */
#include "desktop/clipboard_reader.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop/gobject.hpp"

namespace desktop {
namespace {

// One read in progress: the targets still to ask for, and what the others gave.
struct PendingRead {
    GtkClipboard* clipboard = nullptr;
    std::vector<std::string> targets;
    // Index of the target being requested; the read is finished once it reaches targets.size().
    std::size_t next = 0;
    rich_clip::Snapshot snapshot;
    std::function<void(rich_clip::Snapshot)> done;
};

std::string atom_name(GdkAtom atom)
{
    gchar* name = gdk_atom_name(atom);
    std::string text = name != nullptr ? name : "";
    g_free(name);
    return text;
}

void request_next(std::unique_ptr<PendingRead> read);

void on_contents(GtkClipboard*, GtkSelectionData* data, gpointer user)
{
    std::unique_ptr<PendingRead> read(static_cast<PendingRead*>(user));
    // A negative length means the target could not be delivered and it is left out; a length of
    // zero still adds an entry with empty bytes.
    const gint length = data != nullptr ? gtk_selection_data_get_length(data) : -1;
    if (length >= 0) {
        const guchar* bytes = gtk_selection_data_get_data(data);
        read->snapshot.targets.emplace_back(
            read->targets[read->next], bytes != nullptr ? rich_clip::Bytes(bytes, bytes + length) : rich_clip::Bytes());
    }
    // Advances after a failed target too, or the same one would be requested again without end.
    ++read->next;
    request_next(std::move(read));
}

void request_next(std::unique_ptr<PendingRead> read)
{
    if (read->next >= read->targets.size()) {
        auto done = std::move(read->done);
        done(std::move(read->snapshot));
        return;
    }
    // The clipboard and the target are read out before release(), which empties the pointer; the
    // evaluation order of call arguments is unspecified.
    GtkClipboard* clipboard = read->clipboard;
    const GdkAtom target = gdk_atom_intern(read->targets[read->next].c_str(), FALSE);
    gtk_clipboard_request_contents(clipboard, target, on_contents, read.release());
}

void on_targets(GtkClipboard*, GdkAtom* atoms, gint count, gpointer user)
{
    std::unique_ptr<PendingRead> read(static_cast<PendingRead*>(user));
    std::vector<std::string> offered;
    // With a null list nothing is selected, so request_next calls `done` at once with an empty
    // snapshot.
    for (gint i = 0; atoms != nullptr && i < count; ++i)
        offered.push_back(atom_name(atoms[i]));
    const bool has_png = std::find(offered.begin(), offered.end(), "image/png") != offered.end();
    bool image_taken = false;
    for (const std::string& target : offered) {
        if (!rich_clip::is_wanted_target(target) ||
            std::find(read->targets.begin(), read->targets.end(), target) != read->targets.end())
            continue;
        // For wanted types offered as image/jpeg, image/png, image/bmp: has_png skips the JPEG,
        // the PNG is taken, and the BMP is skipped. Without the PNG, the JPEG would be taken.
        if (target.starts_with("image/")) {
            // One image is enough: a browser offers the same picture in many formats.
            if (image_taken || (has_png && target != "image/png"))
                continue;
            image_taken = true;
        }
        read->targets.push_back(target);
    }
    request_next(std::move(read));
}

} // namespace

void read_selection(GdkAtom selection, std::function<void(rich_clip::Snapshot)> done)
{
    auto read = std::make_unique<PendingRead>();
    read->clipboard = gtk_clipboard_get(selection);
    read->done = std::move(done);
    GtkClipboard* clipboard = read->clipboard;
    gtk_clipboard_request_targets(clipboard, on_targets, read.release());
}

std::optional<rich_clip::Bytes> image_to_png(std::string_view mime, const rich_clip::Bytes& data)
{
    g_autoptr(GError) error = nullptr;
    g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_mime_type(std::string(mime).c_str(), &error);
    if (loader == nullptr)
        return std::nullopt;
    const bool written = gdk_pixbuf_loader_write(loader, data.data(), data.size(), &error) != FALSE;
    // The loader has to be closed before its last reference goes, even after a failed write. That
    // write has already filled `error`, and GLib expects an unset one, so null is passed then.
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr) != FALSE;
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr; // owned by the loader
    if (pixbuf == nullptr)
        return std::nullopt;
    gchar* buffer = nullptr;
    gsize size = 0;
    if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr) == FALSE)
        return std::nullopt;
    rich_clip::Bytes png(
        reinterpret_cast<const std::uint8_t*>(buffer), reinterpret_cast<const std::uint8_t*>(buffer) + size);
    g_free(buffer);
    return png;
}

} // namespace desktop
