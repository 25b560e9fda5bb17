/*
 * Turns JSON text into an integration record and back, and holds the current record for concurrent
 * readers. Text goes through the strict parser, then through from_json, which checks types and
 * number ranges against the record's own defaults. Values that fit their type but make no sense
 * are left to normalise, which PrefsState applies both on construction and in set, so the record
 * it holds is in the allowed shape. Loading turns a failure into defaults, while set reports it to
 * the caller. In set the file is written first and memory changed last, under the mutex.
 */
#include "modules/prefs/integration_prefs.hpp"

#include "shell/core/atomic_file.hpp"
#include "shell/core/json_strict.hpp"
#include "shell/core/unicode_text.hpp"

#include <limits>
#include <sys/types.h>

#include "shell/core/args.hpp"

namespace prefs {
namespace {

using Json = nlohmann::json;

constexpr mode_t integration_file_mode = 0600;

// A missing key succeeds with the fallback, but a key that is present with null is an error, as
// null is not a boolean.
shell::Result<bool> read_bool(const Json& object, const char* key, bool fallback)
{
    auto it = object.find(key);
    if (it == object.end())
        return fallback;
    if (!it->is_boolean())
        return shell::fail(std::string("\"") + key + "\" must be a boolean");
    return it->get<bool>();
}

shell::Result<std::uint64_t> read_unsigned(
    const Json& object, const char* key, std::uint64_t fallback, std::uint64_t max)
{
    auto it = object.find(key);
    if (it == object.end())
        return fallback;
    // The library also counts an unsigned number as an integer, so the second half sees values the
    // first half turned down, and the limit is applied there again. The sign is tested before the
    // cast: -1 would otherwise become the largest 64-bit value. A fraction such as 1.5 is neither
    // kind and is refused.
    const bool fits = (it->is_number_unsigned() && it->get<std::uint64_t>() <= max) ||
        (it->is_number_integer() && it->get<std::int64_t>() >= 0 &&
            static_cast<std::uint64_t>(it->get<std::int64_t>()) <= max);
    if (!fits)
        return shell::fail(std::string("\"") + key + "\" must be an unsigned integer up to " + std::to_string(max));
    return it->get<std::uint64_t>();
}

} // namespace

shell::Result<IntegrationPrefs> IntegrationPrefs::from_json(const Json& value)
{
    if (!value.is_object())
        return shell::fail("integration preferences must be an object");
    // The member initialisers are the one source of defaults: each read below passes the current
    // member as its fallback.
    IntegrationPrefs prefs;
    auto keep = read_bool(value, "keepInMenuBar", prefs.keep_in_menu_bar);
    if (!keep)
        return tl::unexpected(keep.error());
    prefs.keep_in_menu_bar = *keep;
    // Three outcomes: an absent key leaves the default shortcut, null removes it, and a string is
    // taken as it stands, even a blank one.
    if (auto it = value.find("quickNoteShortcut"); it != value.end()) {
        if (it->is_null())
            prefs.quick_note_shortcut.reset();
        else if (it->is_string())
            prefs.quick_note_shortcut = it->get<std::string>();
        else
            return shell::fail("\"quickNoteShortcut\" must be a string or null");
    }
    auto lock =
        read_unsigned(value, "lockAfterMinutes", prefs.lock_after_minutes, std::numeric_limits<std::uint32_t>::max());
    if (!lock)
        return tl::unexpected(lock.error());
    // The limit given to read_unsigned makes this narrowing lossless.
    prefs.lock_after_minutes = static_cast<std::uint32_t>(*lock);
    if (auto it = value.find("reminders"); it != value.end()) {
        if (!it->is_object())
            return shell::fail("\"reminders\" must be an object");
        const Json& reminders = *it;
        auto enabled = read_bool(reminders, "enabled", prefs.reminders.enabled);
        // The limit is that of the 8-bit field, not of a clock. Hour 24 is accepted here and later
        // becomes 08:00 in normalise, while 256 is an error that rejects the whole record.
        auto hour = read_unsigned(reminders, "hour", prefs.reminders.hour, std::numeric_limits<std::uint8_t>::max());
        auto minute =
            read_unsigned(reminders, "minute", prefs.reminders.minute, std::numeric_limits<std::uint8_t>::max());
        auto names = read_bool(reminders, "showTaskNames", prefs.reminders.show_task_names);
        if (!enabled)
            return tl::unexpected(enabled.error());
        if (!hour)
            return tl::unexpected(hour.error());
        if (!minute)
            return tl::unexpected(minute.error());
        if (!names)
            return tl::unexpected(names.error());
        // Assigned in one go, in the member order of ReminderPrefs, once all four values are known
        // to be good. A new member there needs its place in this list.
        prefs.reminders = {*enabled, static_cast<std::uint8_t>(*hour), static_cast<std::uint8_t>(*minute), *names};
    }
    return prefs;
}

nlohmann::ordered_json IntegrationPrefs::to_json() const
{
    // The ordered type keeps insertion order, so the order of these statements is the key order in
    // the file.
    nlohmann::ordered_json out;
    out["keepInMenuBar"] = keep_in_menu_bar;
    // No shortcut is written as an explicit null. Leaving the key out would bring the default
    // shortcut back at the next load.
    out["quickNoteShortcut"] =
        quick_note_shortcut ? nlohmann::ordered_json(*quick_note_shortcut) : nlohmann::ordered_json(nullptr);
    out["lockAfterMinutes"] = lock_after_minutes;
    out["reminders"]["enabled"] = reminders.enabled;
    out["reminders"]["hour"] = reminders.hour;
    out["reminders"]["minute"] = reminders.minute;
    out["reminders"]["showTaskNames"] = reminders.show_task_names;
    return out;
}

IntegrationPrefs normalise(IntegrationPrefs prefs)
{
    // An interval outside the list is not rounded to a neighbour: 30 becomes 0, not 15 or 60.
    switch (prefs.lock_after_minutes) {
    case 0:
    case 1:
    case 5:
    case 15:
    case 60:
        break;
    default:
        prefs.lock_after_minutes = 0;
    }
    // Hour and minute are reset together, so 24:10 becomes 08:00 and not 08:10.
    if (prefs.reminders.hour > 23 || prefs.reminders.minute > 59) {
        prefs.reminders.hour = 8;
        prefs.reminders.minute = 0;
    }
    if (prefs.quick_note_shortcut && shell::is_unicode_blank(*prefs.quick_note_shortcut))
        prefs.quick_note_shortcut.reset();
    return prefs;
}

shell::Result<IntegrationPrefs> parse_integration_file(std::string_view text)
{
    auto parsed = shell::parse_json_strict(text);
    // Only errors of the strict parser get the file name in front; those of from_json are passed
    // on unchanged.
    if (!parsed)
        return shell::fail("integration.json: " + parsed.error().message);
    return IntegrationPrefs::from_json(*parsed);
}

std::shared_ptr<PrefsState> PrefsState::load(std::filesystem::path path)
{
    auto text = shell::read_file(path);
    // A read error is wrapped as a parse result so that both failures end in the same defaults
    // below. The type is spelled out because the two arms must agree.
    auto parsed = text ? parse_integration_file(*text) : shell::Result<IntegrationPrefs>(tl::unexpected(text.error()));
    return std::make_shared<PrefsState>(std::move(path), parsed ? *parsed : IntegrationPrefs{});
}

IntegrationPrefs PrefsState::get() const
{
    // The copy is made under the lock, so a caller gets one whole record, which a later set does
    // not change.
    std::lock_guard lock(m_mutex);
    return m_prefs;
}

std::string serialise_integration_file(const IntegrationPrefs& prefs)
{
    return prefs.to_json().dump(2);
}

shell::Result<IntegrationPrefs> PrefsState::set(IntegrationPrefs next)
{
    // Done before writing, so that the file, the record in memory and the returned value are the
    // same.
    next = normalise(std::move(next));
    std::error_code error;
    // Directories that already exist are no error, so this also serves the first write into a
    // fresh configuration directory.
    std::filesystem::create_directories(m_path.parent_path(), error);
    if (error)
        return shell::fail(m_path.parent_path().string() + ": " + error.message());
    // A failed write leaves the file in place and the record in memory as they were, and no temporary file.
    if (auto written = shell::write_file_atomically(
            m_path, serialise_integration_file(next), integration_file_mode, shell::SyncToDisk::yes);
        !written)
        return tl::unexpected(written.error());
    // Taken after the disk work, so get does not wait for the sync.
    std::lock_guard lock(m_mutex);
    m_prefs = next;
    return next;
}

shell::Result<IntegrationPrefs> IntegrationPrefs::from_command(const shell::ArgReader& args)
{
    // The record is not normalised here; that happens when it is handed to set.
    auto read = from_json(args.value("next"));
    if (!read)
        return shell::fail("invalid args `next` for command `integration_prefs_set`: " + read.error().message);
    return read;
}

} // namespace prefs
