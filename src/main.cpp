#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/app/launch_reason.hpp"
#include "modules/app/restart.hpp"
#include "modules/app/services.hpp"
#include "modules/app/startup.hpp"
#include "shell/core/app_config.hpp"
#include "shell/core/assets.hpp"
#include "src/application.hpp"

namespace {

// "--automation" lets WebKitWebDriver drive the application (end-to-end tests) and "--new-note-from-selection"
// captures what the user selected; "--wait-for-pid=<pid>" names the instance an update restart replaces. All are
// taken out of the arguments before GTK reads them. Every other argument
// (files to open) goes on to GTK.
application::RunOptions take_options(int& argc, char** argv, std::optional<pid_t>& wait_for)
{
    application::RunOptions options;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]).starts_with(restart::wait_option)) {
            std::vector<std::string> option{argv[i]};
            wait_for = restart::take_wait_option(option);
        } else if (std::string_view(argv[i]) == "--automation")
            options.automation = desktop::Automation::allowed;
        else if (std::string_view(argv[i]) == services::command_line_option)
            options.new_note_from_selection = true;
        else
            argv[kept++] = argv[i];
    }
    argv[kept] = nullptr;
    argc = kept;
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    launch_reason::mark_started();
    restart::record_launch_arguments(argc, argv);
    std::optional<pid_t> restarted_from;
    const application::RunOptions options = take_options(argc, argv, restarted_from);
    // Started by an update restart: the old instance still holds the application's name on the bus and its web
    // data until it has ended, and a launch handed to it would be lost with it.
    if (restarted_from && !restart::wait_for_exit(*restarted_from, restart::wait_limit))
        std::fprintf(stderr, "[updates] the previous instance (%d) has not ended; starting anyway\n",
            static_cast<int>(*restarted_from));
    const auto context = startup::build_context_or_exit(shell::generated_app_config(), shell::embedded_assets());
    return application::run_application(context, options, argc, argv);
}
