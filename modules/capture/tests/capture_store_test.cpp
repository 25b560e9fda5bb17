/*
 * Exercises a capture queue on disk through the store's public calls: preparing it for a user,
 * walking it, reading chunks, acknowledging captures and clearing it. Each test gets a fresh
 * StoreFixture, whose store works on a temporary directory, keys in memory and a clock the test
 * moves by hand. Most tests call prepare first, because a queue without it answers
 * CAPTURE_NOT_READY; add_text then fills the queue, and next_id or outcome turns a result into a
 * string to compare. Damage is done straight to the files under the queue directory, and the store
 * call that follows has to report it by its code.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "modules/capture/tests/capture_test_support.hpp"

namespace {

using namespace capture_testing;

constexpr std::uint64_t day_seconds = 86'400;

// GoogleTest builds a new fixture object for each test, so no queue, key or clock setting carries
// over. The test bodies are derived classes, which is why protected inheritance still lets them
// use store, keys and queue directly.
class CaptureStoreTest : public ::testing::Test, protected StoreFixture {
protected:
    // A text capture started one second after the previous one, so queue order is the order of the calls.
    std::string add_text(std::string_view text = "note")
    {
        clock->time.seconds += 1;
        auto id = store->capture_text("", text, std::nullopt);
        // An ASSERT returns void and cannot stand in a function that returns a string, so a failed
        // capture is recorded here and the caller goes on with an empty id.
        EXPECT_EQ(outcome(id), "ok");
        return id ? *id : std::string();
    }
    // Looks for the id as a part of the directory name, so the tests need not know what else the
    // name holds. Captures in progress are not searched, and an id without a committed directory
    // gives an empty path.
    fs::path directory_of(std::string_view id) const
    {
        for (const auto& path : committed())
            if (path.filename().string().find(id) != std::string::npos)
                return path;
        return {};
    }
    // Flattens the outcomes of next into one string: the error text, the id found, or "none" when
    // nothing further is queued. The user is fixed to u1, so tests of another user call next
    // themselves.
    std::string next_id(const std::optional<std::string>& after = std::nullopt)
    {
        auto next = store->next("u1", after);
        if (!next)
            return capture_store::error_text(next.error());
        // Two layers are unwrapped here: the result holds an optional, and the optional holds the
        // manifest.
        return *next ? (**next)["id"].get<std::string>() : "none";
    }
    // lstat looks at the entry itself and not at the target of a symbolic link. The struct starts
    // zeroed, so a path that cannot be read gives mode 0 and fails the comparison.
    static mode_t mode_of(const fs::path& path)
    {
        struct stat info { };
        ::lstat(path.c_str(), &info);
        // The mask drops the file type but keeps set-user-id, set-group-id and sticky along with
        // the permissions, so a stray special bit fails the test too.
        return info.st_mode & 07777;
    }
};

// A blank user id has to be refused before there is any side effect: neither the queue directory
// nor a key may appear.
TEST_F(CaptureStoreTest, PrepareWithBlankUserCreatesNothing)
{
    EXPECT_EQ(outcome(store->prepare(" \t")), "CAPTURE_NOT_READY");
    EXPECT_EQ(outcome(store->prepare("")), "CAPTURE_NOT_READY");
    EXPECT_FALSE(fs::exists(queue));
    EXPECT_FALSE(keys->item());
}

TEST_F(CaptureStoreTest, PrepareTwiceForTheSameUserChangesNothing)
{
    ASSERT_EQ(outcome(store->prepare(" u1 ")), "ok");
    const auto config = read_text(queue / "config.json");
    const auto key = keys->item();
    ASSERT_EQ(outcome(store->prepare(" u1 ")), "ok");
    EXPECT_EQ(read_text(queue / "config.json"), config);
    EXPECT_EQ(keys->item(), key);
    // The second prepare must not even write the same key again, which comparing the key alone
    // would not show.
    EXPECT_EQ(keys->saves, 1);
    // The id is kept exactly as given and compared byte for byte.
    EXPECT_NE(config.find(R"("userId":" u1 ")"), std::string::npos);
    EXPECT_EQ(outcome(store->next("u1", std::nullopt)), "CAPTURE_ACCOUNT_MISMATCH");
}

// With the queue empty, prepare for u2 succeeds and must bring a new epoch and a new key. Once a
// capture waits, prepare for u1 is refused, and configuration and key stay byte for byte as they
// were.
TEST_F(CaptureStoreTest, AnotherUserTakesOverOnlyAnEmptyQueue)
{
    ASSERT_EQ(outcome(store->prepare("u1")), "ok");
    const auto first_config = read_text(queue / "config.json");
    const auto first_key = keys->item();
    ASSERT_EQ(outcome(store->prepare("u2")), "ok");
    const auto second = capture_store::parse_config(read_text(queue / "config.json"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->user_id, "u2");
    EXPECT_NE(second->epoch, capture_store::parse_config(first_config)->epoch);
    EXPECT_NE(keys->item(), first_key);

    add_text();
    const auto config = read_text(queue / "config.json");
    const auto key = keys->item();
    EXPECT_EQ(outcome(store->prepare("u1")), "CAPTURE_ACCOUNT_MISMATCH");
    EXPECT_EQ(read_text(queue / "config.json"), config);
    EXPECT_EQ(keys->item(), key);
}

// While the queue is empty, a lost key is simply replaced, together with the epoch. With a capture
// waiting, the same loss has to surface as an error from prepare and next instead of being covered
// up by a new key.
TEST_F(CaptureStoreTest, LostKeyIsReplacedOnlyWhenNoCaptureWaits)
{
    ASSERT_EQ(outcome(store->prepare("u1")), "ok");
    const auto epoch = capture_store::parse_config(read_text(queue / "config.json"))->epoch;
    ASSERT_TRUE(keys->clear(capture_store::key_account));
    ASSERT_EQ(outcome(store->prepare("u1")), "ok");
    EXPECT_NE(capture_store::parse_config(read_text(queue / "config.json"))->epoch, epoch);
    EXPECT_TRUE(keys->item());

    add_text();
    ASSERT_TRUE(keys->clear(capture_store::key_account));
    EXPECT_EQ(outcome(store->prepare("u1")), "CAPTURE_KEY_MISSING");
    // A key that does not match the configuration is as good as lost.
    keys->set_item(std::string(vault_core::base64_bytes::encode(std::vector<std::uint8_t>(32, 9))));
    EXPECT_EQ(outcome(store->prepare("u1")), "CAPTURE_KEY_MISSING");
    EXPECT_EQ(next_id(), "CAPTURE_KEY_MISSING");
}

TEST_F(CaptureStoreTest, KeyringThatRefusesToSaveLeavesTheQueueAsItWas)
{
    ASSERT_EQ(outcome(store->prepare("u1")), "ok");
    const auto config = read_text(queue / "config.json");
    const auto key = keys->item();
    keys->fail_save = true;
    // The words after the code are those MemoryKeys::save gives to fail_io, so the keyring's own
    // reason has to reach the caller.
    EXPECT_EQ(outcome(store->prepare("u2")), "CAPTURE_IO: the keyring refused the item");
    EXPECT_EQ(read_text(queue / "config.json"), config);
    EXPECT_EQ(keys->item(), key);
    EXPECT_FALSE(fs::exists(queue / "config.json.tmp"));
}

TEST_F(CaptureStoreTest, NewKeyIsNotSavedWhenItsConfigurationCannotBeWritten)
{
    ASSERT_EQ(outcome(store->prepare("u1")), "ok");
    const auto config = read_text(queue / "config.json");
    const auto key = keys->item();
    // A directory in the place of the temporary file keeps it from being opened for writing. The
    // failure must come before the keyring is reached, which the unchanged count of saves
    // confirms.
    fs::create_directory(queue / "config.json.tmp");
    // Just the code with its colon and space, 12 characters, is compared; the rest of the message
    // depends on the operation that failed.
    EXPECT_EQ(outcome(store->prepare("u2")).substr(0, 12), "CAPTURE_IO: ");
    EXPECT_EQ(keys->item(), key);
    EXPECT_EQ(keys->saves, 1);
    EXPECT_EQ(read_text(queue / "config.json"), config);
}

// The new key is saved before the configuration is renamed into place, so a failed rename leaves
// the new key beside the old configuration. Prepare has to restore the old key, or the two would
// no longer match and the queue would count as having lost its key.
TEST_F(CaptureStoreTest, KeyIsPutBackWhenTheNewConfigurationCannotBePublished)
{
    ASSERT_EQ(outcome(store->prepare("u1")), "ok");
    const auto config = read_text(queue / "config.json");
    const auto key = keys->item();
    // Once the new key is saved, a non-empty directory takes the configuration's place, so the rename fails.
    keys->on_save = [&] {
        keys->on_save = nullptr;
        fs::rename(queue / "config.json", temp.path() / "config.saved");
        fs::create_directories(queue / "config.json" / "blocker");
    };
    EXPECT_EQ(outcome(store->prepare("u2")).substr(0, 12), "CAPTURE_IO: ");
    EXPECT_EQ(keys->item(), key);
    EXPECT_FALSE(fs::exists(queue / "config.json.tmp"));
    // Clears the blocker and returns the saved configuration to its place. The last prepare then
    // meets the old pair of key and configuration, and its "ok" shows that they still belong
    // together.
    fs::remove_all(queue / "config.json");
    fs::rename(temp.path() / "config.saved", queue / "config.json");
    EXPECT_EQ(read_text(queue / "config.json"), config);
    EXPECT_EQ(outcome(store->prepare("u1")), "ok");
}

// The mode has to hold in three situations: on first creation, on creation after clear, and for an
// existing directory opened to everyone, which prepare must tighten again.
TEST_F(CaptureStoreTest, QueueDirectoryIsAlwaysPrivate)
{
    ASSERT_EQ(outcome(store->prepare("u1")), "ok");
    EXPECT_EQ(mode_of(queue), 0700u);
    ASSERT_EQ(outcome(store->clear()), "ok");
    ASSERT_EQ(outcome(store->prepare("u1")), "ok");
    EXPECT_EQ(mode_of(queue), 0700u);
    fs::permissions(queue, fs::perms::all);
    ASSERT_EQ(outcome(store->prepare("u1")), "ok");
    EXPECT_EQ(mode_of(queue), 0700u);
    const auto id = add_text();
    EXPECT_EQ(mode_of(directory_of(id)), 0700u);
    EXPECT_EQ(mode_of(directory_of(id) / "manifest"), 0600u);
    EXPECT_EQ(mode_of(queue / "config.json"), 0600u);
}

// Entries get chosen modification times, and the second prepare runs the sweep. The limit is
// strict: an age of exactly one day stays, one nanosecond more goes. An entry dated in the future
// stays, and so does an old committed capture.
TEST_F(CaptureStoreTest, SweepRemovesCapturesInProgressOlderThanADay)
{
    ASSERT_EQ(outcome(store->prepare("u1")), "ok");
    const auto now = clock->time;
    struct Case {
        const char* name;
        std::int64_t age_nanoseconds; // negative: in the future
        bool removed;
    };
    const std::int64_t day = static_cast<std::int64_t>(day_seconds) * 1'000'000'000;
    const Case cases[] = {
        {"exactly a day.partial", day, false},
        {"a day and a nanosecond.partial", day + 1, true},
        {"a day and a second.partial", day + 1'000'000'000, true},
        {"in the future.partial", -5'000'000'000, false},
        {"0-old-committed.capture", 2 * day, false},
    };
    // Takes the age off the clock in whole nanoseconds and splits the result again. From
    // 1,700,000,000 s and 500,000,000 ns, an age of a day and a nanosecond gives 1,699,913,600 s
    // and 499,999,999 ns; the age of minus five seconds gives 1,700,000,005 s.
    const auto at = [&](std::int64_t age) {
        // The total is about 1.7 × 10^18, which fits a signed 64-bit number, and it stays
        // positive, so the remainder is a valid nanosecond part.
        const std::int64_t total = static_cast<std::int64_t>(now.seconds) * 1'000'000'000 + now.nanoseconds - age;
        return timespec{total / 1'000'000'000, total % 1'000'000'000};
    };
    for (const auto& c : cases) {
        fs::create_directory(queue / c.name);
        // The first entry is the access time and the second the modification time; both get the
        // same value.
        const timespec times[2] = {at(c.age_nanoseconds), at(c.age_nanoseconds)};
        ASSERT_EQ(::utimensat(AT_FDCWD, (queue / c.name).c_str(), times, 0), 0);
    }
    ASSERT_EQ(outcome(store->prepare("u1")), "ok");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::exists(queue / c.name), !c.removed);
    }
}

// The optional id says which capture to continue after. An id that is not queued starts again from
// the oldest, so a reader whose last capture has gone misses nothing.
TEST_F(CaptureStoreTest, NextWalksTheQueueInOrder)
{
    EXPECT_EQ(next_id(), "CAPTURE_NOT_READY");
    ASSERT_EQ(outcome(store->prepare("u1")), "ok");
    EXPECT_EQ(next_id(), "none");
    const auto a = add_text("a");
    const auto b = add_text("b");
    const auto c = add_text("c");
    struct Case {
        const char* name;
        std::optional<std::string> after;
        std::string expected;
    };
    const Case cases[] = {
        {"from the start", std::nullopt, a},
        {"after the oldest", a, b},
        {"after the second", b, c},
        {"after the newest", c, "none"},
        {"after an id not queued", "00000000-0000-4000-8000-000000000000", a},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(next_id(item.after), item.expected);
    }
    EXPECT_EQ(outcome(store->next("u2", std::nullopt)), "CAPTURE_ACCOUNT_MISMATCH");
    // Clearing takes the configuration away as well, so the answer goes back to CAPTURE_NOT_READY
    // and not to "none".
    ASSERT_EQ(outcome(store->clear()), "ok");
    EXPECT_EQ(next_id(), "CAPTURE_NOT_READY");
}

// Each case damages the older of two captures. The error has to name the damaged id, so that a
// caller can pass it back to reach the healthy capture, and acknowledge must be able to remove the
// damaged one.
TEST_F(CaptureStoreTest, DamagedCaptureIsReportedWithItsIdAndDoesNotBlockTheNext)
{
    ASSERT_EQ(outcome(store->prepare("u1")), "ok");
    struct Case {
        const char* name;
        std::function<void(const fs::path& damaged, const fs::path& healthy)> damage;
    };
    const Case cases[] = {
        {"manifest cut short",
            [](const fs::path& d, const fs::path&) {
                fs::resize_file(d / "manifest", fs::file_size(d / "manifest") - 1);
            }},
        {"manifest empty", [](const fs::path& d, const fs::path&) { fs::resize_file(d / "manifest", 0); }},
        {"manifest byte flipped",
            [](const fs::path& d, const fs::path&) {
                auto text = read_text(d / "manifest");
                // Flips the lowest bit of one byte. The length stays right, so the damage shows in
                // the contents alone.
                text[20] = static_cast<char>(text[20] ^ 1);
                write_text(d / "manifest", text);
            }},
        {"manifest missing", [](const fs::path& d, const fs::path&) { fs::remove(d / "manifest"); }},
        {"key short", [](const fs::path& d, const fs::path&) { fs::resize_file(d / "key", 31); }},
        {"key of another capture",
            [](const fs::path& d, const fs::path& h) {
                fs::copy_file(h / "key", d / "key", fs::copy_options::overwrite_existing);
            }},
        {"manifest moved from another capture",
            [](const fs::path& d, const fs::path& h) {
                // Key and manifest now fit each other, as both come from the healthy capture; what
                // is wrong is the directory they lie in.
                fs::copy_file(h / "key", d / "key", fs::copy_options::overwrite_existing);
                fs::copy_file(h / "manifest", d / "manifest", fs::copy_options::overwrite_existing);
            }},
        {"a plain file instead of the directory",
            [](const fs::path& d, const fs::path&) {
                // The entry keeps the name of a capture but is no longer a directory, so
                // acknowledge below has to delete a plain file too.
                fs::remove_all(d);
                write_text(d, "not a capture");
            }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto damaged = add_text("damaged");
        const auto healthy = add_text("healthy");
        c.damage(directory_of(damaged), directory_of(healthy));
        EXPECT_EQ(next_id(), "CAPTURE_UNREADABLE: " + damaged);
        EXPECT_EQ(next_id(damaged), healthy);
        // Both captures are removed so that the next case starts from an empty queue.
        ASSERT_EQ(outcome(store->acknowledge("u1", damaged)), "ok");
        ASSERT_EQ(outcome(store->acknowledge("u1", healthy)), "ok");
        EXPECT_EQ(next_id(), "none");
    }
}

// Bad ids, bad indexes and damaged bytes must end in the same bare code. The blob is written back
// before each case, so one case's damage does not carry into the next.
TEST_F(CaptureStoreTest, ReadChunkRefusesWhatItCannotFindOrTrust)
{
    ASSERT_EQ(outcome(store->prepare("u1")), "ok");
    // Ten bytes more than a full chunk make two records: a full one at index 0 and a short one at
    // index 1.
    std::vector<capture_store::FileSource> sources = {{capture_store::FileSource::Bytes{
        "two.bin", "application/octet-stream", std::vector<std::uint8_t>(capture_store::chunk_plain_bytes + 10, 1)}}};
    auto id = store->capture_files("", "", sources);
    ASSERT_EQ(outcome(id), "ok");
    const std::string file_id = (**store->next("u1", std::nullopt))["files"][0]["fileId"];
    const auto blob = directory_of(*id) / (file_id + ".blob");
    const auto original = read_text(blob);

    // Two other spellings of the stored id, in capitals and without dashes. Both have to be
    // refused, although they name the same UUID.
    std::string upper = *id;
    std::transform(
        upper.begin(), upper.end(), upper.begin(), [](char ch) { return static_cast<char>(std::toupper(ch)); });
    std::string undashed = *id;
    undashed.erase(std::remove(undashed.begin(), undashed.end(), '-'), undashed.end());
    struct Case {
        const char* name;
        std::string capture_id;
        std::string file_id;
        std::uint64_t index;
        std::function<void()> damage;
    };
    // Makes a step that overwrites the first four bytes of the second record with a length,
    // highest byte first. For 1,048,605 those bytes are 0, 16, 0 and 29.
    const auto set_length = [&](std::uint32_t length) {
        // The length is copied because the returned function outlives this call; blob and original
        // are used by reference and last for the whole test.
        return [&, length] {
            std::string text = original;
            text[capture_store::full_record_bytes + 0] = static_cast<char>(length >> 24);
            text[capture_store::full_record_bytes + 1] = static_cast<char>(length >> 16);
            text[capture_store::full_record_bytes + 2] = static_cast<char>(length >> 8);
            text[capture_store::full_record_bytes + 3] = static_cast<char>(length);
            write_text(blob, text);
        };
    };
    // Index 2 is the first past the end. The overflowing index is about 1.8 × 10^16, and
    // multiplied by a record size above 1,000 bytes it no longer fits 64 bits, so a wrapped offset
    // could point back into the file.
    const Case cases[] = {
        {"upper-case capture id", upper, file_id, 0, nullptr},
        {"32-digit capture id", undashed, file_id, 0, nullptr},
        {"capture id not queued", "00000000-0000-4000-8000-000000000000", file_id, 0, nullptr},
        {"file id not stored", *id, "00000000-0000-4000-8000-000000000000", 0, nullptr},
        {"index at the end", *id, file_id, 2, nullptr},
        {"index whose offset overflows", *id, file_id, ~std::uint64_t{0} / 1000, nullptr},
        {"last record cut short", *id, file_id, 1, [&] { fs::resize_file(blob, original.size() - 1); }},
        {"length field 27", *id, file_id, 1, set_length(27)},
        {"length field 1,048,605", *id, file_id, 1, set_length(1'048'605)},
        {"records swapped", *id, file_id, 0,
            [&] {
                write_text(blob,
                    original.substr(capture_store::full_record_bytes) +
                        original.substr(0, capture_store::full_record_bytes));
            }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(blob, original);
        if (c.damage)
            c.damage();
        EXPECT_EQ(outcome(store->read_chunk("u1", c.capture_id, c.file_id, c.index)), "CAPTURE_UNREADABLE");
    }
    // The intact blob has to read again, which shows that the refusals came from the changed
    // arguments and bytes and not from the setup.
    write_text(blob, original);
    EXPECT_EQ(outcome(store->read_chunk("u1", *id, file_id, 1)), "ok");
    EXPECT_EQ(outcome(store->read_chunk("u2", *id, file_id, 1)), "CAPTURE_ACCOUNT_MISMATCH");
}

// Acknowledging can be repeated: an id that was not queued, or is already gone, still gives "ok".
// A caller may thus retry after losing the first answer.
TEST_F(CaptureStoreTest, AcknowledgeAndClear)
{
    ASSERT_EQ(outcome(store->prepare("u1")), "ok");
    const auto id = add_text();
    EXPECT_EQ(outcome(store->acknowledge("u2", id)), "CAPTURE_ACCOUNT_MISMATCH");
    EXPECT_EQ(outcome(store->acknowledge("u1", "not-queued")), "ok");
    EXPECT_EQ(outcome(store->acknowledge("u1", id)), "ok");
    EXPECT_EQ(outcome(store->acknowledge("u1", id)), "ok");
    EXPECT_TRUE(committed().empty());

    // Clear deletes the directory before the key. When the keyring refuses, the directory is gone
    // and the key remains, and a second clear has to finish the work.
    keys->fail_clear = true;
    EXPECT_EQ(outcome(store->clear()), "CAPTURE_IO: the keyring refused to delete");
    keys->fail_clear = false;
    EXPECT_FALSE(fs::exists(queue));
    EXPECT_TRUE(keys->item());
    // The directory is already gone; the key is still removed.
    EXPECT_EQ(outcome(store->clear()), "ok");
    EXPECT_FALSE(keys->item());
}

// The exception passes through capture_text to its caller and leaves the store's lock poisoned.
// After that next, prepare and clear must return an error instead of working on a state that may
// be half changed.
TEST_F(CaptureStoreTest, FailureInsideTheLockPoisonsTheStore)
{
    ASSERT_EQ(outcome(store->prepare("u1")), "ok");
    store->set_write_stage_hook([](capture_store::WriteStage stage, const fs::path&) {
        if (stage == capture_store::WriteStage::publishing)
            throw std::runtime_error("simulated failure");
    });
    EXPECT_THROW((void)store->capture_text("", "text", std::nullopt), std::runtime_error);
    const std::string poisoned = "CAPTURE_IO: poisoned lock: another task failed inside";
    EXPECT_EQ(outcome(store->next("u1", std::nullopt)), poisoned);
    EXPECT_EQ(outcome(store->prepare("u1")), poisoned);
    EXPECT_EQ(outcome(store->clear()), poisoned);
}

} // namespace
