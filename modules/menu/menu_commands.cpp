/*
 * Registers the command through which the page switches a menu item on or off, passing its id and
 * flag to the menu module and turning a failure into a rejection.
 */
#include "modules/menu/menu_commands.hpp"

#include "modules/menu/menu.hpp"

namespace menu_commands {

shell::Result<void> define(shell::CommandRegistry& registry)
{
    return registry.define(
        "menu_set_enabled", {}, shell::returning([](shell::CommandContext& context) -> shell::CommandResponse {
            auto args = context.args();
            if (auto set = menu::menu_set_enabled(context.app(), args.text("id"), args.boolean("enabled")); !set)
                return shell::Rejection{set.error().message};
            return nullptr;
        }));
}

} // namespace menu_commands
