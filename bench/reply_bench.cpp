// Measures large replies from the host to the page through a real WebKitGTK view: a command's bytes reply read by
// the page (fetch of the app scheme, permission check, dispatch, reply finished on the main thread) against the same
// bytes fetched by the same view from a loopback HTTP server (WebKit's own network path); then 100 command calls in
// flight against 100 fetches in flight from that server. Prints min / median / max over rounds and the ratios; never
// fails on a figure. Needs a display: xvfb-run -a build/bench/qm_reply_bench [MiB] [rounds].
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "shell/core/app_config.hpp"
#include "src/tests/gui/gui_harness.hpp"

namespace {

constexpr double mib = 1024.0 * 1024.0;

// The low byte of i * 7 repeats every 256 bytes, and the shifted term adds one for each 64 KiB:
// byte 1 is 7, byte 65536 is 1. Neighbouring 64 KiB blocks therefore differ.
shell::Bytes pattern(std::size_t size)
{
    shell::Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 16));
    return bytes;
}

// A stream socket may take only part of the data, so this loops until the rest is gone.
// MSG_NOSIGNAL turns a connection closed by the view into an error return; otherwise SIGPIPE would
// end the whole benchmark.
bool send_all(int fd, const void* data, std::size_t size)
{
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t sent = ::send(fd, at, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        at += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// A plain HTTP/1.1 server on loopback with keep-alive: GET /reply answers the bytes, anything else a short text.
// Each connection has a thread of its own, as WebKit opens several.
class LoopbackServer {
public:
    // Keeps a reference to the body, not a copy, so the caller's bytes must outlive the server.
    explicit LoopbackServer(const shell::Bytes& body)
        : m_body(body)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port was left at 0, which asks the kernel for a free one; getsockname then writes
        // the chosen port back into address.
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_listener, 128) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("loopback server");
            std::exit(1);
        }
        port = ntohs(address.sin_port);
        // Started last, once the socket listens and the port is known.
        m_acceptor = std::thread([this] { accept_loop(); });
    }
    ~LoopbackServer()
    {
        // The flag is set before shutdown wakes the acceptor from its blocking accept. The
        // acceptor is joined before the connections, because until then it may still add threads
        // to the list being walked.
        m_stopping = true;
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_acceptor.join();
        for (auto& connection : m_connections)
            connection.join();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port = 0;

private:
    void accept_loop()
    {
        while (!m_stopping) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            // A failed accept ends the loop, which is also how shutting the listener down stops
            // it.
            if (fd < 0)
                return;
            const int on = 1; // a head and its body go out as written, not held back for an acknowledgement
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            m_connections.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Owns the descriptor and closes it on leaving. The loop answers requests one after another
    // until the view closes its end or a send fails.
    void serve(int fd)
    {
        // Holds what was received but not yet answered: a head may arrive in pieces, or together
        // with the start of the next one.
        std::string pending;
        char buffer[4096];
        for (;;) {
            const auto end = pending.find("\r\n\r\n");
            if (end == std::string::npos) {
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                pending.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            // The space after the path makes the match exact, so a longer path beginning the same
            // way gets the short text.
            const bool whole = pending.starts_with("GET /reply ");
            // The 4 is the length of the blank-line ending; bytes after it stay for the next
            // round. A request body is not expected, as only GETs are served.
            pending.erase(0, end + 4);
            static constexpr std::string_view small_text = "small";
            const std::size_t size = whole ? m_body.size() : small_text.size();
            // The page comes from another origin, so without the allow-origin header it could not
            // read the answer. The length marks the body's end on a connection that stays open,
            // and no-store makes repeated fetches travel the network path again.
            const std::string head =
                "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(whole ? "application/octet-stream" : "text/plain") +
                "\r\nContent-Length: " + std::to_string(size) +
                "\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-store\r\nConnection: keep-alive\r\n\r\n";
            if (!send_all(fd, head.data(), head.size()) ||
                !send_all(fd, whole ? static_cast<const void*>(m_body.data()) : small_text.data(), size))
                break;
        }
        ::close(fd);
    }

    // Read by several connection threads at once without a lock, which holds as long as nobody
    // changes the bytes while the server lives.
    const shell::Bytes& m_body;
    int m_listener = -1;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptor;
    std::vector<std::thread> m_connections; // touched by the acceptor only until it is joined
};

struct Spread {
    double min, median, max;
};

// Needs at least one value, since front and back of an empty vector are undefined. An even count
// gives the upper middle value: index 2 of 4.
Spread spread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

// Throws if the report holds something other than an array of numbers.
std::vector<double> doubles(const nlohmann::json& array)
{
    return array.get<std::vector<double>>();
}

} // namespace

int main(int argc, char** argv)
{
    // Unlike gtk_init, this returns FALSE without a display instead of ending the process, so the
    // message below can be printed.
    if (gtk_init_check(&argc, &argv) == FALSE) {
        std::fputs("the reply benchmark needs a display (run it under xvfb-run)\n", stderr);
        return 1;
    }
    const int reply_mib = argc > 1 ? std::atoi(argv[1]) : 64;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    // Text that is no number becomes 0 in atoi and is refused here too.
    if (reply_mib <= 0 || rounds <= 0) {
        std::fputs("usage: qm_reply_bench [MiB, default 64] [rounds, default 5]\n", stderr);
        return 1;
    }
    // Declared before the server and the harness, since both the server and the reply command
    // refer to these bytes until they are destroyed.
    const shell::Bytes bytes = pattern(static_cast<std::size_t>(reply_mib) * 1024 * 1024);
    LoopbackServer server(bytes);
    const std::string server_origin = "http://127.0.0.1:" + std::to_string(server.port);

    // The application's own configuration; only the page may also reach the loopback server.
    shell::AppConfig config = shell::generated_app_config();
    // Built only after the server has started, because the origin contains the port the kernel
    // chose.
    const std::string policy = "default-src 'self'; connect-src 'self' " + server_origin + "; script-src 'self'";
    config.content_security_policy = policy;
    gui_testing::Harness harness(
        {gui_testing::grant("plugin:bench|reply", "main"), gui_testing::grant("plugin:bench|noop", "main"),
            gui_testing::grant("plugin:bench|report", "main")},
        {}, &config);
    (void)harness.registry.define_plugin("plugin:bench|reply", shell::CommandMode::async, shell::ReplyKind::bytes,
        shell::returning([&bytes](shell::CommandContext&) -> shell::CommandResponse { return bytes; }));
    (void)harness.registry.define_plugin("plugin:bench|noop", shell::CommandMode::sync, shell::ReplyKind::json,
        shell::returning([](shell::CommandContext&) -> shell::CommandResponse { return nullptr; }));
    // Stays empty until the page calls the report command, which is what the wait below looks for.
    std::optional<nlohmann::json> report;
    (void)harness.registry.define_plugin("plugin:bench|report", shell::CommandMode::sync, shell::ReplyKind::json,
        shell::returning([&report](shell::CommandContext& context) -> shell::CommandResponse {
            report = context.call().args;
            return nullptr;
        }));
    harness.open_window("main",
        "/reply-bench.html?mib=" + std::to_string(reply_mib) + "&rounds=" + std::to_string(rounds) +
            "&server=" + server_origin);
    // Waits up to 30 minutes for the page to finish all its rounds.
    if (!harness.run_until([&] { return report.has_value(); }, std::chrono::seconds(1800))) {
        std::fputs("the benchmark page did not report\n", stderr);
        return 1;
    }
    // Checked before the figures are read, because at() throws on a key that an error report may
    // lack.
    if (report->contains("error")) {
        std::fprintf(stderr, "the benchmark page failed: %s\n", report->at("error").get<std::string>().c_str());
        return 1;
    }

    // Uses the byte count the page reports, not the size asked for.
    const double size_mib = report->at("bytes").get<double>() / mib;
    // Turns times into rates before sorting, so the lowest rate belongs to the slowest round: 64
    // MiB in 200 ms is 320 MiB/s.
    const auto rate = [size_mib](std::vector<double> ms) {
        for (double& value : ms)
            value = size_mib / (value / 1000.0);
        return spread(std::move(ms));
    };
    const auto bridge_ms = doubles(report->at("bridgeMs"));
    const auto http_ms = doubles(report->at("httpMs"));
    std::vector<double> ratios;
    // Dividing HTTP time by bridge time gives bridge speed over HTTP speed: 100 ms against 200 ms
    // is 0.5. Values are paired by round, so the page must report as many HTTP times as bridge
    // times.
    for (std::size_t i = 0; i < bridge_ms.size(); ++i)
        ratios.push_back(http_ms[i] / bridge_ms[i]);
    const Spread bridge = rate(bridge_ms);
    const Spread http = rate(http_ms);
    const Spread ratio = spread(ratios);
    std::printf("a %.0f MiB reply read by the page, %zu rounds (min / median / max):\n", size_mib, bridge_ms.size());
    std::printf(
        "  through the host's command bridge:   %8.1f / %8.1f / %8.1f MiB/s\n", bridge.min, bridge.median, bridge.max);
    std::printf(
        "  from a loopback HTTP server:         %8.1f / %8.1f / %8.1f MiB/s\n", http.min, http.median, http.max);
    std::printf("  ratio bridge / HTTP (goal >= 0.5):   %8.2f / %8.2f / %8.2f\n", ratio.min, ratio.median, ratio.max);
    const auto memory_ms = doubles(report->at("memoryMs"));
    // No times means this way was not measured; spread must not be given an empty list.
    if (memory_ms.empty()) {
        std::printf("  (no web process extension: no body through memory)\n");
    } else {
        std::vector<double> memory_ratios;
        for (std::size_t i = 0; i < memory_ms.size(); ++i)
            memory_ratios.push_back(http_ms[i] / memory_ms[i]);
        const Spread memory = rate(memory_ms);
        const Spread memory_ratio = spread(memory_ratios);
        std::printf("  bridge, body through memory:         %8.1f / %8.1f / %8.1f MiB/s\n", memory.min, memory.median,
            memory.max);
        std::printf("  ratio memory / HTTP (goal >= 0.5):   %8.2f / %8.2f / %8.2f\n", memory_ratio.min,
            memory_ratio.median, memory_ratio.max);
    }

    const Spread calls = spread(doubles(report->at("callsMs")));
    const Spread fetches = spread(doubles(report->at("fetchesMs")));
    std::vector<double> in_flight_ratios;
    const auto calls_ms = doubles(report->at("callsMs"));
    const auto fetches_ms = doubles(report->at("fetchesMs"));
    // These stay times, so the ratio is the other way up from the ones above: 30 ms of commands
    // against 20 ms of fetches gives 1.5, and lower is better for the bridge.
    for (std::size_t i = 0; i < calls_ms.size(); ++i)
        in_flight_ratios.push_back(calls_ms[i] / fetches_ms[i]);
    const Spread in_flight = spread(in_flight_ratios);
    std::printf("%d calls in flight, time to all answers, %zu rounds (min / median / max):\n",
        report->at("inFlight").get<int>(), calls_ms.size());
    std::printf(
        "  no-op commands through the bridge:   %8.1f / %8.1f / %8.1f ms\n", calls.min, calls.median, calls.max);
    std::printf(
        "  small fetches from the HTTP server:  %8.1f / %8.1f / %8.1f ms\n", fetches.min, fetches.median, fetches.max);
    std::printf("  ratio commands / fetches:            %8.2f / %8.2f / %8.2f\n", in_flight.min, in_flight.median,
        in_flight.max);
    return 0;
}
