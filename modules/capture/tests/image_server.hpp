/*
 * Serves canned HTTP replies to image-download tests over real sockets. The constructor binds,
 * publishes the port and starts an accept thread, which hands each connection to a thread of its
 * own; that thread reads the request, asks the handler for a reply and sends it. The counters are
 * atomic because connection threads update them while the test reads them. The handler can run on
 * several threads at once, so state it shares needs its own protection.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace capture_testing {

// A loopback HTTP/1.0 server (or one on every IPv4 interface) on an ephemeral port for the image downloads: each
// connection is answered on its own thread with the raw response the handler gives for the request's path, then closed.
// Counts requests.
class ImageServer {
public:
    using Handler = std::function<std::string(const std::string& path)>;

    enum class Listen { loopback, all_interfaces };

    explicit ImageServer(Handler handler, std::chrono::milliseconds delay = std::chrono::milliseconds(0),
        Listen listen = Listen::loopback)
        : m_handler(std::move(handler))
        , m_delay(delay)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(listen == Listen::loopback ? INADDR_LOOPBACK : INADDR_ANY);
        socklen_t length = sizeof address;
        // The zero port left in `address` lets the kernel choose one, and getsockname reads the
        // choice back. If a call fails, `port` stays 0 and no accept thread starts.
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_socket, 64) != 0 || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { accept_loop(); });
    }
    ~ImageServer()
    {
        // The shutdown wakes an accept4 that is blocked, so the accept thread can end.
        m_stopping = true;
        ::shutdown(m_socket, SHUT_RDWR);
        ::close(m_socket);
        if (m_acceptor.joinable())
            m_acceptor.join();
        // Walked only after the acceptor is joined, since that thread appends to the vector. Each
        // join lasts until the client has closed its end.
        for (std::thread& thread : m_connections)
            thread.join();
    }
    ImageServer(const ImageServer&) = delete;
    ImageServer& operator=(const ImageServer&) = delete;

    [[nodiscard]] std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

    // Without the length header, the closing of the connection marks the body's end.
    static std::string response(const std::string& status, const std::vector<std::string>& headers,
        const std::string& body, bool with_length = true)
    {
        std::string out = "HTTP/1.0 " + status + "\r\n";
        for (const std::string& header : headers)
            out += header + "\r\n";
        if (with_length)
            out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return out + "\r\n" + body;
    }

    int port = 0;
    std::atomic<int> requests{0};
    std::atomic<int> in_flight{0};
    std::atomic<int> most_in_flight{0};

private:
    void accept_loop()
    {
        while (!m_stopping) {
            const int connection = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                return;
            m_connections.emplace_back([this, connection] { answer(connection); });
        }
    }

    void answer(int connection)
    {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        ++requests;
        const int now = ++in_flight;
        // A failed exchange reloads `most`: a thread with 2 gives up if another has stored 3,
        // while one with 3 retries over a stored 2.
        for (int most = most_in_flight.load(); now > most && !most_in_flight.compare_exchange_weak(most, now);) { }
        if (m_delay.count() > 0)
            std::this_thread::sleep_for(m_delay);
        // "GET /a.png HTTP/1.0" has spaces at 3 and 10, which gives the six characters "/a.png".
        const std::size_t path_start = request.find(' ') + 1;
        const std::string path = request.substr(path_start, request.find(' ', path_start) - path_start);
        const std::string reply = m_handler(path);
        for (std::size_t sent = 0; sent < reply.size();) {
            // send may take only part of the reply. MSG_NOSIGNAL turns a departed client into an
            // error instead of a SIGPIPE that would end the test process.
            const ssize_t wrote = ::send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0)
                break;
            sent += static_cast<std::size_t>(wrote);
        }
        // Lowered before the shutdown, so a client that reads to the end of the stream finds
        // itself no longer counted.
        --in_flight;
        ::shutdown(connection, SHUT_WR);
        // Closing with unread input can reset the connection and lose the reply's tail, so input
        // is drained first.
        while (::recv(connection, buffer, sizeof buffer, 0) > 0) { }
        ::close(connection);
    }

    Handler m_handler;
    std::chrono::milliseconds m_delay;
    int m_socket = -1;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptor;
    std::vector<std::thread> m_connections; // accept thread only, joined at the end
};

} // namespace capture_testing
