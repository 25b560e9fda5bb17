#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/core/app_handle.hpp"
#include "shell/core/result.hpp"

// Printing a note: the page hands over one self-contained HTML document; it is loaded into a hidden web view of its
// own and the system print dialog is opened for it over the main window. The document is the user's note, which
// may hold anything (shared notes come from other people): the view runs no scripts, loads nothing from anywhere
// and follows no link, and a policy element put first in the document forbids every load but inline styles and
// data: images.
namespace print_note {

inline constexpr std::string_view load_timed_out = "print HTML load timed out";
inline constexpr std::string_view not_on_main_thread = "print must run on the main thread";
inline constexpr std::string_view no_printer = "printing needs the desktop's print system, which this process has not";

// The document is given at least this long to load, at most `load_limit`, and is then left this long to be laid
// out and drawn before the dialog opens.
inline constexpr std::chrono::milliseconds least_load{200};
inline constexpr std::chrono::milliseconds load_limit{10'000};
inline constexpr std::chrono::milliseconds settle{200};

// The element put before everything else in a printed document.
inline constexpr std::string_view policy_element =
    "<!DOCTYPE html><meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
    "style-src 'unsafe-inline'\">";

// The document as it is loaded: the policy element, then the page's document.
[[nodiscard]] std::string guarded_document(std::string_view html);

// One print: a hidden view made by the platform, used on the main thread. It lives until the last holder lets go;
// the platform keeps it while the print operation it started runs.
class PrintJob {
public:
    virtual ~PrintJob() = default;
    // Loads the document; `loaded` runs once, when loading has finished.
    virtual void load(const std::string& document, std::function<void()> loaded) = 0;
    // Runs `fire` on the main thread once `delay` has passed.
    virtual void after(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    // Starts the print operation for the loaded view: the dialog over the main window.
    virtual void start_printing() = 0;
};

// Managed state: the platform's maker of print jobs.
class Printer {
public:
    virtual ~Printer() = default;
    [[nodiscard]] virtual std::shared_ptr<PrintJob> new_job() = 0;
};

// Told once: success just before the print operation starts, or the failure.
using Started = std::function<void(shell::Result<void>)>;

// Loads the document into a new job and starts printing it; on the main thread only.
void print_on_main_thread(const shell::MainThread& main_thread, Printer& printer, std::string html, Started started);

// The body of "print_html": posts the print to the main thread (where the command already runs).
void print_html(shell::AppHandle& app, std::string html, Started started);

} // namespace print_note
