/*
 * Loads an HTML document into a web view with scripts off, in an offscreen window, and prints it
 * through WebKit's print operation. A job's load reports once when the page has finished loading,
 * start_printing then runs the operation, and after supplies timers for the caller. While
 * printing, the job holds a shared pointer to itself, which end hands to an idle to release. The
 * printer gives its jobs one ephemeral web context, made with the first of them.
 */
#include "desktop/print_view.hpp"

#include <algorithm>
#include <vector>

namespace desktop {
namespace {

constexpr int view_width = 800;
constexpr int view_height = 1100;

class GtkPrintJob final : public print_note::PrintJob, public std::enable_shared_from_this<GtkPrintJob> {
public:
    GtkPrintJob(WebKitWebContext* context, GtkWindow* parent, std::shared_ptr<GtkNotePrinter::Direct> direct)
        : m_parent(parent)
        , m_direct(std::move(direct))
    {
        // GObject sets m_parent to null when the window goes away, so a dialog opened later gets
        // no parent instead of a dangling one.
        if (m_parent != nullptr)
            g_object_add_weak_pointer(G_OBJECT(m_parent), reinterpret_cast<gpointer*>(&m_parent));
        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_javascript(settings, FALSE);
        webkit_settings_set_enable_javascript_markup(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_enable_page_cache(settings, FALSE);
        m_view =
            WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
        g_object_unref(settings);
        m_window = gtk_offscreen_window_new();
        gtk_widget_set_size_request(GTK_WIDGET(m_view), view_width, view_height);
        gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
        g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
        gtk_widget_show_all(m_window);
    }

    ~GtkPrintJob() override
    {
        // A timer that fired has taken its id out of the list, so the ids left belong to sources
        // still waiting. Removing a source also deletes its Timer.
        for (guint timer : m_timers)
            g_source_remove(timer);
        if (m_parent != nullptr)
            g_object_remove_weak_pointer(G_OBJECT(m_parent), reinterpret_cast<gpointer*>(&m_parent));
        // Disconnected before loading is stopped and the window destroyed, so that signals emitted
        // by those steps do not reach a job in destruction.
        g_signal_handlers_disconnect_by_data(m_view, this);
        if (m_operation != nullptr) {
            g_signal_handlers_disconnect_by_data(m_operation, this);
            g_object_unref(m_operation);
        }
        webkit_web_view_stop_loading(m_view);
        gtk_widget_destroy(m_window);
    }
    GtkPrintJob(const GtkPrintJob&) = delete;
    GtkPrintJob& operator=(const GtkPrintJob&) = delete;

    void load(const std::string& document, std::function<void()> loaded) override
    {
        m_loaded = std::move(loaded);
        // No base address: relative names resolve to nothing.
        webkit_web_view_load_html(m_view, document.c_str(), "about:blank");
    }

    void after(std::chrono::milliseconds delay, std::function<void()> fire) override
    {
        // The source owns the Timer and deletes it through the destroy notify, whether it fires or
        // is removed early. The id is known only once the source exists, so it is filled in
        // afterwards for on_timer to look up.
        auto* timer = new Timer{this, std::move(fire), 0};
        timer->id = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), on_timer, timer,
            [](gpointer data) { delete static_cast<Timer*>(data); });
        m_timers.push_back(timer->id);
    }

    void start_printing() override
    {
        m_operation = webkit_print_operation_new(m_view);
        GtkPageSetup* setup = gtk_page_setup_new();
        gtk_page_setup_set_top_margin(setup, 0, GTK_UNIT_POINTS);
        gtk_page_setup_set_bottom_margin(setup, 0, GTK_UNIT_POINTS);
        gtk_page_setup_set_left_margin(setup, 0, GTK_UNIT_POINTS);
        gtk_page_setup_set_right_margin(setup, 0, GTK_UNIT_POINTS);
        webkit_print_operation_set_page_setup(m_operation, setup);
        g_object_unref(setup);
        g_signal_connect(m_operation, "finished", G_CALLBACK(on_finished), this);
        g_signal_connect(m_operation, "failed", G_CALLBACK(on_failed), this);
        // The view stays until the operation ends: printing goes on after the dialog has closed.
        m_self = shared_from_this();
        if (m_direct) {
            webkit_print_operation_set_print_settings(m_operation, m_direct->settings.get());
            webkit_print_operation_print(m_operation);
            return;
        }
        // A cancelled dialog ends the job here; otherwise the finished or failed signal does.
        if (webkit_print_operation_run_dialog(m_operation, m_parent) == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL)
            end(false);
    }

private:
    struct Timer {
        GtkPrintJob* job;
        std::function<void()> fire;
        guint id;
    };

    static gboolean on_timer(gpointer data)
    {
        auto* timer = static_cast<Timer*>(data);
        auto& timers = timer->job->m_timers;
        // The id leaves the list before the callback runs. Left in, it would have the destructor
        // remove a source that has already ended.
        timers.erase(std::remove(timers.begin(), timers.end(), timer->id), timers.end());
        // The job may be released by what fires: nothing of it is touched afterwards.
        auto fire = std::move(timer->fire);
        fire();
        return G_SOURCE_REMOVE;
    }

    static gboolean on_decide_policy(
        WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self)
    {
        auto* job = static_cast<GtkPrintJob*>(self);
        // Returning FALSE leaves responses to WebKit's default handling; TRUE below tells it that
        // the decision was made here.
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
            return FALSE;
        // The document's own load is the one navigation; a refresh, a link or a form goes nowhere.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !job->m_navigated) {
            // Set by the first navigation and not cleared again, so one job loads one document. A
            // request for a new window does not use it up: it falls through and is ignored.
            job->m_navigated = true;
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self)
    {
        auto* job = static_cast<GtkPrintJob*>(self);
        if (event != WEBKIT_LOAD_FINISHED || !job->m_loaded)
            return;
        // The callback is moved to a local because it may release the job, which would destroy the
        // member while it runs. A moved-from std::function has an unspecified value, so the member
        // is cleared explicitly; a second finished load then finds nothing to call.
        auto loaded = std::move(job->m_loaded);
        job->m_loaded = nullptr;
        loaded();
    }

    static void on_finished(WebKitPrintOperation*, gpointer self) { static_cast<GtkPrintJob*>(self)->end(true); }

    static void on_failed(WebKitPrintOperation*, GError* error, gpointer self)
    {
        std::fprintf(stderr, "[print] the print operation failed: %s\n", error != nullptr ? error->message : "");
        static_cast<GtkPrintJob*>(self)->end(false);
    }

    void end(bool finished)
    {
        // An empty m_self means that printing has not started or has already ended, since the move
        // below empties it. If failed is followed by finished, only the first call, end(false), is
        // reported.
        if (!m_self)
            return;
        if (m_direct && m_direct->ended)
            m_direct->ended(finished);
        // Released from an idle: the operation is still emitting its signal.
        auto* held = new std::shared_ptr<GtkPrintJob>(std::move(m_self));
        g_idle_add(
            [](gpointer data) {
                delete static_cast<std::shared_ptr<GtkPrintJob>*>(data);
                return G_SOURCE_REMOVE;
            },
            held);
    }

    GtkWindow* m_parent; // null once destroyed
    std::shared_ptr<GtkNotePrinter::Direct> m_direct;
    WebKitWebView* m_view = nullptr; // owned by m_window
    GtkWidget* m_window = nullptr;
    WebKitPrintOperation* m_operation = nullptr;
    std::function<void()> m_loaded;
    std::vector<guint> m_timers;
    bool m_navigated = false;
    std::shared_ptr<GtkPrintJob> m_self; // set while the print operation runs
};

} // namespace

GtkNotePrinter::GtkNotePrinter(std::function<GtkWindow*()> parent, std::shared_ptr<Direct> direct)
    : m_parent(std::move(parent))
    , m_direct(std::move(direct))
{
}

// The parent function is asked again for each job, so the dialog opens over the window it names at
// that moment; without a function the parent is null.
std::shared_ptr<print_note::PrintJob> GtkNotePrinter::new_job()
{
    if (!m_context)
        m_context = adopt(webkit_web_context_new_ephemeral());
    return std::make_shared<GtkPrintJob>(m_context.get(), m_parent ? m_parent() : nullptr, m_direct);
}

} // namespace desktop
