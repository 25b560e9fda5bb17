#pragma once

#include <functional>
#include <memory>

#include <webkit2/webkit2.h>

#include "desktop/gobject.hpp"
#include "modules/print_note/print_note.hpp"

namespace desktop {

// Print jobs over WebKitGTK: an 800 x 1100 web view in an offscreen window, in a web context of its own (ephemeral:
// no app scheme, no command bridge, no cookies, no storage) with scripts off; every navigation after the document's
// own load is refused. The print dialog opens over the window `parent` names (none: a dialog of its own).
class GtkNotePrinter final : public print_note::Printer {
public:
    // In place of the dialog (tests): the operation prints straight to these settings (a file printer), and
    // `ended` hears whether it finished.
    struct Direct {
        GObjectPtr<GtkPrintSettings> settings;
        std::function<void(bool finished)> ended;
    };

    explicit GtkNotePrinter(std::function<GtkWindow*()> parent, std::shared_ptr<Direct> direct = nullptr);
    [[nodiscard]] std::shared_ptr<print_note::PrintJob> new_job() override;

private:
    std::function<GtkWindow*()> m_parent;
    std::shared_ptr<Direct> m_direct;
    GObjectPtr<WebKitWebContext> m_context; // made with the first job
};

} // namespace desktop
