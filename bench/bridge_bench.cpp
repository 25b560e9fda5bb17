// Measures the command bridge's own cost: dispatching a no-op command (decode, name match, argument check,
// reply, encode) and resolving an embedded file (lookup, Brotli decoding, policy insertion for the page).
// Prints calls per second; run it by hand, it never fails.
#include <chrono>
#include <cstdio>
#include <string>

#include "shell/core/app_config.hpp"
#include "shell/core/assets.hpp"
#include "shell/core/dispatcher.hpp"
#include "shell/core/ipc_codec.hpp"

namespace {

using Clock = std::chrono::steady_clock;

template <class Body> double calls_per_second(int iterations, Body body)
{
    for (int i = 0; i < iterations / 10; ++i) // warm-up
        body();
    const auto start = Clock::now();
    for (int i = 0; i < iterations; ++i)
        body();
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    return iterations / elapsed.count();
}

class NullEvents final : public shell::EventSink {
public:
    shell::Result<void> emit(std::string_view, const nlohmann::json&, const shell::EventTarget&) override { return {}; }
};

} // namespace

int main()
{
    shell::StateRegistry state;
    NullEvents events;
    shell::QueuedMainThread main_thread;
    shell::Executors executors;
    shell::Result<shell::AppPaths> paths = shell::fail("no directories in the benchmark");
    shell::AppHandle app{state, events, main_thread, executors, paths};

    shell::CommandRegistry registry(shell::command_table());
    (void)registry.define(
        "quick_note_set_pending", {}, shell::returning([](shell::CommandContext& context) -> shell::CommandResponse {
            (void)context.args().boolean("pending");
            return nullptr;
        }));
    shell::Dispatcher dispatcher(registry, app);

    const std::string body = R"({"pending":false})";
    shell::IpcRequest request{"POST", "/__ipc/quick_note_set_pending", {{"Content-Type", "application/json"}},
        shell::Bytes(body.begin(), body.end())};
    std::size_t answered_bytes = 0;
    const double dispatch_rate = calls_per_second(200000, [&] {
        auto call = shell::decode_ipc_request(request, "main");
        shell::Reply reply("quick_note_set_pending", [&](shell::CommandResponse response) {
            answered_bytes += shell::encode_ipc_response(response).body.size();
        });
        (void)dispatcher.dispatch(std::move(*call), reply);
    });

    const auto& assets = shell::embedded_assets();
    const auto policy = shell::generated_app_config().content_security_policy;
    std::string script_path = "/index.html";
    for (const auto& file : assets.files)
        if (file.key.ends_with(".js"))
            script_path = std::string(file.key);
    const double page_rate = calls_per_second(20000, [&] { (void)shell::get_asset(assets, "/", policy); });
    const double script_rate = calls_per_second(20000, [&] { (void)shell::get_asset(assets, script_path, policy); });

    std::printf("dispatch no-op command (decode + dispatch + encode): %12.0f calls/s\n", dispatch_rate);
    std::printf("resolve the page \"/\" (Brotli + policy):             %12.0f calls/s\n", page_rate);
    std::printf("resolve %-42s %12.0f calls/s\n", (script_path + ":").c_str(), script_rate);
    std::printf("ratio dispatch / page resolution:                    %12.1f\n", dispatch_rate / page_rate);
    return answered_bytes == 0 ? 1 : 0;
}
