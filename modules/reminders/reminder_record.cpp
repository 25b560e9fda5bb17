/*
 * Converts reminders between JSON and the Reminder struct, and builds the identifier and the
 * string map that go with one. Reading goes from the array to read_one and from there to the field
 * readers; the first error is passed up unchanged, so a caller gets either the whole list or one
 * message. to_json writes the same keys that read_one looks for, so a written list can be read
 * back by the same code.
 */
#include "modules/reminders/reminder_record.hpp"

#include <limits>

namespace reminders {
namespace {

using nlohmann::json;

std::string argument_error(const std::string& why)
{
    return "invalid args `reminders` for command `reminders_schedule`: " + why;
}

// The index is the zero-based position in the array, not the reminder's id: the third entry is
// reported as reminder 2.
std::string at(std::size_t index, std::string_view field)
{
    return "reminder " + std::to_string(index) + " `" + std::string(field) + "`";
}

shell::Result<std::int64_t> read_i64(const json& object, std::size_t index, std::string_view field)
{
    auto it = object.find(field);
    if (it == object.end())
        return shell::fail(argument_error(at(index, field) + " is missing"));
    // The library keeps parsed non-negative integers as unsigned, and is_number_integer is true
    // for those too, so this case must come first. 9223372036854775808 is refused here; converted
    // without the test it would turn negative.
    if (it->is_number_unsigned()) {
        if (it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return shell::fail(argument_error(at(index, field) + ": invalid value " + it->dump()));
        return static_cast<std::int64_t>(it->get<std::uint64_t>());
    }
    // Reached by integers held as signed, such as -5. A number written as 5.0 is floating point
    // and falls through to the error.
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    return shell::fail(argument_error(at(index, field) + ": expected an integer, found " + it->dump()));
}

shell::Result<std::string> read_text(const json& object, std::size_t index, std::string_view field)
{
    auto it = object.find(field);
    if (it == object.end())
        return shell::fail(argument_error(at(index, field) + " is missing"));
    if (!it->is_string())
        return shell::fail(argument_error(at(index, field) + ": expected a string"));
    return it->get<std::string>();
}

shell::Result<Reminder> read_one(const json& object, std::size_t index)
{
    if (!object.is_object())
        return shell::fail(argument_error("reminder " + std::to_string(index) + ": expected an object"));
    Reminder reminder;
    auto id = object.find("id");
    if (id == object.end())
        return shell::fail(argument_error(at(index, "id") + " is missing"));
    // Both forms are accepted because an integer may be held as unsigned or signed. 4294967295
    // passes and 4294967296 fails both halves. After this test the narrowing cast below loses
    // nothing.
    const bool id_fits = (id->is_number_unsigned() && id->get<std::uint64_t>() <= 0xFFFFFFFFu) ||
        (id->is_number_integer() && id->get<std::int64_t>() >= 0 && id->get<std::int64_t>() <= 0xFFFFFFFF);
    if (!id_fits)
        return shell::fail(argument_error(at(index, "id") + ": expected an unsigned 32-bit integer"));
    reminder.id = static_cast<std::uint32_t>(id->get<std::int64_t>());
    // These two arrays run in parallel: names[i] is the key whose value goes to *fields[i], so
    // both must keep the same order and length.
    std::int64_t* fields[] = {&reminder.year, &reminder.month, &reminder.day, &reminder.hour, &reminder.minute};
    constexpr std::string_view names[] = {"year", "month", "day", "hour", "minute"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        // Only the type is checked. A month of 13 is stored as it is, and when_due later answers
        // never for it.
        auto value = read_i64(object, index, names[i]);
        if (!value)
            return tl::unexpected(value.error());
        *fields[i] = *value;
    }
    auto title = read_text(object, index, "title");
    if (!title)
        return tl::unexpected(title.error());
    auto body = read_text(object, index, "body");
    if (!body)
        return tl::unexpected(body.error());
    reminder.title = std::move(*title);
    reminder.body = std::move(*body);
    // An absent key and null both leave node_id unset, while an empty string is kept as a value.
    if (auto node = object.find("nodeId"); node != object.end() && !node->is_null()) {
        if (!node->is_string())
            return shell::fail(argument_error(at(index, "nodeId") + ": expected a string or null"));
        reminder.node_id = node->get<std::string>();
    }
    return reminder;
}

} // namespace

std::string identifier(std::uint32_t id)
{
    return std::string(identifier_prefix) + std::to_string(id);
}

UserInfo user_info(const Reminder& reminder)
{
    UserInfo info{{"kind", std::string(kind)}};
    // The key is left out, not set to an empty text, because on_click takes its absence to mean
    // that there is no note to open.
    if (reminder.node_id)
        info.emplace("nodeId", *reminder.node_id);
    return info;
}

shell::Result<std::vector<Reminder>> read_reminders(const json& list)
{
    if (!list.is_array())
        return shell::fail(argument_error("expected an array"));
    std::vector<Reminder> reminders;
    reminders.reserve(list.size());
    // Order and duplicate ids are kept here; they are merged only when add_requests or load puts
    // the list into its map.
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto reminder = read_one(list[i], i);
        if (!reminder)
            return tl::unexpected(reminder.error());
        reminders.push_back(std::move(*reminder));
    }
    return reminders;
}

json to_json(const Reminder& reminder)
{
    return json{{"id", reminder.id}, {"year", reminder.year}, {"month", reminder.month}, {"day", reminder.day},
        {"hour", reminder.hour}, {"minute", reminder.minute}, {"title", reminder.title}, {"body", reminder.body},
        {"nodeId", reminder.node_id ? json(*reminder.node_id) : json(nullptr)}};
}

} // namespace reminders
