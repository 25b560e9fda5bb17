#include "modules/print_note/print_note_commands.hpp"

#include <memory>
#include <utility>

#include "modules/print_note/print_note.hpp"

namespace print_note_commands {

shell::Result<void> define(shell::CommandRegistry& registry)
{
    return registry.define("print_html", {}, [](shell::CommandContext& context, shell::Reply reply) {
        // Answered once the print dialog is about to open (or the load failed), never from inside it.
        auto shared = std::make_shared<shell::Reply>(std::move(reply));
        print_note::print_html(context.app(), context.args().text("html"), [shared](shell::Result<void> started) {
            if (started)
                shared->resolve(nullptr);
            else
                shared->reject(started.error().message);
        });
    });
}

} // namespace print_note_commands
