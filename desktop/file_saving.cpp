/*
 * Defines two page commands that work as a pair: one lets the user pick where to save, the other
 * writes the bytes there. They are linked by one shared SaveTargets object, in which the save
 * command admits the picked path for the calling window and which the write command hands to the
 * writer with that window's label. A save therefore has to come before its write. The dialog does
 * not block: its reply waits in a heap object until the response signal arrives.
 */
#include "desktop/file_saving.hpp"

#include <gtk/gtk.h>

#include "desktop/gobject.hpp"
#include "shell/core/path_grants.hpp"
#include "shell/core/percent_encoding.hpp"

namespace desktop {
namespace {

using nlohmann::json;

// A missing key, a value that is not a string and arguments that are not an object all give
// nullopt, so callers need only one fallback.
std::optional<std::string> text_argument(const shell::CommandContext& context, std::string_view key)
{
    const json& args = context.call().args;
    if (!args.is_object())
        return std::nullopt;
    const auto found = args.find(key);
    if (found == args.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

std::filesystem::path download_folder()
{
    const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    // GLib returns null when no download folder is configured; the home folder stands in then.
    return downloads != nullptr ? std::filesystem::path(downloads) : std::filesystem::path(g_get_home_dir());
}

// What the answer needs after the command handler has returned; it lives from the showing of the
// dialog to its response.
struct PendingSave {
    shell::Reply reply;
    std::string window_label;
    std::shared_ptr<shell::SaveTargets> targets;
};

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data)
{
    // Takes ownership back from the signal's user data, so the state is freed on every way out and
    // the response may be handled only once.
    std::unique_ptr<PendingSave> pending(static_cast<PendingSave*>(data));
    if (response == GTK_RESPONSE_ACCEPT) {
        gchar* picked = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (picked != nullptr) {
            const std::filesystem::path path(picked);
            g_free(picked);
            // Admitted before the reply, because the page may start its write as soon as it knows
            // the path.
            pending->targets->admit(pending->window_label, path);
            pending->reply.resolve(shell::page_text_of_path(path.native()));
        }
    }
    // Still unanswered after a cancel, or when the chooser gave no local filename: the page gets
    // null in both cases.
    if (pending->reply.pending())
        pending->reply.resolve(nullptr);
    // Drops the reference that gtk_file_chooser_native_new gave to the creator; nothing else here
    // releases the dialog.
    g_object_unref(dialog);
}

shell::CommandHandler save_dialog(FileSavingServices services)
{
    return [services](shell::CommandContext& context, shell::Reply reply) {
        const std::string proposed = shell::proposed_file_name(text_argument(context, "defaultPath").value_or(""));
        if (services.automation_folder) {
            if (proposed.empty()) {
                reply.resolve(nullptr);
                return;
            }
            // The folder /tmp/out and the name report.pdf give /tmp/out/report.pdf. The name must
            // stay a bare segment, since joining with an absolute path would discard the folder.
            const std::filesystem::path path = *services.automation_folder / proposed;
            services.targets->admit(context.window_label(), path);
            reply.resolve(shell::page_text_of_path(path.native()));
            return;
        }
        GtkWindow* parent = services.windows.find(context.window_label());
        const std::string title = text_argument(context, "title").value_or("");
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            title.empty() ? nullptr : title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        // The response handler reads a filename, which exists only for local files.
        gtk_file_chooser_set_local_only(chooser, TRUE);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        gtk_file_chooser_set_current_folder(chooser, download_folder().c_str());
        if (!proposed.empty())
            gtk_file_chooser_set_current_name(chooser, proposed.c_str());
        // The reply is moved away here and must not be used below. The label is copied because the
        // response comes after this handler has returned.
        auto* pending = new PendingSave{std::move(reply), std::string(context.window_label()), services.targets};
        g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), pending);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    };
}

shell::CommandResponse write_file(const shell::SaveTargets& targets, shell::CommandContext& context)
{
    const shell::CommandCall& call = context.call();
    const auto header = call.headers.find("qm-path");
    if (header == call.headers.end())
        return shell::Rejection{"missing required header qm-path for command " + call.name};
    if (call.body_form != shell::BodyForm::raw)
        return shell::Rejection{"command " + call.name + " takes the file's bytes as its body"};
    // The header carries the path percent-encoded, so "/home/me/my%20file" becomes "/home/me/my
    // file" before it is compared and written.
    const std::string text = shell::percent_decode_lenient(header->second);
    auto written = shell::write_saved_file(
        targets, context.window_label(), text, std::as_bytes(std::span(call.raw_body.data(), call.raw_body.size())));
    if (!written)
        return shell::Rejection{written.error().message};
    return nullptr;
}

} // namespace

shell::Result<void> define_file_saving_operations(shell::CommandRegistry& registry, FileSavingServices services)
{
    // If the first definition fails, its error is returned and the second is not attempted.
    if (auto defined = registry.define_plugin(
            "plugin:dialog|save", shell::CommandMode::sync, shell::ReplyKind::json, save_dialog(services));
        !defined)
        return defined;
    return registry.define_plugin("plugin:fs|write_file", shell::CommandMode::async, shell::ReplyKind::json,
        shell::returning(
            [targets = services.targets](shell::CommandContext& context) { return write_file(*targets, context); }),
        "the file could not be written");
}

} // namespace desktop
