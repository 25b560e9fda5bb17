/*
 * Tests how a named command call is matched, checked, run and answered. DispatcherTest defines
 * small bodies on a registry built from the table below; call() sends one call through a
 * Dispatcher and collects the answer in an Outcome. A synchronous command answers inside dispatch,
 * whereas an asynchronous body runs on another thread and its reply is finished on the main
 * thread, so tests waiting for one have to pump app.main_thread. body_runs counts the bodies that
 * ran, which is how the tests show that a refused call never reached its body.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/core/dispatcher.hpp"
#include "shell/core/tests/test_support.hpp"

namespace shell {
namespace {

// Argument lists for the table rows below. The dispatcher checks a call against them before the
// body starts, so the bodies in SetUp can read their arguments without checks of their own.
constexpr ArgSpec toggle_args[] = {{"enabled", ArgType::boolean, Presence::required}};
// One required and one optional key. The body reads just "after"; "userId" is there to be checked.
constexpr ArgSpec next_args[] = {
    {"userId", ArgType::text, Presence::required},
    {"after", ArgType::text, Presence::optional},
};
constexpr ArgSpec cancel_args[] = {{"ids", ArgType::u32_list, Presence::required}};
constexpr ArgSpec strings_args[] = {{"strings", ArgType::text_map, Presence::required}};
constexpr ArgSpec read_args[] = {{"handle", ArgType::text, Presence::required}};
// Declares no more than that "options" is an object. What lies inside it is read by the body
// itself.
constexpr ArgSpec key_args[] = {{"options", ArgType::object, Presence::required}};

// A small table in the shape of the generated one.
constexpr CommandSpec table[] = {
    {"toggle", CommandMode::sync, BodyKind::json_args, ReplyKind::json, toggle_args, {}, "allow-test"},
    {"next_item", CommandMode::async, BodyKind::json_args, ReplyKind::json, next_args, {}, "allow-test"},
    {"cancel", CommandMode::sync, BodyKind::json_args, ReplyKind::json, cancel_args, {}, "allow-test"},
    {"set_strings", CommandMode::sync, BodyKind::json_args, ReplyKind::json, strings_args, {}, "allow-test"},
    {"read_bytes", CommandMode::async, BodyKind::json_args, ReplyKind::bytes, read_args, {}, "allow-test"},
    {"write_raw", CommandMode::async, BodyKind::raw, ReplyKind::json, {}, {}, "allow-test"},
    {"needs_state", CommandMode::sync, BodyKind::json_args, ReplyKind::json, {}, {}, "allow-test"},
    {"explodes", CommandMode::async, BodyKind::json_args, ReplyKind::json, {}, {}, "allow-test"},
    {"explodes_oddly", CommandMode::async, BodyKind::json_args, ReplyKind::json, {}, {}, "allow-test"},
    {"register_key", CommandMode::sync, BodyKind::json_args, ReplyKind::json, key_args, {}, "allow-test"},
    {"register_key_later", CommandMode::async, BodyKind::json_args, ReplyKind::json, key_args, {}, "allow-test"},
    {"echo_options", CommandMode::sync, BodyKind::json_args, ReplyKind::json, key_args, {}, "allow-test"},
};

// State for needs_state, which adds one and answers the new value; a fresh Counter therefore
// answers 1.
struct Counter {
    int value = 0;
};

// answered stays false when the wait in call() runs out, in which case response still holds its
// default value.
struct Outcome {
    bool answered = false;
    CommandResponse response;
};

// GoogleTest makes a new fixture for each test, so definitions, state and body_runs do not carry
// over. SetUp leaves explodes_oddly, register_key, register_key_later and echo_options undefined:
// the tests that use them define them, and a second definition would be refused.
class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Bodies of asynchronous commands call this from a pool thread, hence the atomic counter.
        auto count = [this](CommandContext&) { body_runs.fetch_add(1); };
        // Answers its own argument, so a test can see that the value came through. define gives
        // false when it refuses a name, and the assertion stops the test there.
        ASSERT_TRUE(registry.define("toggle", {}, returning([count](CommandContext& context) -> CommandResponse {
            count(context);
            return context.args().boolean("enabled");
        })));
        ASSERT_TRUE(
            registry.define("next_item", {}, returning([this, count](CommandContext& context) -> CommandResponse {
                count(context);
                // Written on the body's thread without a lock; the test reads it after the reply
                // has arrived.
                body_thread = std::this_thread::get_id();
                auto after = context.args().optional_text("after");
                // An absent argument and an explicit null both end up as a null answer.
                return after ? nlohmann::json(*after) : nlohmann::json(nullptr);
            })));
        ASSERT_TRUE(registry.define("cancel", {}, returning([count](CommandContext& context) -> CommandResponse {
            count(context);
            return context.args().u32_list("ids");
        })));
        ASSERT_TRUE(registry.define("set_strings", {}, returning([count](CommandContext& context) -> CommandResponse {
            count(context);
            return context.args().text_map("strings").size();
        })));
        // Answers zero bytes, the case in which an empty byte answer could be mistaken for no
        // answer.
        ASSERT_TRUE(registry.define("read_bytes", {}, returning([count](CommandContext& context) -> CommandResponse {
            count(context);
            return Bytes{};
        })));
        ASSERT_TRUE(registry.define("write_raw", {}, returning([count](CommandContext& context) -> CommandResponse {
            count(context);
            // A raw body has no checked arguments, so this one reads the call itself. at() throws
            // when the header is missing.
            const auto& call = context.call();
            return nlohmann::json{{"bytes", call.raw_body.size()}, {"handle", call.headers.at("qm-vault-handle")},
                {"raw", call.body_form == BodyForm::raw}};
        })));
        // The needs entry makes the dispatcher look for a Counter before the body runs, so the
        // pointer from state can be dereferenced without a null check. The text "counter" is what
        // the rejection names when none is registered.
        ASSERT_TRUE(registry.define(
            "needs_state", {needs<Counter>("counter")}, returning([count](CommandContext& context) -> CommandResponse {
                count(context);
                return ++context.state<Counter>()->value;
            })));
        // Throws without touching its Reply, so the answer has to come from the code that ran it.
        // The last argument, "IO", is the text the page then receives in place of the exception's
        // message.
        ASSERT_TRUE(registry.define(
            "explodes", {}, [](CommandContext&, Reply) { throw std::runtime_error("disk on fire"); }, "IO"));
    }

    // Dispatches and waits for the answer, pumping the main thread as the event loop would.
    Outcome call(CommandCall call)
    {
        // Shared with the reply's callback, because an answer may still arrive after the wait
        // below has run out and this function has returned.
        auto outcome = std::make_shared<Outcome>();
        Reply reply(call.name, [outcome](CommandResponse response) {
            outcome->answered = true;
            outcome->response = std::move(response);
        });
        Dispatcher dispatcher(registry, app.handle);
        // A call that was not taken gets no answer from a body, so the rejection is made here and
        // the loop is not waited out.
        if (!dispatcher.dispatch(std::move(call), reply))
            return {true, Rejection{"not found"}};
        // 200 rounds of 10 ms bound the wait to about two seconds. For a synchronous command the
        // answer is already in, and the loop does not run.
        for (int i = 0; i < 200 && !outcome->answered; ++i)
            app.main_thread.run_pending_for(std::chrono::milliseconds(10));
        return *outcome;
    }

    // body_form keeps its default, which the dispatcher accepts as JSON arguments; the raw tests
    // fill in a CommandCall by hand.
    static CommandCall json_call(std::string name, nlohmann::json args)
    {
        CommandCall call;
        call.name = std::move(name);
        call.args = std::move(args);
        call.window_label = "main";
        return call;
    }

    testing::TestApp app;
    CommandRegistry registry{table};
    std::atomic<int> body_runs{0};
    std::thread::id body_thread;
};

std::string rejection_text(const Outcome& outcome)
{
    // get_if gives null when the response is no rejection. The placeholder then makes a comparison
    // fail with readable text, where std::get would throw.
    const auto* rejection = std::get_if<Rejection>(&outcome.response);
    return rejection ? rejection->text : "<not rejected>";
}

TEST_F(DispatcherTest, MatchesNamesExactly)
{
    // Differences in letter case, in surrounding space or newline, a shortened name and the empty
    // one: none may be trimmed or folded into a match.
    const char* near_misses[] = {"Toggle", "toggle ", " toggle", "toggl", "toggle\n", "TOGGLE", ""};
    for (const char* name : near_misses) {
        SCOPED_TRACE(name);
        Reply reply("x", [](CommandResponse) {});
        Dispatcher dispatcher(registry, app.handle);
        EXPECT_FALSE(dispatcher.dispatch(json_call(name, {{"enabled", true}}), reply));
        EXPECT_TRUE(reply.pending()) << "a call that was not taken keeps its reply for the not-found answer";
    }
    // No near miss ran a body. The exact name is then sent to show that the command was there to
    // be found all along.
    EXPECT_EQ(body_runs.load(), 0);
    auto found = call(json_call("toggle", {{"enabled", true}}));
    EXPECT_EQ(std::get<nlohmann::json>(found.response), true);
}

TEST_F(DispatcherTest, RejectsBadArgumentsBeforeTheBody)
{
    struct Case {
        const char* name;
        const char* command;
        nlohmann::json args;
        const char* expected_fragment;
    };
    // Each row breaks one rule, and the fragment is what the rejection must say about it. For
    // lists it gives the position of the bad element: in {1, -1} that is index 1. 4294967296 is
    // 2^32, one above the largest u32, and must be refused and not wrapped to 0. The empty
    // arguments are written as json::object() because the absence of a key is tested there, not
    // the absence of an object.
    const Case cases[] = {
        {"missing key", "toggle", nlohmann::json::object(), "missing required key enabled"},
        {"text for a bool", "toggle", {{"enabled", "yes"}}, "`enabled`"},
        {"null for a required key", "toggle", {{"enabled", nullptr}}, "`enabled`"},
        {"arguments not an object", "toggle", nlohmann::json::array(), "expected a JSON object"},
        {"negative in u32 list", "cancel", {{"ids", {1, -1}}}, "index 1"},
        {"fraction in u32 list", "cancel", {{"ids", {1.5}}}, "index 0"},
        {"2^32 in u32 list", "cancel", {{"ids", {4294967296ULL}}}, "index 0"},
        {"number in text map", "set_strings", {{"strings", {{"a", 1}}}}, "key \"a\""},
        {"number for optional text", "next_item", {{"userId", "u"}, {"after", 3}}, "`after`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = call(json_call(c.command, c.args));
        EXPECT_NE(rejection_text(outcome).find(c.expected_fragment), std::string::npos) << rejection_text(outcome);
        EXPECT_NE(rejection_text(outcome).find(c.command), std::string::npos) << "the error names the command";
    }
    // Checked once after the loop: had a single row got past the argument check, its body would
    // have raised the count.
    EXPECT_EQ(body_runs.load(), 0);
}

TEST_F(DispatcherTest, ReadsNullForOptionalArgumentAsAbsentAndIgnoresUnknownKeys)
{
    // One call covers both rules: "after" is null and must read as absent, and "extra" is in no
    // argument list and must not cause a rejection.
    auto with_null = call(json_call("next_item", {{"userId", "u"}, {"after", nullptr}, {"extra", 1}}));
    EXPECT_EQ(std::get<nlohmann::json>(with_null.response), nullptr);
    auto without = call(json_call("next_item", {{"userId", "u"}}));
    EXPECT_EQ(std::get<nlohmann::json>(without.response), nullptr);
    auto with_value = call(json_call("next_item", {{"userId", "u"}, {"after", "c1"}}));
    EXPECT_EQ(std::get<nlohmann::json>(with_value.response), "c1");
}

TEST_F(DispatcherTest, AcceptsBoundaryValuesOfU32Lists)
{
    // Both ends of the range: 0 and 4294967295, which is 2^32 - 1. Signed 32-bit handling on the
    // way would change the upper one.
    auto outcome = call(json_call("cancel", {{"ids", {0, 4294967295ULL}}}));
    EXPECT_EQ(std::get<nlohmann::json>(outcome.response), nlohmann::json({0, 4294967295ULL}));
}

TEST_F(DispatcherTest, FailsBeforeTheBodyWhenStateIsNotRegistered)
{
    // Nothing has registered a Counter yet. The rejection has to name both the state and the
    // command, so that the log or page shows what is missing and where.
    auto missing = call(json_call("needs_state", nlohmann::json::object()));
    EXPECT_NE(rejection_text(missing).find("counter"), std::string::npos);
    EXPECT_NE(rejection_text(missing).find("needs_state"), std::string::npos);
    EXPECT_EQ(body_runs.load(), 0);

    // Registered after the command was defined, and still found: the state is looked up for each
    // call, not at definition.
    app.state.manage(std::make_shared<Counter>());
    auto present = call(json_call("needs_state", nlohmann::json::object()));
    EXPECT_EQ(std::get<nlohmann::json>(present.response), 1);
}

// The arguments of a command that carries keys, as the dispatcher holds them, are wiped once the body has run:
// watched through the dispatcher's wipe, which sees the very object the body read, after the body, and checks
// that no byte of any text is left in it. A body that throws is no exception; a command not marked keeps its copy.
TEST_F(DispatcherTest, WipesItsCopyOfTheArgumentsOfCommandsThatCarryKeys)
{
    // 64 characters are too long for the buffer inside common std::string implementations, so the
    // text lies in its own allocation and the test watches that storage too.
    const std::string key(64, 'a');
    const std::string iv = "00112233445566778899aabb";
    // Shared by the bodies and the wipe, which run on the main thread or a pool thread depending
    // on the command; the mutex guards all of it. The pointers in read and wiped serve for
    // comparing identity and are not followed after the call, when the arguments may be gone.
    struct Seen {
        std::mutex mutex;
        std::vector<std::string> keys; // the bodies' own copies
        std::vector<const nlohmann::json*> read; // the arguments each body read
        std::vector<const nlohmann::json*> wiped; // the arguments the dispatcher wiped, in order
        std::vector<bool> body_ran_first;
        std::vector<std::string> left_after_wipe; // every text as it is after the wipe
    };
    auto seen = std::make_shared<Seen>();
    auto body = [seen](CommandContext& context) -> CommandResponse {
        std::lock_guard lock(seen->mutex);
        const nlohmann::json& options = context.call().args.at("options");
        // The key is copied before the body may throw, so the failing call leaves its entry in
        // keys and read as well.
        seen->keys.push_back(options.at("keyHex").get<std::string>());
        seen->read.push_back(&context.call().args);
        if (options.value("fail", false))
            throw std::runtime_error("the body failed after reading its key");
        return nullptr;
    };
    // All three commands share one body, so any difference in wiping comes from the marking and
    // not from what the body does.
    for (const char* name : {"register_key", "register_key_later", "echo_options"})
        ASSERT_TRUE(registry.define(name, {}, returning(body)));
    // Marking is separate from defining and works for names the table knows; an unknown name gives
    // false.
    ASSERT_TRUE(registry.mark_carries_keys("register_key"));
    ASSERT_TRUE(registry.mark_carries_keys("register_key_later"));
    EXPECT_FALSE(registry.mark_carries_keys("no_such_command"));

    // Replaces the dispatcher's own wipe with one that records what it was given and then calls
    // wipe_json_texts itself.
    Dispatcher dispatcher(registry, app.handle, [seen](nlohmann::json& args) {
        std::lock_guard lock(seen->mutex);
        seen->wiped.push_back(&args);
        // Each body adds one entry to read and each wipe one to wiped, so the counts are equal if
        // this call's body has already run. A wipe ahead of the first body would see 0 against 1.
        seen->body_ran_first.push_back(seen->read.size() == seen->wiped.size());
        // Views of the texts' storage, taken before the wipe, read after it (the arguments are still alive here).
        std::vector<const std::string*> texts;
        // Walks the values of objects and arrays to any depth. The lambda receives itself as self
        // because it cannot call itself by name.
        const auto collect = [&](const auto& self, const nlohmann::json& value) -> void {
            if (value.is_string())
                texts.push_back(&value.get_ref<const std::string&>());
            else if (value.is_structured())
                for (const auto& element : value)
                    self(self, element);
        };
        collect(collect, args);
        // The order matters: pointers first, wipe second, reading third. The texts keep their
        // length, so the loop below reads exactly the bytes that held the key.
        wipe_json_texts(args);
        for (const std::string* text : texts)
            seen->left_after_wipe.emplace_back(text->data(), text->size());
    });
    // Three texts per call: two directly in options and one in a list inside a nested object, so a
    // wipe that stops at the first level is caught. The numbers and the flag have no text to wipe.
    const auto args = [&](bool fail) {
        return nlohmann::json{{"options",
            {{"keyHex", key}, {"baseIvHex", iv}, {"chunkSize", 65536}, {"nested", {{"list", {key, 7}}}},
                {"fail", fail}}}};
    };
    // Sends one call and waits for its answer; a rejection counts as an answer too, which the
    // failing call needs. The flag is shared with the callback in case the reply comes after the
    // wait has ended.
    const auto run = [&](const char* name, bool fail) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        Reply reply(name, [done](CommandResponse) { *done = true; });
        ASSERT_TRUE(dispatcher.dispatch(json_call(name, args(fail)), reply));
        for (int i = 0; i < 200 && !*done; ++i)
            app.main_thread.run_pending_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(*done) << name;
    };
    const auto wiped = [&] {
        // The lock is released before the pumping goes on. Holding it meanwhile would block a body
        // or wipe that needs the same mutex.
        std::lock_guard lock(seen->mutex);
        return seen->wiped.size();
    };
    // An asynchronous body's reply may arrive before the pool has wiped; each call is waited for whole.
    const auto wait_for_wipes = [&](std::size_t count) {
        for (int i = 0; i < 200 && wiped() < count; ++i)
            app.main_thread.run_pending_for(std::chrono::milliseconds(10));
    };
    // The order keeps read and wiped in step: each marked call is over before the next begins, and
    // the unmarked echo_options comes last. Earlier on, it would add to read alone and shift the
    // pairs compared below.
    run("register_key", false);
    run("register_key_later", false);
    wait_for_wipes(2);
    // The body throws this time, and the wait for a third wipe shows that the failure does not
    // skip it.
    run("register_key_later", true);
    wait_for_wipes(3);
    run("echo_options", false);

    std::lock_guard lock(seen->mutex);
    // Four copies for four calls, the failing one included. A wipe ahead of a body would have left
    // zeros in its copy.
    EXPECT_EQ(seen->keys, std::vector<std::string>(4, key)) << "every body read the key before any wipe";
    // An assertion, because the loop below uses the same index into read, which has one entry
    // more.
    ASSERT_EQ(seen->wiped.size(), 3u) << "the command that is not marked keeps its copy";
    for (std::size_t i = 0; i < seen->wiped.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen->wiped[i], seen->read[i]) << "the wipe is of the arguments the body read";
        EXPECT_TRUE(seen->body_ran_first[i]) << "the wipe comes after the body";
    }
    // Without this the loop that follows would pass even if no text had been collected.
    ASSERT_FALSE(seen->left_after_wipe.empty());
    for (const std::string& text : seen->left_after_wipe)
        EXPECT_EQ(text, std::string(text.size(), '\0')) << "a text of the arguments kept its bytes";
}

TEST(WipeJsonTexts, OverwritesEveryTextAndLeavesTheRest)
{
    // Texts at three depths beside a number, a flag, a null and a fraction. A text is overwritten
    // with zero bytes of its own length ("abcdef" becomes six of them) and not emptied; the keys
    // of objects stay as they are.
    nlohmann::json value = {
        {"keyHex", "abcdef"}, {"n", 7}, {"flag", true}, {"none", nullptr}, {"list", {"one", {{"deep", "two"}}, 3.5}}};
    wipe_json_texts(value);
    EXPECT_EQ(value,
        (nlohmann::json{{"keyHex", std::string(6, '\0')}, {"n", 7}, {"flag", true}, {"none", nullptr},
            {"list", {std::string(3, '\0'), {{"deep", std::string(3, '\0')}}, 3.5}}}));
}

TEST_F(DispatcherTest, RunsSyncInlineAndAsyncOnThePoolWithTheReplyOnTheMainThread)
{
    // A plain bool is enough here: the callback runs inside dispatch, on this thread.
    bool answered_inline = false;
    Reply reply("toggle", [&](CommandResponse) { answered_inline = true; });
    Dispatcher dispatcher(registry, app.handle);
    ASSERT_TRUE(dispatcher.dispatch(json_call("toggle", {{"enabled", false}}), reply));
    EXPECT_TRUE(answered_inline) << "a synchronous command answers before dispatch returns";

    // Also without atomics: the reply is finished on the main thread, from within the pumping
    // below, so this thread is the one that writes and reads both.
    std::thread::id answered_on;
    bool answered = false;
    Reply async_reply("next_item", [&](CommandResponse) {
        answered = true;
        answered_on = std::this_thread::get_id();
    });
    ASSERT_TRUE(dispatcher.dispatch(json_call("next_item", {{"userId", "u"}}), async_reply));
    for (int i = 0; i < 200 && !answered; ++i)
        app.main_thread.run_pending_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(answered);
    EXPECT_NE(body_thread, std::this_thread::get_id()) << "the body ran off the main thread";
    EXPECT_EQ(answered_on, std::this_thread::get_id()) << "the reply is finished on the main thread";
}

TEST_F(DispatcherTest, MapsAFailedJobToTheFamilyCode)
{
    // The body's own message, "disk on fire", must not reach the page; the whole answer is the
    // code given at definition.
    auto outcome = call(json_call("explodes", nlohmann::json::object()));
    EXPECT_EQ(rejection_text(outcome), "IO");
}

// The page hears the family's code; the log keeps what was thrown, whatever its type. Watched through the argument
// wipe, which runs on the job's thread after the log line is written.
TEST_F(DispatcherTest, LogsWhatAFailedJobThrew)
{
    // Throws an int, which has no message to read, so the log has to fall back to "unknown
    // exception".
    ASSERT_TRUE(registry.define(
        "explodes_oddly", {}, [](CommandContext&, Reply) { throw 7; }, "IO"));
    // Neither command carries keys. They are marked so that the wipe callback runs for them and
    // can serve as the signal that a job is finished.
    ASSERT_TRUE(registry.mark_carries_keys("explodes"));
    ASSERT_TRUE(registry.mark_carries_keys("explodes_oddly"));
    // Atomic because it is raised on the job's thread while this one polls it.
    auto finished = std::make_shared<std::atomic<int>>(0);
    Dispatcher dispatcher(registry, app.handle, [finished](nlohmann::json&) { ++*finished; });
    // Needs no lock, since replies are finished on the main thread, the same one that reads the
    // size in the loop.
    std::vector<std::string> answers;
    ::testing::internal::CaptureStderr();
    for (const char* name : {"explodes", "explodes_oddly"}) {
        Reply reply(name, [&answers](CommandResponse response) {
            const auto* rejection = std::get_if<Rejection>(&response);
            answers.push_back(rejection ? rejection->text : "<not rejected>");
        });
        ASSERT_TRUE(dispatcher.dispatch(json_call(name, nlohmann::json::object()), reply));
    }
    // Waits for both the answers and the wipes. The answers alone would not show that the jobs are
    // done writing to the log, and ending the capture too soon could miss a line.
    for (int i = 0; i < 500 && (answers.size() < 2 || *finished < 2); ++i)
        app.main_thread.run_pending_for(std::chrono::milliseconds(10));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answers, (std::vector<std::string>{"IO", "IO"}));
    // The newline is part of the search, so the cause has to be the last thing on its line.
    EXPECT_NE(log.find("command explodes failed as a job: disk on fire\n"), std::string::npos) << log;
    EXPECT_NE(log.find("command explodes_oddly failed as a job: unknown exception\n"), std::string::npos) << log;
}

TEST_F(DispatcherTest, PassesRawBodyAndHeadersAndAnswersRawBytes)
{
    CommandCall raw;
    raw.name = "write_raw";
    raw.body_form = BodyForm::raw;
    // Parentheses, not braces: three bytes of value 7. The body answers with the count, 3.
    raw.raw_body = Bytes(3, 7);
    raw.headers = {{"qm-vault-handle", "v1"}};
    // The call is moved because it carries the whole body; raw is not used after this.
    auto outcome = call(std::move(raw));
    EXPECT_EQ(
        std::get<nlohmann::json>(outcome.response), (nlohmann::json{{"bytes", 3}, {"handle", "v1"}, {"raw", true}}));

    auto bytes = call(json_call("read_bytes", {{"handle", "v1"}}));
    // The kind of the answer is checked before std::get, which would throw on any other one.
    ASSERT_TRUE(std::holds_alternative<Bytes>(bytes.response)) << "an empty byte answer is bytes, not null";
    EXPECT_TRUE(std::get<Bytes>(bytes.response).empty());
}

// A raw body sent to a command of JSON arguments (one with none required, like vault_discard) runs nothing.
TEST_F(DispatcherTest, RefusesARawBodyForAJsonCommand)
{
    CommandCall raw;
    // No Counter is registered in this test, yet the rejection speaks of the body. The form of the
    // body is thus checked before the state, and a raw body is not taken for an empty argument
    // object, although the command requires no arguments.
    raw.name = "needs_state";
    raw.body_form = BodyForm::raw;
    raw.raw_body = Bytes(2, 1);
    auto outcome = call(std::move(raw));
    EXPECT_EQ(rejection_text(outcome),
        "invalid arguments for command needs_state: expected a JSON object sent as application/json, found raw bytes");
    EXPECT_EQ(body_runs.load(), 0);
}

TEST(CommandRegistry, RefusesNamesOutsideTheTableAndDoubleDefinitions)
{
    CommandRegistry registry{table};
    // Three outcomes of define: a name outside the table is refused, a first definition is taken,
    // and a second is refused, leaving the first in place.
    EXPECT_FALSE(registry.define("not_in_table", {}, [](CommandContext&, Reply) {}));
    EXPECT_TRUE(registry.define("toggle", {}, [](CommandContext&, Reply) {}));
    EXPECT_FALSE(registry.define("toggle", {}, [](CommandContext&, Reply) {}));
    // One of the twelve commands is defined, so eleven are left. The refused calls must not change
    // that count.
    EXPECT_EQ(registry.undefined_commands().size(), std::size(table) - 1);
}

TEST(CommandRegistry, UnavailableCommandsRejectNamingTheMissingModule)
{
    CommandRegistry registry{table};
    // Counts as a definition, so the name is known to the dispatcher, but each call is answered
    // with a rejection.
    ASSERT_TRUE(registry.define_unavailable("toggle", "the test module"));
    testing::TestApp app;
    std::string text;
    Reply reply("toggle", [&](CommandResponse response) { text = std::get<Rejection>(response).text; });
    CommandCall call;
    call.name = "toggle";
    call.args = {{"enabled", true}};
    // dispatch still gives true: the call is taken and rejected, which differs from a name that is
    // not found. toggle is synchronous, so text is filled in when dispatch returns and no pumping
    // is needed.
    ASSERT_TRUE(Dispatcher(registry, app.handle).dispatch(std::move(call), reply));
    EXPECT_NE(text.find("toggle"), std::string::npos);
    EXPECT_NE(text.find("the test module"), std::string::npos);
    EXPECT_FALSE(registry.find("toggle")->available);
}

TEST(Reply, AnswersExactlyOnce)
{
    std::vector<CommandResponse> answers;
    {
        // The inner scope makes the Reply end before the count is taken. So neither the later
        // reject nor the destructor may add a second answer to the first.
        Reply reply("c", [&](CommandResponse response) { answers.push_back(std::move(response)); });
        reply.resolve(1);
        reply.reject("again");
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(std::get<nlohmann::json>(answers[0]), 1);

    answers.clear();
    {
        // Goes out of scope unanswered. Its destructor then sends a rejection, so a caller is not
        // left waiting when a body forgets its reply.
        Reply dropped("c", [&](CommandResponse response) { answers.push_back(std::move(response)); });
    }
    ASSERT_EQ(answers.size(), 1u) << "a dropped reply still answers";
    EXPECT_NE(std::get<Rejection>(answers[0]).text.find("c"), std::string::npos);

    answers.clear();
    {
        // abandon turns off the answer that the destructor would otherwise send.
        Reply abandoned("c", [&](CommandResponse response) { answers.push_back(std::move(response)); });
        abandoned.abandon();
    }
    EXPECT_TRUE(answers.empty()) << "an abandoned reply (the process is ending) sends nothing";
}

} // namespace
} // namespace shell

namespace shell {
namespace {

TEST(CommandRegistry, PluginCommandsLiveBesideTheTableAndReadTheirOwnArguments)
{
    CommandRegistry registry{table};
    // Refused for its name, which lacks the "plugin:" prefix that the accepted one has. The same
    // call with the full name succeeds below.
    EXPECT_FALSE(registry.define_plugin("fetch", CommandMode::sync, ReplyKind::json, [](CommandContext&, Reply) {}));
    // The mode and the reply kind are given here because no table row supplies them. There is no
    // argument list either, so the body reads "url" straight from the call.
    ASSERT_TRUE(registry.define_plugin("plugin:http|fetch", CommandMode::sync, ReplyKind::json,
        returning([](CommandContext& context) -> CommandResponse { return context.call().args["url"]; })));
    EXPECT_FALSE(
        registry.define_plugin("plugin:http|fetch", CommandMode::sync, ReplyKind::json, [](CommandContext&, Reply) {}));
    // Still all twelve: a plugin command neither fills a row of the table nor adds to the list of
    // those waiting for a definition.
    EXPECT_EQ(registry.undefined_commands().size(), std::size(table)) << "plugin commands are not application commands";

    testing::TestApp app;
    nlohmann::json answer;
    // std::get would throw on a rejection, so the callback accepts nothing but a JSON answer. The
    // command is synchronous and fills answer before dispatch returns.
    Reply reply("plugin:http|fetch", [&](CommandResponse response) { answer = std::get<nlohmann::json>(response); });
    CommandCall call;
    call.name = "plugin:http|fetch";
    call.args = {{"url", "https://example.invalid/"}};
    ASSERT_TRUE(Dispatcher(registry, app.handle).dispatch(std::move(call), reply));
    EXPECT_EQ(answer, "https://example.invalid/");
}

} // namespace
} // namespace shell
