// Measures the command bridge through a real WebKitGTK view: the round trip of a no-op command (fetch POST to the
// app scheme, permission check, dispatch, reply finished on the main thread) against a same-origin fetch of a small
// embedded file (the same scheme handler, no command). The page times both, interleaved in rounds, and reports the
// medians; the ratio is the bridge's own cost. Needs a display: run it under xvfb-run. Never fails on a figure.
#include <cstdio>

#include "src/tests/gui/gui_harness.hpp"

int main(int argc, char** argv)
{
    if (gtk_init_check(&argc, &argv) == FALSE) {
        std::fputs("the bridge benchmark needs a display (run it under xvfb-run)\n", stderr);
        return 1;
    }
    gui_testing::Harness harness(
        {gui_testing::grant("plugin:bench|noop", "main"), gui_testing::grant("plugin:bench|report", "main")});
    std::optional<nlohmann::json> report;
    (void)harness.registry.define_plugin("plugin:bench|noop", shell::CommandMode::sync, shell::ReplyKind::json,
        shell::returning([](shell::CommandContext&) -> shell::CommandResponse { return nullptr; }));
    (void)harness.registry.define_plugin("plugin:bench|report", shell::CommandMode::sync, shell::ReplyKind::json,
        shell::returning([&report](shell::CommandContext& context) -> shell::CommandResponse {
            report = context.call().args;
            return nullptr;
        }));
    harness.open_window("main", "/bench.html");
    if (!harness.run_until([&] { return report.has_value(); }, std::chrono::seconds(300))) {
        std::fputs("the benchmark page did not report\n", stderr);
        return 1;
    }
    const double command_ms = report->at("commandMs").get<double>();
    const double file_ms = report->at("fileMs").get<double>();
    std::printf("samples of each:                                   %8d\n", report->at("samples").get<int>());
    std::printf("no-op command round trip through the web view:     %8.3f ms (median)\n", command_ms);
    std::printf("same-origin fetch of a small embedded file:        %8.3f ms (median)\n", file_ms);
    std::printf("ratio command / file:                              %8.2f\n", command_ms / file_ms);
    return 0;
}
