// Runs the front end's SQL through the vault commands against a real encrypted vault, for the front end's tests.
//
// Usage: qm_vault_harness [--keyring] <vault directory>
// Reads one JSON request per line on standard input and writes one JSON answer per line:
//   {"id":1,"op":"open"}                                     -> {"id":1,"ok":"<handle>"}
//   {"id":2,"op":"query","handle":h,"sql":s,"values":[...]}  -> {"id":2,"ok":[{column: tagged value}, ...]}
//       (with "form":"arrays" the rows in the compact form: {"columns":[...],"rows":[[value, ...], ...]})
//   {"id":3,"op":"run","handle":h,"sql":s,"values":[...]}    -> {"id":3,"ok":null}
//   {"id":4,"op":"execute","handle":h,"sql":s}               -> {"id":4,"ok":null}
//   {"id":5,"op":"batch","handle":h,"statements":[{"sql":s,"values":[...]}, ...]} -> {"id":5,"ok":null}
//       (with "read":{"sql":s,"values":[...]} the answer is that read's rows, as for "query"; with
//       "guard":{"changes":n,"dataVersion":n} it is {"rows":...,"mark":{...}}, or the error "STALE")
//   {"id":5,"op":"close","handle":h} | {"id":6,"op":"discard"} | {"id":7,"op":"exists"}
//   {"id":8,"op":"media_write","handle":h,"attachmentId":a,"base64":b} | {"id":9,"op":"media_read",...}
// A rejection answers {"id":n,"error":"<the command's rejection text>"}. Each request goes through the same
// dispatcher and command bodies as a call from the page. The database key is made at the first open and kept in
// this process only: a test that needs a restart keeps one harness running and closes and reopens the vault.
// With --keyring the key lives in the keyring through the application's own secure store, as in the application,
// so that a harness started later (after this one was killed) opens the same vault.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "modules/vault/desktop_vault.hpp"
#include "shell/core/dispatcher.hpp"
#include "shell/core/json_strict.hpp"
#include "src/commands.hpp"
#include "vault-core/base64_bytes.hpp"
#include "vault-core/memory_secret_store.hpp"

namespace {

using nlohmann::json;

class NoEvents final : public shell::EventSink {
public:
    shell::Result<void> emit(std::string_view, const json&, const shell::EventTarget&) override { return {}; }
};

// The host services the vault commands never reach.
class NoDesktop final : public host::DesktopIntegration, host::TrayIcon, host::GlobalShortcuts, host::LaunchAtLogin {
public:
    host::TrayIcon& tray() override { return *this; }
    host::GlobalShortcuts& shortcuts() override { return *this; }
    host::LaunchAtLogin& launch_at_login() override { return *this; }
    bool exists() override { return false; }
    shell::Result<void> create() override { return shell::fail("no tray here"); }
    void remove() override { }
    bool shown_by_host() override { return false; }
    shell::Result<void> unregister_all() override { return {}; }
    shell::Result<void> register_accelerator(const std::string&) override { return shell::fail("no shortcuts here"); }
    shell::Result<void> set_enabled(bool) override { return shell::fail("no launch at login here"); }
    shell::Result<bool> enabled() override { return false; }
    shell::Result<void> install_menu_bar() override { return {}; }
    void register_privacy_overlay() override { }
    void register_services_provider() override { }
    void register_reminders() override { }
    bool window_exists(std::string_view) override { return false; }
    shell::Result<void> post_hide(std::string_view) override { return {}; }
    shell::Result<void> post_minimise(std::string_view) override { return {}; }
    shell::Result<void> post_show(std::string_view) override { return {}; }
    shell::Result<void> post_unminimise(std::string_view) override { return {}; }
    shell::Result<void> post_focus(std::string_view) override { return {}; }
};
class NoQuit final : public host::QuitFlow {
public:
    void request() override { }
    void app_quit_ready() override { }
    void terminate_process() override { }
    void restart_process(const std::filesystem::path&, const std::vector<std::string>&) override { }
};
class NoUrls final : public host::UrlHandler {
public:
    void handle(const std::vector<std::string>&) override { }
};

// Turns a harness request into the command call the page would make.
std::optional<shell::CommandCall> to_call(const json& request)
{
    const std::string op = request.value("op", "");
    shell::CommandCall call;
    call.window_label = "main";
    auto copy = [&](const char* key) {
        if (request.contains(key))
            call.args[key] = request[key];
    };
    if (op == "media_write") {
        call.name = "vault_media_write";
        call.body_form = shell::BodyForm::raw;
        if (request.contains("handle"))
            call.headers["qm-vault-handle"] = request.value("handle", "");
        if (request.contains("attachmentId"))
            call.headers["qm-attachment-id"] = request.value("attachmentId", "");
        auto bytes = vault_core::base64_bytes::decode_canonical(request.value("base64", ""));
        if (!bytes)
            return std::nullopt;
        call.raw_body = std::move(*bytes);
        return call;
    }
    call.name = "vault_" + op;
    for (const char* key :
        {"handle", "sql", "values", "form", "statements", "read", "guard", "attachmentId", "attachmentIds"})
        copy(key);
    return call;
}

} // namespace

int main(int argc, char** argv)
{
    const bool keyring = argc == 3 && std::string_view(argv[1]) == "--keyring";
    if (argc != 2 && !keyring) {
        std::fprintf(stderr, "usage: %s [--keyring] <vault directory>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path vault_directory = argv[argc - 1];
    shell::StateRegistry state;
    NoEvents events;
    shell::QueuedMainThread main_thread;
    shell::Executors executors;
    shell::Result<shell::AppPaths> paths = shell::fail("the harness has no application directories");
    shell::AppHandle app{state, events, main_thread, executors, paths};
    auto vault_state = keyring ? std::make_shared<vault::DesktopVaultState>(vault_directory)
                               : std::make_shared<vault::DesktopVaultState>(
                                     vault_directory, std::make_unique<vault_core::MemorySecretStore>());
    vault_state->set_checkpoints([&blocking = executors.blocking](auto job) { blocking.spawn(std::move(job)); });
    state.manage(std::move(vault_state));

    NoDesktop desktop;
    NoQuit quit;
    NoUrls urls;
    host::HostServices host{desktop, quit, urls};
    shell::CommandRegistry registry(shell::command_table());
    if (auto defined = commands::define_all(registry, host); !defined) {
        std::fprintf(stderr, "qm_vault_harness: %s\n", defined.error().message.c_str());
        return 1;
    }
    shell::Dispatcher dispatcher(registry, app);

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty())
            continue;
        auto request = shell::parse_json_strict(line);
        const json id = request && request->is_object() ? request->value("id", json()) : json();
        auto call = request && request->is_object() ? to_call(*request) : std::nullopt;
        std::optional<shell::CommandResponse> answer;
        if (call) {
            shell::Reply reply(call->name, [&](shell::CommandResponse response) { answer = std::move(response); });
            if (!dispatcher.dispatch(std::move(*call), reply))
                answer = shell::Rejection{"UNKNOWN_OPERATION"};
            while (!answer)
                main_thread.run_pending_for(std::chrono::milliseconds(50));
        } else {
            answer = shell::Rejection{"INVALID_VALUE"};
        }
        if (const auto* text = std::get_if<shell::JsonText>(&*answer)) {
            // Spliced into the line as it stands: the same bytes as the document {"id":..,"ok":..} would dump.
            std::cout << R"({"id":)" << id.dump(-1, ' ', false, json::error_handler_t::replace) << R"(,"ok":)"
                      << text->text << "}\n"
                      << std::flush;
            continue;
        }
        json reply;
        if (const auto* value = std::get_if<json>(&*answer))
            reply = {{"id", id}, {"ok", *value}};
        else if (const auto* bytes = std::get_if<shell::Bytes>(&*answer))
            reply = {{"id", id}, {"ok", {{"base64", vault_core::base64_bytes::encode(*bytes)}}}};
        else
            reply = {{"id", id}, {"error", std::get<shell::Rejection>(*answer).text}};
        std::cout << reply.dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
    }
    return 0;
}
