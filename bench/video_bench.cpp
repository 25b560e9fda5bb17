// Measures how fast the media path serves a video: a 256 MiB file in 2 MiB chunks read whole through
// handle_request with the encrypted chunks served from memory, against the machine's own AES-256-GCM rate as
// `openssl speed` reports it for 2 MiB blocks; then the same read by a page in a real web view through /__media/,
// against the same figure. Needs a display for the second part (xvfb-run -a). Prints figures, never fails on them.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "modules/video/media_handler.hpp"
#include "modules/video/native_video.hpp"
#include "modules/video/tests/video_fixture.hpp"
#include "src/tests/gui/gui_harness.hpp"

namespace {

namespace fixture = video_fixture;
constexpr std::uint64_t chunk_size = 2 * 1024 * 1024;
constexpr std::uint64_t plain_size = 256 * 1024 * 1024;
constexpr double mib = 1024.0 * 1024.0;

// Bytes per second of `openssl speed -evp aes-256-gcm -bytes 2097152`: its last line names the cipher and the rate
// in thousands of bytes per second.
std::optional<double> openssl_rate()
{
    FILE* pipe = ::popen("openssl speed -evp aes-256-gcm -bytes 2097152 -seconds 3 2>/dev/null", "r");
    if (pipe == nullptr)
        return std::nullopt;
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    ::pclose(pipe);
    const auto line = output.rfind("AES-256-GCM");
    if (line == std::string::npos)
        return std::nullopt;
    double thousands = 0;
    if (std::sscanf(output.c_str() + line, "AES-256-GCM %lfk", &thousands) != 1)
        return std::nullopt;
    return thousands * 1000.0;
}

// Reads the whole session as a player does, each request from where the last answer ended; bytes per second.
std::optional<double> handler_rate(
    native_video::NativeVideoSessions& sessions, native_video::CipherFetcher& fetcher, const std::string& token)
{
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t next = 0;
    std::uint64_t bytes = 0;
    while (next < plain_size) {
        const auto response = native_video::handle_request(sessions, fetcher,
            shell::MediaRequest{
                "/__media/play/" + token + "/video.webm", {{"Range", "bytes=" + std::to_string(next) + "-"}}});
        if (response.status != 206 || response.body.size() == 0)
            return std::nullopt;
        bytes += response.body.size();
        next += response.body.size();
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return bytes == plain_size ? std::optional<double>(static_cast<double>(bytes) / took.count()) : std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    const bool display = gtk_init_check(&argc, &argv) != FALSE;
    std::puts("preparing a 256 MiB video in 2 MiB chunks...");
    auto fetcher =
        std::make_shared<fixture::MemoryFetcher>(fixture::encrypt_file(fixture::plaintext(plain_size), chunk_size));
    auto sessions = std::make_shared<native_video::NativeVideoSessions>();
    const auto session = fixture::session_for(fixture::download_url(), chunk_size, plain_size);
    sessions->insert(session);

    const auto reference = openssl_rate();
    if (!reference) {
        std::fputs("openssl speed gave no AES-256-GCM figure\n", stderr);
        return 1;
    }
    (void)handler_rate(*sessions, *fetcher, session->token); // warm-up
    const auto handler = handler_rate(*sessions, *fetcher, session->token);
    if (!handler) {
        std::fputs("the handler did not serve the whole video\n", stderr);
        return 1;
    }
    std::printf("openssl speed, AES-256-GCM, 2 MiB blocks:          %9.1f MiB/s\n", *reference / mib);
    std::printf("handle_request, whole video, chunks from memory:   %9.1f MiB/s\n", *handler / mib);
    std::printf("ratio handler / openssl (goal at least 0.5):       %9.2f\n", *handler / *reference);

    if (!display) {
        std::puts("no display: the web view's read was not measured (run under xvfb-run -a)");
        return 0;
    }
    gui_testing::Harness harness(
        {gui_testing::grant("plugin:bench|report", "main"), gui_testing::grant("plugin:bench|bytes", "main")});
    // Answers as large as a window, with no decryption behind them: the app scheme's own rate.
    (void)harness.registry.define_plugin("plugin:bench|bytes", shell::CommandMode::async, shell::ReplyKind::bytes,
        shell::returning(
            [](shell::CommandContext&) -> shell::CommandResponse { return shell::Bytes(2 * chunk_size); }));
    std::optional<nlohmann::json> report;
    (void)harness.registry.define_plugin("plugin:bench|report", shell::CommandMode::sync, shell::ReplyKind::json,
        shell::returning([&report](shell::CommandContext& context) -> shell::CommandResponse {
            report = context.call().args;
            return nullptr;
        }));
    harness.state.manage(sessions);
    harness.web.set_media_route("main",
        native_video::media_route(
            harness.handle, [fetcher]() -> std::shared_ptr<native_video::CipherFetcher> { return fetcher; }));
    harness.open_window("main", "/video-bench.html?token=" + session->token);
    if (!harness.run_until([&] { return report.has_value(); }, std::chrono::seconds(600))) {
        std::fputs("the benchmark page did not report\n", stderr);
        return 1;
    }
    if (report->contains("error")) {
        std::fprintf(stderr, "the benchmark page failed: %s\n", report->at("error").get<std::string>().c_str());
        return 1;
    }
    const double page = report->at("bytes").get<double>() / (report->at("ms").get<double>() / 1000.0);
    std::printf("page in the web view, ranged fetches of /__media/: %9.1f MiB/s (%d requests)\n", page / mib,
        report->at("requests").get<int>());
    std::printf("ratio page / openssl:                              %9.3f\n", page / *reference);
    const double raw = report->at("rawBytes").get<double>() / (report->at("rawMs").get<double>() / 1000.0);
    std::printf("same answers as raw command replies (no media):    %9.1f MiB/s\n", raw / mib);
    std::printf("ratio page / raw replies:                          %9.2f\n", page / raw);
    return 0;
}
