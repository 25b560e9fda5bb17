// Loaded with LD_PRELOAD into the program the start-up benchmark launches (the application, or the bare window).
// It wraps webkit_web_view_load_uri: before a view's first load it adds a user script that tells when the page
// has painted for the first time and when its first command call (a fetch of "/__ipc/...") was answered, and it
// writes "paint" and "command" lines for them to the file descriptor named by QM_STARTUP_PROBE_FD. With
// QM_STARTUP_PROBE_SELECTOR set it also writes "ready" once an element matching that selector is in the page and
// painted (the screen a user waits for). The program itself is not changed, so every side is timed the same way.
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <unistd.h>

#include <webkit2/webkit2.h>

namespace {

constexpr const char* probe_fd_variable = "QM_STARTUP_PROBE_FD";
constexpr const char* selector_variable = "QM_STARTUP_PROBE_SELECTOR";
constexpr const char* attached_key = "qm-startup-probe";

// Two animation frames after the page's scripts have run (module scripts run before DOMContentLoaded), the first
// frame with the page's content has been painted.
constexpr const char* probe_script = R"js((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.qmStartupPaint) return;
  const realFetch = window.fetch.bind(window);
  let commandSeen = false;
  window.fetch = (input, init) => {
    const answer = realFetch(input, init);
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    if (!commandSeen && new URL(url, location.href).pathname.startsWith('/__ipc/')) {
      commandSeen = true;
      answer.then(() => handlers.qmStartupCommand.postMessage(''), () => undefined);
    }
    return answer;
  };
  const painted = () =>
    requestAnimationFrame(() => requestAnimationFrame(() => handlers.qmStartupPaint.postMessage('')));
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', painted, { once: true });
  else painted();
  const selector = handlers.qmStartupReady && window.__qmStartupSelector;
  if (!selector) return;
  const readyWhenShown = () => {
    if (!document.querySelector(selector)) return false;
    requestAnimationFrame(() => requestAnimationFrame(() => handlers.qmStartupReady.postMessage('')));
    return true;
  };
  const watch = () => {
    if (readyWhenShown()) return;
    const observer = new MutationObserver(() => readyWhenShown() && observer.disconnect());
    observer.observe(document, { childList: true, subtree: true, attributes: true });
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watch, { once: true });
  else watch();
})();)js";

void report(const char* line)
{
    const char* fd_text = std::getenv(probe_fd_variable);
    if (fd_text == nullptr)
        return;
    const int fd = std::atoi(fd_text);
    const std::size_t length = std::strlen(line);
    if (::write(fd, line, length) != static_cast<ssize_t>(length))
        return; // the benchmark has gone; nothing to tell
}

void on_paint(WebKitUserContentManager*, gpointer, gpointer)
{
    report("paint\n");
}

void on_command(WebKitUserContentManager*, gpointer, gpointer)
{
    report("command\n");
}

void on_ready(WebKitUserContentManager*, gpointer, gpointer)
{
    report("ready\n");
}

void attach(WebKitWebView* view)
{
    if (g_object_get_data(G_OBJECT(view), attached_key) != nullptr)
        return;
    g_object_set_data(G_OBJECT(view), attached_key, GINT_TO_POINTER(1));
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    g_signal_connect(content, "script-message-received::qmStartupPaint", G_CALLBACK(on_paint), nullptr);
    g_signal_connect(content, "script-message-received::qmStartupCommand", G_CALLBACK(on_command), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "qmStartupPaint");
    webkit_user_content_manager_register_script_message_handler(content, "qmStartupCommand");
    if (const char* selector = std::getenv(selector_variable); selector != nullptr) {
        g_signal_connect(content, "script-message-received::qmStartupReady", G_CALLBACK(on_ready), nullptr);
        webkit_user_content_manager_register_script_message_handler(content, "qmStartupReady");
        // The selector goes in as a JSON string literal, never as code.
        g_autoptr(JSCContext) json = jsc_context_new();
        g_autoptr(JSCValue) text = jsc_value_new_string(json, selector);
        g_autofree char* literal = jsc_value_to_json(text, 0);
        g_autofree char* define = g_strdup_printf("window.__qmStartupSelector = %s;", literal);
        g_autoptr(WebKitUserScript) selector_script = webkit_user_script_new(define,
            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, selector_script);
    }
    g_autoptr(WebKitUserScript) script = webkit_user_script_new(probe_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
}

} // namespace

extern "C" void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri)
{
    using LoadUri = void (*)(WebKitWebView*, const gchar*);
    static const auto real = reinterpret_cast<LoadUri>(dlsym(RTLD_NEXT, "webkit_web_view_load_uri"));
    attach(view);
    real(view, uri);
}
