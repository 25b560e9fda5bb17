/*
 * Checks the address rules, event bookkeeping, reload waits and painting choice behind the web
 * views, without starting a window or a web engine. Most tests walk a table of inputs and expected
 * answers, and SCOPED_TRACE names the row, so a failure tells which case broke. The address tests
 * go from the smallest function up: an origin, an app page, a caller, then a navigation, which
 * builds on the app-page check. Time is passed in as a value, while the painting test works on
 * real files in a temporary directory.
 */
#include "desktop/web_policy.hpp"

#include <chrono>
#include <cstdlib> // mkdtemp
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace desktop {
namespace {

// Lower case and without a closing slash: is_app_page lowers the address but not this value, and
// expects a slash, query, fragment or the end right after it.
constexpr std::string_view app = "quillmark-app://localhost";

TEST(WebPolicy, OriginOfAnAddress)
{
    struct Case {
        std::string url;
        std::string origin;
    };
    // The user:pw@ part is cut but the port stays. The about:, data: and mailto: rows have no "//"
    // after the colon, file: gives "null" even with one, and "not a url" has no colon at all.
    const std::vector<Case> cases = {
        {"quillmark-app://localhost/index.html?x=1#y", "quillmark-app://localhost"},
        {"QUILLMARK-APP://LocalHost/", "quillmark-app://localhost"},
        {"quillmark-app://localhost", "quillmark-app://localhost"},
        {"https://user:pw@example.test:8443/a", "https://example.test:8443"},
        {"http://127.0.0.1:8765/evil.html", "http://127.0.0.1:8765"},
        {"about:blank", "null"},
        {"data:text/html,<p>x", "null"},
        {"file:///etc/passwd", "null"},
        {"mailto:a@b.test", "null"},
        {"https://a.test\\@b.test/", "null"},
        {"", "null"},
        {"not a url", "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(origin_of(c.url), c.origin);
    }
}

TEST(WebPolicy, OnlyTheAppOriginItselfIsAnAppPage)
{
    // The app origin is 25 characters long and the next character decides: "/", "?" or the end
    // pass, while the "." of ".evil" and the ":" of ":8080" do not. "localhos" makes 24 characters
    // and fails on length.
    EXPECT_TRUE(is_app_page("quillmark-app://localhost/", app));
    EXPECT_TRUE(is_app_page("quillmark-app://localhost", app));
    EXPECT_TRUE(is_app_page("quillmark-app://localhost?x", app));
    EXPECT_FALSE(is_app_page("quillmark-app://localhost.evil/", app));
    EXPECT_FALSE(is_app_page("quillmark-app://localhost:8080/", app));
    EXPECT_FALSE(is_app_page("quillmark-app://localhos", app));
    EXPECT_FALSE(is_app_page("https://localhost/", app));
}

TEST(WebPolicy, CallerOriginIsLocalOnlyWhenViewRefererAndOriginAgree)
{
    struct Case {
        std::string name;
        std::string view;
        std::optional<std::string> origin;
        std::optional<std::string> referer;
        std::string expected;
    };
    const std::string page = "quillmark-app://localhost/index.html";
    // The view's address is judged first, then the Origin header, then the referer, and the first
    // one that differs from the app origin is the answer. So the view at evil.test is named
    // although its referer is an app page, and a missing header counts as agreement.
    const std::vector<Case> cases = {
        {"a same-origin call", page, std::nullopt, page, std::string(app)},
        {"no referer sent", page, std::nullopt, std::nullopt, std::string(app)},
        {"the view shows a foreign page", "http://127.0.0.1:8765/evil.html", std::nullopt, std::nullopt,
            "http://127.0.0.1:8765"},
        {"a foreign page with a forged-looking referer", "https://evil.test/", std::nullopt, page, "https://evil.test"},
        {"a referer from elsewhere", page, std::nullopt, "https://evil.test/x", "https://evil.test"},
        {"an Origin header from elsewhere", page, "https://evil.test", page, "https://evil.test"},
        {"an opaque Origin", page, "null", std::nullopt, "null"},
        {"an Origin of the app itself", page, std::string(app), page, std::string(app)},
        {"a look-alike referer", page, std::nullopt, "quillmark-app://localhost.evil/",
            "quillmark-app://localhost.evil"},
        {"a view at about:blank", "about:blank", std::nullopt, std::nullopt, "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(caller_origin(c.view, c.origin, c.referer, app), c.expected);
    }
}

TEST(WebPolicy, ViewsShowOnlyTheAppOriginAndSendUserLinksOutside)
{
    struct Case {
        std::string url;
        NavigationKind kind;
        NavigationDecision expected;
    };
    using enum NavigationDecision;
    // Reserved paths are refused first, whatever the kind: "%5F%5Fipc" decodes to "__ipc" and
    // "__IPC" is folded to it, but "__ipcx" is another path and a "/__ipc/" inside a query is not
    // looked at. An app page in a new window is refused because that kind skips the load rule and
    // the app's scheme is outside the opener's scope.
    const std::vector<Case> cases = {
        {"quillmark-app://localhost/index.html", NavigationKind::other, load},
        {"quillmark-app://localhost/settings", NavigationKind::link_followed, load},
        {"https://help.quillmark.example/", NavigationKind::link_followed, open_outside},
        {"mailto:help@quillmark.example", NavigationKind::link_followed, open_outside},
        {"https://help.quillmark.example/", NavigationKind::new_window, open_outside},
        {"quillmark-app://localhost/index.html", NavigationKind::new_window, refuse},
        {"https://evil.test/", NavigationKind::other, refuse},
        {"file:///home/u/dropped.txt", NavigationKind::other, refuse},
        {"file:///home/u/x.desktop", NavigationKind::link_followed, refuse},
        {"javascript:alert(1)", NavigationKind::link_followed, refuse},
        {"quillmark-app://localhost.evil/", NavigationKind::other, refuse},
        {"about:blank", NavigationKind::other, refuse},
        {"quillmark-app://localhost/__ipc/vault_discard", NavigationKind::other, refuse},
        {"quillmark-app://localhost/__ipc/vault_discard", NavigationKind::link_followed, refuse},
        {"quillmark-app://localhost/__ipc/", NavigationKind::other, refuse},
        {"quillmark-app://localhost/__ipc", NavigationKind::other, refuse},
        {"quillmark-app://localhost/__IPC/vault_discard?x=1", NavigationKind::other, refuse},
        {"quillmark-app://localhost/%5F%5Fipc/vault_discard", NavigationKind::other, refuse},
        {"QUILLMARK-APP://localhost/__ipc/capture_clear#top", NavigationKind::other, refuse},
        {"quillmark-app://localhost/__ipcx/page", NavigationKind::other, load},
        {"quillmark-app://localhost/notes?next=/__ipc/x", NavigationKind::other, load},
        {"https://help.quillmark.example/__ipc/x", NavigationKind::link_followed, open_outside},
        {"quillmark-app://localhost/__media/play/t/video.webm", NavigationKind::other, refuse},
        {"quillmark-app://localhost/__MEDIA/play/t/video.webm", NavigationKind::link_followed, refuse},
        {"quillmark-app://localhost/%5F%5Fmedia/play/t", NavigationKind::other, refuse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(decide_navigation(c.url, c.kind, app), c.expected);
    }
}

TEST(WebPolicy, OpenerScope)
{
    struct Case {
        std::string url;
        std::optional<std::string> program;
        bool allowed;
    };
    // Prefixes are compared as written, so "HTTPS:" is refused although "https:" passes. The line
    // feed is refused as a control character, and naming a program is refused even for a good
    // address.
    const std::vector<Case> cases = {
        {"https://x.test/y:z", std::nullopt, true},
        {"http://x.test", std::nullopt, true},
        {"mailto:a@b.test", std::nullopt, true},
        {"tel:+15551234", std::nullopt, true},
        {"HTTPS://x.test", std::nullopt, false},
        {"file:///etc/passwd", std::nullopt, false},
        {"javascript:alert(1)", std::nullopt, false},
        {"https://x.test/\n", std::nullopt, false},
        {"https://x.test/", "firefox", false},
        {"", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto checked = check_openable_url(c.url, c.program);
        EXPECT_EQ(checked.has_value(), c.allowed);
        if (!checked) {
            EXPECT_EQ(checked.error().message, "Not allowed to open url " + c.url);
        }
    }
}

TEST(WebPolicy, DroppedUrisBecomeLocalPaths)
{
    // The first two decode, the second into the three bytes of a euro sign. Another host, another
    // scheme, a broken escape and an encoded zero byte each drop their own entry and leave the
    // rest.
    const std::vector<std::string> uris = {
        "file:///home/u/a%20b.txt",
        "file://localhost/home/u/%E2%82%AC.pdf",
        "file://otherhost/share/x",
        "https://example.test/x.png",
        "file:///bad%zz",
        "file:///nul%00byte",
    };
    EXPECT_EQ(shell::local_paths_of(uris), (std::vector<std::string>{"/home/u/a b.txt", "/home/u/\xE2\x82\xAC.pdf"}));
}

TEST(WebPolicy, PixelsConvertWithTheScaleFactor)
{
    EXPECT_EQ(to_logical_pixels(880, 2), 440);
    // 881 / 2 is 440.5, which std::lround takes to 441; a plain cast to int would give 440.
    EXPECT_EQ(to_logical_pixels(881, 2), 441) << "half a logical pixel rounds away from zero";
    EXPECT_EQ(to_logical_pixels(-20, 2), -10);
    EXPECT_EQ(to_logical_pixels(440, 1), 440);
    EXPECT_EQ(to_logical_pixels(440, 0), 440) << "an unknown scale counts as 1";
    EXPECT_EQ(to_physical_pixels(440, 2), 880);
}

TEST(EventListeners, DeliversOnlyToListenersOfTheEventTheirWindowAndTarget)
{
    EventListeners listeners;
    const auto any = listeners.listen("main", "menu-action", std::nullopt);
    const auto for_main = listeners.listen("main", "menu-action", "main");
    const auto for_other = listeners.listen("main", "menu-action", "quick-note");
    const auto other_event = listeners.listen("main", "window-shown", std::nullopt);
    const auto other_window = listeners.listen("quick-note", "menu-action", std::nullopt);

    // Ids are expected in the order of registration. This target names no window, so even the
    // listener set on "quick-note" is reached, but the one registered by the quick-note page is
    // not: the first argument still has to match the listener's own window.
    EXPECT_EQ(listeners.recipients("main", "menu-action", shell::EventTarget::all_webviews()),
        (std::vector<std::uint32_t>{any, for_main, for_other}));
    // With a window named, a listener without a target stays in and the one set on "quick-note"
    // drops out.
    EXPECT_EQ(listeners.recipients("main", "menu-action", shell::EventTarget::window("main")),
        (std::vector<std::uint32_t>{any, for_main}));
    EXPECT_EQ(listeners.recipients("main", "window-shown", shell::EventTarget::all_webviews()),
        std::vector<std::uint32_t>{other_event});
    EXPECT_EQ(listeners.recipients("quick-note", "menu-action", shell::EventTarget::all_webviews()),
        std::vector<std::uint32_t>{other_window});
}

TEST(EventListeners, UnlistenAndPageLoadsStopDeliveries)
{
    EventListeners listeners;
    const auto first = listeners.listen("main", "window-shown", std::nullopt);
    const auto second = listeners.listen("main", "window-shown", std::nullopt);
    const auto quick_note = listeners.listen("quick-note", "window-shown", std::nullopt);

    listeners.unlisten("quick-note", first); // not its own: ignored
    listeners.unlisten("main", first);
    EXPECT_EQ(listeners.recipients("main", "window-shown", shell::EventTarget::all_webviews()),
        std::vector<std::uint32_t>{second});

    listeners.forget_window("main");
    EXPECT_TRUE(listeners.recipients("main", "window-shown", shell::EventTarget::all_webviews()).empty());
    EXPECT_EQ(listeners.recipients("quick-note", "window-shown", shell::EventTarget::all_webviews()),
        std::vector<std::uint32_t>{quick_note});
    // Both listeners of "main" are gone by now, yet the counter goes on from quick_note's id, so a
    // late unlisten with an old id cannot hit a new subscription.
    EXPECT_GT(listeners.listen("main", "window-shown", std::nullopt), quick_note) << "ids are never reused";
}

// Deaths of one page at times (seconds since the first) and the wait before each reload.
TEST(PageRestarts, ReloadsAtOnceThenBacksOffWhileThePageKeepsDying)
{
    using std::chrono::seconds;
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> deaths; // {at, expected wait}, in seconds
    };
    // In the third row the death at 1 waits 1 second, so the reload comes at 2; the death at 3
    // waits 2, reload at 5; and so on until 32 would double to 64 and is held at 60. In the fourth
    // row the death at 61 is 59 seconds after the reload at 2 and still counts as soon, though it
    // is 60 after the death before it. In the last row 70 is a full 60 seconds after the reload at
    // 10, so the wait falls back to zero.
    const std::vector<Case> cases = {
        {"a single death", {{0, 0}}},
        {"deaths far apart are each answered at once", {{0, 0}, {60, 0}, {500, 0}}},
        {"a page dying on every reload doubles its wait up to the longest",
            {{0, 0}, {1, 1}, {3, 2}, {6, 4}, {11, 8}, {20, 16}, {37, 32}, {70, 60}, {131, 60}, {192, 60}}},
        {"soon counts from the reload, not from the death before it", {{0, 0}, {1, 1}, {61, 2}, {63, 4}}},
        {"a page that lived long enough after a slow reload starts over",
            {{0, 0}, {1, 1}, {3, 2}, {6, 4}, {70, 0}, {71, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new object for each row, since it remembers the last reload and wait.
        PageRestarts restarts;
        const PageRestarts::Clock::time_point start{};
        for (const auto& [at, wait] : c.deaths) {
            SCOPED_TRACE(at);
            EXPECT_EQ(restarts.wait_after_death(start + seconds(at)), seconds(wait));
        }
    }
}

// A software GL has the pages painted with the CPU; a render node the user can use keeps the engine's GL painting.
TEST(PagePainting, SoftwareGlWithoutAUsableRenderNode)
{
    namespace fs = std::filesystem;
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char name[] = "/tmp/qm-dri-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const fs::path root(name);
    // Ordinary files do for device nodes here: gl_is_software looks at the name and at what
    // access() permits, and never opens the file.
    const auto node = [&](const fs::path& dir, const char* file, fs::perms perms) {
        fs::create_directories(dir);
        std::ofstream(dir / file).put('\0');
        fs::permissions(dir / file, perms);
    };
    node(root / "gpu", "card0", fs::perms::owner_read | fs::perms::owner_write);
    node(root / "gpu", "renderD128", fs::perms::owner_read | fs::perms::owner_write);
    node(root / "card-only", "card0", fs::perms::owner_read | fs::perms::owner_write);
    node(root / "locked", "renderD128", fs::perms::none);
    fs::create_directories(root / "empty");
    const bool root_user = ::geteuid() == 0; // access() grants root every file, so a locked node counts as usable

    struct Case {
        const char* what;
        fs::path dir;
        const char* always_software;
        bool software;
    };
    // A variable that is neither empty nor "0" decides before the directory is read, which is why
    // "1" wins over a usable node. The other values leave the decision to the directory.
    const std::vector<Case> cases = {
        {"a usable render node", root / "gpu", nullptr, false},
        {"LIBGL_ALWAYS_SOFTWARE=1 despite the node", root / "gpu", "1", true},
        {"LIBGL_ALWAYS_SOFTWARE=0 asks for nothing", root / "gpu", "0", false},
        {"LIBGL_ALWAYS_SOFTWARE empty asks for nothing", root / "gpu", "", false},
        {"no directory", root / "missing", nullptr, true},
        {"no nodes", root / "empty", nullptr, true},
        {"a card node without a render node", root / "card-only", nullptr, true},
        {"a render node the user may not open", root / "locked", nullptr, !root_user},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(gl_is_software(c.dir, c.always_software), c.software);
    }
    // The locked file goes too, since deleting needs rights on its directory and not on the file.
    // The loop uses EXPECT, so a failed row still gets here.
    fs::remove_all(root);
}

} // namespace
} // namespace desktop
