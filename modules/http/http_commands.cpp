// The HTTP bridge's five plug-in commands and the session-resume and legacy cookie-jar commands.

#include "modules/http/http_commands.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include <openssl/crypto.h>

#include "http-bridge/bridge.hpp"
#include "http-bridge/build_settings.hpp"
#include "http-bridge/cookie_paths.hpp"
#include "http-bridge/service_endpoint.hpp"
#include "modules/http/session_resume.hpp"
#include "shell/core/percent_encoding.hpp"

namespace http_commands {
namespace {

using http_bridge::HttpBridge;
using nlohmann::json;
using shell::CommandContext;
using shell::Reply;

// Put before each bridge command's name at registration, so `fetch` becomes "plugin:http|fetch".
constexpr std::string_view plugin_prefix = "plugin:http|";
// With a raw body, `fetch` finds its request record (percent-encoded JSON) in this header beside the bytes.
constexpr std::string_view client_config_header = "qm-fetch-client-config";
// Handed to the registry with the four async commands; the sync `fetch_cancel` is registered
// without it.
constexpr std::string_view bridge_job_failure = "the HTTP bridge failed";

// A decoding failure, in the words the command bridge uses for the application's own commands.
struct DecodeError {
    // Reaches the page unchanged as the rejection text, unless `fetch_config_of` first wraps it
    // with the command and key.
    std::string text;
};

// For key "rid" of command "fetch_send" this gives "invalid args `rid` for command `fetch_send`: "
// followed by the reason.
DecodeError invalid_arg(std::string_view command, std::string_view key, std::string_view why)
{
    return {"invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(why)};
}

template <class T> using Decoded = shell::Result<T, DecodeError>;

// A JSON integer that is not negative (parsed JSON stores these unsigned, values built in C++ may not).
std::optional<std::uint64_t> as_unsigned(const json& value)
{
    // Must be tested first: `is_number_integer` is true for unsigned values as well, and reading
    // one above the signed 64-bit maximum as signed would turn it negative. A number such as 5.0
    // is stored as floating point and gives no value.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

DecodeError missing_field(std::string_view field)
{
    return {"missing field `" + std::string(field) + "`"};
}

Decoded<std::string> text_field(const json& object, std::string_view field)
{
    // On a value that is not an object, `find` returns the end, so the field reads as missing. A
    // null field is a type error here, unlike in `optional_unsigned`.
    auto it = object.find(field);
    if (it == object.end())
        return shell::fail(missing_field(field));
    if (!it->is_string())
        return shell::fail(DecodeError{"invalid type for `" + std::string(field) + "`: expected a string"});
    return it->get<std::string>();
}

// Reads an optional unsigned integer no larger than `max`; null reads as absent.
Decoded<std::optional<std::uint64_t>> optional_unsigned(const json& object, std::string_view field, std::uint64_t max)
{
    auto it = object.find(field);
    if (it == object.end() || it->is_null())
        return std::optional<std::uint64_t>();
    const auto number = as_unsigned(*it);
    // Values over `max` are refused rather than cut down, so a caller that narrows the result to
    // the type of `max` loses no bits.
    if (!number || *number > max)
        return shell::fail(DecodeError{"invalid value for `" + std::string(field) + "`: expected an unsigned integer"});
    return number;
}

// Accepts a bare string, which sets just the URL, or an object with a required `url` and optional
// `basicAuth` and `noProxy`. Every mismatch gives the same text, whichever field caused it.
Decoded<http_bridge::ProxyEntry> decode_proxy_entry(const json& value)
{
    if (value.is_string())
        return http_bridge::ProxyEntry{value.get<std::string>(), std::nullopt, std::nullopt};
    if (!value.is_object())
        return shell::fail(DecodeError{"data did not match any variant of untagged enum UrlOrConfig"});
    http_bridge::ProxyEntry entry;
    auto url = text_field(value, "url");
    if (!url)
        return shell::fail(DecodeError{"data did not match any variant of untagged enum UrlOrConfig"});
    entry.url = std::move(*url);
    // Null counts as absent, but once an object is given both the username and the password must
    // be strings; one without the other fails the whole entry.
    if (auto auth = value.find("basicAuth"); auth != value.end() && !auth->is_null()) {
        if (!auth->is_object())
            return shell::fail(DecodeError{"data did not match any variant of untagged enum UrlOrConfig"});
        auto username = text_field(*auth, "username");
        auto password = text_field(*auth, "password");
        if (!username || !password)
            return shell::fail(DecodeError{"data did not match any variant of untagged enum UrlOrConfig"});
        entry.basic_auth = std::pair(std::move(*username), std::move(*password));
    }
    if (auto no_proxy = value.find("noProxy"); no_proxy != value.end() && !no_proxy->is_null()) {
        if (!no_proxy->is_string())
            return shell::fail(DecodeError{"data did not match any variant of untagged enum UrlOrConfig"});
        entry.no_proxy = no_proxy->get<std::string>();
    }
    return entry;
}

// The `clientConfig` record of `fetch`. Unknown keys are ignored at every level.
Decoded<http_bridge::FetchConfig> decode_client_config(const json& value)
{
    // Fields are decoded in a fixed order and the first bad one ends the work, so the page learns
    // of one fault at a time. The errors name the field but not the command; `fetch_config_of`
    // adds that.
    if (!value.is_object())
        return shell::fail(DecodeError{"invalid type: expected struct ClientConfig"});
    http_bridge::FetchConfig config;

    auto method = text_field(value, "method");
    if (!method)
        return tl::unexpected(method.error());
    config.method = std::move(*method);

    auto url = text_field(value, "url");
    if (!url)
        return tl::unexpected(url.error());
    // The URL is parsed while decoding, so a malformed one is rejected as a bad argument and no
    // request is made in the bridge.
    auto target = http_bridge::parse_fetch_target(*url);
    if (!target)
        return shell::fail(DecodeError{target.error().message});
    config.target = std::move(*target);

    // The key is required even when there is nothing to send; an empty list is accepted, null is
    // not.
    auto headers = value.find("headers");
    if (headers == value.end())
        return shell::fail(missing_field("headers"));
    if (!headers->is_array())
        return shell::fail(DecodeError{"invalid type for `headers`: expected a list of [name, value] pairs"});
    // Pairs are appended in the order given, and a name that occurs twice is kept twice.
    for (const json& pair : *headers) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
            return shell::fail(DecodeError{"invalid type for `headers`: expected a list of [name, value] pairs"});
        config.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }

    // Absent or null means no body at all, while an empty list sets a body of zero bytes.
    if (auto data = value.find("data"); data != value.end() && !data->is_null()) {
        if (!data->is_array())
            return shell::fail(DecodeError{"invalid type for `data`: expected a list of bytes"});
        http_bridge::Bytes bytes;
        bytes.reserve(data->size());
        for (const json& byte : *data) {
            // The range is checked before narrowing: [104, 105] becomes two bytes, but 256 is an
            // error instead of wrapping to 0, and so are -1 and 1.5.
            const auto number = as_unsigned(byte);
            if (!number || *number > 255)
                return shell::fail(DecodeError{"invalid value for `data`: expected integers from 0 to 255"});
            bytes.push_back(static_cast<std::uint8_t>(*number));
        }
        config.data = std::move(bytes);
    }

    // The limit is the whole 64-bit range, so what fails here is a value that is negative,
    // fractional or not a number.
    auto timeout = optional_unsigned(value, "connectTimeout", std::numeric_limits<std::uint64_t>::max());
    if (!timeout)
        return tl::unexpected(timeout.error());
    config.connect_timeout_ms = *timeout;
    auto redirections = optional_unsigned(value, "maxRedirections", std::numeric_limits<std::uint32_t>::max());
    if (!redirections)
        return tl::unexpected(redirections.error());
    // Tests whether a value was given, not whether it is non-zero: 0 is stored as 0, and an absent
    // field leaves the default of `FetchConfig` in place. The limit above means the cast cannot
    // truncate.
    if (*redirections)
        config.max_redirections = static_cast<std::uint32_t>(**redirections);

    if (auto proxy = value.find("proxy"); proxy != value.end() && !proxy->is_null()) {
        if (!proxy->is_object())
            return shell::fail(DecodeError{"invalid type for `proxy`: expected struct Proxy"});
        http_bridge::ProxySettings settings;
        // Pairs each JSON key with the member it fills. The pointers aim into the local
        // `settings`, so it must not be moved until the loop is done.
        std::pair<const char*, std::optional<http_bridge::ProxyEntry>*> slots[] = {
            {"all", &settings.all}, {"http", &settings.http}, {"https", &settings.https}};
        for (auto& [key, slot] : slots) {
            auto it = proxy->find(key);
            if (it == proxy->end() || it->is_null())
                continue;
            auto entry = decode_proxy_entry(*it);
            if (!entry)
                return tl::unexpected(entry.error());
            *slot = std::move(*entry);
        }
        // Reached for an empty object too, so `proxy` is then set but has no entries, which
        // differs from leaving the key out.
        config.proxy = std::move(settings);
    }

    // Both keys must be present and boolean, but their values are not carried over. The flag
    // records that a `danger` object came with the request, even when both booleans are false.
    if (auto danger = value.find("danger"); danger != value.end() && !danger->is_null()) {
        if (!danger->is_object())
            return shell::fail(DecodeError{"invalid type for `danger`: expected struct DangerousSettings"});
        for (const char* key : {"acceptInvalidCerts", "acceptInvalidHostnames"}) {
            auto it = danger->find(key);
            if (it == danger->end())
                return shell::fail(missing_field(key));
            if (!it->is_boolean())
                return shell::fail(DecodeError{"invalid type for `" + std::string(key) + "`: expected a boolean"});
        }
        config.dangerous_settings = true;
    }
    return config;
}

// The request record of `fetch`: its JSON argument, or, when the body comes raw, the header beside it. A raw body
// spares the page a JSON list of numbers several times the size of an upload.
Decoded<http_bridge::FetchConfig> fetch_config_of(const shell::CommandCall& call)
{
    // Adds the command and key to a reason. The missing-key errors below do not go through it, as
    // they have a wording of their own.
    const auto invalid = [](std::string_view why) { return shell::fail(invalid_arg("fetch", "clientConfig", why)); };
    if (call.body_form != shell::BodyForm::raw) {
        if (!call.args.is_object() || !call.args.contains("clientConfig"))
            return shell::fail(DecodeError{"command fetch missing required key clientConfig"});
        auto config = decode_client_config(call.args.at("clientConfig"));
        if (!config)
            return invalid(config.error().text);
        return config;
    }
    const auto header = call.headers.find(std::string(client_config_header));
    if (header == call.headers.end())
        return shell::fail(DecodeError{"command fetch missing required key clientConfig"});
    auto text = shell::percent_decode_strict(header->second);
    if (!text)
        return invalid("the request record is not percent-encoded");
    // With exceptions off, malformed text yields a discarded value, which the next check turns
    // into a rejection.
    const json record = json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (record.is_discarded())
        return invalid("the request record is not valid JSON");
    // There would be two candidates for the body, so the request is refused instead of one
    // silently winning. A null `data` is let through because it decodes as no body.
    if (record.is_object() && record.contains("data") && !record.at("data").is_null())
        return invalid("`data` given beside a raw body");
    auto config = decode_client_config(record);
    if (!config)
        return invalid(config.error().text);
    // An empty raw body leaves `data` unset, so the request has no body. That differs from an
    // empty `data` list in the JSON form, which sets one of zero bytes.
    if (!call.raw_body.empty())
        config->data = http_bridge::Bytes(call.raw_body.begin(), call.raw_body.end());
    return config;
}

Decoded<std::uint32_t> decode_rid(const CommandContext& context, std::string_view command)
{
    const json& args = context.call().args;
    if (!args.is_object() || !args.contains("rid"))
        return shell::fail(DecodeError{"command " + std::string(command) + " missing required key rid"});
    const auto rid = as_unsigned(args.at("rid"));
    // Checked before the cast: 4294967296 would otherwise become 0 and name a different request.
    if (!rid || *rid > std::numeric_limits<std::uint32_t>::max())
        return shell::fail(invalid_arg(command, "rid", "expected an unsigned 32-bit integer"));
    return static_cast<std::uint32_t>(*rid);
}

json response_json(const http_bridge::FetchResponse& response)
{
    // Headers go out as a list of pairs, not an object, so a name that occurs more than once keeps
    // each of its values.
    json headers = json::array();
    for (const auto& [name, value] : response.head.headers)
        headers.push_back(json::array({name, value}));
    return json{{"status", response.head.status}, {"statusText", response.head.status_text},
        {"headers", std::move(headers)}, {"url", response.head.url}, {"rid", response.rid}};
}

// The reply of a command that answers from another thread; finished on the main thread.
std::function<void(shell::CommandResponse)> answer_on_main(CommandContext& context, Reply reply)
{
    // `std::function` needs a copyable callable. Behind a shared pointer, every copy of the
    // callback refers to the one reply.
    auto shared = std::make_shared<Reply>(std::move(reply));
    // Taken out now because the callback may run after the handler has returned, when `context`
    // may no longer be used. The application handle must outlive every pending answer.
    shell::MainThread* main_thread = &context.app().main_thread;
    return [shared, main_thread](shell::CommandResponse response) {
        // `mutable` lets the response be moved into the reply; in a const lambda body it could not
        // be moved from.
        main_thread->post([shared, response = std::move(response)]() mutable { shared->send(std::move(response)); });
    };
}

std::shared_ptr<HttpBridge> bridge_of(const CommandContext& context)
{
    // Null until `setup` has registered the bridge, so callers must check. The shared pointer
    // keeps the bridge alive while the caller holds it.
    return context.app().state.try_get<HttpBridge>();
}

constexpr std::string_view no_bridge_text = "the HTTP bridge is not set up";

// Wraps the steps shared by the commands that take a rid: decode it, find the bridge, then run
// `body`. Either failure rejects the reply and `body` is not called. `command` is captured as a
// view, so it must refer to text that outlives the handler, as the string literals used below do.
shell::CommandHandler http_command(
    std::string_view command, std::function<void(CommandContext&, HttpBridge&, std::uint32_t, Reply)> body)
{
    return [command, body = std::move(body)](CommandContext& context, Reply reply) {
        auto rid = decode_rid(context, command);
        if (!rid) {
            reply.reject(rid.error().text);
            return;
        }
        auto bridge = bridge_of(context);
        if (!bridge) {
            reply.reject(std::string(no_bridge_text));
            return;
        }
        // `bridge` is held just for this call. A `body` that starts asynchronous work must not
        // capture the reference in its callback.
        body(context, *bridge, *rid, std::move(reply));
    };
}

shell::Result<void> define_fetch_commands(shell::CommandRegistry& registry)
{
    // Each registration is attempted and its result kept; the first failure is picked out at the
    // end.
    std::vector<shell::Result<void>> results;
    const auto name = [](std::string_view command) { return std::string(plugin_prefix) + std::string(command); };

    results.push_back(registry.define_plugin(
        name("fetch"), shell::CommandMode::async, shell::ReplyKind::json,
        [](CommandContext& context, Reply reply) {
            // Decoded before the bridge is looked up, so a bad argument is reported as such even
            // when there is no bridge.
            auto config = fetch_config_of(context.call());
            if (!config) {
                reply.reject(config.error().text);
                return;
            }
            auto bridge = bridge_of(context);
            if (!bridge) {
                reply.reject(std::string(no_bridge_text));
                return;
            }
            // The answer is a rid, not the response: the page passes the rid to `fetch_send` to
            // get the status and headers. The window label goes along with each bridge call, and
            // `drop_web_view` later uses the same label to drop what a view held.
            auto rid = bridge->fetch(context.window_label(), std::move(*config));
            if (!rid)
                reply.reject(http_bridge::display(rid.error()));
            else
                reply.resolve(*rid);
        },
        std::string(bridge_job_failure)));

    results.push_back(registry.define_plugin(name("fetch_send"), shell::CommandMode::async, shell::ReplyKind::json,
        http_command("fetch_send",
            [](CommandContext& context, HttpBridge& bridge, std::uint32_t rid, Reply reply) {
                // The reply is moved into `answer` before the request is sent, because the
                // callback may come on another thread and must not touch `context` or `reply`.
                auto answer = answer_on_main(context, std::move(reply));
                bridge.fetch_send(context.window_label(), rid, [answer](auto response) {
                    if (!response)
                        answer(shell::Rejection{http_bridge::display(response.error())});
                    else
                        answer(response_json(*response));
                });
            }),
        std::string(bridge_job_failure)));

    results.push_back(
        registry.define_plugin(name("fetch_read_body"), shell::CommandMode::async, shell::ReplyKind::bytes,
            http_command("fetch_read_body",
                [](CommandContext& context, HttpBridge& bridge, std::uint32_t rid, Reply reply) {
                    auto answer = answer_on_main(context, std::move(reply));
                    bridge.fetch_read_body(context.window_label(), rid, [answer](auto chunk) {
                        // A chunk is sent as bytes, matching the `bytes` reply kind, which spares
                        // it from being turned into a JSON list. A failure is still a text
                        // rejection.
                        if (!chunk)
                            answer(shell::Rejection{http_bridge::display(chunk.error())});
                        else
                            answer(shell::Bytes(std::move(*chunk)));
                    });
                }),
            std::string(bridge_job_failure)));

    results.push_back(registry.define_plugin(name("fetch_cancel"), shell::CommandMode::sync, shell::ReplyKind::json,
        http_command("fetch_cancel", [](CommandContext& context, HttpBridge& bridge, std::uint32_t rid, Reply reply) {
            // The outcome is known when the call returns, so the reply is settled here without
            // `answer_on_main`.
            auto cancelled = bridge.fetch_cancel(context.window_label(), rid);
            if (!cancelled)
                reply.reject(http_bridge::display(cancelled.error()));
            else
                reply.resolve(nullptr);
        })));

    results.push_back(
        registry.define_plugin(name("fetch_cancel_body"), shell::CommandMode::async, shell::ReplyKind::json,
            http_command("fetch_cancel_body",
                [](CommandContext& context, HttpBridge& bridge, std::uint32_t rid, Reply reply) {
                    // Like `fetch_cancel`, this has its result on return and replies directly,
                    // although it is registered as async.
                    auto closed = bridge.fetch_cancel_body(context.window_label(), rid);
                    if (!closed)
                        reply.reject(http_bridge::display(closed.error()));
                    else
                        reply.resolve(nullptr);
                }),
            std::string(bridge_job_failure)));

    // Returns the first failure in registration order; later ones are not reported.
    for (auto& result : results)
        if (!result)
            return result;
    return {};
}

// The three record commands answer from the record queue, on the main thread, in the order they were made.
shell::CommandHandler record_command(
    std::function<shell::CommandResponse(session_resume::RecordStore&, const json& args)> body)
{
    return [body = std::move(body)](CommandContext& context, Reply reply) {
        auto state = context.state<session_resume::SessionResumeState>();
        auto answer = answer_on_main(context, std::move(reply));
        // The job runs after this handler may have returned, so it takes its own copy of the
        // arguments and does not touch `context`. Access to the store stays inside the queued job,
        // which keeps a save, a load and a clear in the order they were asked for.
        state->enqueue([state, body, args = context.call().args, answer]() mutable {
            answer(body(state->store(), args));
            // The record may hold key material: leave no copy of the page's text behind.
            if (args.is_object() && args.contains("blob") && args["blob"].is_string()) {
                // `get_ref` reaches the string inside `args` itself; a plain `get` would make
                // another copy and wipe that one. `OPENSSL_cleanse` is used because a compiler may
                // drop an ordinary `memset` on memory that is about to be freed. This must follow
                // `body`, which reads the same text.
                auto& text = args["blob"].get_ref<std::string&>();
                OPENSSL_cleanse(text.data(), text.size());
            }
        });
    };
}

shell::Result<void> define_session_commands(shell::CommandRegistry& registry)
{
    using session_resume::RecordStore;
    // Listed as a requirement of the three record commands. The cookie command below has none, as
    // it works from the application's paths alone.
    const auto state = shell::needs<session_resume::SessionResumeState>("state");
    std::vector<shell::Result<void>> results;

    results.push_back(registry.define("session_resume_save", {state},
        record_command([](RecordStore& store, const json& args) -> shell::CommandResponse {
            const std::string& blob = args.at("blob").get_ref<const std::string&>();
            // The span borrows the text held in `args`, with no copy made. It is valid for the
            // duration of this call, and the job wipes the text once the body has returned.
            auto saved = store.save(std::span(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()));
            if (!saved)
                return shell::Rejection{saved.error().message};
            return nullptr;
        })));

    results.push_back(registry.mark_carries_keys("session_resume_save")); // the session record
    results.push_back(registry.define(
        "session_resume_load", {state}, record_command([](RecordStore& store, const json&) -> shell::CommandResponse {
            auto loaded = store.load();
            if (!loaded)
                return shell::Rejection{loaded.error().message};
            // Two levels are checked: the outer one tells whether loading worked, the inner one
            // whether a record exists. No record is a normal answer, null, and not a rejection.
            if (!*loaded)
                return nullptr;
            return std::string((*loaded)->text());
        })));

    results.push_back(registry.define(
        "session_resume_clear", {state}, record_command([](RecordStore& store, const json&) -> shell::CommandResponse {
            auto cleared = store.clear();
            if (!cleared)
                return shell::Rejection{cleared.error().message};
            return nullptr;
        })));

    results.push_back(registry.define(
        "cookie_jar_clear_legacy_cache", {}, shell::returning([](CommandContext& context) -> shell::CommandResponse {
            // Resolving the directories may have failed at start-up; that stored error is then
            // reported to the page.
            const auto& paths = context.app().paths;
            if (!paths)
                return shell::Rejection{"app_cache_dir: " + paths.error().message};
            auto cleared = http_bridge::cookie_paths::clear_legacy_cookie_jar(paths->cache);
            if (!cleared)
                return shell::Rejection{cleared.error().message};
            return nullptr;
        })));

    for (auto& result : results)
        if (!result)
            return result;
    return {};
}

} // namespace

shell::Result<void> setup(shell::AppHandle& app, const shell::AppConfig& config)
{
    // Comes first because the cookie jar's location is worked out from these directories.
    if (!app.paths)
        return shell::fail("cannot resolve the application directories: " + app.paths.error().message);
    // `spawn` captures this pointer and is handed to both the jar and the session state, so the
    // executors must outlive them and any job they start.
    shell::Executors* executors = &app.executors;
    auto spawn = [executors](std::function<void()> job) { executors->blocking.spawn(std::move(job)); };

    auto jar_path = http_bridge::cookie_paths::resolve_active_cookie_path(app.paths->data, app.paths->cache);
    if (!jar_path)
        return shell::fail("cannot prepare the cookie jar: " + jar_path.error().message);
    auto jar = http_bridge::CookieJar::open(*jar_path, spawn);

    // The origin in the configuration is resolved together with the build's overrides and the
    // process environment, so use `endpoint->origin` from here on and not `config.service_origin`.
    auto endpoint = http_bridge::resolve_service_endpoint(
        config.service_origin, http_bridge::build_dev_overrides, http_bridge::process_environment);
    if (!endpoint)
        return tl::unexpected(endpoint.error());
    // The scope is built from a list with a single entry, the one for the resolved service origin.
    auto scope = http_bridge::parse_scope(json::array({http_bridge::service_scope_entry(endpoint->origin)}), nullptr);
    if (!scope)
        return tl::unexpected(scope.error());
    std::shared_ptr<const http_bridge::ExtraCertificates> extra_ca;
    // Without a configured file `extra_ca` stays null. A configured file that cannot be read stops
    // the set-up, rather than going on without it and leaving later connections to fail.
    if (endpoint->extra_ca_file) {
        auto loaded = http_bridge::ExtraCertificates::load(*endpoint->extra_ca_file);
        if (!loaded)
            return shell::fail("cannot read the extra certificate authority: " + loaded.error().message);
        extra_ca = std::move(*loaded);
    }

    http_bridge::BridgeSettings settings{std::make_shared<const http_bridge::Scope>(std::move(*scope)),
        std::string(config.app_origin), "quillmark-http-bridge/" + std::string(config.version), std::move(extra_ca)};
    // Both states are registered after the last step that can return an error, so a failed `setup`
    // leaves neither behind.
    app.state.manage(std::make_shared<HttpBridge>(std::move(settings), std::move(jar)));
    app.state.manage(std::make_shared<session_resume::SessionResumeState>(session_resume::keyring_store(), spawn));
    return {};
}

void save_cookie_jar_at_exit(shell::AppHandle& app)
{
    auto bridge = app.state.try_get<HttpBridge>();
    // No bridge means `setup` did not get as far as opening one, so there is no jar to write.
    if (!bridge)
        return;
    // There is no caller to hand an error to during exit, so a failure is printed and the shutdown
    // goes on.
    if (auto saved = bridge->cookie_store()->save_now(); !saved)
        std::fprintf(stderr, "[http_bridge] cannot save the cookie jar at exit: %s\n", saved.error().message.c_str());
}

void drop_web_view(shell::AppHandle& app, std::string_view window_label)
{
    // Does nothing when there is no bridge, so a view may close before `setup` has finished or
    // after it failed.
    if (auto bridge = app.state.try_get<HttpBridge>())
        bridge->drop_view(window_label);
}

std::shared_ptr<http_bridge::CookieJar> cookie_store(shell::AppHandle& app)
{
    auto bridge = app.state.try_get<HttpBridge>();
    if (!bridge) {
        // Printed before the abort because `std::abort` ends the process without unwinding, and
        // this line is then the one hint of the cause.
        std::fprintf(stderr, "[http_bridge] the cookie jar was asked for before the bridge was set up\n");
        std::abort();
    }
    return bridge->cookie_store();
}

shell::Result<void> define(shell::CommandRegistry& registry, host::HostServices&)
{
    // If a fetch command cannot be registered, the session and cookie commands are not attempted.
    if (auto fetch = define_fetch_commands(registry); !fetch)
        return fetch;
    return define_session_commands(registry);
}

} // namespace http_commands
