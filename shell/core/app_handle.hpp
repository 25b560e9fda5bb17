#pragma once

#include "shell/core/app_paths.hpp"
#include "shell/core/event_sink.hpp"
#include "shell/core/main_thread.hpp"
#include "shell/core/state_registry.hpp"
#include "shell/core/task_pool.hpp"

namespace shell {

// The one handle that commands and hooks receive. Every service it names lives for the whole run and outlives
// the tasks that use it: the pools are joined before any of them is destroyed.
struct AppHandle {
    StateRegistry& state;
    EventSink& events;
    MainThread& main_thread;
    Executors& executors;
    const Result<AppPaths>& paths; // an error when the directories cannot be resolved; setup then fails
};

} // namespace shell
