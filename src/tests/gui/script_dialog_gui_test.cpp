// The page's alert, confirm and prompt in a real window under Xvfb: each is asked in the application's own dialog
// (its name as the title, the window as the parent, the interface language's buttons), and the answer given in that
// dialog is what the page's call returns.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "shell/core/app_config.hpp"
#include "src/tests/gui/gui_harness.hpp"

namespace {

using gui_testing::Harness;
using namespace std::chrono_literals;

// What the test saw of one dialog, and how it answered.
struct Seen {
    // These fields keep their empty defaults when no dialog was read, so a test that saw nothing
    // cannot pass for one that saw an "OK" button.
    std::string title;
    // True only when the dialog is transient for the very window that run_answering was given.
    bool parent_is_window = false;
    bool modal = false;
    std::vector<std::string> buttons;
    std::string message;
    std::optional<std::string> entry; // the prompt's field as it was offered
};

// Walks the toplevel windows and stops at the first message dialog that is visible. Null means
// none is up yet, which the timer in run_answering takes as a reason to look again.
GtkMessageDialog* open_dialog()
{
    GList* windows = gtk_window_list_toplevels();
    GtkMessageDialog* found = nullptr;
    for (GList* item = windows; item != nullptr && found == nullptr; item = item->next) {
        if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            found = GTK_MESSAGE_DIALOG(item->data);
    }
    // Only the list belongs to the caller, not the windows in it, so the dialog found stays valid
    // after this.
    g_list_free(windows);
    return found;
}

// Looks for the text field among the children of the message area. An alert or a confirm has none
// and gives null, which leaves Seen::entry empty.
GtkEntry* entry_of(GtkMessageDialog* dialog)
{
    GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(dialog)));
    GtkEntry* entry = nullptr;
    for (GList* item = children; item != nullptr; item = item->next)
        if (GTK_IS_ENTRY(item->data))
            entry = GTK_ENTRY(item->data);
    g_list_free(children);
    return entry;
}

// The labels of the dialog's Cancel and OK buttons, those it has, in that order.
std::vector<std::string> button_labels(GtkMessageDialog* dialog)
{
    std::vector<std::string> labels;
    // GTK gives null for a response that has no button, so an alert yields {"OK"} and a confirm
    // yields {"Cancel", "OK"}. The order is that of this list, not that on the screen.
    for (const GtkResponseType response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK}) {
        GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
        if (button != nullptr && GTK_IS_BUTTON(button))
            labels.emplace_back(gtk_button_get_label(GTK_BUTTON(button)));
    }
    return labels;
}

// Runs the page's script; while it waits on a dialog, the dialog is read and answered with `response` (typing
// `typed` into a prompt's field first). Gives the script's result as JSON text.
std::string run_answering(Harness& harness, GtkWindow* window, const std::string& script, GtkResponseType response,
    const std::optional<std::string>& typed, Seen& seen)
{
    WebKitWebView* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));
    // The result stays empty until the evaluation's callback has run; that is what the wait at the
    // end looks at.
    struct Run {
        std::optional<std::string> result;
    } run;
    // JSON.stringify keeps the answers apart as text: true becomes "true", a refused prompt's null
    // becomes "null", and a typed string comes back in double quotes. For alert, which returns
    // undefined, it gives undefined rather than a string, hence the separate branch in the
    // callback.
    webkit_web_view_evaluate_javascript(
        view, ("JSON.stringify(" + script + ")").c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            g_autoptr(GError) error = nullptr;
            g_autoptr(JSCValue) value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            auto* self = static_cast<Run*>(data);
            if (value == nullptr)
                self->result = std::string("error: ") + (error != nullptr ? error->message : "?");
            else if (jsc_value_is_undefined(value))
                self->result = "undefined";
            else {
                g_autofree char* text = jsc_value_to_string(value);
                self->result = text;
            }
        },
        &run);
    // The dialog runs its own loop inside WebKit's signal, so it is read and answered from a timer of that loop.
    struct Answer {
        GtkWindow* window;
        GtkResponseType response;
        const std::optional<std::string>* typed;
        Seen* seen;
        // Set once the timer has answered a dialog and is about to remove itself.
        bool done;
    } answer{window, response, &typed, &seen, false};
    const guint timer = g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<Answer*>(data);
            GtkMessageDialog* dialog = open_dialog();
            // A dialog can count as visible before it is on the screen, so it is left alone until
            // it is mapped; the next look comes 20 ms later.
            if (dialog == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(dialog)))
                return G_SOURCE_CONTINUE;
            // Everything is read before the response is sent, because the response ends the dialog
            // and its widgets may then be gone.
            Seen& found = *self->seen;
            found.title = gtk_window_get_title(GTK_WINDOW(dialog));
            found.parent_is_window = gtk_window_get_transient_for(GTK_WINDOW(dialog)) == self->window;
            found.modal = gtk_window_get_modal(GTK_WINDOW(dialog)) != FALSE;
            found.buttons = button_labels(dialog);
            g_autofree char* message = nullptr;
            g_object_get(dialog, "text", &message, nullptr);
            found.message = message != nullptr ? message : "";
            if (GtkEntry* entry = entry_of(dialog)) {
                found.entry = gtk_entry_get_text(entry);
                if (*self->typed)
                    gtk_entry_set_text(entry, (*self->typed)->c_str());
            }
            self->done = true;
            gtk_dialog_response(GTK_DIALOG(dialog), self->response);
            return G_SOURCE_REMOVE;
        },
        &answer);
    // The script, the dialog and the timer all advance inside this wait. It ends when the script's
    // result is in, or after 20 seconds.
    harness.run_until([&] { return run.result.has_value(); }, 20s);
    // A timer that has answered has already removed itself, and removing its id again would make
    // GLib complain. Only one that never met a dialog is still there to remove.
    if (!answer.done)
        g_source_remove(timer);
    return run.result.value_or("<no result>");
}

// One row of the table: the script to run, how its dialog is answered, and what must be seen.
// `result` is JSON text, and `entry` is the text the prompt offers, not the text typed.
struct Case {
    std::string name;
    std::string script;
    GtkResponseType response;
    std::optional<std::string> typed;
    std::string result;
    std::vector<std::string> buttons;
    std::optional<std::string> entry;
};

TEST(ScriptDialogs, ThePageAsksInTheApplicationsOwnDialog)
{
    Harness harness({});
    GtkWindow* window = harness.open_window("main", "index.html");
    // The script must run in the loaded page; a load still under way would replace the document it
    // was started in.
    ASSERT_TRUE(harness.run_until([&] { return !harness.page_loads.empty(); }, 30s));
    const std::string product(shell::generated_app_config().product_name);

    // GTK_RESPONSE_DELETE_EVENT is what GTK reports when a dialog is closed without a button, and
    // it must count as a refusal. The refused prompt types some text first, to show that the text
    // is dropped and the page gets null.
    const std::vector<Case> english{
        {"alert", "alert('Saved')", GTK_RESPONSE_OK, std::nullopt, "undefined", {"OK"}, std::nullopt},
        {"confirm accepted", "confirm('Delete?')", GTK_RESPONSE_OK, std::nullopt, "true", {"Cancel", "OK"},
            std::nullopt},
        {"confirm refused", "confirm('Delete?')", GTK_RESPONSE_CANCEL, std::nullopt, "false", {"Cancel", "OK"},
            std::nullopt},
        {"confirm closed", "confirm('Delete?')", GTK_RESPONSE_DELETE_EVENT, std::nullopt, "false", {"Cancel", "OK"},
            std::nullopt},
        {"prompt answered", "prompt('Link address', 'https://')", GTK_RESPONSE_OK, "https://example.org/a?b=1",
            "\"https://example.org/a?b=1\"", {"Cancel", "OK"}, "https://"},
        {"prompt refused", "prompt('Link address', 'https://')", GTK_RESPONSE_CANCEL, "typed then refused", "null",
            {"Cancel", "OK"}, "https://"},
    };
    for (const Case& c : english) {
        SCOPED_TRACE(c.name);
        // A fresh record for each case, so nothing seen in one dialog can satisfy the checks of
        // the next.
        Seen seen;
        EXPECT_EQ(run_answering(harness, window, c.script, c.response, c.typed, seen), c.result);
        EXPECT_EQ(seen.title, product);
        EXPECT_TRUE(seen.parent_is_window);
        EXPECT_TRUE(seen.modal);
        EXPECT_EQ(seen.buttons, c.buttons);
        EXPECT_EQ(seen.entry, c.entry);
    }

    // The interface language's words for the buttons.
    harness.web.set_hooks(desktop::WebShellHooks{
        .page_load_started = nullptr,
        .close_requested = nullptr,
        .open_outside = nullptr,
        .text = [](std::string_view key) { return std::string(key == "dialog.ok" ? "OK" : "Abbrechen"); },
    });
    // The hook answers "Abbrechen" for every key but "dialog.ok", so the labels show that the text
    // comes from the hook. The umlaut in the question checks that the message arrives intact as
    // UTF-8.
    Seen german;
    EXPECT_EQ(run_answering(harness, window, "confirm('Löschen?')", GTK_RESPONSE_OK, std::nullopt, german), "true");
    EXPECT_EQ(german.buttons, (std::vector<std::string>{"Abbrechen", "OK"}));
    EXPECT_EQ(german.message, "Löschen?");
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests works without a display. A real run without one ends here with status 1,
    // before any test starts.
    if (!::testing::GTEST_FLAG(list_tests)) {
        // This has to come before gtk_init_check, which opens the display and so settles the
        // backend.
        gdk_set_allowed_backends("x11");
        if (!gtk_init_check(&argc, &argv)) {
            std::fprintf(stderr, "these tests need an X display (run them under xvfb-run)\n");
            return 1;
        }
    }
    return RUN_ALL_TESTS();
}
