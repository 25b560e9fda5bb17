#pragma once

#include <chrono>
#include <cstdint>

#include "modules/reminders/reminder_record.hpp"

// Minutes of local time and when a reminder's minute comes.
namespace reminders {

// The longest time between two checks of the pending reminders.
inline constexpr std::chrono::seconds max_check_interval{30};

// A minute of local time.
struct LocalMinute {
    std::int64_t year = 0;
    std::int64_t month = 0;
    std::int64_t day = 0;
    std::int64_t hour = 0;
    std::int64_t minute = 0;
};

// The minute of local time at the given moment, in the zone as it is now (time-zone changes included).
[[nodiscard]] LocalMinute local_minute(std::chrono::system_clock::time_point at);
// The current minute of local time, read afresh.
[[nodiscard]] LocalMinute local_now();

enum class Due {
    later, // its minute is still to come today or on a later day
    now, // its minute has come today
    missed, // its day has ended
    never, // its date or time does not exist
};
[[nodiscard]] Due when_due(const Reminder& reminder, const LocalMinute& now);

// How long to wait before the next check when `into_minute` of the current minute has passed: to the start of
// the next minute, never more than `longest`.
[[nodiscard]] std::chrono::milliseconds next_check_delay(
    std::chrono::milliseconds into_minute, std::chrono::milliseconds longest = max_check_interval);

} // namespace reminders
