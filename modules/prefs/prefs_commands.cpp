/*
 * Registers the two commands that read and write one device preference, looking up the
 * configuration directory anew at each call. Reading answers with the boolean itself; writing
 * answers null, or rejects with the message from write_bool.
 */
#include "modules/prefs/prefs_commands.hpp"

#include <filesystem>

#include "modules/prefs/device_prefs.hpp"

namespace prefs_commands {
namespace {

using shell::CommandContext;
using shell::CommandResponse;
using shell::Rejection;

std::filesystem::path config_dir(const CommandContext& context)
{
    // An empty path makes write_bool refuse before it touches the disk.
    const auto& paths = context.app().paths;
    return paths ? paths->config : std::filesystem::path();
}

} // namespace

shell::Result<void> define(shell::CommandRegistry& registry)
{
    auto get = registry.define(
        "device_prefs_get_require_touch_id", {}, shell::returning([](CommandContext& context) -> CommandResponse {
            return device_prefs::read_bool(config_dir(context), device_prefs::require_touch_id_key, false);
        }));
    // A failed first registration is returned at once, and the second command is then not
    // registered.
    if (!get)
        return get;
    return registry.define(
        "device_prefs_set_require_touch_id", {}, shell::returning([](CommandContext& context) -> CommandResponse {
            auto written = device_prefs::write_bool(
                config_dir(context), device_prefs::require_touch_id_key, context.args().boolean("enabled"));
            if (!written)
                return Rejection{written.error().message};
            return nullptr;
        }));
}

} // namespace prefs_commands
