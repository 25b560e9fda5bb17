/*
 * Connects four page commands to the update service held in the app's managed state. setup builds
 * that service from the configuration and the running program's location, and define registers the
 * handlers, which look it up on each call through with_service. A handler checks its arguments
 * first and rejects bad ones at once. check, download and install then do their work on the
 * blocking pool through in_background, with the answer sent from the main thread, while close
 * answers directly.
 */
#include "modules/updater/updater_commands.hpp"

#include <limits>

#include "http-bridge/build_settings.hpp"
#include "modules/updater/install.hpp"
#include "modules/updater/service.hpp"
#include "shell/core/event_sink.hpp"

namespace updater_commands {
namespace {

using nlohmann::json;
using shell::CommandContext;
using shell::Reply;
using updater::Service;

constexpr std::chrono::milliseconds default_check_timeout{20000};
// Thirty minutes. This is also the largest `timeoutMs` that timeout_of accepts, for a check as
// well as a download, so lowering it narrows both.
constexpr std::chrono::milliseconds default_download_timeout{1800000};
constexpr std::string_view not_set_up_text = "the self-update service is not set up";

// Accepts `rid` only as an unsigned JSON integer that fits 32 bits: 4294967295 passes, while
// 4294967296, -1, 1.5 and "7" give the same error as a missing key.
shell::Result<std::uint32_t> rid_of(const CommandContext& context)
{
    const json& args = context.call().args;
    const auto found = args.is_object() ? args.find("rid") : args.end();
    // Compared as 64 bits, because reading straight into 32 bits would wrap: 4294967297 would
    // become 1 and could name another resource.
    if (found == args.end() || !found->is_number_unsigned() ||
        found->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        return shell::fail("invalid args `rid` for command " + context.call().name + ": expected a resource id");
    return static_cast<std::uint32_t>(found->get<std::uint64_t>());
}

// A missing or null `timeoutMs` gives `fallback`. Anything else must lie between 1 and 1800000:
// zero does not mean "no limit", and 1800001 is refused, not clamped.
shell::Result<std::chrono::milliseconds> timeout_of(const CommandContext& context, std::chrono::milliseconds fallback)
{
    const json& args = context.call().args;
    const auto found = args.is_object() ? args.find("timeoutMs") : args.end();
    if (found == args.end() || found->is_null())
        return fallback;
    if (!found->is_number_unsigned() || found->get<std::uint64_t>() == 0 ||
        found->get<std::uint64_t>() > static_cast<std::uint64_t>(default_download_timeout.count()))
        return shell::fail("invalid args `timeoutMs` for command " + context.call().name + ": expected milliseconds");
    return std::chrono::milliseconds(found->get<std::uint64_t>());
}

// Cannot fail, unlike the other argument readers: a missing or non-object `headers` gives an empty
// list, and an entry whose value is no string is dropped, so {"A": "x", "B": 3} yields only A.
std::vector<std::pair<std::string, std::string>> headers_of(const CommandContext& context)
{
    std::vector<std::pair<std::string, std::string>> headers;
    const json& args = context.call().args;
    const auto found = args.is_object() ? args.find("headers") : args.end();
    if (found != args.end() && found->is_object())
        for (const auto& [name, value] : found->items())
            if (value.is_string())
                headers.emplace_back(name, value.get<std::string>());
    return headers;
}

// Runs `work` on the blocking pool (a download may take many minutes) and answers on the main thread.
void in_background(CommandContext& context, Reply reply, std::function<shell::CommandResponse()> work)
{
    auto shared = std::make_shared<Reply>(std::move(reply));
    // Taken now, because the job runs after this call and must not use `context`. The app has to
    // outlive the queued job.
    shell::MainThread* main_thread = &context.app().main_thread;
    context.app().executors.blocking.spawn([shared, main_thread, work = std::move(work)] {
        auto response = work();
        main_thread->post([shared, response = std::move(response)]() mutable { shared->send(std::move(response)); });
    });
}

using Body = std::function<void(CommandContext&, const std::shared_ptr<Service>&, Reply)>;

// Guards a handler body so that it runs only with a service present. Bodies that start background
// work copy the shared_ptr into the job, which keeps the service alive until the job is done.
shell::CommandHandler with_service(Body body)
{
    return [body = std::move(body)](CommandContext& context, Reply reply) {
        auto service = context.app().state.try_get<Service>();
        if (!service) {
            reply.reject(std::string(not_set_up_text));
            return;
        }
        body(context, service, std::move(reply));
    };
}

json download_event_json(std::uint32_t rid, const updater::DownloadEvent& event)
{
    // `finished` leaves the switch for the shared return below, so a value outside the enumeration
    // would be reported as Finished too.
    switch (event.kind) {
    case updater::DownloadEvent::Kind::started:
        return event.content_length ? json{{"rid", rid}, {"event", "Started"}, {"contentLength", *event.content_length}}
                                    : json{{"rid", rid}, {"event", "Started"}};
    case updater::DownloadEvent::Kind::progress:
        return {{"rid", rid}, {"event", "Progress"}, {"chunkLength", event.chunk_length}};
    case updater::DownloadEvent::Kind::finished:
        break;
    }
    return {{"rid", rid}, {"event", "Finished"}};
}

// The choice is made at compile time: a build that does not accept overrides gets nothing here,
// whatever its environment holds.
std::optional<std::string> dev_override(std::string_view variable)
{
    if constexpr (http_bridge::build_dev_overrides == http_bridge::DevOverrides::accepted)
        return http_bridge::process_environment(variable);
    return std::nullopt;
}

} // namespace

void setup(shell::AppHandle& app, const shell::AppConfig& config)
{
    std::error_code error;
    // On Linux this link names the running executable, however it was started. With the error_code
    // form a failure does not throw; it leaves install_root empty.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // The first endpoint alone is used, and none gives an empty string. The texts are copied, so
    // the service does not depend on the configuration's lifetime.
    updater::ServiceSettings settings{
        .endpoint = config.updater.endpoints.empty() ? std::string() : std::string(config.updater.endpoints.front()),
        .key_setting = std::string(config.updater.pubkey),
        .ca_file = {},
        .install_root = error ? std::nullopt : updater::install_root_of(executable),
        .running_version = std::string(config.version),
        .download_directory = app.paths ? app.paths->cache / "updates" : std::filesystem::path(),
    };
    if (auto endpoint = dev_override(dev_endpoint_variable))
        settings.endpoint = *endpoint;
    if (auto key = dev_override(dev_key_variable))
        settings.key_setting = *key;
    // The configuration has no counterpart for this one: ca_file stays empty unless the override
    // is set.
    if (auto ca = dev_override(http_bridge::dev_extra_ca_variable))
        settings.ca_file = *ca;
    if (!app.paths)
        settings.install_root.reset(); // nowhere to download to
    app.state.manage(std::make_shared<Service>(std::move(settings)));
}

// Tries every registration before looking at the outcomes, so one failure does not keep the rest
// from being registered; the caller gets the first failure in this order.
shell::Result<void> define(shell::CommandRegistry& registry)
{
    using shell::CommandMode;
    using shell::ReplyKind;
    std::vector<shell::Result<void>> results;

    results.push_back(registry.define_plugin("plugin:updater|check", CommandMode::sync, ReplyKind::json,
        with_service([](CommandContext& context, const std::shared_ptr<Service>& service, Reply reply) {
            auto timeout = timeout_of(context, default_check_timeout);
            if (!timeout) {
                reply.reject(timeout.error().message);
                return;
            }
            in_background(context, std::move(reply), [service, timeout = *timeout, headers = headers_of(context)] {
                // Two layers: the outer result tells whether the check worked, the inner optional
                // whether there is an offer. A failed check rejects, while a check without an
                // offer resolves with null.
                auto offer = service->check(timeout, headers);
                if (!offer)
                    return shell::CommandResponse(shell::Rejection{offer.error().message});
                if (!*offer)
                    return shell::CommandResponse(json(nullptr));
                const updater::Offer& o = **offer;
                return shell::CommandResponse(
                    json{{"rid", o.rid}, {"version", o.version}, {"notes", o.notes}, {"date", o.date}});
            });
        })));

    results.push_back(registry.define_plugin("plugin:updater|download", CommandMode::sync, ReplyKind::json,
        with_service([](CommandContext& context, const std::shared_ptr<Service>& service, Reply reply) {
            auto rid = rid_of(context);
            auto timeout = timeout_of(context, default_download_timeout);
            // If both arguments are bad, the `rid` error is the one reported.
            if (!rid || !timeout) {
                reply.reject(!rid ? rid.error().message : timeout.error().message);
                return;
            }
            shell::AppHandle* app = &context.app();
            const std::string window(context.window_label());
            in_background(context, std::move(reply), [service, app, window, rid = *rid, timeout = *timeout] {
                // Makes the payload at once but leaves the emitting to the main thread, since the
                // download runs on the blocking pool. Posts made during the download come before
                // the post of its final answer.
                auto downloaded = service->download(rid, timeout, [app, window, rid](updater::DownloadEvent event) {
                    app->main_thread.post([app, window, payload = download_event_json(rid, event)] {
                        (void)app->events.emit(shell::events::updater_download, payload, shell::EventTarget{window});
                    });
                });
                if (!downloaded)
                    return shell::CommandResponse(shell::Rejection{downloaded.error().message});
                return shell::CommandResponse(json(nullptr));
            });
        })));

    results.push_back(registry.define_plugin("plugin:updater|install", CommandMode::sync, ReplyKind::json,
        with_service([](CommandContext& context, const std::shared_ptr<Service>& service, Reply reply) {
            auto rid = rid_of(context);
            if (!rid) {
                reply.reject(rid.error().message);
                return;
            }
            in_background(context, std::move(reply), [service, rid = *rid] {
                auto installed = service->install(rid);
                if (!installed)
                    return shell::CommandResponse(shell::Rejection{installed.error().message});
                return shell::CommandResponse(json(nullptr));
            });
        })));

    // Named after resources, yet the rid goes to the update service, so this closes what that
    // service handed out. It runs on the calling thread, without the pool.
    results.push_back(registry.define_plugin("plugin:resources|close", CommandMode::sync, ReplyKind::json,
        with_service([](CommandContext& context, const std::shared_ptr<Service>& service, Reply reply) {
            auto rid = rid_of(context);
            if (!rid) {
                reply.reject(rid.error().message);
                return;
            }
            auto closed = service->close(*rid);
            if (!closed)
                reply.reject(closed.error().message);
            else
                reply.resolve(nullptr);
        })));

    for (auto& result : results)
        if (!result)
            return result;
    return {};
}

} // namespace updater_commands
