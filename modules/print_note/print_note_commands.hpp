#pragma once

#include "shell/core/dispatcher.hpp"

// "print_html": a note's HTML printed through the desktop's print view.
namespace print_note_commands {

[[nodiscard]] shell::Result<void> define(shell::CommandRegistry& registry);

} // namespace print_note_commands
