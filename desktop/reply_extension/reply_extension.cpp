// Runs in the web process. Hands the app page large reply bodies that the host sent as sealed memory files, as
// ArrayBuffers read straight from the file: the bytes reach the page at memory speed instead of in WebKit's 8 KiB
// scheme pieces. (An ArrayBuffer over memory of our own, a mapping of the file, is not possible: JavaScriptCore
// refuses buffers outside its own cage in the web process and ends it.) The host sends a body only to the view whose
// page asked for it, and only after its bridge accepted the call; this side only keeps each body until the page takes
// it, once, by the token its reply named.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include "desktop/reply_extension/page_memory.hpp"

namespace {

constexpr const char* body_message = "quillmark.reply-body";
constexpr const char* page_global = "__quillmarkReplies";
// The seals the host puts on every body: its size and bytes cannot change under the page's mapping.
constexpr int required_seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
// Bodies the page has not taken yet, per page: a page that never takes them cannot grow this without bound.
constexpr std::size_t max_waiting_bodies = 64;

// A body waiting to be taken: the sealed file and its size.
struct Body {
    int fd = -1;
    std::size_t size = 0;
};

struct ExtensionState {
    std::string app_origin; // "quillmark-app://localhost"
    std::map<guint64, std::map<std::string, Body>> waiting; // page id -> token -> body
};

ExtensionState* g_state = nullptr;

void drop(Body body)
{
    if (body.fd >= 0)
        ::close(body.fd);
}

void forget_page(guint64 page_id)
{
    const auto found = g_state->waiting.find(page_id);
    if (found == g_state->waiting.end())
        return;
    for (auto& [token, body] : found->second)
        drop(body);
    g_state->waiting.erase(found);
}

bool is_app_document(const char* uri)
{
    if (uri == nullptr)
        return false;
    const std::string_view text(uri);
    const std::string_view origin(g_state->app_origin);
    return text.starts_with(origin) && (text.size() == origin.size() || text[origin.size()] == '/');
}

// Only a sealed memory file is kept: its size is the file's own, and no one can change its bytes any more.
bool sealed_body(int fd, Body& out)
{
    if (::fcntl(fd, F_GET_SEALS) != required_seals)
        return false;
    struct stat status { };
    if (::fstat(fd, &status) != 0 || status.st_size <= 0)
        return false;
    out = {fd, static_cast<std::size_t>(status.st_size)};
    return true;
}

bool read_all(int fd, std::uint8_t* into, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t step = ::pread(fd, into + done, size - done, static_cast<off_t>(done));
        if (step <= 0)
            return false;
        done += static_cast<std::size_t>(step);
    }
    return true;
}

void reply(WebKitUserMessage* message, const char* answer)
{
    webkit_user_message_send_reply(message, webkit_user_message_new(answer, nullptr));
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer)
{
    if (std::strcmp(webkit_user_message_get_name(message), body_message) != 0)
        return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)")) || fds == nullptr ||
        g_unix_fd_list_get_length(fds) != 1) {
        reply(message, "refused");
        return TRUE;
    }
    const char* token = nullptr;
    g_variant_get(parameters, "(&s)", &token);
    const int fd = g_unix_fd_list_get(fds, 0, nullptr); // a duplicate of our own
    Body body;
    const bool sealed = fd >= 0 && sealed_body(fd, body);
    auto& bodies = g_state->waiting[webkit_web_page_get_id(page)];
    if (!sealed || bodies.size() >= max_waiting_bodies || bodies.contains(token)) {
        if (fd >= 0)
            ::close(fd);
        reply(message, "refused");
        return TRUE;
    }
    bodies.emplace(token, body);
    reply(message, "stored");
    return TRUE;
}

// `take(token)`: the body the host sent under that token, once; null for any other token.
JSCValue* take_body(const char* token, gpointer page_id_pointer)
{
    JSCContext* context = jsc_context_get_current();
    const auto page_id = static_cast<guint64>(GPOINTER_TO_SIZE(page_id_pointer));
    const auto page = g_state->waiting.find(page_id);
    if (token == nullptr || page == g_state->waiting.end())
        return jsc_value_new_null(context);
    const auto found = page->second.find(token);
    if (found == page->second.end())
        return jsc_value_new_null(context);
    const Body body = found->second;
    page->second.erase(found);
    // An ArrayBuffer of JavaScriptCore's own, filled by one read from the file.
    g_autoptr(JSCValue) constructor = jsc_context_get_value(context, "ArrayBuffer");
    JSCValue* buffer =
        jsc_value_constructor_call(constructor, G_TYPE_DOUBLE, static_cast<double>(body.size), G_TYPE_NONE);
    gsize length = 0;
    auto* data = buffer != nullptr && jsc_value_is_array_buffer(buffer)
        ? static_cast<std::uint8_t*>(jsc_value_array_buffer_get_data(buffer, &length))
        : nullptr;
    const bool read = data != nullptr && length == body.size && read_all(body.fd, data, body.size);
    drop(body);
    if (!read) {
        if (buffer != nullptr)
            g_object_unref(buffer);
        return jsc_value_new_null(context);
    }
    return buffer;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer)
{
    const guint64 page_id = webkit_web_page_get_id(page);
    if (!webkit_frame_is_main_frame(frame))
        return;
    forget_page(page_id); // a new document: bodies sent to the one before are not its to take
    if (!is_app_document(webkit_frame_get_uri(frame)))
        return;
    g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
    g_autoptr(JSCValue) take = jsc_value_new_function(context, "take", G_CALLBACK(take_body),
        GSIZE_TO_POINTER(static_cast<gsize>(page_id)), nullptr, JSC_TYPE_VALUE, 1, G_TYPE_STRING);
    g_autoptr(JSCValue) replies = jsc_value_new_object(context, nullptr, nullptr);
    jsc_value_object_define_property_data(replies, "take", JSC_VALUE_PROPERTY_CONFIGURABLE, take);
    g_autoptr(JSCValue) global = jsc_context_get_global_object(context);
    jsc_value_object_define_property_data(global, page_global, JSC_VALUE_PROPERTY_CONFIGURABLE, replies);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer)
{
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
    reply_extension::answer_collections(page, &g_state->app_origin);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* user_data)
{
    auto* data = const_cast<GVariant*>(user_data);
    if (data == nullptr || !g_variant_is_of_type(data, G_VARIANT_TYPE_STRING))
        return;
    g_state = new ExtensionState{g_variant_get_string(data, nullptr), {}};
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(
        webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
}
