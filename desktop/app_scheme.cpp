#include "desktop/app_scheme.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include "desktop/gobject.hpp"
#include "desktop/web_policy.hpp"
#include "shell/core/dispatcher.hpp"
#include "shell/core/hex.hpp"
#include "shell/core/ipc_codec.hpp"

namespace desktop {

using shell::Bytes;
using shell::command_not_found_text;
using shell::CommandResponse;
using shell::decode_ipc_request;
using shell::encode_ipc_response;
using shell::fail;
using shell::get_asset;
using shell::ipc_status_bad_method;
using shell::IpcRequest;
using shell::IpcResponse;
using shell::is_ipc_path;
using shell::is_media_path;
using shell::MediaRequest;
using shell::MediaResponse;
using shell::Rejection;
using shell::Reply;
using shell::Result;
using shell::WipedBytes;

namespace {

constexpr std::size_t body_chunk_bytes = 64 * 1024;
constexpr std::size_t logged_name_chars = 80;

// A page chooses the command name; only printable ASCII of it reaches the log.
std::string loggable(std::string_view text)
{
    std::string out;
    for (char c : text.substr(0, logged_name_chars))
        out.push_back(c >= 0x20 && c < 0x7f ? c : '?');
    return out;
}

GInputStream* stream_of(Bytes bytes)
{
    // GLib owns the bytes from here; the destroy notify is the vector's one owner.
    auto owned = std::make_unique<Bytes>(std::move(bytes));
    const void* data = owned->data();
    const gsize size = owned->size();
    g_autoptr(GBytes) wrapped = g_bytes_new_with_free_func(
        data, size, [](gpointer vector) { std::unique_ptr<Bytes>(static_cast<Bytes*>(vector)); }, owned.release());
    return g_memory_input_stream_new_from_bytes(wrapped);
}

std::optional<std::string> header_of(SoupMessageHeaders* headers, const char* name)
{
    const char* value = headers != nullptr ? soup_message_headers_get_one(headers, name) : nullptr;
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Measured on WebKitGTK 2.50: webkit_uri_scheme_response_set_content_type sets only the type WebKit uses inside
// (a module script needs text/javascript there); the page's response.headers show Content-Type only when it is
// among the HTTP headers as well. So both are set, from the one value.
void respond_stream(WebKitURISchemeRequest* request, int status,
    const std::vector<std::pair<std::string, std::string>>& headers, GInputStream* stream, gint64 length)
{
    g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    SoupMessageHeaders* http_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) {
        soup_message_headers_append(http_headers, name.c_str(), value.c_str());
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
            const std::string mime = value.substr(0, value.find(';'));
            webkit_uri_scheme_response_set_content_type(response, mime.c_str());
        }
    }
    webkit_uri_scheme_response_set_http_headers(response, http_headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
}

void respond(WebKitURISchemeRequest* request, int status,
    const std::vector<std::pair<std::string, std::string>>& headers, Bytes body)
{
    const auto length = static_cast<gint64>(body.size());
    g_autoptr(GInputStream) stream = stream_of(std::move(body));
    respond_stream(request, status, headers, stream, length);
}

void respond(WebKitURISchemeRequest* request, IpcResponse answer)
{
    respond(request, answer.status, answer.headers, std::move(answer.body));
}

void respond_text(WebKitURISchemeRequest* request, int status, std::string_view text)
{
    respond(request, status, {{"Content-Type", "text/plain; charset=utf-8"}}, Bytes(text.begin(), text.end()));
}

void finish_gone(WebKitURISchemeRequest* request)
{
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "the page that asked is gone");
    webkit_uri_scheme_request_finish_error(request, error);
}

void wipe(Bytes& bytes)
{
    if (bytes.capacity() > 0)
        explicit_bzero(bytes.data(), bytes.capacity());
    bytes.clear();
}

// A request body may carry keys (a video's key, a session record): no copy of it is freed unwiped, also not the
// buffers left behind as it grows.
void append_wiping(Bytes& body, std::span<const std::uint8_t> more)
{
    if (body.size() + more.size() > body.capacity()) {
        Bytes grown;
        grown.reserve(std::max(body.capacity() * 2, body.size() + more.size()));
        grown.assign(body.begin(), body.end());
        wipe(body);
        body = std::move(grown);
    }
    body.insert(body.end(), more.begin(), more.end());
}

Result<Bytes> read_body(WebKitURISchemeRequest* request)
{
    g_autoptr(GInputStream) stream = webkit_uri_scheme_request_get_http_body(request);
    Bytes body;
    if (stream == nullptr)
        return body;
    // Left unset, and wiped only as far as a read reached: most bodies are a few KiB, far less than the chunk.
    std::array<std::uint8_t, body_chunk_bytes> chunk;
    std::size_t reached = 0;
    for (;;) {
        g_autoptr(GError) error = nullptr;
        const gssize read = g_input_stream_read(stream, chunk.data(), chunk.size(), nullptr, &error);
        reached = std::max(reached, read > 0 ? static_cast<std::size_t>(read) : std::size_t{0});
        if (read < 0) {
            wipe(body);
            explicit_bzero(chunk.data(), chunk.size()); // a failed read may have written anywhere in it
            return fail(std::string("cannot read the request body: ") + error->message);
        }
        if (read == 0) {
            explicit_bzero(chunk.data(), reached);
            return body;
        }
        append_wiping(body, std::span(chunk.data(), static_cast<std::size_t>(read)));
    }
}

std::vector<std::pair<std::string, std::string>> headers_of(SoupMessageHeaders* headers)
{
    std::vector<std::pair<std::string, std::string>> out;
    if (headers == nullptr)
        return out;
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value))
        out.emplace_back(name, value);
    return out;
}

void serve_file(WebKitURISchemeRequest* request, const AppSchemeState& state)
{
    const std::string method = webkit_uri_scheme_request_get_http_method(request);
    if (method != "GET" && method != "HEAD") {
        respond_text(request, ipc_status_bad_method, "files are read with GET");
        return;
    }
    auto asset =
        get_asset(state.assets, webkit_uri_scheme_request_get_path(request), state.config.content_security_policy);
    if (!asset) {
        respond_text(request, 404, "not found");
        return;
    }
    std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", asset->mime_type}};
    if (asset->csp_header)
        headers.emplace_back("Content-Security-Policy", *asset->csp_header);
    respond(request, 200, headers, std::move(asset->bytes));
}

// One request waiting for its command. Keeps the WebKit request alive until it is finished on the main thread.
struct PendingCall {
    GObjectPtr<WebKitURISchemeRequest> request;
    std::uint64_t view_id;
    std::uint64_t generation; // the page that asked
    std::string command;
    bool body_by_memory = false; // the page can take a large body from the web process's extension
};

// A large reply body goes to the page's web process as a sealed memory file that its extension maps, when the page
// asked for that; the fetch then answers with the body's token and no bytes. Smaller bodies are not worth the trip.
constexpr std::size_t memory_body_min_bytes = 256 * 1024;
constexpr const char* memory_body_header = "X-Quillmark-Body";
constexpr const char* memory_body_request = "memory";
constexpr const char* memory_body_message = "quillmark.reply-body";

// A memory file holding the bytes, sealed so that neither its size nor its bytes can change once it is handed on.
int sealed_memory_file(const Bytes& bytes)
{
    const int fd = ::memfd_create("quillmark-reply", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return -1;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t step = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (step <= 0) {
            ::close(fd);
            return -1;
        }
        written += static_cast<std::size_t>(step);
    }
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string random_token()
{
    std::array<std::uint8_t, 16> bytes{};
    if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        std::abort();
    return shell::hex_encode(bytes);
}

struct MemoryBody {
    std::weak_ptr<AppSchemeState> state;
    std::shared_ptr<PendingCall> call;
    IpcResponse answer; // sent the usual way when the web process does not take the body
    std::string token;
};

void on_memory_body_stored(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<MemoryBody> body(static_cast<MemoryBody*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(WebKitUserMessage) answer =
        webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
    const auto state = body->state.lock();
    const auto view = state ? state->views->find(body->call->view_id) : std::nullopt;
    if (!view || view->generation != body->call->generation) {
        finish_gone(body->call->request.get());
        return;
    }
    if (answer == nullptr || std::strcmp(webkit_user_message_get_name(answer), "stored") != 0) {
        // No extension in that web process, or it refused: the bytes go the usual way.
        respond(body->call->request.get(), std::move(body->answer));
        return;
    }
    auto headers = std::move(body->answer.headers);
    headers.emplace_back(memory_body_header, body->token);
    respond(body->call->request.get(), body->answer.status, headers, Bytes());
}

// Hands the body to the view's web process; false when it cannot (the answer is then untouched).
bool send_body_by_memory(const std::shared_ptr<AppSchemeState>& state, const std::shared_ptr<PendingCall>& call,
    WebKitWebView* view, IpcResponse& answer)
{
    const int fd = sealed_memory_file(answer.body);
    if (fd < 0)
        return false;
    g_autoptr(GUnixFDList) fds = g_unix_fd_list_new_from_array(&fd, 1); // takes the descriptor
    auto body = std::make_unique<MemoryBody>(MemoryBody{state, call, std::move(answer), random_token()});
    WebKitUserMessage* message =
        webkit_user_message_new_with_fd_list(memory_body_message, g_variant_new("(s)", body->token.c_str()), fds);
    webkit_web_view_send_message_to_page(view, message, nullptr, on_memory_body_stored, body.release());
    return true;
}

void finish_call(
    const std::weak_ptr<AppSchemeState>& weak_state, const std::shared_ptr<PendingCall>& call, CommandResponse response)
{
    const auto state = weak_state.lock();
    const auto view = state ? state->views->find(call->view_id) : std::nullopt;
    if (!view || view->generation != call->generation) {
        // The page that asked was reloaded or closed; its fetch is gone and the new page never asked.
        std::fprintf(stderr, "[bridge] dropped the answer to %s: the page that asked is gone\n",
            loggable(call->command).c_str());
        finish_gone(call->request.get());
        if (state && state->traffic.call_finished)
            state->traffic.call_finished(0);
        return;
    }
    IpcResponse answer = encode_ipc_response(std::move(response));
    if (state->traffic.call_finished)
        state->traffic.call_finished(answer.body.size());
    if (call->body_by_memory && answer.body.size() >= memory_body_min_bytes &&
        send_body_by_memory(state, call, view->view, answer))
        return;
    respond(call->request.get(), std::move(answer));
}

// Decrypted media leaves the host only through here; its bytes are wiped once WebKit has read them.
void respond_media(WebKitURISchemeRequest* request, MediaResponse answer)
{
    auto owned = std::make_unique<WipedBytes>(std::move(answer.body));
    const void* data = owned->data();
    const gsize size = owned->size();
    g_autoptr(GBytes) wrapped = g_bytes_new_with_free_func(
        data, size, [](gpointer bytes) { std::unique_ptr<WipedBytes>(static_cast<WipedBytes*>(bytes)); },
        owned.release());
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(wrapped);
    respond_stream(request, answer.status, answer.headers, stream, static_cast<gint64>(size));
}

MediaResponse media_not_found()
{
    return MediaResponse{404, {{"Cache-Control", "no-store"}}, {}};
}

void serve_media(WebKitURISchemeRequest* request, const std::shared_ptr<AppSchemeState>& state)
{
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const auto entry = view != nullptr ? state->views->find(view) : std::nullopt;
    SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* view_uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    const std::string origin = caller_origin(view_uri != nullptr ? view_uri : "", header_of(request_headers, "Origin"),
        header_of(request_headers, "Referer"), state->config.app_origin);
    if (!entry || state->media_window.empty() || entry->label != state->media_window ||
        origin != state->config.app_origin || !state->media_route) {
        respond_media(request, media_not_found());
        return;
    }
    auto pending = std::make_shared<PendingCall>(PendingCall{retain(request), entry->id, entry->generation, "media"});
    MediaRequest media{webkit_uri_scheme_request_get_path(request), headers_of(request_headers)};
    state->media_route(std::move(media),
        [weak_state = std::weak_ptr<AppSchemeState>(state), main_thread = &state->main_thread,
            pending = std::move(pending)](MediaResponse answer) mutable {
            auto shared = std::make_shared<MediaResponse>(std::move(answer));
            main_thread->post([weak_state, pending, shared] {
                const auto live = weak_state.lock();
                const auto view_now = live ? live->views->find(pending->view_id) : std::nullopt;
                if (!view_now || view_now->generation != pending->generation) {
                    finish_gone(pending->request.get()); // the page that asked is gone; its answer is wiped unsent
                    return;
                }
                respond_media(pending->request.get(), std::move(*shared));
            });
        });
}

void call_command(WebKitURISchemeRequest* request, const std::shared_ptr<AppSchemeState>& state)
{
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const auto entry = view != nullptr ? state->views->find(view) : std::nullopt;
    // A view outside the bridge (a helper view, say) belongs to no window, and no window label is empty.
    const std::string window_label = entry ? entry->label : std::string();

    auto body = read_body(request);
    if (!body) {
        respond(request, encode_ipc_response(Rejection{body.error().message}));
        return;
    }
    SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
    IpcRequest ipc{webkit_uri_scheme_request_get_http_method(request), webkit_uri_scheme_request_get_path(request),
        headers_of(request_headers), std::move(*body)};
    const char* view_uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    const std::string origin = caller_origin(view_uri != nullptr ? view_uri : "", header_of(request_headers, "Origin"),
        header_of(request_headers, "Referer"), state->config.app_origin);
    auto call = decode_ipc_request(ipc, window_label);
    // The call holds its own copy of the arguments now (the dispatcher wipes that of a command carrying keys).
    wipe(ipc.body);
    if (!call) {
        std::fprintf(stderr, "[bridge] refused a malformed call for window \"%s\" (page origin %s)\n",
            loggable(window_label).c_str(), loggable(origin).c_str());
        respond(request, call.error());
        return;
    }
    if (auto granted = state->authority.check(call->name, window_label, window_label, origin); !granted) {
        std::fprintf(stderr, "[bridge] refused %s for window \"%s\" (page origin %s)\n", loggable(call->name).c_str(),
            loggable(window_label).c_str(), loggable(origin).c_str());
        respond(request, encode_ipc_response(Rejection{granted.error().message}));
        return;
    }
    // Grants name window labels, and a view outside the bridge has none, so a granted call comes from a bridged view.
    if (!entry)
        std::abort();

    const auto body_by = header_of(request_headers, memory_body_header);
    auto pending = std::make_shared<PendingCall>(PendingCall{retain(request), entry->id, entry->generation, call->name,
        body_by.has_value() && *body_by == memory_body_request});
    const std::string name = call->name;
    if (state->traffic.call_started)
        state->traffic.call_started();
    Reply reply(name,
        [weak_state = std::weak_ptr<AppSchemeState>(state), main_thread = &state->main_thread,
            pending = std::move(pending)](CommandResponse response) mutable {
            // Asynchronous commands answer on a pool thread; WebKit is only touched on the main thread.
            main_thread->post([weak_state, pending = std::move(pending), response = std::move(response)]() mutable {
                finish_call(weak_state, pending, std::move(response));
            });
        });
    if (!state->router || !state->router(std::move(*call), reply))
        reply.reject(command_not_found_text(name));
}

void handle_request(WebKitURISchemeRequest* request, gpointer data)
{
    const auto state = static_cast<std::weak_ptr<AppSchemeState>*>(data)->lock();
    if (!state) {
        finish_gone(request);
        return;
    }
    // Another host under our scheme is another origin: it is served nothing.
    if (!is_app_page(webkit_uri_scheme_request_get_uri(request), state->config.app_origin)) {
        respond_text(request, 404, "not found");
        return;
    }
    if (is_ipc_path(webkit_uri_scheme_request_get_path(request)))
        call_command(request, state);
    else if (is_media_path(webkit_uri_scheme_request_get_path(request)))
        serve_media(request, state);
    else
        serve_file(request, *state);
}

} // namespace

void register_app_scheme(WebKitWebContext* context, const std::shared_ptr<AppSchemeState>& state)
{
    const std::string scheme(state->config.app_scheme);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    // The context holds only a weak reference: replies and requests that outlive the shell are answered as gone.
    auto weak = std::make_unique<std::weak_ptr<AppSchemeState>>(state);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), handle_request, weak.release(), [](gpointer data) {
        std::unique_ptr<std::weak_ptr<AppSchemeState>>(static_cast<std::weak_ptr<AppSchemeState>*>(data));
    });
}

} // namespace desktop
