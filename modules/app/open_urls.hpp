#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "modules/app/background.hpp"
#include "modules/host/host.hpp"
#include "shell/core/app_handle.hpp"

// Links and files handed to the application: by the desktop ("quillmark://" links and files opened with the
// application, also from a second launch) and by reminders. A note link waits in a pending slot until the page
// takes it, so a link that came before the page listened is not lost.
namespace open_urls {

inline constexpr std::string_view scheme = "quillmark";

// A link to one note; the id is its UUID in lower case.
struct NoteLink {
    std::string id;
    bool operator==(const NoteLink&) const = default;
};
// A link that opens the quick-note window.
struct QuickNoteLink {
    bool operator==(const QuickNoteLink&) const = default;
};
using DeepLink = std::variant<NoteLink, QuickNoteLink>;

// {"kind":"note","id":…} or {"kind":"quickNote"}.
[[nodiscard]] nlohmann::json to_json(const DeepLink& link);

// What one batch of addresses asks for: the local files in order, and the last link (whatever its kind).
struct Batch {
    std::vector<std::string> files;
    std::optional<DeepLink> link;
};

// A "quillmark" link: host "note" with exactly one non-empty path segment that is a hyphenated UUID (any case),
// or host "quick-note" with no non-empty segment. The scheme is compared in lower case, the host exactly.
[[nodiscard]] std::optional<DeepLink> parse_link(std::string_view url);
[[nodiscard]] Batch read_batch(const std::vector<std::string>& urls);

// Files first: a launch made to open them keeps the main window out of sight (when the application stays in the
// menu bar), and they are captured in the background. Then the batch's link: a quick-note link shows the
// quick-note window; a note link shows the main window, waits in the pending slot and is announced with
// "deep-link".
void handle(shell::AppHandle& app, host::DesktopIntegration& desktop, const std::vector<std::string>& urls,
    const background::LaunchFacts& launch = background::current_launch());

// The desktop's and reminders' way in.
class Handler final : public host::UrlHandler {
public:
    Handler(shell::AppHandle& app, host::DesktopIntegration& desktop)
        : m_app(app)
        , m_desktop(desktop)
    {
    }
    void handle(const std::vector<std::string>& urls) override { open_urls::handle(m_app, m_desktop, urls); }

private:
    shell::AppHandle& m_app;
    host::DesktopIntegration& m_desktop;
};

// Managed state: the latest note link, held until the page takes it.
class PendingDeepLink {
public:
    void store(open_urls::NoteLink link)
    {
        std::lock_guard lock(m_mutex);
        m_link = std::move(link);
    }
    [[nodiscard]] std::optional<open_urls::NoteLink> take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_link, std::nullopt);
    }

private:
    std::mutex m_mutex; // guards m_link
    std::optional<open_urls::NoteLink> m_link;
};

} // namespace open_urls
