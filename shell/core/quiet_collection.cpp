/*
 * Input and finished calls feed a few counters and timestamps, which a poll turns into at most one
 * go-ahead per batch of work.
 */
#include "shell/core/quiet_collection.hpp"

namespace shell {

void QuietCollection::user_input(Clock::time_point now)
{
    m_input_since_collection = true;
    m_last_input = now;
}

void QuietCollection::call_started()
{
    ++m_calls_under_way;
}

void QuietCollection::call_finished(Clock::time_point now, std::size_t answer_bytes)
{
    // Stops an unmatched finish from wrapping the unsigned count, which would block collections.
    if (m_calls_under_way > 0)
        --m_calls_under_way;
    m_answer_bytes_since_collection += answer_bytes;
    m_last_answer = now;
}

bool QuietCollection::pending() const
{
    return m_input_since_collection || m_answer_bytes_since_collection >= m_timing.work_bytes;
}

bool QuietCollection::take_due(Clock::time_point now)
{
    if (!pending() || m_calls_under_way > 0)
        return false;
    if (now - m_last_input < m_timing.input_quiet)
        return false;
    if (now - m_last_answer < m_timing.calls_quiet)
        return false;
    // Reset only on success, so a refused poll keeps the work pending.
    m_input_since_collection = false;
    m_answer_bytes_since_collection = 0;
    return true;
}

} // namespace shell
