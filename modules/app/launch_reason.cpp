/*
 * Holds process-wide facts about the launch in atomics; the launch kind and the start instant are
 * each settled by the first report.
 */
#include "modules/app/launch_reason.hpp"

#include <mutex>

namespace launch_reason {

std::atomic<std::uint8_t> KIND{kind_unknown};
std::atomic<bool> USED{false};

namespace {
std::once_flag started_once;
std::atomic<bool> started_set{false};
std::chrono::steady_clock::time_point started_at;
} // namespace

void mark_started()
{
    std::call_once(started_once, [] {
        started_at = std::chrono::steady_clock::now();
        // Stored after the time with release order, so a thread that sees true in started() also
        // sees the finished started_at.
        started_set.store(true, std::memory_order_release);
    });
}

std::optional<std::chrono::steady_clock::time_point> started()
{
    if (!started_set.load(std::memory_order_acquire))
        return std::nullopt;
    return started_at;
}

void observe_launch(LaunchEvent event)
{
    const std::uint8_t kind = event == LaunchEvent::activate ? kind_default : kind_other;
    std::uint8_t expected = kind_unknown;
    // Succeeds only while KIND is 0: after an activate has set 1, a later open_files leaves it at
    // 1.
    KIND.compare_exchange_strong(expected, kind);
}

} // namespace launch_reason
