#pragma once

#include <string_view>

// The names of "New Note from Selection" that other programs use, apart from the action itself so that the small
// launcher reads them without the host's headers.
namespace services {

// The application action's name (reachable over the session bus and as `--new-note-from-selection`).
inline constexpr std::string_view action_name = "new-note-from-selection";
inline constexpr std::string_view command_line_option = "--new-note-from-selection";

} // namespace services
