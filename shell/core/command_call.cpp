/*
 * Carries one answer from a command to its sink. send empties the sink before calling it, and
 * destroying or overwriting a pending Reply goes through send_dropped, so a lost reply still
 * rejects the call.
 */
#include "shell/core/command_call.hpp"

namespace shell {

Reply::Reply(std::string command, Sink sink, std::string dropped_text)
    : m_command(std::move(command))
    , m_dropped_text(std::move(dropped_text))
    , m_sink(std::move(sink))
{
}

Reply::~Reply()
{
    send_dropped();
}

void Reply::send_dropped()
{
    if (m_sink)
        send(Rejection{m_dropped_text.empty() ? "Command " + m_command + " ended without a reply" : m_dropped_text});
}

Reply::Reply(Reply&& other) noexcept
    : m_command(std::move(other.m_command))
    , m_dropped_text(std::move(other.m_dropped_text))
    , m_sink(std::move(other.m_sink))
{
    // A moved-from std::function has an unspecified state, so it is cleared to keep the old object
    // from answering too.
    other.m_sink = nullptr;
}

Reply& Reply::operator=(Reply&& other) noexcept
{
    if (this != &other) {
        send_dropped();
        m_command = std::move(other.m_command);
        m_dropped_text = std::move(other.m_dropped_text);
        m_sink = std::move(other.m_sink);
        other.m_sink = nullptr;
    }
    return *this;
}

void Reply::send(CommandResponse response)
{
    if (!m_sink)
        return;
    auto sink = std::move(m_sink);
    m_sink = nullptr;
    sink(std::move(response));
}

} // namespace shell
