/*
 * Follows opened addresses from parsing to effect: parse_link reads one link, read_batch splits a
 * list into local files and at most one link, and handle acts on the outcome. A note link is kept
 * in PendingDeepLink and announced as an event, while files go to the capture queue. The handle
 * tests use a fake desktop; the last one adds a capture store and polls it, because the capture is
 * finished off the test's thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "modules/app/open_urls.hpp"
#include "modules/capture/capture.hpp"
#include "modules/capture/tests/capture_test_support.hpp"
#include "modules/host/tests/host_fakes.hpp"
#include "modules/prefs/integration_prefs.hpp"

namespace {

using open_urls::DeepLink;
using open_urls::NoteLink;
using open_urls::QuickNoteLink;

// The lower-case form to which an id is reduced, whatever case the address uses.
constexpr const char* lower_id = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(OpenUrls, ReadsTheLinkForms)
{
    struct Case {
        const char* url;
        std::optional<DeepLink> link;
    };
    // The scheme matches in either case and the id is lowered, but the host must match exactly, so
    // NOTE is refused. Extra slashes around the id are skipped, and just one path part may remain.
    // The id needs the hyphenated form with hexadecimal digits: the bare, braced and urn forms are
    // refused, and so is one followed by an encoded slash.
    const Case cases[] = {
        {"quillmark://note/0f8fad5b-d9cb-469f-a165-70867728950e", NoteLink{lower_id}},
        {"quillmark://note/0F8FAD5B-D9CB-469F-A165-70867728950E", NoteLink{lower_id}},
        {"QUILLMARK://note/0f8fad5b-d9cb-469f-a165-70867728950e", NoteLink{lower_id}},
        {"quillmark://note/0f8fad5b-d9cb-469f-a165-70867728950e/", NoteLink{lower_id}},
        {"quillmark://note//0f8fad5b-d9cb-469f-a165-70867728950e", NoteLink{lower_id}},
        {"quillmark://note/0f8fad5b-d9cb-469f-a165-70867728950e/more", std::nullopt},
        {"quillmark://note/0f8fad5bd9cb469fa16570867728950e", std::nullopt},
        {"quillmark://note/{0f8fad5b-d9cb-469f-a165-70867728950e}", std::nullopt},
        {"quillmark://note/urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", std::nullopt},
        {"quillmark://note/0f8fad5b-d9cb-469f-a165-70867728950g", std::nullopt},
        {"quillmark://note/0f8fad5b-d9cb-469f-a165-70867728950e%2Fmore", std::nullopt},
        {"quillmark://note/", std::nullopt},
        {"quillmark://NOTE/0f8fad5b-d9cb-469f-a165-70867728950e", std::nullopt},
        {"quillmark://folder/0f8fad5b-d9cb-469f-a165-70867728950e", std::nullopt},
        {"https://note/0f8fad5b-d9cb-469f-a165-70867728950e", std::nullopt},
        {"quillmark://quick-note", QuickNoteLink{}},
        {"quillmark://quick-note/", QuickNoteLink{}},
        {"quillmark://quick-note//", QuickNoteLink{}},
        {"quillmark://quick-note/x", std::nullopt},
        {"quillmark:note", std::nullopt},
        {"not a url", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(open_urls::parse_link(c.url), c.link);
    }
}

TEST(OpenUrls, ReadsABatch)
{
    struct Case {
        const char* name;
        std::vector<std::string> urls;
        std::vector<std::string> files;
        std::optional<DeepLink> link;
    };
    const std::string note = std::string("quillmark://note/") + lower_id;
    const std::string other = "quillmark://note/11111111-2222-3333-4444-555555555555";
    // The local files are collected, while of the links the last valid one stays; other addresses
    // count for neither. File paths are percent-decoded, so a%20b.pdf becomes "a b.pdf". The host
    // localhost counts as local, another host name does not.
    const Case cases[] = {
        {"a file and a note", {"file:///tmp/a%20b.pdf", note}, {"/tmp/a b.pdf"}, NoteLink{lower_id}},
        {"a note, then the quick note: the last wins", {note, "quillmark://quick-note"}, {}, QuickNoteLink{}},
        {"two notes: the last wins", {note, other}, {}, NoteLink{"11111111-2222-3333-4444-555555555555"}},
        {"ignored addresses do not disturb", {note, "quillmark://nothing", "https://x.example/"}, {},
            NoteLink{lower_id}},
        {"a file on another host is not local", {"file://server/share/a.txt", "file://localhost/tmp/b"}, {"/tmp/b"},
            std::nullopt},
        {"nothing", {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto batch = open_urls::read_batch(c.urls);
        EXPECT_EQ(batch.files, c.files);
        EXPECT_EQ(batch.link, c.link);
    }
}

TEST(OpenUrls, ANoteLinkShowsTheWindowWaitsAndIsAnnounced)
{
    shell::testing::TestApp app;
    app.state.manage(std::make_shared<open_urls::PendingDeepLink>());
    host_testing::FakeHost host;
    // The unknown second address must not displace the note link before it, although the last
    // valid link wins.
    open_urls::handle(app.handle, host.desktop,
        {std::string("quillmark://note/") + "0F8FAD5B-D9CB-469F-A165-70867728950E", "quillmark://unknown"});
    EXPECT_EQ(host.desktop.calls, (std::vector<std::string>{"unminimise:main", "show:main", "focus:main"}));
    ASSERT_EQ(app.events.sent.size(), 2u);
    EXPECT_EQ(app.events.sent[0].event, "window-shown");
    EXPECT_EQ(app.events.sent[1].event, "deep-link");
    EXPECT_EQ(app.events.sent[1].payload, (nlohmann::json{{"kind", "note"}, {"id", lower_id}}));
    auto pending = app.state.try_get<open_urls::PendingDeepLink>();
    // The link is kept as well as announced, so a reader that missed the event can still take it.
    EXPECT_EQ(pending->take(), NoteLink{lower_id});
    EXPECT_EQ(pending->take(), std::nullopt) << "a link is taken once";
}

TEST(OpenUrls, AQuickNoteLinkLeavesThePendingNoteAndTheMainWindow)
{
    shell::testing::TestApp app;
    app.state.manage(std::make_shared<open_urls::PendingDeepLink>());
    // A note is pending before the call, and the quick note must neither take nor clear it.
    app.state.try_get<open_urls::PendingDeepLink>()->store(NoteLink{lower_id});
    host_testing::FakeHost host;
    ::testing::internal::CaptureStderr();
    // The quick note comes last and wins over the note link in the same batch, so no "deep-link"
    // event goes out.
    open_urls::handle(app.handle, host.desktop,
        {"file:///home/someone/secret-plans.txt", std::string("quillmark://note/") + lower_id,
            "quillmark://quick-note/"},
        {});
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("secret-plans"), std::string::npos) << "paths are never logged";
    // The fake desktop has no quick note window, so this message is the sign that opening one was
    // tried.
    EXPECT_NE(log.find("quick note panel"), std::string::npos);
    EXPECT_TRUE(host.desktop.calls.empty());
    EXPECT_TRUE(app.events.sent.empty()) << "without the queue the file is dropped silently";
    EXPECT_EQ(app.state.try_get<open_urls::PendingDeepLink>()->take(), NoteLink{lower_id});
}

// Opened files reach the capture queue; a launch made to open them keeps the window hidden when the application
// stays in the menu bar, a plain launch or a later batch does not.
TEST(OpenUrls, OpenedFilesAreCapturedAndALaunchForThemStaysHidden)
{
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        background::LaunchFacts launch;
        bool keep_in_menu_bar;
        bool hidden;
    };
    std::atomic<bool> used_a{false};
    std::atomic<bool> used_b{false};
    std::atomic<bool> used_c{false};
    // The first and last cases share used_a, so the last is turned down on two counts: 60 s is
    // past the limit, and the first case has already spent the flag.
    const Case cases[] = {
        {"started to open them 2 s ago", {milliseconds(2000), 2, &used_a}, true, true},
        {"started by the user", {milliseconds(2000), 1, &used_b}, true, false},
        {"the window is the only way back", {milliseconds(2000), 2, &used_c}, false, false},
        {"long after the start", {milliseconds(60'000), 2, &used_a}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture_testing::StoreFixture queue;
        ASSERT_TRUE(queue.store->prepare("u1"));
        const auto file = queue.temp.path() / "plans.txt";
        std::ofstream(file) << "the plans";

        shell::testing::TestApp app;
        app.state.manage(std::make_shared<capture::CaptureState>(queue.store));
        prefs::IntegrationPrefs prefs;
        prefs.keep_in_menu_bar = c.keep_in_menu_bar;
        app.state.manage(std::make_shared<prefs::PrefsState>("/nonexistent/integration.json", prefs));
        host_testing::FakeHost host;
        host.desktop.fake_tray.present = true;
        // The path is absolute, so the address gets three slashes and an empty host, which is the
        // local form. The second address is not a file and must leave no trace in the capture.
        open_urls::handle(
            app.handle, host.desktop, {"file://" + file.string(), "https://not.a.file.example/plans.txt"}, c.launch);

        EXPECT_EQ(host.desktop.calls == std::vector<std::string>{"hide:main"}, c.hidden);
        // The capture is committed by work outside this thread, so the store is polled for at most
        // 1000 rounds of 5 ms, about five seconds.
        for (int i = 0; i < 1000 && queue.committed().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto next = queue.store->next("u1", std::nullopt);
        // The first check catches a failed read of the queue, the second a queue with nothing in
        // it.
        ASSERT_TRUE(next && *next);
        const auto& manifest = **next;
        ASSERT_EQ(manifest["files"].size(), 1u) << manifest.dump();
        EXPECT_EQ(manifest["files"][0]["name"], "plans.txt");
        // The ignored web address does not turn up as text either; the file is the whole capture.
        EXPECT_EQ(manifest["text"], "");
    }
}

} // namespace
