#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/result.hpp"

// A due reminder as the page sends it, and the strict reader of the page's list.
namespace reminders {

inline constexpr std::string_view kind = "due-reminder";
inline constexpr std::string_view identifier_prefix = "qm-due-reminder-";

// One reminder as the page sends it. The date fields are taken as they come: out-of-range values are kept and
// simply never match a minute.
struct Reminder {
    std::uint32_t id = 0;
    std::int64_t year = 0;
    std::int64_t month = 0;
    std::int64_t day = 0;
    std::int64_t hour = 0;
    std::int64_t minute = 0;
    std::string title;
    std::string body;
    std::optional<std::string> node_id;
    bool operator==(const Reminder&) const = default;
};

// "qm-due-reminder-<id>".
[[nodiscard]] std::string identifier(std::uint32_t id);

// What a click hands back: "kind" and, when the reminder names a note, "nodeId".
using UserInfo = std::map<std::string, std::string>;
[[nodiscard]] UserInfo user_info(const Reminder& reminder);

// Reads the "reminders" argument. The date fields must be JSON integers within signed 64 bits; the id an unsigned
// 32-bit integer; title and body strings; nodeId a string, null or absent. Keys not listed are ignored. The error
// is the argument error text the page sees.
[[nodiscard]] shell::Result<std::vector<Reminder>> read_reminders(const nlohmann::json& list);
[[nodiscard]] nlohmann::json to_json(const Reminder& reminder);

} // namespace reminders
