#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/result.hpp"

namespace shell {

// Parses JSON text and refuses a member name repeated within one object (nlohmann keeps the last one silently)
// and any text after the value other than white space. Header-only so that libraries below the shell can use it.
[[nodiscard]] inline Result<nlohmann::json> parse_json_strict(std::string_view text)
{
    using Json = nlohmann::json;
    // One set of member names per object open at the parser's position; keys belong to the innermost one.
    std::vector<std::set<std::string>> open_objects;
    std::string duplicate;
    bool found_duplicate = false;
    const Json::parser_callback_t track_members = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
            open_objects.emplace_back();
            break;
        case Json::parse_event_t::object_end:
            if (!open_objects.empty())
                open_objects.pop_back();
            break;
        case Json::parse_event_t::key:
            if (const auto* name = parsed.get_ptr<const std::string*>(); name && !open_objects.empty()) {
                if (!open_objects.back().insert(*name).second && !found_duplicate) {
                    found_duplicate = true;
                    duplicate = *name;
                }
            }
            break;
        case Json::parse_event_t::array_start:
        case Json::parse_event_t::array_end:
        case Json::parse_event_t::value:
            break;
        }
        return true;
    };
    Json parsed = Json::parse(text.begin(), text.end(), track_members, /*allow_exceptions=*/false);
    if (parsed.is_discarded())
        return fail("malformed JSON");
    if (found_duplicate)
        return fail("duplicate member name \"" + duplicate + "\"");
    return parsed;
}

} // namespace shell
