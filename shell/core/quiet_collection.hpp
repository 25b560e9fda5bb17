#pragma once

#include <chrono>
#include <cstddef>

namespace shell {

// When the pages' engine is asked to collect its garbage and hand the freed memory back to the system. The engine
// runs a full collection only when its heap has doubled since the last one, so after the first sync or a run of
// opened notes it keeps hundreds of MiB of garbage for as long as the page stays quiet. A collection stops the
// page for tens of milliseconds, so it is asked once after work, when the user has left the page alone and no
// command is under way, never while they type or wait for an answer.
//
// Work is the user's input, or answers of at least `work_bytes` in all handed to the pages since the last
// collection (the first sync, a start-up's tree); the small answers of the pages' periodic checks add up to that
// only over hours. Plain record of events in; the caller owns the clock and the timer.
class QuietCollection {
public:
    using Clock = std::chrono::steady_clock;

    struct Timing {
        std::chrono::milliseconds input_quiet{5000}; // since the last key, press or scroll
        std::chrono::milliseconds calls_quiet{2000}; // since the last answer, with none under way
        std::size_t work_bytes = 1024 * 1024;
    };

    QuietCollection() = default;
    explicit QuietCollection(Timing timing)
        : m_timing(timing)
    {
    }

    void user_input(Clock::time_point now);
    void call_started();
    void call_finished(Clock::time_point now, std::size_t answer_bytes);

    // Whether a collection waits for the page to go quiet (the caller keeps its timer only while it does).
    [[nodiscard]] bool pending() const;
    // True once when a collection is due at `now`: the work is then counted as collected.
    [[nodiscard]] bool take_due(Clock::time_point now);

private:
    Timing m_timing;
    bool m_input_since_collection = false;
    std::size_t m_answer_bytes_since_collection = 0;
    std::size_t m_calls_under_way = 0;
    Clock::time_point m_last_input{};
    Clock::time_point m_last_answer{};
};

} // namespace shell
