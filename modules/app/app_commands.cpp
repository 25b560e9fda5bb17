#include "modules/app/app_commands.hpp"

#include "modules/app/background.hpp"
#include "modules/app/dropped_files.hpp"
#include "modules/app/open_urls.hpp"
#include "modules/app/privacy_overlay.hpp"
#include "modules/app/updates.hpp"
#include "modules/app/vibrancy.hpp"
#include "modules/prefs/integration_prefs.hpp"

namespace app_commands {
namespace {

using shell::CommandContext;
using shell::CommandResponse;
using shell::Rejection;
using shell::Reply;

std::filesystem::path config_dir(const CommandContext& context)
{
    const auto& paths = context.app().paths;
    return paths ? paths->config : std::filesystem::path();
}

} // namespace

shell::Result<void> define(shell::CommandRegistry& registry, host::HostServices& host)
{
    std::vector<shell::Result<void>> results;

    results.push_back(
        registry.define("quick_note_set_pending", {}, shell::returning([](CommandContext& context) -> CommandResponse {
            updates::QUICK_NOTE_PENDING.exchange(context.args().boolean("pending"));
            return nullptr;
        })));

    results.push_back(
        registry.define("update_check_restart", {}, shell::returning([](CommandContext&) -> CommandResponse {
            if (auto allowed = updates::update_check_restart(); !allowed)
                return Rejection{allowed.error().message};
            return nullptr;
        })));

    results.push_back(registry.define("update_restart", {}, [&host](CommandContext&, Reply reply) {
        auto refused = updates::update_restart(host.quit, updates::current_restart_plan());
        if (!refused) {
            reply.reject(refused.error().message);
            return;
        }
        // The process has ended, unless the quit flow is a stand-in; the page's call is never answered.
        reply.abandon();
    }));

    results.push_back(registry.define("app_quit_ready", {}, [&host](CommandContext&, Reply reply) {
        // The process ends; the page's call is never answered.
        reply.abandon();
        host.quit.app_quit_ready();
    }));

    results.push_back(registry.define(
        "integration_prefs_get", {}, shell::returning([&host](CommandContext& context) -> CommandResponse {
            return nlohmann::json(background::integration_prefs_get(context.app(), host.desktop));
        })));

    results.push_back(registry.define(
        "integration_prefs_set", {}, shell::returning([&host](CommandContext& context) -> CommandResponse {
            auto next = prefs::IntegrationPrefs::from_command(context.args());
            if (!next)
                return Rejection{next.error().message};
            auto settings = background::integration_prefs_set(context.app(), host.desktop, *next);
            if (!settings)
                return Rejection{settings.error().message};
            return nlohmann::json(*settings);
        })));

    results.push_back(registry.define(
        "integration_set_open_at_login", {}, shell::returning([&host](CommandContext& context) -> CommandResponse {
            auto enabled = background::integration_set_open_at_login(host.desktop, context.args().boolean("enabled"));
            if (!enabled)
                return Rejection{enabled.error().message};
            return *enabled;
        })));

    results.push_back(registry.define(
        "privacy_overlay_set_enabled", {}, shell::returning([](CommandContext& context) -> CommandResponse {
            auto set =
                privacy_overlay::set_enabled(context.app(), config_dir(context), context.args().boolean("enabled"));
            if (!set)
                return Rejection{set.error().message};
            return nullptr;
        })));
    results.push_back(registry.define("privacy_overlay_get_enabled", {},
        shell::returning([](CommandContext&) -> CommandResponse { return privacy_overlay::get_enabled(); })));
    results.push_back(registry.define(
        "privacy_overlay_set_session_unlocked", {}, shell::returning([](CommandContext& context) -> CommandResponse {
            privacy_overlay::set_session_unlocked(context.app(), context.args().boolean("unlocked"));
            return nullptr;
        })));

    results.push_back(
        registry.define("vibrancy_set_workspace", {}, shell::returning([](CommandContext& context) -> CommandResponse {
            return vibrancy::set_workspace(context.app(), context.args().boolean("enabled"));
        })));

    results.push_back(
        registry.define("deep_link_take", {}, shell::returning([](CommandContext& context) -> CommandResponse {
            auto pending = context.app().state.try_get<open_urls::PendingDeepLink>();
            auto link = pending ? pending->take() : std::nullopt;
            return link ? open_urls::to_json(*link) : nlohmann::json(nullptr);
        })));

    results.push_back(dropped_files::define(registry));

    for (auto& result : results)
        if (!result)
            return result;
    return {};
}

} // namespace app_commands
