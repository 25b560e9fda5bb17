/*
 * Prints one hostile HTML note to a PDF and judges the result from outside: by the text pdftotext
 * finds in it and by the connections a local listener counted. The note carries that listener's
 * address, so an attempt to load its picture, style sheet or refresh target would show as a
 * connection. Printing is asynchronous and reports twice, first whether it started and then
 * whether it finished, and both reports arrive while the test pumps the main loop. The PDF is read
 * only after the second one.
 */
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "desktop/print_view.hpp"

// Printing a note under Xvfb through the real WebKitGTK print view, to a PDF file in place of the dialog. The note
// is hostile: scripts that would change what is printed, and a picture, a style sheet and a refresh that name a
// listener on this machine.
namespace {

using namespace std::chrono_literals;

// Set in main before the tests run; without a display the test is skipped, not failed.
bool gtk_ready = false;

// A listener on a loopback port that only counts who connects.
class Listener {
public:
    // The system picks a free port, so parallel runs do not clash. The signal handler keeps the
    // address of the counter, which is why the object can be neither copied nor moved.
    Listener()
        : m_service(g_socket_service_new())
    {
        m_port = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(m_service), nullptr, nullptr);
        g_signal_connect(m_service, "incoming", G_CALLBACK(on_incoming), &m_connections);
        g_socket_service_start(m_service);
    }
    ~Listener()
    {
        g_socket_service_stop(m_service);
        g_socket_listener_close(G_SOCKET_LISTENER(m_service));
        g_object_unref(m_service);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    [[nodiscard]] std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    [[nodiscard]] int connections() const { return m_connections; }

private:
    // Called from the main loop, so a plain int is enough, but a connection is counted only while
    // the loop runs. Nothing is answered: the service drops its reference to the connection after
    // the handlers return.
    static gboolean on_incoming(GSocketService*, GSocketConnection*, GObject*, gpointer count)
    {
        ++*static_cast<int*>(count);
        return FALSE;
    }

    GSocketService* m_service;
    guint16 m_port = 0;
    int m_connections = 0;
};

// Polls without blocking and sleeps 5 ms when idle, so the limit is noticed even if no event
// comes. It returns nothing: callers check their own condition afterwards. With a condition that
// is never true it simply pumps for the whole limit.
void run_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(5000);
}

// The final dash sends the text to standard output, which the pipe reads to its end. If the pipe
// cannot be opened, the returned marker holds none of the expected words, so the test fails on its
// searches.
std::string pdf_text(const std::filesystem::path& pdf)
{
    const std::string command = "pdftotext -enc UTF-8 '" + pdf.string() + "' -";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "<pdftotext did not run>";
    std::string text;
    char buffer[4096];
    for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, read);
    pclose(pipe);
    return text;
}

// The document as the page builds it: escaped title in the title and the heading, the note's body unchanged.
std::string hostile_note(const std::string& origin)
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>A &amp; &lt;b&gt;</title>"
           "<meta http-equiv=\"refresh\" content=\"0;url=" +
        origin +
        "/refresh\">"
        "<link rel=\"stylesheet\" href=\"" +
        origin +
        "/style.css\">"
        "<style>h1 { font-size: 1.4rem; }</style></head>"
        "<body><h1>A &amp; &lt;b&gt;</h1><p>Printed body text</p>"
        "<script>document.body.append('SCRIPT RAN'); document.title = 'Changed by a script';</script>"
        "<img src=\"" +
        origin +
        "/picture.png\" onerror=\"document.body.append('HANDLER RAN')\">"
        "<img alt=\"\" "
        "src=\"data:image/"
        "png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNk+A8AAQUBAScY42YAAAAASUVORK5CYII=\">"
        "</body></html>";
}

TEST(PrintView, PrintsTheNoteAsWrittenAndReachesNothing)
{
    if (!gtk_ready)
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    // The process id keeps runs at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("qm-print-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto pdf = folder / "note.pdf";

    Listener listener;
    // Stands in for the print dialog: it holds the settings a user would choose and the callback
    // that tells how the operation ended.
    auto direct = std::make_shared<desktop::GtkNotePrinter::Direct>();
    direct->settings = desktop::adopt(gtk_print_settings_new());
    gtk_print_settings_set_printer(direct->settings.get(), "Print to File");
    g_autofree gchar* uri = g_filename_to_uri(pdf.c_str(), nullptr, nullptr);
    gtk_print_settings_set(direct->settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    gtk_print_settings_set(direct->settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    // Empty until the operation ends, so "not yet" stays distinct from "ended without finishing".
    std::optional<bool> ended;
    direct->ended = [&](bool finished) { ended = finished; };
    desktop::GtkNotePrinter printer([] { return nullptr; }, direct);

    shell::QueuedMainThread main_thread;
    // Empty until the start is decided, then "ok" or the error's message, so a failed comparison
    // below shows the reason.
    std::optional<std::string> started;
    const auto begun = std::chrono::steady_clock::now();
    print_note::print_on_main_thread(main_thread, printer, hostile_note(listener.origin()),
        [&](shell::Result<void> result) { started = result ? "ok" : result.error().message; });
    // The main loop has not run since the call, so a value here would mean that printing was
    // decided without waiting for the load.
    EXPECT_FALSE(started) << "nothing is decided before the document has loaded";
    run_until([&] { return ended.has_value(); }, 30s);
    ASSERT_EQ(started, "ok");
    ASSERT_EQ(ended, true) << "the print operation finished";
    // The whole run cannot be shorter than the minimum load time and the settling time together; a
    // faster one would have skipped a wait.
    EXPECT_GE(std::chrono::steady_clock::now() - begun, print_note::least_load + print_note::settle);
    // The listener counts only while the loop runs, so without this second a late connection would
    // go unnoticed and the zero below would prove less.
    run_until([] { return false; }, 1s); // time for a late refresh or load to show itself

    const std::string text = pdf_text(pdf);
    // The note holds "A &amp; &lt;b&gt;", so finding "A & <b>" shows the title was decoded once
    // and its <b> printed as text, not taken as markup.
    EXPECT_NE(text.find("A & <b>"), std::string::npos) << text;
    EXPECT_NE(text.find("Printed body text"), std::string::npos) << text;
    // One search covers both traces, "SCRIPT RAN" from the script element and "HANDLER RAN" from
    // the picture's onerror.
    EXPECT_EQ(text.find("RAN"), std::string::npos) << "no script ran: " << text;
    EXPECT_EQ(text.find("Changed"), std::string::npos) << text;
    EXPECT_EQ(listener.connections(), 0) << "the picture, the style sheet and the refresh reached the listener";
    std::filesystem::remove_all(folder);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // gtk_init_check reports a missing display where gtk_init would end the program, so the test
    // can still be listed or skipped.
    gtk_ready = gtk_init_check(&argc, &argv) != FALSE;
    return RUN_ALL_TESTS();
}
