#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/result.hpp"

namespace http_bridge {
class Engine;
}

// The self-update's transfers, on a libcurl engine of their own: https at every hop (redirects included), no
// cookies, only the headers given, one time limit for the whole transfer and a cap on the body's size.
namespace updater {

struct FetchOptions {
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds timeout{20000};
    std::uint64_t max_bytes = 1024 * 1024;
};

// What a download hears, on the engine's thread: the announced length once the response starts (nothing when
// none was announced), then the body in pieces; returning false from `data` stops the transfer.
struct FetchSink {
    std::function<void(std::optional<std::uint64_t>)> started;
    std::function<bool(std::span<const std::uint8_t>)> data;
    std::function<void(shell::Result<void>)> done;
};

class Fetcher {
public:
    // `ca_file`: an extra certificate authority to trust (development builds and tests); empty for none.
    explicit Fetcher(std::string ca_file = {});
    ~Fetcher();
    Fetcher(const Fetcher&) = delete;
    Fetcher& operator=(const Fetcher&) = delete;

    void fetch(const std::string& url, FetchOptions options, FetchSink sink);
    // The whole body as text.
    [[nodiscard]] std::future<shell::Result<std::string>> get(const std::string& url, FetchOptions options);

private:
    std::string m_ca_file;
    std::shared_ptr<http_bridge::Engine> m_engine;
};

} // namespace updater
