#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "modules/app/open_urls.hpp"
#include "modules/host/tests/host_fakes.hpp"
#include "modules/reminders/reminders.hpp"

namespace {

using reminders::Due;
using reminders::LocalMinute;
using reminders::Reminder;
using reminders::RemindersState;
using reminders::SecretBytes;

// Written in lower case on purpose: the routing test sends the same id in upper case and expects
// this form back.
constexpr const char* list_id = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A notification server that keeps what it was shown, with each click handler.
class FakeNotifier final : public reminders::Notifier {
public:
    bool usable() override { return is_usable; }
    void show(const Reminder& reminder, std::function<void(std::string_view)> clicked) override
    {
        shown.push_back(reminder);
        // Keeping the handler lets a test deliver a click long after the reminder was shown, even
        // after a cancel of the same id.
        clicks.push_back(std::move(clicked));
    }
    Answer ask_server(std::chrono::milliseconds timeout) override
    {
        asked_with = timeout;
        return answer;
    }

    bool is_usable = true;
    Answer answer = Answer::answered;
    // Stays empty until the server is asked, so a test can tell the timeout that was passed from
    // no question at all.
    std::optional<std::chrono::milliseconds> asked_with;
    std::vector<Reminder> shown;
    std::vector<std::function<void(std::string_view)>> clicks;
};

// A keyring holding at most one key; `broken` makes every call fail as a locked keyring does.
class FakeKeys final : public reminders::KeyStore {
public:
    // Three outcomes have to stay distinct: an error for a keyring that cannot be read, an empty
    // optional for a working keyring without a key, and the key itself. The schedule treats the
    // first as "this run only" and can make a new key after the second.
    shell::Result<std::optional<SecretBytes>> load() override
    {
        if (broken)
            return shell::fail("the keyring is locked");
        if (!key)
            return std::optional<SecretBytes>();
        return std::optional<SecretBytes>(SecretBytes::copy_of(*key));
    }
    shell::Result<void> save(const SecretBytes& value) override
    {
        if (broken)
            return shell::fail("the keyring is locked");
        // The key is raw bytes, not text, so the length is passed along; building the string from
        // the pointer alone would stop at the first zero byte.
        key = std::string(reinterpret_cast<const char*>(value.data()), value.size());
        return {};
    }
    bool broken = false;
    std::optional<std::string> key;
};

// Builds a reminder from a minute and passes the numbers on unchecked, so month 13 or hour 24 can
// be written as plainly as a real date. The body is the same for every reminder; the sealing test
// searches the file for part of it and for part of the default title.
Reminder reminder(std::uint32_t id, LocalMinute at, std::string title = "2 tasks due today",
    std::optional<std::string> node_id = std::nullopt)
{
    return {id, at.year, at.month, at.day, at.hour, at.minute, std::move(title), "Pay rent, Call the bank",
        std::move(node_id)};
}

std::string read_bytes(const std::filesystem::path& path)
{
    // Binary mode keeps the sealed bytes as they are. A file that cannot be opened gives an empty
    // string rather than an error, so callers must know that the file exists.
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// One run of the host: a clock the test moves, the fakes and the file under a test directory.
struct HostRun {
    // Members are initialised in the order they are declared, so the state has to stay below the
    // notifier, the keys and the file that it is built from. Its clock captures this object's
    // address, so a run must stay where it was built: a copied or moved one would go on reading
    // the clock of the old object.
    explicit HostRun(const std::filesystem::path& dir, std::shared_ptr<FakeKeys> key_store)
        : keys(std::move(key_store))
        , file(dir / reminders::schedule_file_name)
        , state(
              notifier, this->keys, file, [this] { return now; }, [](std::function<void()> job) { job(); })
    {
    }
    // Each new run starts at this minute again, whatever the clock of an earlier run had reached.
    // The restart tests rely on that.
    LocalMinute now{2026, 3, 10, 7, 0};
    std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
    std::shared_ptr<FakeKeys> keys;
    std::filesystem::path file;
    RemindersState state;
    std::vector<std::pair<std::string, reminders::UserInfo>> clicked;

    void check()
    {
        // Copies the action into a string because the view is good only for the length of the
        // call, while the list is read after it.
        state.check([this](std::string_view action, const reminders::UserInfo& info) {
            clicked.emplace_back(std::string(action), info);
        });
    }
};

TEST(Reminders, NamesAndUserInfo)
{
    EXPECT_EQ(reminders::identifier(710000), "qm-due-reminder-710000");
    EXPECT_EQ(reminders::identifier(0), "qm-due-reminder-0");
    EXPECT_EQ(reminders::user_info(reminder(1, {2026, 3, 10, 8, 0}, "t", list_id)),
        (reminders::UserInfo{{"kind", "due-reminder"}, {"nodeId", list_id}}));
    // Without a node id the key is left out altogether, not sent empty; the click routing tells
    // one list from several by its presence.
    EXPECT_EQ(reminders::user_info(reminder(1, {2026, 3, 10, 8, 0})), (reminders::UserInfo{{"kind", "due-reminder"}}));
}

TEST(Reminders, ReadsTheArgument)
{
    // The first entry mixes out-of-range numbers with a null node id and an unknown key, all of
    // which must be accepted: range is judged later, when a reminder's due time is worked out. The
    // second has the largest id that fits 32 bits, 4294967295; one more is refused in the cases
    // below.
    const auto full = nlohmann::json::parse(R"([{"id": 710000, "year": 2026, "month": 13, "day": 31, "hour": 24,
        "minute": -1, "title": "T", "body": "B", "nodeId": null, "extra": 1}, {"id": 4294967295, "year": 2026,
        "month": 3, "day": 1, "hour": 8, "minute": 0, "title": "", "body": "", "nodeId": "n"}])");
    auto read = reminders::read_reminders(full);
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[0], (Reminder{710000, 2026, 13, 31, 24, -1, "T", "B", std::nullopt})) << "no range checks";
    EXPECT_EQ((*read)[1].id, 4294967295u);
    EXPECT_EQ((*read)[1].node_id, "n");

    struct Case {
        const char* name;
        const char* json;
    };
    // Each entry breaks one rule and is otherwise acceptable, so a failure points at a single
    // check. 9223372036854775808 is 2 to the power 63, one above the largest signed 64-bit number,
    // and must be refused rather than wrap to a negative year.
    const Case bad[] = {
        {"a fraction", R"([{"id": 1, "year": 2026.5, "month": 1, "day": 1, "hour": 0, "minute": 0, "title": "",
            "body": ""}])"},
        {"above signed 64 bits", R"([{"id": 1, "year": 9223372036854775808, "month": 1, "day": 1, "hour": 0,
            "minute": 0, "title": "", "body": ""}])"},
        {"an id above 32 bits", R"([{"id": 4294967296, "year": 1, "month": 1, "day": 1, "hour": 0, "minute": 0,
            "title": "", "body": ""}])"},
        {"a missing title", R"([{"id": 1, "year": 1, "month": 1, "day": 1, "hour": 0, "minute": 0, "body": ""}])"},
        {"a numeric node id", R"([{"id": 1, "year": 1, "month": 1, "day": 1, "hour": 0, "minute": 0, "title": "",
            "body": "", "nodeId": 5}])"},
        {"not an object", R"([7])"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        auto result = reminders::read_reminders(nlohmann::json::parse(c.json));
        ASSERT_FALSE(result);
        // Compares just the start of the message, so the detail after it may differ from case to
        // case.
        EXPECT_TRUE(result.error().message.starts_with("invalid args `reminders` for command `reminders_schedule`"));
    }
}

TEST(Reminders, WhenDueAndTheCheckInterval)
{
    // The last day of a month is chosen so that tomorrow, 1 May 07:00, has both a smaller day
    // number and a smaller hour than now. Comparing anything before the month would wrongly call
    // it past.
    const LocalMinute now{2026, 4, 30, 8, 0};
    struct Case {
        const char* name;
        LocalMinute at;
        Due due;
    };
    // Impossible dates must be told apart before any comparison with now: 29 February 2026 and
    // minute 60 of hour 7 would otherwise count as past, month 13 as still to come. The 2024 leap
    // day does exist and is therefore missed, not never.
    const Case cases[] = {
        {"this minute", {2026, 4, 30, 8, 0}, Due::now},
        {"a minute ago today", {2026, 4, 30, 7, 59}, Due::now},
        {"a minute ahead", {2026, 4, 30, 8, 1}, Due::later},
        {"tomorrow, earlier in the day", {2026, 5, 1, 7, 0}, Due::later},
        {"yesterday", {2026, 4, 29, 23, 59}, Due::missed},
        {"month 13", {2026, 13, 1, 8, 0}, Due::never},
        {"hour 24", {2026, 4, 30, 24, 0}, Due::never},
        {"31 April", {2026, 4, 31, 8, 0}, Due::never},
        {"29 February of a common year", {2026, 2, 29, 8, 0}, Due::never},
        {"29 February of a leap year, long past", {2024, 2, 29, 8, 0}, Due::missed},
        {"minute 60", {2026, 4, 30, 7, 60}, Due::never},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reminders::when_due(reminder(1, c.at), now), c.due);
    }
    using std::chrono::milliseconds;
    // The argument is how far the current minute has run. The wait is what is left of it plus 50
    // ms, capped at 30 s: at 45 000 ms, 15 000 are left, giving 15 050; at 59 990, 10 are left,
    // giving 60; at 0, the 60 050 is cut to 30 000.
    EXPECT_EQ(reminders::next_check_delay(milliseconds(0)), milliseconds(30'000));
    EXPECT_EQ(reminders::next_check_delay(milliseconds(45'000)), milliseconds(15'050));
    EXPECT_EQ(reminders::next_check_delay(milliseconds(59'990)), milliseconds(60));
    // A shorter longest wait (a development build whose clock a test moves) still ends at the minute's start.
    EXPECT_EQ(reminders::next_check_delay(milliseconds(0), std::chrono::seconds(1)), milliseconds(1'000));
    EXPECT_EQ(reminders::next_check_delay(milliseconds(59'990), std::chrono::seconds(1)), milliseconds(60));
}

// Firing, replacement, cancelling, impossible dates and a suspend, on one run with a moving clock.
TEST(Reminders, FiresEachReminderOnceAtItsMinute)
{
    shell::testing::TempDir dir;
    HostRun run(dir.path(), std::make_shared<FakeKeys>());
    run.state.load();
    // Three reminders with real times and three with impossible ones. Adding succeeds for all six,
    // since an impossible date is no reason to refuse the list.
    ASSERT_TRUE(
        run.state.add_requests({reminder(710000, {2026, 3, 10, 8, 0}, "old"), reminder(710001, {2026, 3, 11, 8, 0}),
            reminder(710002, {2026, 3, 10, 9, 0}), reminder(710003, {2026, 13, 10, 8, 0}),
            reminder(710004, {2026, 3, 10, 24, 0}), reminder(710005, {2026, 4, 31, 8, 0})}));
    ASSERT_TRUE(run.state.add_requests({reminder(710000, {2026, 3, 10, 8, 0}, "new", list_id)}));
    EXPECT_EQ(run.state.pending().size(), 6u) << "the same id replaces";

    run.now = {2026, 3, 10, 7, 59};
    run.check();
    EXPECT_TRUE(run.notifier->shown.empty()) << "not before its minute";
    run.now = {2026, 3, 10, 8, 0};
    run.check();
    // The second check falls in the same minute, when the reminder would still count as due.
    // Nothing is shown again because showing it took it out of the pending list.
    run.check();
    ASSERT_EQ(run.notifier->shown.size(), 1u) << "once, not twice";
    EXPECT_EQ(run.notifier->shown[0].title, "new");

    // Mixes an id already shown, one still pending and one that was never set; the first and the
    // last must simply have no effect.
    run.state.cancel(std::vector<std::uint32_t>{710000, 710002, 999});
    EXPECT_EQ(run.notifier->shown.size(), 1u) << "cancel does not touch a shown one";
    run.notifier->clicks[0]("default");
    ASSERT_EQ(run.clicked.size(), 1u) << "its click still arrives";
    EXPECT_EQ(run.clicked[0].second, (reminders::UserInfo{{"kind", "due-reminder"}, {"nodeId", list_id}}));

    // The machine slept from 08:00 to 09:30: 710002 was cancelled, so nothing comes; then past midnight to 08:05
    // the day after: 710001 comes at once.
    run.now = {2026, 3, 10, 9, 30};
    run.check();
    EXPECT_EQ(run.notifier->shown.size(), 1u);
    run.now = {2026, 3, 11, 8, 5};
    run.check();
    ASSERT_EQ(run.notifier->shown.size(), 2u);
    EXPECT_EQ(run.notifier->shown[1].id, 710001u);

    // Impossible dates stay and never come.
    run.now = {2026, 12, 31, 23, 59};
    // The clock is put at the end of the year so that 31 April lies behind it by plain comparison.
    // If that date were treated as merely old, 710005 would be dropped here like a missed
    // reminder.
    run.check();
    EXPECT_EQ(run.notifier->shown.size(), 2u);
    std::vector<std::uint32_t> left;
    for (const auto& r : run.state.pending())
        left.push_back(r.id);
    // The ids come out in ascending order because the pending reminders are held in a map keyed by
    // id, so the list can be compared as it stands.
    EXPECT_EQ(left, (std::vector<std::uint32_t>{710003, 710004, 710005}));
}

TEST(Reminders, AReminderWhoseDayEndedIsDroppedUnseen)
{
    shell::testing::TempDir dir;
    HostRun run(dir.path(), std::make_shared<FakeKeys>());
    run.state.load();
    // Only twenty minutes pass between this time and the check, but midnight lies between them.
    // The limit is the end of the day, not a length of time: a reminder for 08:00 checked at 08:05
    // on its own day is still shown.
    ASSERT_TRUE(run.state.add_requests({reminder(710000, {2026, 3, 10, 23, 50})}));
    run.now = {2026, 3, 11, 0, 10}; // slept past midnight
    run.check();
    EXPECT_TRUE(run.notifier->shown.empty());
    EXPECT_TRUE(run.state.pending().empty());
}

TEST(Reminders, TheScheduleSurvivesARestartSealed)
{
    shell::testing::TempDir dir;
    auto keys = std::make_shared<FakeKeys>();
    {
        // The block ends this run before the file is looked at, so what the next run knows can
        // come only from the file and the key.
        HostRun first(dir.path(), keys);
        first.state.load();
        ASSERT_TRUE(first.state.add_requests({reminder(710000, {2026, 3, 9, 8, 0}, "Taxes overdue"),
            reminder(710001, {2026, 3, 10, 8, 0}, "Pay rent", list_id), reminder(710002, {2026, 3, 11, 8, 0})}));
    }
    const std::string bytes = read_bytes(dir.path() / reminders::schedule_file_name);
    // Covers titles, body, node id and an id in digits, so a file that sealed the texts but left
    // the structure readable would fail too.
    for (const char* text : {"Pay rent", "Call the bank", "Taxes", list_id, "due today", "710001"})
        EXPECT_EQ(bytes.find(text), std::string::npos) << text << " stands in the file in the clear";
    // Masking with all drops the file type and leaves the permission bits, which must be exactly
    // read and write for the owner.
    EXPECT_EQ(
        std::filesystem::status(dir.path() / reminders::schedule_file_name).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_TRUE(keys->key);

    HostRun second(dir.path(), keys); // its clock reads 2026-03-10 07:00
    second.state.load();
    const auto pending = second.state.pending();
    ASSERT_EQ(pending.size(), 2u) << "yesterday's reminder is dropped at start";
    EXPECT_EQ(pending[0], reminder(710001, {2026, 3, 10, 8, 0}, "Pay rent", list_id));
    EXPECT_EQ(pending[1].id, 710002u);
    second.now = {2026, 3, 10, 8, 0};
    second.check();
    ASSERT_EQ(second.notifier->shown.size(), 1u);
    EXPECT_EQ(second.notifier->shown[0].title, "Pay rent");

    // This clock is back at 07:00, before 710001 was due, so that reminder would be pending again
    // if firing had not rewritten the file. The one left is 710002, for the next day.
    HostRun third(dir.path(), keys);
    third.state.load();
    EXPECT_EQ(third.state.pending().size(), 1u) << "what fired and what was dropped left the file";
}

TEST(Reminders, WhatThePageSetBeforeTheFileWasReadWins)
{
    shell::testing::TempDir dir;
    auto keys = std::make_shared<FakeKeys>();
    {
        HostRun first(dir.path(), keys);
        first.state.load();
        ASSERT_TRUE(first.state.add_requests(
            {reminder(710000, {2026, 3, 10, 8, 0}, "stored"), reminder(710001, {2026, 3, 11, 8, 0}, "stored")}));
    }
    HostRun second(dir.path(), keys);
    // Both calls come before the file is read, while it still holds 710001 and the 08:00 version
    // of 710000. The state must remember these ids, or reading the file would bring the cancelled
    // one back and overwrite the fresh one.
    second.state.cancel(std::vector<std::uint32_t>{710001});
    ASSERT_TRUE(second.state.add_requests({reminder(710000, {2026, 3, 10, 9, 0}, "fresh")}));
    second.state.load();
    const auto pending = second.state.pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].title, "fresh");
    // A further run shows that the merged result reached the disk and did not just stand in the
    // second run's memory.
    HostRun third(dir.path(), keys);
    third.state.load();
    ASSERT_EQ(third.state.pending().size(), 1u);
    EXPECT_EQ(third.state.pending()[0].title, "fresh");
}

TEST(Reminders, AnUnreadableFileGivesAnEmptySchedule)
{
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& file, FakeKeys& keys)> spoil;
    };
    // Two cases damage the file and two leave it whole but change the keyring, so both the sealed
    // data and its key are shown to matter. The flipped bit keeps the length the same, which a
    // mere size check would let through.
    const Case cases[] = {
        {"a flipped byte",
            [](const std::filesystem::path& file, FakeKeys&) {
                std::string bytes = read_bytes(file);
                bytes[bytes.size() / 2] ^= 0x01;
                std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
            }},
        {"cut short", [](const std::filesystem::path& file, FakeKeys&) { std::filesystem::resize_file(file, 10); }},
        {"another key", [](const std::filesystem::path&, FakeKeys& keys) { keys.key = std::string(32, 'k'); }},
        {"the key is gone", [](const std::filesystem::path&, FakeKeys& keys) { keys.key.reset(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell::testing::TempDir dir;
        auto keys = std::make_shared<FakeKeys>();
        {
            HostRun first(dir.path(), keys);
            first.state.load();
            ASSERT_TRUE(first.state.add_requests({reminder(710000, {2026, 3, 10, 8, 0})}));
        }
        c.spoil(dir.path() / reminders::schedule_file_name, *keys);
        HostRun second(dir.path(), keys);
        ::testing::internal::CaptureStderr();
        // Only this call runs under the capture, so the log line looked for must come from reading
        // the file and not from an earlier write.
        second.state.load();
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(second.state.pending().empty());
        EXPECT_NE(log.find("[reminders]"), std::string::npos);
        EXPECT_TRUE(second.state.add_requests({reminder(710001, {2026, 3, 10, 8, 0})})) << "a new schedule is written";
    }
}

TEST(Reminders, WithoutAKeyringRemindersLastForTheRunOnly)
{
    shell::testing::TempDir dir;
    auto keys = std::make_shared<FakeKeys>();
    keys->broken = true;
    HostRun run(dir.path(), keys);
    ::testing::internal::CaptureStderr();
    run.state.load();
    // Succeeds although nothing can be stored: a keyring that fails is not a refusal, unlike a
    // failed write. The log line and the missing file are what show the difference.
    EXPECT_TRUE(run.state.add_requests({reminder(710000, {2026, 3, 10, 8, 0})}));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("for this run only"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(run.file));
    run.now = {2026, 3, 10, 8, 0};
    run.check();
    EXPECT_EQ(run.notifier->shown.size(), 1u);
}

TEST(Reminders, AFailedWriteRefusesAndKeepsWhatWasAdded)
{
    shell::testing::TempDir dir;
    // A regular file in the place of a parent directory makes the write fail for every user,
    // including root, whom read-only permissions would not stop.
    std::ofstream(dir.path() / "blocker") << "a file where the directory should be";
    auto keys = std::make_shared<FakeKeys>();
    RemindersState state(
        std::make_shared<FakeNotifier>(), keys, dir.path() / "blocker" / "schedule",
        [] {
            return LocalMinute{2026, 3, 10, 7, 0};
        },
        [](std::function<void()> job) { job(); });
    state.load();
    ::testing::internal::CaptureStderr();
    auto added = state.add_requests({reminder(710000, {2026, 3, 10, 8, 0})});
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().message, "REMINDERS_REFUSED");
    // The reminder was added before the write was tried and is not taken back when that fails, so
    // the caller gets an error and the reminder can still come in this run.
    EXPECT_EQ(state.pending().size(), 1u);
}

TEST(Reminders, StatusOfTheNotificationServer)
{
    struct Case {
        bool usable;
        reminders::Notifier::Answer answer;
        std::optional<std::string> error;
    };
    using Answer = reminders::Notifier::Answer;
    // In the last case the server would answer, yet the result is unavailable: a notifier that
    // cannot be used settles the matter whatever the server says.
    const Case cases[] = {
        {true, Answer::answered, std::nullopt},
        {true, Answer::no_server, "REMINDERS_UNAVAILABLE"},
        {true, Answer::no_reply, "REMINDERS_NO_REPLY"},
        {false, Answer::answered, "REMINDERS_UNAVAILABLE"},
    };
    for (const auto& c : cases) {
        auto notifier = std::make_shared<FakeNotifier>();
        notifier->is_usable = c.usable;
        notifier->answer = c.answer;
        RemindersState state(
            notifier, std::make_shared<FakeKeys>(), "/nonexistent/file", reminders::local_now, [](auto job) { job(); });
        auto status = state.status();
        EXPECT_EQ(status ? std::nullopt : std::optional(status.error().message), c.error);
        if (c.usable) {
            // The state was built without a reply wait of its own, so this is the default of ten
            // seconds, expressed in milliseconds.
            EXPECT_EQ(notifier->asked_with, std::chrono::milliseconds(10'000));
        }
    }
}

TEST(Reminders, AClickIsRoutedByKindAndNode)
{
    struct Case {
        const char* name;
        std::string action;
        reminders::UserInfo info;
        std::vector<std::string> desktop_calls;
        std::vector<std::string> events;
        std::optional<std::string> deep_link;
    };
    // The order counts, since the recorded calls are compared as a list: the window is
    // unminimised, then shown, then focused.
    const std::vector<std::string> shown{"unminimise:main", "show:main", "focus:main"};
    // Two bad node ids end differently. "not-a-uuid" can stand in a link but names no note, so
    // nothing happens, not even a window; "a b" cannot be put in a link at all, so the click falls
    // back to showing the main window as if no id were given.
    const Case cases[] = {
        {"a list", "default", {{"kind", "due-reminder"}, {"nodeId", list_id}}, shown, {"window-shown", "deep-link"},
            list_id},
        {"an upper-case list id", "default",
            {{"kind", "due-reminder"}, {"nodeId", "0F8FAD5B-D9CB-469F-A165-70867728950E"}}, shown,
            {"window-shown", "deep-link"}, list_id},
        {"several lists", "default", {{"kind", "due-reminder"}}, shown, {"window-shown"}, std::nullopt},
        {"a node id that is no note link", "default", {{"kind", "due-reminder"}, {"nodeId", "not-a-uuid"}}, {}, {},
            std::nullopt},
        {"a node id that cannot stand in a link", "default", {{"kind", "due-reminder"}, {"nodeId", "a b"}}, shown,
            {"window-shown"}, std::nullopt},
        {"dismissed", "dismissed", {{"kind", "due-reminder"}, {"nodeId", list_id}}, {}, {}, std::nullopt},
        {"another kind", "default", {{"kind", "other"}, {"nodeId", list_id}}, {}, {}, std::nullopt},
        {"no kind", "default", {{"nodeId", list_id}}, {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell::testing::TestApp app;
        // Must be registered before the click: the link handler leaves its link here, and the
        // lookup at the end of the loop uses the result without a null check.
        app.state.manage(std::make_shared<open_urls::PendingDeepLink>());
        host_testing::FakeHost host;
        reminders::on_click(app.handle, host.desktop, c.action, c.info);
        // The opening is posted to the main thread, so the calls and events exist only after the
        // queue has run.
        app.main_thread.run_pending();
        EXPECT_EQ(host.desktop.calls, c.desktop_calls);
        std::vector<std::string> events;
        for (const auto& sent : app.events.sent)
            events.push_back(sent.event);
        EXPECT_EQ(events, c.events);
        // Taking the link out shows which note the page would be sent to; an empty result means
        // the click left none.
        auto pending = app.state.try_get<open_urls::PendingDeepLink>()->take();
        EXPECT_EQ(pending ? std::optional(pending->id) : std::nullopt, c.deep_link);
    }
}

} // namespace
