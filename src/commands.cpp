/*
 * Gathers the modules' command definitions into one registry, then checks that the command table
 * is fully covered. The first problem found is returned as the error.
 */
#include "src/commands.hpp"

#include <string>
#include <vector>

#include "modules/app/app_commands.hpp"
#include "modules/capture/capture_commands.hpp"
#include "modules/http/http_commands.hpp"
#include "modules/local_auth/local_auth_commands.hpp"
#include "modules/menu/menu_commands.hpp"
#include "modules/oauth/oauth_commands.hpp"
#include "modules/prefs/prefs_commands.hpp"
#include "modules/print_note/print_note_commands.hpp"
#include "modules/reminders/reminder_commands.hpp"
#include "modules/ui_strings/ui_strings_commands.hpp"
#include "modules/updater/updater_commands.hpp"
#include "modules/vault/vault_commands.hpp"
#include "modules/video/video_commands.hpp"

namespace commands {

shell::Result<void> define_all(shell::CommandRegistry& registry, host::HostServices& host)
{
    // The initialiser runs every define call, in the order listed, before any result is looked at,
    // so one module's failure does not stop the later ones from registering.
    const std::vector<shell::Result<void>> results{
        app_commands::define(registry, host),
        prefs_commands::define(registry),
        menu_commands::define(registry),
        print_note_commands::define(registry),
        ui_strings_commands::define(registry, host),
        local_auth_commands::define(registry, host),
        vault_commands::define(registry, host),
        capture_commands::define(registry, host),
        http_commands::define(registry, host),
        oauth_commands::define(registry, host),
        reminder_commands::define(registry, host),
        video_commands::define(registry),
        updater_commands::define(registry),
    };
    // The earliest failure in list order wins: if vault and http both fail, the caller gets the
    // vault error.
    for (const auto& result : results)
        if (!result)
            return result;
    // Checked only after all modules have succeeded; the message names just the first missing
    // command.
    if (auto missing = registry.undefined_commands(); !missing.empty())
        return shell::fail("command " + std::string(missing.front()) + " has no definition");
    return {};
}

} // namespace commands
