/*
 * Converts between text and UTC seconds for cookies: a lenient reader for Expires values, a strict
 * one for RFC 3339 timestamps, and a writer that uses the strict reader's format. Both readers
 * collect plain integers, check the hour, minute and second themselves, and leave the calendar
 * check to make_time. Text that does not fit yields an empty optional. The functions share no
 * state, so they can be called in any order.
 */
#include "http-bridge/cookie_time.hpp"

#include <array>
#include <cstdio>

namespace http_bridge {
namespace {

using namespace std::chrono;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The colon (0x3a) falls in the gap between 0x2f and 0x3b, so "08:49:37" stays one token, while
// the "-" in "06-Nov-94" splits it into three.
bool is_delimiter(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte == 0x09 || (byte >= 0x20 && byte <= 0x2f) || (byte >= 0x3b && byte <= 0x40) ||
        (byte >= 0x5b && byte <= 0x60) || (byte >= 0x7b && byte <= 0x7e);
}

// Reads 1 to `max` digits at the front of `text`; `min` digits at least. The digits must be followed by the
// end of the token or a non-digit.
std::optional<int> leading_number(std::string_view& text, std::size_t min, std::size_t max)
{
    std::size_t count = 0;
    int value = 0;
    while (count < text.size() && is_digit(text[count])) {
        // A digit beyond `max` refuses the whole number instead of splitting it: with a `max` of
        // 2, "1994" is no day and stays available for the year. The limit also keeps `value` far
        // from overflow.
        if (count == max)
            return std::nullopt;
        value = value * 10 + (text[count] - '0');
        ++count;
    }
    if (count < min)
        return std::nullopt;
    // `text` moves forward only on success, which lets the caller look at what follows the number,
    // such as the ":" after an hour.
    text.remove_prefix(count);
    return value;
}

std::optional<UtcSeconds> make_time(int year, unsigned month, unsigned day, int hour, int minute, int second)
{
    const year_month_day date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
    // ok() rejects days the month does not have, such as 30 February. The clock values are not
    // checked here; callers must have limited them already.
    if (!date.ok())
        return std::nullopt;
    return sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
}

// Checks neither bounds nor digits: callers run digits_at over the same positions first.
int two_digits(std::string_view text, std::size_t at)
{
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

bool digits_at(std::string_view text, std::size_t at, std::size_t count)
{
    if (at + count > text.size())
        return false;
    for (std::size_t i = 0; i < count; ++i)
        if (!is_digit(text[at + i]))
            return false;
    return true;
}

} // namespace

UtcSeconds latest_expiry()
{
    return sys_days(std::chrono::year(9999) / December / 31) + hours(23) + minutes(59) + seconds(59);
}

std::optional<UtcSeconds> parse_cookie_date(std::string_view text)
{
    constexpr std::array<std::string_view, 12> months = {
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    std::optional<std::array<int, 3>> time;
    std::optional<int> day;
    std::optional<unsigned> month;
    std::optional<int> year;

    std::size_t i = 0;
    // Each token fills the first field that is still open and accepts it, tried in the order time,
    // day, month, year. In "Sun, 06 Nov 1994 08:49:37 GMT", "Sun" fits nothing and is skipped,
    // "06" becomes the day, "Nov" the month and "1994" the year, and "GMT" is ignored.
    while (i < text.size()) {
        while (i < text.size() && is_delimiter(text[i]))
            ++i;
        std::size_t end = i;
        while (end < text.size() && !is_delimiter(text[end]))
            ++end;
        const std::string_view token = text.substr(i, end - i);
        i = end;
        if (token.empty())
            continue;

        if (!time) {
            // Parsing works on a copy, so a token that turns out not to be a time reaches the
            // fields below unchanged.
            std::string_view rest = token;
            auto hour = leading_number(rest, 1, 2);
            if (hour && rest.starts_with(':')) {
                rest.remove_prefix(1);
                auto minute = leading_number(rest, 1, 2);
                if (minute && rest.starts_with(':')) {
                    rest.remove_prefix(1);
                    if (auto second = leading_number(rest, 1, 2)) {
                        time = std::array<int, 3>{*hour, *minute, *second};
                        continue;
                    }
                }
            }
        }
        // The day comes before the year, so a two-digit number is a day until one is known:
        // "06-Nov-94" gives day 6 and year 94.
        if (!day) {
            std::string_view rest = token;
            if (auto value = leading_number(rest, 1, 2)) {
                day = value;
                continue;
            }
        }
        if (!month && token.size() >= 3) {
            // Three letters decide, so "November" works as well as "Nov".
            std::string prefix;
            for (char c : token.substr(0, 3))
                prefix.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
            bool found = false;
            for (std::size_t m = 0; m < months.size(); ++m) {
                if (months[m] == prefix) {
                    month = static_cast<unsigned>(m + 1);
                    found = true;
                }
            }
            if (found)
                continue;
        }
        if (!year) {
            std::string_view rest = token;
            if (auto value = leading_number(rest, 2, 4)) {
                year = value;
                continue;
            }
        }
    }
    if (!time || !day || !month || !year)
        return std::nullopt;
    int full_year = *year;
    // 94 becomes 1994 and 24 becomes 2024. A three-digit year is left alone and then fails the
    // 1601 limit below.
    if (full_year >= 70 && full_year <= 99)
        full_year += 1900;
    else if (full_year >= 0 && full_year <= 69)
        full_year += 2000;
    const auto& [hour, minute, second] = *time;
    if (*day < 1 || *day > 31 || full_year < 1601 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return make_time(full_year, *month, static_cast<unsigned>(*day), hour, minute, second);
}

std::string format_utc(UtcSeconds time)
{
    if (time > latest_expiry())
        time = latest_expiry();
    // Rounding down, not towards zero, keeps the time of day non-negative before 1970: one second
    // before the epoch gives 1969-12-31 and 23:59:59.
    const sys_days date = floor<days>(time);
    const year_month_day ymd(date);
    const hh_mm_ss clock(time - date);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(clock.hours().count()),
        static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
    return text;
}

std::optional<UtcSeconds> parse_rfc3339(std::string_view text)
{
    // YYYY-MM-DDTHH:MM:SS
    if (text.size() < 20 || !digits_at(text, 0, 4) || text[4] != '-' || !digits_at(text, 5, 2) || text[7] != '-' ||
        !digits_at(text, 8, 2) || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !digits_at(text, 11, 2) ||
        text[13] != ':' || !digits_at(text, 14, 2) || text[16] != ':' || !digits_at(text, 17, 2))
        return std::nullopt;
    const int year = two_digits(text, 0) * 100 + two_digits(text, 2);
    const int hour = two_digits(text, 11);
    const int minute = two_digits(text, 14);
    const int second = two_digits(text, 17);
    if (hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    // RFC 3339 allows second 60 for a leap second, which sys_seconds cannot represent, so it is
    // read as second 59.
    auto time = make_time(year, static_cast<unsigned>(two_digits(text, 5)), static_cast<unsigned>(two_digits(text, 8)),
        hour, minute, second == 60 ? 59 : second);
    if (!time)
        return std::nullopt;
    std::size_t at = 19;
    if (at < text.size() && text[at] == '.') {
        ++at;
        const std::size_t digits_start = at;
        while (at < text.size() && is_digit(text[at]))
            ++at;
        if (at == digits_start)
            return std::nullopt;
    }
    const std::string_view zone = text.substr(at);
    if (zone == "Z" || zone == "z")
        return time;
    // An empty zone fails here too: a time without "Z" or an offset is refused.
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !digits_at(zone, 1, 2) || zone[3] != ':' ||
        !digits_at(zone, 4, 2))
        return std::nullopt;
    const int offset_hours = two_digits(zone, 1);
    const int offset_minutes = two_digits(zone, 4);
    if (offset_hours > 23 || offset_minutes > 59)
        return std::nullopt;
    const seconds offset = hours(offset_hours) + minutes(offset_minutes);
    // The text holds local time, so a positive offset is subtracted: 12:00:00+02:00 is 10:00:00
    // UTC.
    return zone[0] == '+' ? *time - offset : *time + offset;
}

} // namespace http_bridge
