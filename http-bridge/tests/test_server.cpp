#include "http-bridge/tests/test_server.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace http_bridge::testing {
namespace {

constexpr int start_timeout_ms = 30000;

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

} // namespace

shell::Result<std::unique_ptr<TestServer>> TestServer::start()
{
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
        return shell::fail(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    std::string node = QM_NODE_EXECUTABLE;
    std::string script = QM_HTTP_TEST_SERVER_SCRIPT;
    char* argv[] = {node.data(), script.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, node.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    if (spawned != 0) {
        ::close(to_child[1]);
        ::close(from_child[0]);
        return shell::fail(std::string("cannot start node: ") + std::strerror(spawned));
    }
    auto server = std::make_unique<TestServer>();
    server->m_pid = pid;
    server->m_stdin = to_child[1];

    std::string line;
    pollfd waiting{from_child[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(start_timeout_ms);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (::poll(&waiting, 1, 100) <= 0)
            continue;
        char buffer[512];
        const ssize_t got = ::read(from_child[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        line.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(from_child[0]);
    const auto info = nlohmann::json::parse(line, nullptr, false);
    if (info.is_discarded() || !info.is_object())
        return shell::fail("the test server did not start: " + line);
    server->https_port = info.at("https").get<int>();
    server->http_port = info.at("http").get<int>();
    server->silent_port = info.at("silent").get<int>();
    server->ca_file = info.at("ca").get<std::string>();
    return server;
}

TestServer::~TestServer()
{
    if (m_stdin >= 0)
        ::close(m_stdin); // the server stops when its input closes
    if (m_pid <= 0)
        return;
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
}

shell::Result<std::string> TestServer::get(const std::string& url) const
{
    CURL* easy = curl_easy_init();
    if (!easy)
        return shell::fail("curl_easy_init");
    std::string body;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    const CURLcode result = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    if (result != CURLE_OK)
        return shell::fail(curl_easy_strerror(result));
    return body;
}

} // namespace http_bridge::testing
