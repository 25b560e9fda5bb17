/*
 * Turns a batch of addresses into local files to capture and at most one link to follow.
 * read_batch sorts the addresses without side effects, and handle then acts on the result: files
 * go to the background capture first, then the link opens a window. A note link is also stored and
 * announced, so it reaches the page whether or not the page is already listening.
 */
#include "modules/app/open_urls.hpp"

#include <glib.h>

#include "modules/app/background.hpp"
#include "modules/capture/background_capture.hpp"
#include "shell/core/event_sink.hpp"
#include "shell/core/uuid_text.hpp"

namespace open_urls {
namespace {

// Splits at slashes and drops empty pieces, so "/abc", "abc/" and "//abc" all give the single
// segment "abc". The views point into the caller's text, which must outlive them.
std::vector<std::string_view> non_empty_segments(std::string_view path)
{
    std::vector<std::string_view> segments;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto segment = path.substr(0, slash);
        if (!segment.empty())
            segments.push_back(segment);
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return segments;
}

std::string ascii_lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = g_ascii_tolower(c);
    return lower;
}

struct UriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

// Gives null when the text is not a valid absolute URI; callers test for that before they read any
// part.
UriPtr parse(std::string_view url)
{
    const std::string text(url);
    // Encoded: the path's segments are compared as written, never after percent-decoding.
    return UriPtr(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
}

std::optional<std::string> local_file(std::string_view url)
{
    const std::string text(url);
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(text.c_str(), &host, nullptr);
    // A file on another machine ("file://server/...") is no local path.
    const bool local = path != nullptr && (host == nullptr || g_ascii_strcasecmp(host, "localhost") == 0);
    std::optional<std::string> result;
    if (local)
        result = std::string(path);
    g_free(host);
    g_free(path);
    return result;
}

} // namespace

nlohmann::json to_json(const DeepLink& link)
{
    if (const auto* note = std::get_if<NoteLink>(&link))
        return {{"kind", "note"}, {"id", note->id}};
    return {{"kind", "quickNote"}};
}

std::optional<DeepLink> parse_link(std::string_view url)
{
    const auto uri = parse(url);
    if (!uri || ascii_lower(g_uri_get_scheme(uri.get())) != scheme)
        return std::nullopt;
    // An address without an authority, such as "quillmark:note", has a null host; it becomes empty
    // text and matches neither link.
    const char* host = g_uri_get_host(uri.get());
    const std::string_view host_text = host == nullptr ? "" : host;
    // These views borrow from uri, which stays alive until the function returns.
    const auto segments = non_empty_segments(g_uri_get_path(uri.get()));
    // The identifier is lowered here, so links that differ only in letter case produce equal
    // NoteLink values.
    if (host_text == "note" && segments.size() == 1 && shell::is_hyphenated_uuid(segments[0]))
        return NoteLink{ascii_lower(segments[0])};
    if (host_text == "quick-note" && segments.empty())
        return QuickNoteLink{};
    return std::nullopt;
}

Batch read_batch(const std::vector<std::string>& urls)
{
    Batch batch;
    for (const auto& url : urls) {
        const auto uri = parse(url);
        if (uri && ascii_lower(g_uri_get_scheme(uri.get())) == "file") {
            // An address that names no local path is skipped, and the rest of the batch still
            // counts.
            if (auto path = local_file(url))
                batch.files.push_back(std::move(*path));
        }
    }
    // Assigned only when parsing succeeds, so the last valid link wins: a note link, a quick-note
    // link and then a malformed address leave the quick-note link.
    for (const auto& url : urls) {
        if (auto link = parse_link(url))
            batch.link = std::move(link);
    }
    return batch;
}

void handle(shell::AppHandle& app, host::DesktopIntegration& desktop, const std::vector<std::string>& urls,
    const background::LaunchFacts& launch)
{
    const Batch batch = read_batch(urls);
    if (!batch.files.empty()) {
        background::stay_in_menu_bar_if_launched_for_capture(app, desktop, launch);
        std::vector<capture_store::FileSource> sources;
        sources.reserve(batch.files.size());
        for (const auto& file : batch.files)
            sources.push_back({capture_store::FileSource::Path{file}});
        // The outcome (stored or refused) is reported by the capture itself, as an event and a toast.
        capture::capture_in_background(app, "", "", std::move(sources));
    }
    // A batch may hold files alone, or nothing usable; then no window is asked for here.
    if (!batch.link)
        return;
    if (std::holds_alternative<QuickNoteLink>(*batch.link)) {
        background::show_quick_note(app);
        return;
    }
    const auto& note = std::get<NoteLink>(*batch.link);
    // The note is stored before the event goes out, so a page that reacts to the event by taking
    // the pending link finds it there. The result of the emit is ignored because the slot still
    // holds the link.
    background::show_main_window(app, desktop);
    if (auto pending = app.state.try_get<open_urls::PendingDeepLink>())
        pending->store(note);
    (void)app.events.emit(shell::events::deep_link, to_json(note), shell::EventTarget::all_webviews());
}

} // namespace open_urls
