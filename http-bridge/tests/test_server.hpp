#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>

#include "shell/core/result.hpp"

namespace http_bridge::testing {

// The loopback servers of tests/test_server.mjs, run by Node for one test suite. Stopped (and its files
// removed) when the object goes.
class TestServer {
public:
    [[nodiscard]] static shell::Result<std::unique_ptr<TestServer>> start();
    TestServer() = default;
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    [[nodiscard]] std::string https_base() const { return "https://127.0.0.1:" + std::to_string(https_port); }
    [[nodiscard]] std::string http_base() const { return "http://127.0.0.1:" + std::to_string(http_port); }

    int https_port = 0;
    int http_port = 0;
    int silent_port = 0; // accepts connections and never answers
    std::filesystem::path ca_file;

    // A plain GET through libcurl itself (not the bridge), trusting the test authority: for the servers'
    // own statistics, and as the reference the benchmark compares against.
    [[nodiscard]] shell::Result<std::string> get(const std::string& url) const;

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
};

} // namespace http_bridge::testing
