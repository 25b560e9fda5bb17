/*
 * Turns a moment of the system clock into a minute of local time and tells whether a reminder's
 * minute lies before, at or after it. The comparison works on calendar fields alone: a reminder is
 * never converted to an absolute time, so it follows whatever zone the other side was read in. The
 * wait until the next check is worked out separately, from durations only.
 */
#include "modules/reminders/reminder_calendar.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <tuple>

namespace reminders {
namespace {

bool is_leap(std::int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::int64_t days_in_month(std::int64_t year, std::int64_t month)
{
    constexpr std::array<std::int64_t, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// The month is tested before days_in_month runs, because that function indexes its table with
// month - 1. 29 February passes for 2024 and fails for 2023.
bool exists(const Reminder& r)
{
    return r.month >= 1 && r.month <= 12 && r.day >= 1 && r.day <= days_in_month(r.year, r.month) && r.hour >= 0 &&
        r.hour <= 23 && r.minute >= 0 && r.minute <= 59;
}

} // namespace

LocalMinute local_minute(std::chrono::system_clock::time_point at)
{
    // Read the zone again each time, so a change of the system's zone is seen at the next check.
    ::tzset();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min};
}

LocalMinute local_now()
{
    return local_minute(std::chrono::system_clock::now());
}

Due when_due(const Reminder& reminder, const LocalMinute& now)
{
    if (!exists(reminder))
        return Due::never;
    const auto day = std::tie(reminder.year, reminder.month, reminder.day);
    const auto today = std::tie(now.year, now.month, now.day);
    if (day < today)
        return Due::missed;
    if (day > today)
        return Due::later;
    // A reminder for 09:00 is later at 08:59 and now from 09:00 to the end of that day, so a check
    // that comes late still finds it.
    return std::tie(reminder.hour, reminder.minute) <= std::tie(now.hour, now.minute) ? Due::now : Due::later;
}

std::chrono::milliseconds next_check_delay(std::chrono::milliseconds into_minute, std::chrono::milliseconds longest)
{
    // With 59,990 ms passed, 10 ms remain and the wait is 60 ms. With 0 ms passed the sum is
    // 60,050 ms, which the default limit cuts to 30,000.
    const auto to_next = std::chrono::milliseconds(60'000) - (into_minute % std::chrono::milliseconds(60'000));
    // A little past the minute's start, so the clock reads the new minute.
    return std::min<std::chrono::milliseconds>(to_next + std::chrono::milliseconds(50), longest);
}

} // namespace reminders
