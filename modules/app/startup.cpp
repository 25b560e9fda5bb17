/*
 * Runs the context build on a second thread while the caller waits, so both use one job record on
 * the caller's stack. The worker fills in the result, the join orders that write before the
 * caller's read, and the context is then moved out. Either failure ends the process.
 */
#include "modules/app/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <pthread.h>

namespace startup {
namespace {

struct BuildJob {
    const shell::AppConfig* config;
    const shell::AssetTable* assets;
    // Empty until the worker stores the outcome, so a missing result and a failed build stay
    // apart.
    std::optional<shell::Result<shell::AppContext>> result;
};

void* build_on_thread(void* data)
{
    auto* job = static_cast<BuildJob*>(data);
    job->result.emplace(shell::build_context(*job->config, *job->assets));
    return nullptr;
}

[[noreturn]] void fatal(const char* message)
{
    std::fprintf(stderr, "fatal: %s\n", message);
    std::abort();
}

} // namespace

shell::AppContext build_context_or_exit(const shell::AppConfig& config, const shell::AssetTable& assets)
{
    BuildJob job{&config, &assets, std::nullopt};
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) != 0 ||
        pthread_attr_setstacksize(&attributes, context_thread_stack_bytes) != 0 ||
        pthread_create(&thread, &attributes, build_on_thread, &job) != 0)
        fatal("unable to create thread with 8MiB stack");
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
    if (!job.result || !*job.result) {
        std::fprintf(stderr, "the generated application context failed during creation: %s\n",
            job.result ? job.result->error().message.c_str() : "no result");
        std::exit(101);
    }
    // The first dereference opens the optional, the second the result inside it.
    return std::move(**job.result);
}

} // namespace startup
