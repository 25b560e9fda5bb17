#include "desktop/glib_main_thread.hpp"

#include <memory>

#include <glib.h>

namespace desktop {
namespace {

gboolean run_job(gpointer data)
{
    (*static_cast<shell::MainThread::Job*>(data))();
    return G_SOURCE_REMOVE;
}

// The source's destroy notify: the one owner of the job once GLib holds it, whether or not it ran.
void free_job(gpointer data)
{
    std::unique_ptr<shell::MainThread::Job>(static_cast<shell::MainThread::Job*>(data));
}

} // namespace

void GlibMainThread::post(Job job)
{
    if (is_main_thread()) {
        job();
        return;
    }
    // g_idle_add_full rather than g_main_context_invoke: invoke would run the job right here on this thread
    // whenever it can acquire the context (before the loop runs, for instance).
    auto owned = std::make_unique<Job>(std::move(job));
    g_idle_add_full(G_PRIORITY_DEFAULT, run_job, owned.release(), free_job);
}

void run_after(std::chrono::milliseconds delay, shell::MainThread::Job job)
{
    auto owned = std::make_unique<shell::MainThread::Job>(std::move(job));
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_job, owned.release(), free_job);
}

} // namespace desktop

namespace desktop {

void queue_on_main_loop(shell::MainThread::Job job)
{
    auto owned = std::make_unique<shell::MainThread::Job>(std::move(job));
    g_idle_add_full(G_PRIORITY_DEFAULT, run_job, owned.release(), free_job);
}

} // namespace desktop
