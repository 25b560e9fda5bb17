#include "desktop/reply_extension/page_memory.hpp"

#include <cstring>
#include <string_view>

#include <JavaScriptCore/JavaScript.h>
#include <dlfcn.h>
#include <malloc.h>

namespace reply_extension {
namespace {

constexpr const char* collect_message = "quillmark.collect";
constexpr const char* collected_message = "collected";

// JavaScriptCore runs a full collection only when its heap has grown to twice what the last one left (on a machine
// with more than a few GiB), and the engine's allocator keeps what a collection freed. After the first sync at
// 10,000 notes, or a run of opened notes, the page's process held 100 MiB and more of such memory while the page
// sat idle. WebKitGTK has no public call for any of the steps, so these are the engine's own exported entry points
// (the first from its C API's private header, the others WTF's), looked up by name: a WebKit without one leaves that
// step out, and the answer says which steps ran. Measured in the page's process at 10,000 notes (load average 12 to
// 18): the collection 32 to 82 ms, the allocator's release 17 to 79 ms, resident memory 50 to 100 MiB lower.
//
// The engine's release as under critical memory pressure (WebCore's caches and the page's compiled code) is left
// out: it freed 17 to 25 MiB more, but notes opened after it took 9 to 21 % longer while their code was compiled again.
using CollectNow = void (*)(JSContextRef);
using ReleaseFreeMemory = void (*)();

struct EngineEntryPoints {
    CollectNow collect_now = nullptr;
    ReleaseFreeMemory release_free_memory = nullptr;
};

template <typename Function> Function entry_point(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_DEFAULT, name));
}

const EngineEntryPoints& engine()
{
    static const EngineEntryPoints found{
        entry_point<CollectNow>("JSSynchronousGarbageCollectForDebugging"),
        entry_point<ReleaseFreeMemory>("_ZN3WTF27releaseFastMallocFreeMemoryEv"),
    };
    return found;
}

// One collection's way through its steps, each in a task of its own; the host's message is answered after the last.
struct Collection {
    WebKitUserMessage* message = nullptr; // held until answered
    bool collected = false;
    bool allocators_released = false;
};

bool shows_app_document(WebKitWebPage* page, std::string_view app_origin)
{
    const char* uri = webkit_web_page_get_uri(page);
    if (uri == nullptr)
        return false;
    const std::string_view text(uri);
    return text.starts_with(app_origin) && (text.size() == app_origin.size() || text[app_origin.size()] == '/');
}

// The page's main frame's global context. Both calls are deprecated without a successor: the public JSCContext
// does not hand out its JSContextRef.
JSGlobalContextRef page_context(WebKitWebPage* page)
{
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    return frame != nullptr ? webkit_frame_get_javascript_global_context(frame) : nullptr;
    G_GNUC_END_IGNORE_DEPRECATIONS
}

gboolean release_allocators(gpointer data)
{
    auto* collection = static_cast<Collection*>(data);
    if (const ReleaseFreeMemory release = engine().release_free_memory; release != nullptr) {
        release();
        collection->allocators_released = true;
    }
    ::malloc_trim(0);
    webkit_user_message_send_reply(collection->message,
        webkit_user_message_new(
            collected_message, g_variant_new("(bb)", collection->collected, collection->allocators_released)));
    g_object_unref(collection->message);
    delete collection;
    return G_SOURCE_REMOVE;
}

// The release runs in a task of its own after the collection: each takes tens of milliseconds on a loaded machine,
// and the page's own tasks (a key pressed just then) run between them instead of waiting for both.
void collect(WebKitWebPage* page, WebKitUserMessage* message)
{
    auto* collection = new Collection{WEBKIT_USER_MESSAGE(g_object_ref(message))};
    if (const CollectNow collect_now = engine().collect_now; collect_now != nullptr) {
        if (JSGlobalContextRef context = page_context(page); context != nullptr) {
            collect_now(context);
            collection->collected = true;
        }
    }
    g_idle_add(release_allocators, collection);
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer app_origin)
{
    if (std::strcmp(webkit_user_message_get_name(message), collect_message) != 0)
        return FALSE;
    if (shows_app_document(page, *static_cast<const std::string*>(app_origin)))
        collect(page, message);
    else
        webkit_user_message_send_reply(
            message, webkit_user_message_new(collected_message, g_variant_new("(bb)", false, false)));
    return TRUE;
}

} // namespace

void answer_collections(WebKitWebPage* page, const std::string* app_origin)
{
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), const_cast<std::string*>(app_origin));
}

} // namespace reply_extension
