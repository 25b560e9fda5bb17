// Downloads a 64 MiB body through the bridge's chunked reads (fetch, fetch_send, then fetch_read_body until the
// end marker) and through the curl program, from the same loopback HTTPS server, and prints the ratio.
// Run by hand; it prints figures and never passes or fails.

#include <chrono>
#include <cstdio>
#include <future>
#include <spawn.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "http-bridge/bridge.hpp"
#include "http-bridge/tests/test_server.hpp"

// POSIX leaves the declaration of environ to the program; it passes this process's environment on
// to curl.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// 67,108,864 bytes, used both to ask the server for the body and to check what arrived.
constexpr std::size_t body_bytes = 64u * 1024u * 1024u;
constexpr int rounds = 3;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One download through the bridge; returns the seconds taken, or a negative number when it failed.
double bridge_download(http_bridge::HttpBridge& bridge, const std::string& url, int& reads)
{
    const auto start = Clock::now();
    http_bridge::FetchConfig config;
    config.method = "GET";
    auto target = http_bridge::parse_fetch_target(url);
    if (!target)
        return -1;
    config.target = std::move(*target);
    auto rid = bridge.fetch("main", std::move(config));
    if (!rid)
        return -1;
    // The callback holds a reference to this local promise, so the wait on the next lines must
    // finish before the function goes on.
    std::promise<shell::Result<http_bridge::FetchResponse, http_bridge::FetchError>> sent;
    bridge.fetch_send("main", *rid, [&sent](auto response) { sent.set_value(std::move(response)); });
    auto response = sent.get_future().get();
    if (!response)
        return -1;
    std::size_t received = 0;
    reads = 0;
    for (;;) {
        // A promise takes one value only, hence a new one for each read. Waiting for the chunk
        // here also means that reads never overlap.
        std::promise<shell::Result<http_bridge::Bytes, http_bridge::FetchError>> read;
        bridge.fetch_read_body("main", response->rid, [&read](auto chunk) { read.set_value(std::move(chunk)); });
        auto chunk = read.get_future().get();
        ++reads;
        // The last byte of a chunk is its marker, so an empty chunk counts as a failure and back()
        // is never called on one.
        if (!chunk || chunk->empty())
            return -1;
        if (chunk->back() == 1)
            break;
        // The marker byte is not part of the body: a chunk of 65,537 bytes adds 65,536.
        received += chunk->size() - 1;
    }
    // A body of the wrong length counts as a failed download, not as a fast one.
    return received == body_bytes ? seconds_since(start) : -1;
}

// Times the whole curl process, its start and exit included. The body goes to /dev/null, and -f
// turns an HTTP error status into a failing exit code.
double curl_download(const std::string& url, const std::string& ca_file)
{
    const auto start = Clock::now();
    // posix_spawnp wants pointers to writable characters, so each argument lives in a string of
    // its own until the call.
    std::string program = "curl";
    std::string silent = "-sSf";
    std::string output = "-o";
    std::string null_device = "/dev/null";
    std::string ca_flag = "--cacert";
    std::string ca = ca_file;
    std::string target = url;
    char* argv[] = {program.data(), silent.data(), output.data(), null_device.data(), ca_flag.data(), ca.data(),
        target.data(), nullptr};
    pid_t pid = -1;
    // It returns an error number directly instead of setting errno, so anything but 0 means that
    // curl did not start.
    if (::posix_spawnp(&pid, "curl", nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return seconds_since(start);
}

} // namespace

// The server comes first, because the scope, the extra certificates and the URL are all built from
// its address and its certificate file. The bridge is declared after it and is therefore destroyed
// before it.
int main()
{
    auto server = http_bridge::testing::TestServer::start();
    if (!server) {
        std::fprintf(stderr, "cannot start the test server: %s\n", server.error().message.c_str());
        return 1;
    }
    auto scope = http_bridge::parse_scope(nlohmann::json::array({(*server)->https_base() + "/*"}), nullptr);
    auto extra = http_bridge::ExtraCertificates::load((*server)->ca_file);
    if (!scope || !extra) {
        std::fprintf(stderr, "cannot set the bridge up\n");
        return 1;
    }
    // /dev/null is not a directory, so no cookie file can exist at this path and none carries over
    // between runs.
    http_bridge::HttpBridge bridge(http_bridge::BridgeSettings{std::make_shared<const http_bridge::Scope>(*scope),
                                       "quillmark-app://localhost", "quillmark-http-bridge/bench", *extra},
        http_bridge::CookieJar::open("/dev/null/no-jar", {}));
    const std::string url = (*server)->https_base() + "/bytes?n=" + std::to_string(body_bytes);

    double best_bridge = 0;
    double best_curl = 0;
    int reads = 0;
    for (int round = 0; round < rounds; ++round) {
        const double through_bridge = bridge_download(bridge, url, reads);
        const double through_curl = curl_download(url, (*server)->ca_file.string());
        if (through_bridge < 0 || through_curl < 0) {
            std::fprintf(stderr, "a download failed (bridge %.3f s, curl %.3f s)\n", through_bridge, through_curl);
            return 1;
        }
        // The first round seeds the minimum, since the initial 0 would win every comparison.
        // Rounds of 0.40, 0.35 and 0.38 s give 0.35.
        best_bridge = round == 0 ? through_bridge : std::min(best_bridge, through_bridge);
        best_curl = round == 0 ? through_curl : std::min(best_curl, through_curl);
    }
    // This is 64, so a best time of 0.5 s prints as 128 MiB/s. The printed read count is that of
    // the last round.
    const double mib = static_cast<double>(body_bytes) / (1024.0 * 1024.0);
    std::printf("64 MiB over loopback HTTPS, best of %d\n", rounds);
    std::printf("  bridge chunked reads: %.3f s (%.0f MiB/s, %d reads)\n", best_bridge, mib / best_bridge, reads);
    std::printf("  curl program:         %.3f s (%.0f MiB/s)\n", best_curl, mib / best_curl);
    // Above 1 the bridge is slower: 0.6 s against 0.5 s gives 1.20.
    std::printf("  ratio bridge/curl:    %.2f\n", best_bridge / best_curl);
    return 0;
}
