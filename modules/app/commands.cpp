/*
 * Binds the names the page can call to the code that carries them out. Short handlers unpack their
 * arguments, call one module and turn a failed result into a rejection with its message; larger
 * groups are registered by their own modules. Handlers that return a value are wrapped by
 * shell::returning, while those that answer later or not at all take the Reply themselves. Every
 * registration result is collected and checked at the end, followed by a check for commands left
 * without a definition.
 */
#include "modules/app/commands.hpp"

#include <utility>

#include "modules/app/background.hpp"
#include "modules/app/dropped_files.hpp"
#include "modules/app/open_urls.hpp"
#include "modules/app/privacy_overlay.hpp"
#include "modules/app/updates.hpp"
#include "modules/app/vibrancy.hpp"
#include "modules/capture/capture_commands.hpp"
#include "modules/http/http_commands.hpp"
#include "modules/local_auth/local_auth_commands.hpp"
#include "modules/menu/menu.hpp"
#include "modules/oauth/oauth_session.hpp"
#include "modules/prefs/device_prefs.hpp"
#include "modules/print_note/print_note.hpp"
#include "modules/reminders/reminder_commands.hpp"
#include "modules/texts/ui_strings_commands.hpp"
#include "modules/vault/vault_commands.hpp"
#include "modules/video/video_commands.hpp"

namespace commands {
namespace {

using shell::CommandContext;
using shell::CommandResponse;
using shell::Rejection;
using shell::Reply;

// Gives an empty path when the application has no paths set; the modules called with it have to
// cope with that.
std::filesystem::path config_dir(const CommandContext& context)
{
    const auto& paths = context.app().paths;
    return paths ? paths->config : std::filesystem::path();
}

} // namespace

// Several handlers keep a reference to the host, so it must outlive the registry and any call
// still running.
shell::Result<void> define_all(shell::CommandRegistry& registry, HostServices& host)
{
    std::vector<shell::Result<void>> results;

    results.push_back(
        registry.define("quick_note_set_pending", {}, shell::returning([](CommandContext& context) -> CommandResponse {
            // The exchange swaps the flag in one step; its old value is not needed and the page
            // simply gets null.
            updates::QUICK_NOTE_PENDING.exchange(context.args().boolean("pending"));
            return nullptr;
        })));

    results.push_back(
        registry.define("update_check_restart", {}, shell::returning([](CommandContext&) -> CommandResponse {
            // Only asks whether a restart is allowed: null means yes, and a rejection carries the
            // reason. The restart itself is a separate command.
            if (auto allowed = updates::update_check_restart(); !allowed)
                return Rejection{allowed.error().message};
            return nullptr;
        })));

    results.push_back(registry.define("update_restart", {}, [&host](CommandContext&, Reply reply) {
        auto refused = updates::update_restart(host.quit, updates::current_restart_plan());
        // The variable holds the result of the restart request, so the negated test is the
        // refusal. Only then does the page get an answer.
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
        "device_prefs_get_require_touch_id", {}, shell::returning([](CommandContext& context) -> CommandResponse {
            // Reads with the same directory and key that the setter below writes with; the two
            // must stay in step.
            return device_prefs::read_bool(config_dir(context), device_prefs::require_touch_id_key, false);
        })));

    results.push_back(registry.define(
        "device_prefs_set_require_touch_id", {}, shell::returning([](CommandContext& context) -> CommandResponse {
            auto written = device_prefs::write_bool(
                config_dir(context), device_prefs::require_touch_id_key, context.args().boolean("enabled"));
            if (!written)
                return Rejection{written.error().message};
            return nullptr;
        })));

    results.push_back(registry.define(
        "integration_prefs_get", {}, shell::returning([&host](CommandContext& context) -> CommandResponse {
            // The conversion to plain json sorts the keys by name, so the record's own order does
            // not reach the page.
            return nlohmann::json(background::integration_prefs_get(context.app(), host.desktop));
        })));

    results.push_back(registry.define(
        "integration_prefs_set", {}, shell::returning([&host](CommandContext& context) -> CommandResponse {
            auto next = IntegrationPrefs::from_command(context.args());
            // Arguments that do not form a valid record are rejected here, before anything is
            // stored or applied.
            if (!next)
                return Rejection{next.error().message};
            auto settings = background::integration_prefs_set(context.app(), host.desktop, *next);
            if (!settings)
                return Rejection{settings.error().message};
            return nlohmann::json(*settings);
        })));

    results.push_back(registry.define(
        "integration_set_open_at_login", {}, shell::returning([&host](CommandContext& context) -> CommandResponse {
            // The page is answered with the state read back after the change, which need not equal
            // the value it sent.
            auto enabled = background::integration_set_open_at_login(host.desktop, context.args().boolean("enabled"));
            if (!enabled)
                return Rejection{enabled.error().message};
            return *enabled;
        })));

    results.push_back(
        registry.define("menu_set_enabled", {}, shell::returning([](CommandContext& context) -> CommandResponse {
            auto args = context.args();
            if (auto set = menu::menu_set_enabled(context.app(), args.text("id"), args.boolean("enabled")); !set)
                return Rejection{set.error().message};
            return nullptr;
        })));

    results.push_back(registry.define(
        "privacy_overlay_set_enabled", {}, shell::returning([](CommandContext& context) -> CommandResponse {
            // The directory goes along with the new value here, whereas the getter below answers
            // without one.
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
            // Has no failure to report, so the page gets null in every case.
            privacy_overlay::set_session_unlocked(context.app(), context.args().boolean("unlocked"));
            return nullptr;
        })));

    results.push_back(
        registry.define("vibrancy_set_workspace", {}, shell::returning([](CommandContext& context) -> CommandResponse {
            return vibrancy::set_workspace(context.app(), context.args().boolean("enabled"));
        })));

    results.push_back(registry.define("print_html", {}, [](CommandContext& context, Reply reply) {
        // Answered once the print dialog is about to open (or the load failed), never from inside it.
        auto shared = std::make_shared<Reply>(std::move(reply));
        // The callback can run after this handler has returned, so it shares ownership of the
        // reply, which would otherwise be destroyed with the handler's parameter. Each outcome
        // settles it exactly once per call of the callback.
        print_note::print_html(context.app(), context.args().text("html"), [shared](shell::Result<void> started) {
            if (started)
                shared->resolve(nullptr);
            else
                shared->reject(started.error().message);
        });
    }));

    results.push_back(
        registry.define("deep_link_take", {}, shell::returning([](CommandContext& context) -> CommandResponse {
            auto pending = context.app().state.try_get<PendingDeepLink>();
            // A state that was never registered and a state with no link waiting look the same to
            // the page: both give null.
            auto link = pending ? pending->take() : std::nullopt;
            return link ? open_urls::to_json(*link) : nlohmann::json(nullptr);
        })));

    // From here on each call registers a whole group and adds one result for it. The host is
    // passed on to every group except the video commands.
    results.push_back(define_ui_strings_commands(registry, host));

    results.push_back(define_local_auth_commands(registry, host));
    results.push_back(define_vault_commands(registry, host));

    results.push_back(define_capture_commands(registry, host));
    results.push_back(define_dropped_file_commands(registry, host));

    results.push_back(define_http_commands(registry, host));
    results.push_back(define_oauth_commands(registry, host));
    results.push_back(define_reminder_commands(registry, host));

    results.push_back(define_video_commands(registry));

    // All registrations have been attempted by now; the first failure in the order above is the
    // one returned, and later ones are dropped.
    for (auto& result : results)
        if (!result)
            return result;
    // Runs after the loop so that a failed definition is reported with its own error and not
    // merely as a missing command. It catches a name the registry expects but nobody defined, and
    // names only the first, so several gaps show up one at a time.
    if (auto missing = registry.undefined_commands(); !missing.empty())
        return shell::fail("command " + std::string(missing.front()) + " has no definition");
    return {};
}

} // namespace commands
