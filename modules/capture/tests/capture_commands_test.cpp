/*
 * Drives the capture commands through the real dispatcher and registry, with a fake host and a
 * test application around them. Each call builds a command as if a named window had sent it, then
 * runs the main-thread queue until the reply arrives. The tests follow captures from preparing the
 * queue through reading and acknowledging to clearing it, and check rejection texts, announced
 * events and the rule that a window may hand over just the files it was granted.
 */
#include <gtest/gtest.h>

#include "modules/capture/capture.hpp"
#include "modules/capture/capture_commands.hpp"
#include "modules/capture/tests/capture_test_support.hpp"
#include "modules/host/tests/host_fakes.hpp"
#include "shell/core/dispatcher.hpp"
#include "shell/core/path_grants.hpp"
#include "shell/core/tests/test_support.hpp"

namespace {

using namespace capture_testing;

// The application, the grants and the store are shared by all calls of one test, so the order of
// calls matters: a capture needs an earlier "capture_prepare", and a path needs an earlier grant.
class CaptureCommandsTest : public ::testing::Test, protected StoreFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(capture_commands::define(registry, host.services));
        app.state.manage(std::make_shared<capture::CaptureState>(store));
        // The test keeps its own pointer to the same grants, so it can hand files to a window in
        // the middle of a test.
        app.state.manage(grants);
    }

    // An empty response means that no reply came in time; the two readers below turn that into
    // marker texts instead of throwing.
    struct Answer {
        std::optional<shell::CommandResponse> response;
        std::size_t events_before_reply = 0; // events sent when the reply arrived
    };

    // Calls a command the way the bridge does and waits for its answer.
    Answer call(std::string name, nlohmann::json args = nlohmann::json::object(), std::string window = "main")
    {
        Answer answer;
        // The reply takes the name before it is moved into the command below; the other order
        // would pass on a moved-from string.
        shell::Reply reply(name, [&](shell::CommandResponse response) {
            // Counted at the moment of the reply, so a test can tell an event sent before the
            // answer from one sent after it.
            answer.events_before_reply = app.events.sent.size();
            answer.response = std::move(response);
        });
        shell::CommandCall command;
        command.name = std::move(name);
        command.args = std::move(args);
        command.window_label = std::move(window);
        EXPECT_TRUE(shell::Dispatcher(registry, app.handle).dispatch(std::move(command), reply));
        // Replies arrive through the main-thread queue, so waiting means running it: at most 1000
        // turns of 10 ms, about ten seconds.
        for (int i = 0; i < 1000 && !answer.response; ++i)
            app.main_thread.run_pending_for(std::chrono::milliseconds(10));
        return answer;
    }
    static nlohmann::json value(const Answer& answer)
    {
        // A command without a result answers with JSON null, which stays distinct from this marker
        // for a rejection or a missing reply.
        if (!answer.response || !std::holds_alternative<nlohmann::json>(*answer.response))
            return "<no value>";
        return std::get<nlohmann::json>(*answer.response);
    }
    static std::string rejection(const Answer& answer)
    {
        if (!answer.response || !std::holds_alternative<shell::Rejection>(*answer.response))
            return "<not rejected>";
        return std::get<shell::Rejection>(*answer.response).text;
    }

    shell::testing::TestApp app;
    std::shared_ptr<shell::PathGrants> grants = std::make_shared<shell::PathGrants>();
    host_testing::FakeHost host;
    shell::CommandRegistry registry{shell::command_table()};
};

TEST_F(CaptureCommandsTest, TextIsQueuedAnnouncedAndDrained)
{
    EXPECT_EQ(value(call("capture_prepare", {{"userId", "u1"}})), nullptr);
    EXPECT_EQ(value(call("capture_next", {{"userId", "u1"}})), (nlohmann::json{{"capture", nullptr}}));

    const auto queued = call("capture_text", {{"title", "T"}, {"text", "hello"}, {"capturedAt", nullptr}});
    const auto id = value(queued);
    ASSERT_TRUE(id.is_string());
    ASSERT_EQ(app.events.sent.size(), 1u);
    // The event has gone out by the time the caller learns the id, so the count at the reply is
    // already one.
    EXPECT_EQ(queued.events_before_reply, 1u);
    EXPECT_EQ(app.events.sent[0].event, "capture-queued");
    EXPECT_EQ(app.events.sent[0].payload, id);
    // No window label means the event went to every page.
    EXPECT_FALSE(app.events.sent[0].window_label);

    // Leaving out "after", passing null and passing an id that is not this capture's must all find
    // the same capture.
    for (const auto& args : {nlohmann::json{{"userId", "u1"}}, nlohmann::json{{"userId", "u1"}, {"after", nullptr}},
             nlohmann::json{{"userId", "u1"}, {"after", "00000000-0000-4000-8000-000000000000"}}}) {
        SCOPED_TRACE(args.dump());
        const auto next = value(call("capture_next", args));
        EXPECT_EQ(next["capture"]["id"], id);
        EXPECT_EQ(next["capture"]["text"], "hello");
        EXPECT_FALSE(next["capture"].contains("kind"));
    }
    // Reading three times above did not remove the capture; acknowledging it does, as the empty
    // answer afterwards shows.
    EXPECT_EQ(value(call("capture_acknowledge", {{"userId", "u1"}, {"id", id}})), nullptr);
    EXPECT_EQ(value(call("capture_next", {{"userId", "u1"}})), (nlohmann::json{{"capture", nullptr}}));
}

// A given "capturedAt" is what marks the text as a quick note. With null, as in the test before,
// the manifest has no "kind".
TEST_F(CaptureCommandsTest, QuickNoteKeepsItsCaptureTime)
{
    call("capture_prepare", {{"userId", "u1"}});
    const auto id =
        value(call("capture_text", {{"title", ""}, {"text", "n"}, {"capturedAt", "2025-03-05T14:07:00.000Z"}}));
    const auto next = value(call("capture_next", {{"userId", "u1"}}));
    EXPECT_EQ(next["capture"]["id"], id);
    EXPECT_EQ(next["capture"]["kind"], "quick-note");
    EXPECT_EQ(next["capture"]["capturedAt"], "2025-03-05T14:07:00.000Z");
}

TEST_F(CaptureCommandsTest, FailedCaptureRejectsWithItsCodeAndAnnouncesNothing)
{
    // This must run before the prepare call, since it checks the state in which no user has been
    // set up.
    EXPECT_EQ(rejection(call("capture_text", {{"title", ""}, {"text", "before prepare"}})), "CAPTURE_NOT_READY");
    call("capture_prepare", {{"userId", "u1"}});
    EXPECT_EQ(rejection(call("capture_text", {{"title", ""}, {"text", "  "}})), "CAPTURE_EMPTY");
    EXPECT_EQ(rejection(call("capture_paths", {{"paths", nlohmann::json::array()}})), "CAPTURE_EMPTY");
    // The folder is granted first so that the refusal concerns its being a folder. Without the
    // grant the text would carry the rule about files handed to the window, not the bare code.
    grants->grant("main", {temp.path().string()});
    EXPECT_EQ(rejection(call("capture_paths", {{"paths", {temp.path().string()}}})), "CAPTURE_UNSUPPORTED");
    EXPECT_TRUE(app.events.sent.empty());
}

TEST_F(CaptureCommandsTest, DroppedFileReadsBackInChunks)
{
    call("capture_prepare", {{"userId", "u1"}});
    const auto file = temp.path() / "drop.bin";
    // Five bytes more than one full chunk, so the file reads back as two chunks: index 0 is full
    // and index 1 holds five bytes and is final.
    write_text(file, std::string(capture_store::chunk_plain_bytes + 5, 'z'));
    grants->grant("main", {file.string()});
    const auto queued = call("capture_paths", {{"paths", {file.string()}}});
    const auto id = value(queued);
    ASSERT_TRUE(id.is_string());
    EXPECT_EQ(queued.events_before_reply, 1u);
    EXPECT_EQ(app.events.sent.at(0).payload, id);

    const auto manifest = value(call("capture_next", {{"userId", "u1"}}))["capture"];
    EXPECT_EQ(manifest["title"], "");
    EXPECT_EQ(manifest["text"], "");
    const auto file_id = manifest["files"][0]["fileId"];
    EXPECT_EQ(manifest["files"][0]["name"], "drop.bin");

    const auto first =
        value(call("capture_read_chunk", {{"userId", "u1"}, {"captureId", id}, {"fileId", file_id}, {"index", 0}}));
    const auto second =
        value(call("capture_read_chunk", {{"userId", "u1"}, {"captureId", id}, {"fileId", file_id}, {"index", 1}}));
    EXPECT_EQ(first["final"], false);
    EXPECT_EQ(vault_core::base64_bytes::decode_canonical_secret(first["base64"].get<std::string>())->size(),
        capture_store::chunk_plain_bytes);
    EXPECT_EQ(second["final"], true);
    // Five "z" bytes in base64: the first three fill four characters, and the last two give three
    // characters and one "=".
    EXPECT_EQ(second["base64"], "enp6eno=");
    // With two chunks the valid indexes are 0 and 1, so -1 and 2 probe both edges.
    EXPECT_EQ(rejection(call(
                  "capture_read_chunk", {{"userId", "u1"}, {"captureId", id}, {"fileId", file_id}, {"index", -1}})),
        "CAPTURE_UNREADABLE");
    EXPECT_EQ(
        rejection(call("capture_read_chunk", {{"userId", "u1"}, {"captureId", id}, {"fileId", file_id}, {"index", 2}})),
        "CAPTURE_UNREADABLE");
}

TEST_F(CaptureCommandsTest, UnreadableCaptureNamesItselfSoTheImporterCanSkipIt)
{
    call("capture_prepare", {{"userId", "u1"}});
    const auto broken = value(call("capture_text", {{"title", ""}, {"text", "one"}}));
    // Moves the fake clock on by a second so that the intact capture is queued after the broken
    // one; the queue does not promise the order of captures made at the same time.
    clock->time.seconds += 1;
    const auto good = value(call("capture_text", {{"title", ""}, {"text", "two"}}));
    // Finds the first capture's directory by the id in its name and cuts its manifest to ten
    // bytes, which leaves it unreadable.
    for (const auto& path : committed())
        if (path.filename().string().find(broken.get<std::string>()) != std::string::npos)
            fs::resize_file(path / "manifest", 10);
    // The id after the colon is what lets the importer continue: passed back as "after", it steps
    // over the broken capture to the good one.
    EXPECT_EQ(rejection(call("capture_next", {{"userId", "u1"}})), "CAPTURE_UNREADABLE: " + broken.get<std::string>());
    EXPECT_EQ(value(call("capture_next", {{"userId", "u1"}, {"after", broken}}))["capture"]["id"], good);
}

TEST_F(CaptureCommandsTest, KeyringFailuresAndClearing)
{
    // Clearing is allowed before anything was prepared, and must not create a key as a side
    // effect.
    EXPECT_EQ(value(call("capture_clear")), nullptr);
    EXPECT_FALSE(keys->item());

    keys->fail_save = true;
    // The refusal is not final: once the keyring accepts items again, the same call succeeds.
    EXPECT_EQ(rejection(call("capture_prepare", {{"userId", "u1"}})), "CAPTURE_IO: the keyring refused the item");
    keys->fail_save = false;
    EXPECT_EQ(value(call("capture_prepare", {{"userId", "u1"}})), nullptr);
    EXPECT_TRUE(keys->item());
    EXPECT_EQ(value(call("capture_clear")), nullptr);
    EXPECT_FALSE(keys->item());
    // Clearing removes the queue's directory as well as the key, and the store then needs a new
    // prepare before it can be read.
    EXPECT_FALSE(fs::exists(queue));
    EXPECT_EQ(rejection(call("capture_next", {{"userId", "u1"}})), "CAPTURE_NOT_READY");
}

// A page can name any path; only files the shell handed to the calling window are read, each once. A name that is
// not UTF-8 comes back as the text the page was given and still reaches the file.
TEST_F(CaptureCommandsTest, TakesOnlyFilesHandedToTheWindowEachOnce)
{
    call("capture_prepare", {{"userId", "u1"}});
    const auto dropped = temp.path() / "dropped.txt";
    const auto secret = temp.path() / "id_ed25519";
    // The byte 0xe9 followed by a dot is not valid UTF-8, so this name cannot travel through JSON
    // as it is.
    const auto latin1 = temp.path() / std::string("caf\xe9.txt");
    write_text(dropped, "dropped");
    write_text(secret, "a private key");
    write_text(latin1, "not UTF-8");
    grants->grant("main", {dropped.string(), latin1.string()});
    // Granted to a different window than the one that calls, so the refusals below show that a
    // grant counts for its own window alone.
    grants->grant("quick-note", {secret.string()});

    const std::string rule = "CAPTURE_UNSUPPORTED: only files handed to this window";
    // `rfind(rule, 0)` looks at position 0 only, so a result of 0 means that the text starts with
    // the rule, whatever detail follows.
    EXPECT_EQ(rejection(call("capture_paths", {{"paths", {secret.string()}}})).rfind(rule, 0), 0u)
        << "a file never handed to this window";
    EXPECT_EQ(rejection(call("capture_paths", {{"paths", {"/etc/passwd"}}})).rfind(rule, 0), 0u);
    // The list is refused as a whole, and the next accepted call shows that the refusal did not
    // use up the grant of the permitted file.
    EXPECT_EQ(rejection(call("capture_paths", {{"paths", {dropped.string(), secret.string()}}})).rfind(rule, 0), 0u)
        << "one path outside the rule refuses the list";
    EXPECT_TRUE(app.events.sent.empty());

    EXPECT_TRUE(value(call("capture_paths", {{"paths", {dropped.string()}}})).is_string()) << "the grant survived";
    EXPECT_EQ(rejection(call("capture_paths", {{"paths", {dropped.string()}}})).rfind(rule, 0), 0u) << "used once";

    const auto text = shell::page_text_of_path(latin1.string());
    // If both texts were equal, the name would not have been converted and the rest would prove
    // nothing.
    ASSERT_NE(text, latin1.string());
    const auto id = value(call("capture_paths", {{"paths", {text}}}));
    // The call in the message runs only when the assertion fails, so it does not disturb the grant
    // in a passing run.
    ASSERT_TRUE(id.is_string()) << rejection(call("capture_paths", {{"paths", {text}}}));
    nlohmann::json manifest = value(call("capture_next", {{"userId", "u1"}}))["capture"];
    // Two captures are queued by now. If the first one is not the wanted one, asking for what
    // follows it gives the other.
    if (manifest.is_object() && manifest["id"] != id) // the queue's order is not the order of capture
        manifest = value(call("capture_next", {{"userId", "u1"}, {"after", manifest["id"]}}))["capture"];
    ASSERT_TRUE(manifest.is_object());
    ASSERT_EQ(manifest["id"], id);
    const auto chunk = value(call("capture_read_chunk",
        {{"userId", "u1"}, {"captureId", id}, {"fileId", manifest["files"][0]["fileId"]}, {"index", 0}}));
    const auto decoded = vault_core::base64_bytes::decode_canonical_secret(chunk["base64"].get<std::string>());
    ASSERT_TRUE(decoded);
    // The contents, not the name, prove that the converted text led back to the granted file.
    EXPECT_EQ(std::string(decoded->bytes().begin(), decoded->bytes().end()), "not UTF-8") << "the file handed out";
}

} // namespace
