// Measures the command bridge's own cost: dispatching a no-op command (decode, name match, argument check,
// reply, encode) and resolving an embedded file (lookup, Brotli decoding, policy insertion for the page).
// Then reads the arguments of a note's save (about 8 KiB of JSON: statements, tagged values, the note's text) with
// the bridge's strict reader against nlohmann::json::parse of the same text, min / median / max over rounds.
// Prints calls per second; run it by hand, it never fails.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/core/app_config.hpp"
#include "shell/core/assets.hpp"
#include "shell/core/dispatcher.hpp"
#include "shell/core/ipc_codec.hpp"
#include "shell/core/json_strict.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Runs the body a tenth of the iterations untimed, then times the full count: 5000 iterations mean
// 5500 calls. The body is copied in, so results it must hand back have to be captured by
// reference.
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

// Accepts an event and reports success without delivering it, so no window is needed.
class NullEvents final : public shell::EventSink {
public:
    shell::Result<void> emit(std::string_view, const nlohmann::json&, const shell::EventTarget&) override { return {}; }
};

// Arguments shaped as a note's save sends them: statements with their SQL and tagged values, one of them the note's
// text as JSON inside a string.
std::string save_arguments()
{
    // The raw string keeps its backslashes, so this is the inside of a JSON string literal, still
    // escaped. Quoted and parsed below, it becomes the note's own JSON text: the escaped quotes
    // turn into plain ones, while the doubled backslash before n leaves one, still an escape
    // within the inner JSON.
    const std::string text =
        std::string(R"({\"text\":\"Edited in round 1, save 2: )") + std::string(600, 'd') + R"(\\n caf\u00e9\"})";
    nlohmann::json statements = nlohmann::json::array();
    for (int i = 0; i < 6; ++i) {
        nlohmann::json values = nlohmann::json::array();
        // Kinds rotate by v % 3: of 14 values, 5 are integers, 5 texts and 4 nulls. The remainder
        // by 10 keeps the identifier's last part at one digit, so each identifier has 36
        // characters.
        for (int v = 0; v < 14; ++v)
            values.push_back(v % 3 == 0 ? nlohmann::json{{"kind", "integer"}, {"value", v * 1000}}
                    : v % 3 == 1        ? nlohmann::json{{"kind", "text"},
                                       {"value", "00000000-0000-4000-8000-00000000000" + std::to_string(v % 10)}}
                                        : nlohmann::json{{"kind", "null"}});
        values.push_back({{"kind", "text"}, {"value", nlohmann::json::parse("\"" + text + "\"")}});
        statements.push_back({{"sql",
                                  "INSERT INTO nodes (node_id, label, metadata_json, position) VALUES (?, ?, ?, ?)"
                                  "\n    ON CONFLICT(node_id) DO UPDATE SET label = excluded.label"},
            {"values", std::move(values)}});
    }
    return nlohmann::json{
        {"handle", "1"}, {"statements", std::move(statements)}, {"guard", {{"changes", 12}, {"dataVersion", 0}}}}
        .dump();
}

} // namespace

int main()
{
    shell::StateRegistry state;
    NullEvents events;
    shell::QueuedMainThread main_thread;
    shell::Executors executors;
    // The handle needs a paths result, and an error does here because the no-op command never asks
    // for a directory.
    shell::Result<shell::AppPaths> paths = shell::fail("no directories in the benchmark");
    shell::AppHandle app{state, events, main_thread, executors, paths};

    shell::CommandRegistry registry(shell::command_table());
    (void)registry.define(
        "quick_note_set_pending", {}, shell::returning([](shell::CommandContext& context) -> shell::CommandResponse {
            (void)context.args().boolean("pending");
            // The handler only reads its one argument, so the measured rate is that of the bridge
            // around it, argument check included.
            return nullptr;
        }));
    shell::Dispatcher dispatcher(registry, app);

    const std::string body = R"({"pending":false})";
    shell::IpcRequest request{"POST", "/__ipc/quick_note_set_pending", {{"Content-Type", "application/json"}},
        shell::Bytes(body.begin(), body.end())};
    // Adding up the encoded sizes puts every reply to use and shows that replies came at all: a
    // sum of 0 makes the program exit with 1.
    std::size_t answered_bytes = 0;
    const double dispatch_rate = calls_per_second(200000, [&] {
        // The request is decoded again on each call, both because decoding belongs to the cost and
        // because dispatch takes the decoded call by move.
        auto call = shell::decode_ipc_request(request, "main");
        shell::Reply reply("quick_note_set_pending", [&](shell::CommandResponse response) {
            answered_bytes += shell::encode_ipc_response(response).body.size();
        });
        (void)dispatcher.dispatch(std::move(*call), reply);
    });

    const auto& assets = shell::embedded_assets();
    const auto policy = shell::generated_app_config().content_security_policy;
    // The last embedded file ending in .js wins; without one, the page itself is measured a second
    // time.
    std::string script_path = "/index.html";
    for (const auto& file : assets.files)
        if (file.key.ends_with(".js"))
            script_path = std::string(file.key);
    const double page_rate = calls_per_second(20000, [&] { (void)shell::get_asset(assets, "/", policy); });
    const double script_rate = calls_per_second(20000, [&] { (void)shell::get_asset(assets, script_path, policy); });

    const std::string arguments = save_arguments();
    std::vector<double> strict_rates;
    std::vector<double> nlohmann_rates;
    std::vector<double> ratios;
    for (int round = 0; round < 7; ++round) {
        // Both readers run back to back in each round, so a slow spell of the machine tends to
        // touch both sides of that round's ratio.
        strict_rates.push_back(calls_per_second(5000, [&] {
            // A refusal would end early and pass for a fast read, so it stops the program.
            if (!shell::parse_json_strict(arguments))
                std::abort();
        }));
        nlohmann_rates.push_back(calls_per_second(5000, [&] {
            // This parse throws on bad text and never returns a discarded value; the check merely
            // puts the result to use.
            if (nlohmann::json::parse(arguments).is_discarded())
                std::abort();
        }));
        // These are rates, so a ratio above 1 means the strict reader is faster: 6000 against
        // 12000 reads/s gives 0.50.
        ratios.push_back(strict_rates.back() / nlohmann_rates.back());
    }
    // Sorts a copy, so the lists keep their round order. With 7 rounds the median is index 3.
    const auto spread = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return std::array<double, 3>{values.front(), values[values.size() / 2], values.back()};
    };

    std::printf("dispatch no-op command (decode + dispatch + encode): %12.0f calls/s\n", dispatch_rate);
    std::printf("resolve the page \"/\" (Brotli + policy):             %12.0f calls/s\n", page_rate);
    std::printf("resolve %-42s %12.0f calls/s\n", (script_path + ":").c_str(), script_rate);
    // Tells how many no-op commands fit into the time of one page resolution.
    std::printf("ratio dispatch / page resolution:                    %12.1f\n", dispatch_rate / page_rate);
    const auto strict = spread(strict_rates);
    const auto plain = spread(nlohmann_rates);
    const auto ratio = spread(ratios);
    std::printf("a save's arguments, %zu bytes, %zu rounds (min / median / max):\n", arguments.size(), ratios.size());
    std::printf("  the bridge's strict reader:  %9.0f / %9.0f / %9.0f reads/s\n", strict[0], strict[1], strict[2]);
    std::printf("  nlohmann::json::parse:       %9.0f / %9.0f / %9.0f reads/s\n", plain[0], plain[1], plain[2]);
    std::printf("  ratio strict / nlohmann:     %9.2f / %9.2f / %9.2f\n", ratio[0], ratio[1], ratio[2]);
    return answered_bytes == 0 ? 1 : 0;
}
