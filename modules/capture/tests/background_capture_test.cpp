/*
 * Checks captures that run without a page waiting for an answer, whose outcome is seen only
 * through events and a toast. The fixture registers a prepared store and a logging toast in the
 * state registry, and both the toast and the event sink write to one shared log, so a test can
 * compare their relative order. A test starts a capture, polls until the expected number of lines
 * is there, then reads the stored manifest back from the store.
 */
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "modules/capture/background_capture.hpp"
#include "modules/capture/capture.hpp"
#include "modules/capture/capture_feedback.hpp"
#include "modules/capture/tests/capture_test_support.hpp"
#include "shell/core/tests/test_support.hpp"
#include "vault-core/base64_bytes.hpp"

namespace {

using namespace capture_testing;

// One log of what reached the pages and the toast, in the order it happened.
struct Outcomes {
    // The tests poll the log while a capture may still be adding to it from another thread, so
    // both sides take the lock, and readers get a copy.
    std::mutex mutex;
    std::vector<std::string> log;

    void add(std::string line)
    {
        std::lock_guard lock(mutex);
        log.push_back(std::move(line));
    }
    std::vector<std::string> snapshot()
    {
        std::lock_guard lock(mutex);
        return log;
    }
};

class LoggingEvents final : public shell::EventSink {
public:
    explicit LoggingEvents(Outcomes& outcomes)
        : m_outcomes(outcomes)
    {
    }
    shell::Result<void> emit(
        std::string_view event, const nlohmann::json& payload, const shell::EventTarget& target) override
    {
        // The payload must be a JSON string, or `get` throws. The ending tells an event for one
        // window (" one") from one sent to every page (" all").
        m_outcomes.add(std::string(event) + " " + payload.get<std::string>() + (target.window_label ? " one" : " all"));
        return {};
    }

private:
    Outcomes& m_outcomes;
};

// Writes success and failure in different forms, so a log line shows which of the two calls was
// made.
class LoggingToast final : public capture_feedback::Toast {
public:
    explicit LoggingToast(Outcomes& outcomes)
        : m_outcomes(outcomes)
    {
    }
    void show(std::string title, std::optional<std::string> detail) override
    {
        m_outcomes.add("toast " + title + (detail ? " / " + *detail : ""));
    }
    void failed(std::string code) override { m_outcomes.add("toast failed " + code); }

private:
    Outcomes& m_outcomes;
};

// Members are built in declaration order: the log comes before the sink that refers to it, and the
// handle comes after everything it is given.
class BackgroundCaptureTest : public ::testing::Test, protected StoreFixture {
protected:
    void SetUp() override
    {
        // A store that has not been prepared refuses captures, so this must succeed before any
        // test body runs.
        ASSERT_EQ(outcome(store->prepare("u1")), "ok");
        state.manage(std::make_shared<capture::CaptureState>(store));
        // The interface is named explicitly so that the toast is registered under the type the
        // capture code knows, not under the logging class.
        state.manage<capture_feedback::Toast>(std::make_shared<LoggingToast>(outcomes));
    }

    // Waits until `count` lines were logged.
    std::vector<std::string> wait_for(std::size_t count)
    {
        // Gives up after about five seconds (1000 rounds of 5 ms) and returns what is there, so a
        // missing line shows up as a failed comparison instead of a hang.
        for (int i = 0; i < 1000 && outcomes.snapshot().size() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return outcomes.snapshot();
    }

    std::string only_capture_id()
    {
        auto next = store->next("u1", std::nullopt);
        return next && *next ? (**next)["id"].get<std::string>() : "<none>";
    }

    Outcomes outcomes;
    shell::StateRegistry state;
    LoggingEvents events{outcomes};
    shell::QueuedMainThread main_thread;
    shell::Executors executors;
    shell::Result<shell::AppPaths> paths = shell::fail("no directories");
    shell::AppHandle app{state, events, main_thread, executors, paths};
    const std::string saved = "toast Saved to your Quillmark Inbox";
};

TEST_F(BackgroundCaptureTest, OpenedFilesAreQueuedThenTheToastSaysSaved)
{
    const fs::path file = temp.path() / "letter.txt";
    write_text(file, "dear");
    capture::capture_in_background(app, "", "", {{capture_store::FileSource::Path{file}}});
    // Waiting comes first because the expected line below reads the id from the store, where the
    // capture must already be committed.
    const auto log = wait_for(2);
    EXPECT_EQ(log, (std::vector<std::string>{"capture-queued " + only_capture_id() + " all", saved}));
}

TEST_F(BackgroundCaptureTest, ARefusalShowsTheToastThenSendsTheBareCode)
{
    // One byte more than 65,536. On a refusal the toast comes before the event, the reverse of the
    // order on success.
    capture::capture_in_background(app, "", std::string(65'537, 'x'), {});
    EXPECT_EQ(wait_for(2),
        (std::vector<std::string>{"toast failed CAPTURE_TOO_LARGE", "capture-failed CAPTURE_TOO_LARGE all"}));
    // Whatever follows the colon is detail and is cut off; a code without detail passes through
    // unchanged.
    EXPECT_EQ(capture::capture_code("CAPTURE_IO: disk full"), "CAPTURE_IO");
    EXPECT_EQ(capture::capture_code("CAPTURE_TOO_LARGE"), "CAPTURE_TOO_LARGE");
}

TEST_F(BackgroundCaptureTest, NothingUsableOnTheClipboardIsTheEmptyFailure)
{
    capture::capture_clip(app, rich_clip::Empty{});
    // The log is read without waiting, so this refusal has to be reported before the call returns.
    EXPECT_EQ(outcomes.snapshot(),
        (std::vector<std::string>{"toast failed CAPTURE_EMPTY", "capture-failed CAPTURE_EMPTY all"}));
}

TEST_F(BackgroundCaptureTest, WithoutTheQueueNothingHappens)
{
    // An empty registry has neither the capture state nor a toast; both entry points must return
    // quietly, without even a failure event.
    shell::StateRegistry bare;
    shell::AppHandle without{bare, events, main_thread, executors, paths};
    capture::capture_in_background(without, "", "text", {});
    capture::capture_clip(without, rich_clip::RichClip{"text", {}, std::nullopt});
    EXPECT_TRUE(outcomes.snapshot().empty());
}

TEST_F(BackgroundCaptureTest, APastedImageIsStoredAsOneFile)
{
    // The three bytes are no real PNG, which shows that the data is stored without being decoded
    // as a picture.
    capture::capture_clip(app, rich_clip::ClipImage{"Pasted image.png", "image/png", {1, 2, 3}});
    ASSERT_EQ(wait_for(2).back(), saved);
    auto manifest = store->next("u1", std::nullopt);
    ASSERT_TRUE(manifest && *manifest);
    ASSERT_EQ((**manifest)["files"].size(), 1u);
    EXPECT_EQ((**manifest)["files"][0]["name"], "Pasted image.png");
}

TEST_F(BackgroundCaptureTest, ARichClipIsStoredWithItsImages)
{
    const std::string png = vault_core::base64_bytes::encode(std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'});
    // Three sources with three fates: the embedded picture is stored, the remote one is asked for
    // and fails, and the loopback address is never asked for.
    const std::string html = "<p>Hi</p><img src=\"data:image/png;base64," + png +
        "\"><img src=\"https://img.example.com/a.png\"><img src=\"http://127.0.0.1:9/b.png\">";
    std::vector<std::string> asked;
    clip_images::Fetcher fetcher = [&](const http_bridge::ParsedUrl& url) {
        asked.push_back(url.serialized());
        // The promise may go out of scope here: its value is already set, and the returned future
        // keeps the shared state alive.
        std::promise<std::optional<rich_clip::ClipImage>> failed;
        failed.set_value(std::nullopt);
        return failed.get_future();
    };
    capture::capture_clip(app, rich_clip::RichClip{"Hi", {}, html}, fetcher);
    const auto log = wait_for(2);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], saved);

    auto manifest = store->next("u1", std::nullopt);
    ASSERT_TRUE(manifest && *manifest);
    const nlohmann::json& capture = **manifest;
    EXPECT_EQ(capture["version"], 3);
    EXPECT_EQ(capture["text"], "Hi");
    // Just the embedded picture was stored, so it alone gets a "qm-clip" number; the other two
    // sources keep their addresses.
    EXPECT_EQ(capture["html"],
        "<p>Hi</p><img src=\"qm-clip:0\"><img src=\"https://img.example.com/a.png\"><img "
        "src=\"http://127.0.0.1:9/b.png\">");
    EXPECT_EQ(capture["images"].size(), 1u);
    EXPECT_EQ(asked, std::vector<std::string>{"https://img.example.com/a.png"});
    // Comparing the first four characters checks the year and leaves room for the time that passes
    // between capture and check.
    EXPECT_TRUE(rich_clip::capture_time(std::chrono::system_clock::now())
                    .starts_with(capture["capturedAt"].get<std::string>().substr(0, 4)));
}

// A picture with no bytes is nothing, as a failed download is: the text and the other pictures are saved, a remote
// source stays as written and an empty data: URL is blanked.
TEST_F(BackgroundCaptureTest, AnEmptyPictureIsNothingAndTheTextIsSaved)
{
    const std::string png = vault_core::base64_bytes::encode(std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'});
    struct Case {
        std::string name;
        std::string html;
        std::string stored_html;
        std::size_t images;
    };
    // In the last case the numbers count stored pictures, not tags: the good one is third in the
    // HTML but second in the store, hence "qm-clip:1". Its address is kept in "data-qm-src".
    const std::vector<Case> cases{
        {"an empty data: URL", "<p>Hi</p><img src=\"data:image/png;base64,\">", "<p>Hi</p><img src=\"\">", 0},
        {"an empty remote body", "<p>Hi</p><img src=\"https://img.example.com/empty.png\">",
            "<p>Hi</p><img src=\"https://img.example.com/empty.png\">", 0},
        {"a good picture beside an empty one",
            "<p>Hi</p><img src=\"data:image/png;base64," + png +
                "\"><img src=\"https://img.example.com/empty.png\"><img src=\"https://img.example.com/good.png\">",
            "<p>Hi</p><img src=\"qm-clip:0\"><img src=\"https://img.example.com/empty.png\"><img src=\"qm-clip:1\" "
            "data-qm-src=\"https://img.example.com/good.png\">",
            2},
    };
    // The address alone decides the answer: a path ending in "/good.png" gives three bytes, and
    // any other gives a picture that is present but has no bytes.
    clip_images::Fetcher fetcher = [](const http_bridge::ParsedUrl& url) {
        std::promise<std::optional<rich_clip::ClipImage>> answer;
        const bool good = url.serialized().ends_with("/good.png");
        answer.set_value(rich_clip::ClipImage{
            good ? "good.png" : "empty.png", "image/png", good ? rich_clip::Bytes{1, 2, 3} : rich_clip::Bytes{}});
        return answer.get_future();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so that the count of two starts afresh; the previous round has already waited
        // for both of its lines.
        outcomes.log.clear();
        capture::capture_clip(app, rich_clip::RichClip{"Hi", {}, c.html}, fetcher);
        const auto log = wait_for(2);
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[1], saved);
        auto manifest = store->next("u1", std::nullopt);
        ASSERT_TRUE(manifest && *manifest);
        const nlohmann::json capture = **manifest;
        EXPECT_EQ(capture["text"], "Hi");
        EXPECT_EQ(capture["html"], c.stored_html);
        // A capture without pictures may lack the "images" key altogether, so a missing key counts
        // as an empty list.
        EXPECT_EQ(capture.value("images", nlohmann::json::array()).size(), c.images);
        // Removes this round's capture; otherwise the next round's lookup could return it again.
        ASSERT_EQ(outcome(store->acknowledge("u1", capture["id"].get<std::string>())), "ok");
    }
}

TEST_F(BackgroundCaptureTest, AClipboardRefusalNeverSpeaksOfDrops)
{
    const fs::path folder = temp.path() / "copied folder";
    fs::create_directory(folder);
    // The same kind of input, a folder, is refused with a code of its own when it comes from the
    // clipboard. The second half opens a folder directly and expects the general code.
    capture::capture_clip(app, rich_clip::Files{{folder.string()}});
    EXPECT_EQ(wait_for(2),
        (std::vector<std::string>{
            "toast failed CAPTURE_CLIP_UNSUPPORTED", "capture-failed CAPTURE_CLIP_UNSUPPORTED all"}));
    outcomes.log.clear();
    capture::capture_in_background(app, "", "", {{capture_store::FileSource::Path{folder}}});
    EXPECT_EQ(wait_for(2),
        (std::vector<std::string>{"toast failed CAPTURE_UNSUPPORTED", "capture-failed CAPTURE_UNSUPPORTED all"}));
}

} // namespace
