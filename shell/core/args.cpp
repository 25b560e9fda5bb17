/*
 * Checks a command's JSON arguments against its declared ArgSpec list and then gives handlers
 * typed access to them. check_args runs first and turns bad input into an error text for the
 * caller. ArgReader relies on that check: its getters go through lookup, and a read that does not
 * fit the declaration ends the process through misuse. Both sides treat a null for an optional
 * argument as absent.
 */
#include "shell/core/args.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace shell {
namespace {

constexpr std::string_view type_name(ArgType type)
{
    switch (type) {
    case ArgType::boolean:
        return "a boolean";
    case ArgType::text:
        return "a string";
    case ArgType::integer:
        return "an integer";
    case ArgType::text_list:
        return "a list of strings";
    case ArgType::u32_list:
        return "a list of unsigned 32-bit integers";
    case ArgType::text_map:
        return "a map of strings to strings";
    case ArgType::object:
        return "an object";
    case ArgType::array:
        return "a list";
    }
    return "a value";
}

constexpr std::string_view json_kind(const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return "null";
    case nlohmann::json::value_t::boolean:
        return "a boolean";
    case nlohmann::json::value_t::string:
        return "a string";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
        return "an integer";
    case nlohmann::json::value_t::number_float:
        return "a number";
    case nlohmann::json::value_t::object:
        return "an object";
    case nlohmann::json::value_t::array:
        return "a list";
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
        return "an unsupported value";
    }
    return "an unsupported value";
}

// nlohmann::json stores integers as signed or unsigned depending on how the value was made, so
// both forms are tested. 4294967295 passes; 4294967296, -1 and the float 5.0 do not.
bool is_u32(const nlohmann::json& value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
    if (value.is_number_integer())
        return value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
    return false;
}

// Returns an empty text when the value has the type, else why not.
std::string mismatch(const nlohmann::json& value, ArgType type)
{
    // A lambda, so that the message is put together only when a check fails.
    auto expected = [&] {
        return "expected " + std::string(type_name(type)) + ", found " + std::string(json_kind(value));
    };
    switch (type) {
    case ArgType::boolean:
        return value.is_boolean() ? "" : expected();
    case ArgType::text:
        return value.is_string() ? "" : expected();
    // Accepts unsigned values beyond the signed 64-bit range as well; ArgReader::integer deals
    // with those.
    case ArgType::integer:
        return value.is_number_integer() ? "" : expected();
    case ArgType::object:
        return value.is_object() ? "" : expected();
    case ArgType::array:
        return value.is_array() ? "" : expected();
    case ArgType::text_list:
        if (!value.is_array())
            return expected();
        // The first wrong item decides the message, and an empty list passes.
        for (std::size_t i = 0; i < value.size(); ++i)
            if (!value[i].is_string())
                return "expected a string at index " + std::to_string(i) + ", found " +
                    std::string(json_kind(value[i]));
        return "";
    case ArgType::u32_list:
        if (!value.is_array())
            return expected();
        // The message shows the value, not its kind: for -1, "found an integer" would not tell
        // what is wrong.
        for (std::size_t i = 0; i < value.size(); ++i)
            if (!is_u32(value[i]))
                return "expected an unsigned 32-bit integer at index " + std::to_string(i) + ", found " +
                    value[i].dump();
        return "";
    case ArgType::text_map:
        if (!value.is_object())
            return expected();
        for (const auto& [key, item] : value.items())
            if (!item.is_string())
                return "expected a string for key \"" + key + "\", found " + std::string(json_kind(item));
        return "";
    }
    return expected();
}

// For mistakes in a handler or its declaration, not for bad input, which check_args reports as an
// error. It never returns, so callers can end on it without a return value. The views need not be
// null-terminated, hence the explicit lengths in the format.
[[noreturn]] void misuse(std::string_view command, std::string_view key)
{
    std::fprintf(stderr, "[dispatcher] command %.*s read undeclared or mistyped argument %.*s\n",
        static_cast<int>(command.size()), command.data(), static_cast<int>(key.size()), key.data());
    std::abort();
}

} // namespace

// Walks the declared arguments in order and reports the first problem. Keys that are present but
// not declared go unnoticed, since only the declaration is walked.
Result<void> check_args(const CommandSpec& spec, const nlohmann::json& args)
{
    if (!args.is_object())
        return fail("invalid arguments for command " + std::string(spec.name) + ": expected a JSON object, found " +
            std::string(json_kind(args)));
    for (const ArgSpec& arg : spec.args) {
        const std::string key(arg.key);
        auto it = args.find(key);
        // Null counts as absent only for an optional argument. For a required one it goes on to
        // mismatch, which answers for example "expected a string, found null".
        const bool absent = it == args.end() || (arg.presence == Presence::optional && it->is_null());
        if (absent) {
            if (arg.presence == Presence::required)
                return fail("command " + std::string(spec.name) + " missing required key " + key);
            continue;
        }
        if (auto why = mismatch(*it, arg.type); !why.empty())
            return fail("invalid args `" + key + "` for command `" + std::string(spec.name) + "`: " + why);
    }
    return {};
}

// Finds the declaration first and the value second, so a wrong key or type aborts even when the
// caller sent a fitting value. Null comes back only for an optional argument that is absent or
// null. Otherwise the pointer leads into the arguments JSON and is valid no longer than that.
const nlohmann::json* ArgReader::lookup(std::string_view key, ArgType type) const
{
    for (const ArgSpec& arg : m_spec->args) {
        if (arg.key != key)
            continue;
        if (arg.type != type)
            misuse(m_spec->name, key);
        auto it = m_args->find(std::string(key));
        // check_args refuses a required argument that is missing or null, so meeting one here
        // means the arguments were not checked against this declaration.
        if (it == m_args->end() || it->is_null()) {
            if (arg.presence == Presence::required)
                misuse(m_spec->name, key);
            return nullptr;
        }
        return &*it;
    }
    misuse(m_spec->name, key);
}

// Dereferences the result directly, as text, text_list, u32_list and text_map do. These getters
// are therefore for required keys, for which lookup never returns null.
bool ArgReader::boolean(std::string_view key) const
{
    return lookup(key, ArgType::boolean)->get<bool>();
}

std::string ArgReader::text(std::string_view key) const
{
    return lookup(key, ArgType::text)->get<std::string>();
}

std::optional<std::string> ArgReader::optional_text(std::string_view key) const
{
    const auto* value = lookup(key, ArgType::text);
    if (!value)
        return std::nullopt;
    return value->get<std::string>();
}

// Unsigned values above the signed maximum are clamped, since a plain conversion would turn them
// negative: 9223372036854775808 is read as 9223372036854775807. It too is for required keys.
std::int64_t ArgReader::integer(std::string_view key) const
{
    const auto* value = lookup(key, ArgType::integer);
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::numeric_limits<std::int64_t>::max();
    return value->get<std::int64_t>();
}

std::vector<std::string> ArgReader::text_list(std::string_view key) const
{
    return lookup(key, ArgType::text_list)->get<std::vector<std::string>>();
}

// The narrowing loses nothing because mismatch has already held each item to the range 0 to
// 4294967295.
std::vector<std::uint32_t> ArgReader::u32_list(std::string_view key) const
{
    std::vector<std::uint32_t> out;
    for (const auto& item : *lookup(key, ArgType::u32_list))
        out.push_back(static_cast<std::uint32_t>(item.get<std::uint64_t>()));
    return out;
}

std::map<std::string, std::string> ArgReader::text_map(std::string_view key) const
{
    return lookup(key, ArgType::text_map)->get<std::map<std::string, std::string>>();
}

// Returns a reference into the arguments, not a copy, so it must not outlive them. The declared
// type is passed to lookup, which demands an exact match, so one getter serves both objects and
// lists.
const nlohmann::json& ArgReader::value(std::string_view key) const
{
    for (const ArgSpec& arg : m_spec->args) {
        if (arg.key == key && (arg.type == ArgType::object || arg.type == ArgType::array)) {
            const auto* found = lookup(key, arg.type);
            // An optional argument that was left out has no value to refer to; optional_value is
            // the getter for that case.
            if (!found)
                misuse(m_spec->name, key);
            return *found;
        }
    }
    misuse(m_spec->name, key);
}

// Null means the argument was absent or null. An undeclared key, or one declared as neither object
// nor list, aborts instead.
const nlohmann::json* ArgReader::optional_value(std::string_view key) const
{
    for (const ArgSpec& arg : m_spec->args)
        if (arg.key == key && (arg.type == ArgType::object || arg.type == ArgType::array))
            return lookup(key, arg.type);
    misuse(m_spec->name, key);
}

} // namespace shell
