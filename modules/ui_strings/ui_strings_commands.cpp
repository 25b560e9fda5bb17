/*
 * Registers the command "set_ui_strings", which passes the request's text map "strings" to
 * ui_strings::set_ui_strings. A failure becomes a rejection carrying the error's message; success
 * answers null.
 */
#include "modules/ui_strings/ui_strings_commands.hpp"
#include "modules/ui_strings/ui_strings.hpp"

namespace ui_strings_commands {

shell::Result<void> define(shell::CommandRegistry& registry, host::HostServices&)
{
    return registry.define(
        "set_ui_strings", {}, shell::returning([](shell::CommandContext& context) -> shell::CommandResponse {
            if (auto set = ui_strings::set_ui_strings(context.app(), context.args().text_map("strings")); !set)
                return shell::Rejection{set.error().message};
            return nullptr;
        }));
}

} // namespace ui_strings_commands
