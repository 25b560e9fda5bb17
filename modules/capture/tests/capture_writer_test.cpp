/*
 * Checks what the store accepts, refuses and leaves behind when it writes text, file and rich
 * captures. The fixture prepares the queue for u1; tables then pair inputs at or just past a limit
 * with the expected code and compare the number of committed directories before and after. Write
 * stage hooks let a test step in between measuring, writing and publishing, to grow or swap a
 * file, change the user or end the process. Results are read back through next for the manifest
 * and read_chunk for the contents. The last test needs no queue and puts hand-made manifests
 * through check_manifest.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "modules/capture/tests/capture_test_support.hpp"

namespace {

using namespace capture_testing;
using capture_store::FileSource;

constexpr std::uint64_t mebibyte = 1'048'576;
// 100 MiB, that is 100 × 1,048,576 bytes.
constexpr std::uint64_t max_file = 104'857'600;

class CaptureWriterTest : public ::testing::Test, protected StoreFixture {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs on a queue that
    // could not be prepared.
    void SetUp() override { ASSERT_EQ(outcome(store->prepare("u1")), "ok"); }

    // A file of the given size; sparse, so large sizes cost no disk space.
    fs::path make_file(const std::string& name, std::uint64_t size, char fill = 0)
    {
        const auto path = temp.path() / name;
        // A fill of zero stands for "no contents": the file is created empty and then extended,
        // which leaves a hole that reads as zeros. Another fill is built in memory and written in
        // full, so it suits small sizes.
        if (fill == 0) {
            std::ofstream(path, std::ios::binary).close();
            fs::resize_file(path, size);
        } else {
            write_text(path, std::string(size, fill));
        }
        return path;
    }
    // Wraps paths without opening them, so a path that does not exist can be passed on to the
    // store as well.
    static std::vector<FileSource> paths(const std::vector<fs::path>& files)
    {
        std::vector<FileSource> sources;
        for (const auto& file : files)
            sources.push_back({FileSource::Path{file}});
        return sources;
    }
    // The contents are plain bytes of value 1 and no real image. Cases that expect "ok" therefore
    // also show that the store goes by the declared type and the size.
    static FileSource image(std::size_t size, std::string type = "image/png")
    {
        return {FileSource::Bytes{"image.png", std::move(type), std::vector<std::uint8_t>(size, 1)}};
    }
    // Walks the queue from the oldest capture until the id turns up. The end of the queue and an
    // error from next, such as a damaged capture on the way, both end the walk with a JSON null.
    nlohmann::json manifest_of(const std::string& id)
    {
        for (std::optional<std::string> after;;) {
            auto next = store->next("u1", after);
            if (!next || !*next)
                return nullptr;
            if ((**next)["id"] == id)
                return **next;
            // Moves on past the capture just seen; without this, next would return the same one
            // for ever.
            after = (**next)["id"].get<std::string>();
        }
    }
    // Nothing but the configuration and already committed captures is left in the queue directory.
    void expect_nothing_in_progress() const { EXPECT_TRUE(partials().empty()); }
};

// The limits count different things: the text is measured in bytes and the title in UTF-16 units.
// White space and byte-order marks by themselves count as no text at all.
TEST_F(CaptureWriterTest, TextLimitsAtTheirBoundaries)
{
    // The last character takes four bytes in UTF-8 and two UTF-16 units, so the title has 198 + 2
    // = 200 units, but 202 bytes and 199 code points. A limit counted in bytes would refuse this
    // title, and one counted in code points would accept the title with one more "t", so either
    // mistake fails a case.
    const std::string title_200 = std::string(198, 't') + "\xF0\x9F\x98\x80"; // 198 units + one surrogate pair
    struct Case {
        const char* name;
        std::string title;
        std::string text;
        std::optional<std::string> captured_at;
        std::string expected;
    };
    const Case cases[] = {
        {"white space only", "", " \t\r\n\xE3\x80\x80", std::nullopt, "CAPTURE_EMPTY"},
        {"byte-order marks only", "", "\xEF\xBB\xBF \xEF\xBB\xBF", std::nullopt, "CAPTURE_EMPTY"},
        {"65,536 bytes", "", std::string(65'536, 'x'), std::nullopt, "ok"},
        {"65,537 bytes", "", std::string(65'537, 'x'), std::nullopt, "CAPTURE_TOO_LARGE"},
        {"title of 200 units", title_200, "x", std::nullopt, "ok"},
        {"title of 201 units", title_200 + "t", "x", std::nullopt, "CAPTURE_TOO_LARGE"},
        {"quick note", "", "x", "2025-03-05T14:07:00.000Z", "ok"},
        {"quick note without fraction", "", "x", "2025-03-05T14:07:00Z", "ok"},
        {"capture time not ISO 8601", "", "x", "5 March 2025", "CAPTURE_UNSUPPORTED"},
        {"capture time with four fraction digits", "", "x", "2025-03-05T14:07:00.0000Z", "CAPTURE_UNSUPPORTED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = committed().size();
        auto id = store->capture_text(c.title, c.text, c.captured_at);
        EXPECT_EQ(outcome(id), c.expected);
        // The result is true on success, so "ok" must add exactly one committed directory and a
        // refusal none.
        EXPECT_EQ(committed().size(), before + (id ? 1 : 0));
    }
    // One check after the table is enough: nothing in the loop runs a sweep, so a leftover from an
    // earlier case would still be here.
    expect_nothing_in_progress();
}

// The members have to be absent and not merely empty. A capture without a time has neither kind
// nor capturedAt, and giving a time adds both.
TEST_F(CaptureWriterTest, QuickNoteMembersArePresentExactlyWithACaptureTime)
{
    auto plain = store->capture_text("T", "text", std::nullopt);
    auto quick = store->capture_text("", "note", "2025-03-05T14:07:00.000Z");
    ASSERT_EQ(outcome(plain), "ok");
    ASSERT_EQ(outcome(quick), "ok");
    const auto plain_manifest = manifest_of(*plain);
    EXPECT_FALSE(plain_manifest.contains("kind"));
    EXPECT_FALSE(plain_manifest.contains("capturedAt"));
    EXPECT_EQ(plain_manifest["title"], "T");
    const auto quick_manifest = manifest_of(*quick);
    EXPECT_EQ(quick_manifest["kind"], "quick-note");
    EXPECT_EQ(quick_manifest["capturedAt"], "2025-03-05T14:07:00.000Z");
}

// Covers the limits on count, on a single file and on the total, and the kinds of path that are
// refused. Leftovers are looked for after each case, so a failure names the case that caused it.
TEST_F(CaptureWriterTest, FileLimitsAtTheirBoundaries)
{
    const auto one = make_file("one.txt", 1, 'x');
    const auto empty = make_file("empty.txt", 0);
    const auto exact = make_file("exact.bin", max_file);
    const auto over = make_file("over.bin", max_file + 1);
    const auto folder = temp.path() / "folder";
    fs::create_directory(folder);
    const auto fifo = temp.path() / "pipe";
    // Opening a FIFO for reading normally waits until a writer appears, so a store that simply
    // opened it would hang here instead of returning a code.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The same path over and over: the limit counts entries, and repeated paths must not collapse
    // into one, or the list of 51 would pass.
    std::vector<fs::path> fifty(50, one);
    std::vector<fs::path> fifty_one(51, one);
    // Five files of 104,857,600 bytes are 524,288,000 bytes, exactly 500 MiB, and the small file
    // takes the sum one byte over. No file breaks the limit for a single file, so the refusal has
    // to come from the total.
    std::vector<fs::path> over_total(5, exact);
    over_total.push_back(one); // 524,288,001 bytes

    struct Case {
        const char* name;
        std::vector<FileSource> sources;
        std::string expected;
    };
    // Bytes bring their own type, and "Image/PNG" is refused rather than turned into lower case.
    // For the missing file the system's own message follows the code.
    const Case cases[] = {
        {"no files", {}, "CAPTURE_EMPTY"},
        {"50 files", paths(fifty), "ok"},
        {"51 files", paths(fifty_one), "CAPTURE_TOO_LARGE"},
        {"empty file", paths({empty}), "CAPTURE_EMPTY"},
        {"exactly 100 MiB", paths({exact}), "ok"},
        {"100 MiB and one byte", paths({over}), "CAPTURE_TOO_LARGE"},
        {"500 MiB and one byte in all", paths(over_total), "CAPTURE_TOO_LARGE"},
        {"a directory", paths({folder}), "CAPTURE_UNSUPPORTED"},
        {"a FIFO", paths({fifo}), "CAPTURE_UNSUPPORTED"},
        {"a missing file", paths({temp.path() / "missing"}), "CAPTURE_IO: No such file or directory"},
        {"bytes with an upper-case type", {{FileSource::Bytes{"a.png", "Image/PNG", {1}}}}, "CAPTURE_UNSUPPORTED"},
        {"bytes with a type that is no MIME type", {{FileSource::Bytes{"a", "png", {1}}}}, "CAPTURE_UNSUPPORTED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = committed().size();
        auto id = store->capture_files("", "", c.sources);
        EXPECT_EQ(outcome(id), c.expected);
        EXPECT_EQ(committed().size(), before + (id ? 1 : 0));
        expect_nothing_in_progress();
    }
}

// The link ends in .txt and its target in .pdf. Name and type have to follow the link, while size
// and contents come from the file behind it.
TEST_F(CaptureWriterTest, LinkedFileIsStoredUnderTheLinksName)
{
    const auto target = make_file("target.pdf", 3, 'p');
    const auto link = temp.path() / "Link Name.txt";
    fs::create_symlink(target, link);
    auto id = store->capture_files("", "", paths({link}));
    ASSERT_EQ(outcome(id), "ok");
    const auto entry = manifest_of(*id)["files"][0];
    EXPECT_EQ(entry["name"], "Link Name.txt");
    EXPECT_EQ(entry["mimeType"], "text/plain");
    EXPECT_EQ(entry["size"], 3);
    auto chunk = store->read_chunk("u1", *id, entry["fileId"].get<std::string>(), 0);
    ASSERT_EQ(outcome(chunk), "ok");
    EXPECT_EQ(chunk->plaintext.text(), "ppp");
}

TEST_F(CaptureWriterTest, FileThatGrowsPastTheLimitWhileReadIsRefusedAndLeavesNothing)
{
    // Ten bytes below the limit, so the file passes when it is measured. The hook then extends it
    // to one byte above, and the refusal has to come from what is found while reading.
    const auto file = make_file("growing.bin", max_file - 10);
    store->set_write_stage_hook([&](capture_store::WriteStage stage, const fs::path&) {
        if (stage == capture_store::WriteStage::measured)
            fs::resize_file(file, max_file + 1);
    });
    EXPECT_EQ(outcome(store->capture_files("", "", paths({file}))), "CAPTURE_TOO_LARGE");
    EXPECT_TRUE(committed().empty());
    expect_nothing_in_progress();
}

TEST_F(CaptureWriterTest, FileIsReadThroughTheHandleItWasMeasuredBy)
{
    const auto file = make_file("report.txt", 5, 'a');
    // The same size as the real file, so a comparison of sizes could not reveal the swap. The
    // rename replaces the name while an open handle keeps the old file, so a store that opened the
    // path again would return five times "b".
    const auto impostor = make_file("impostor", 5, 'b');
    // After measuring, another file takes the path's place; the capture keeps the one that was checked.
    store->set_write_stage_hook([&](capture_store::WriteStage stage, const fs::path&) {
        if (stage == capture_store::WriteStage::measured)
            fs::rename(impostor, file);
    });
    auto id = store->capture_files("", "", paths({file}));
    ASSERT_EQ(outcome(id), "ok");
    const auto entry = manifest_of(*id)["files"][0];
    auto chunk = store->read_chunk("u1", *id, entry["fileId"].get<std::string>(), 0);
    ASSERT_EQ(outcome(chunk), "ok");
    EXPECT_EQ(chunk->plaintext.text(), "aaaaa");
}

// The clip needs something to hold: text, HTML or an image is enough by itself, but blank text
// with empty HTML counts as nothing. The capture time is a plain string here and not an optional
// one, so an empty string stands for a missing time and is refused.
TEST_F(CaptureWriterTest, RichClipLimitsAtTheirBoundaries)
{
    const std::string at = "2025-03-05T14:07:00.000Z";
    // Images of one byte keep the size limits out of play, so the number of images decides.
    const std::vector<FileSource> thirty(30, image(1));
    const std::vector<FileSource> thirty_one(31, image(1));
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> html;
        std::vector<FileSource> images;
        std::string captured_at;
        std::string expected;
    };
    // Images have to come as bytes with a lower-case image type. An image without data gives
    // CAPTURE_UNSUPPORTED, whereas an empty file passed to capture_files gives CAPTURE_EMPTY.
    const Case cases[] = {
        {"30 images", "", std::nullopt, thirty, at, "ok"},
        {"31 images", "", std::nullopt, thirty_one, at, "CAPTURE_TOO_LARGE"},
        {"image of exactly 10 MiB", "", std::nullopt, {image(10 * mebibyte)}, at, "ok"},
        {"image of 10 MiB and one byte", "", std::nullopt, {image(10 * mebibyte + 1)}, at, "CAPTURE_TOO_LARGE"},
        {"image given by path", "", std::nullopt, {{FileSource::Path{"/etc/hostname"}}}, at, "CAPTURE_UNSUPPORTED"},
        {"image of type PDF", "", std::nullopt, {image(1, "application/pdf")}, at, "CAPTURE_UNSUPPORTED"},
        {"image with no data", "", std::nullopt, {image(0)}, at, "CAPTURE_UNSUPPORTED"},
        {"image type not lower-case", "", std::nullopt, {image(1, "image/PNG")}, at, "CAPTURE_UNSUPPORTED"},
        {"HTML of exactly 1 MiB", "", std::string(mebibyte, 'h'), {}, at, "ok"},
        {"HTML of 1 MiB and one byte", "", std::string(mebibyte + 1, 'h'), {}, at, "CAPTURE_TOO_LARGE"},
        {"HTML alone", " ", "<p>hi</p>", {}, at, "ok"},
        {"text alone", "hi", std::nullopt, {}, at, "ok"},
        {"empty HTML and nothing else", " ", "", {}, at, "CAPTURE_EMPTY"},
        {"nothing at all", "", std::nullopt, {}, at, "CAPTURE_EMPTY"},
        {"capture time missing", "hi", std::nullopt, {}, "", "CAPTURE_UNSUPPORTED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = committed().size();
        auto id = store->capture_rich("", c.text, c.html, c.images, c.captured_at);
        EXPECT_EQ(outcome(id), c.expected);
        EXPECT_EQ(committed().size(), before + (id ? 1 : 0));
    }
    expect_nothing_in_progress();
}

// The two images differ in length, type and contents, so a mix-up would show. The second file id
// has to lead to the single byte 4, and the slash in "a/b.png" has to become an underscore, which
// keeps a path separator out of the stored name.
TEST_F(CaptureWriterTest, RichClipStoresImagesInOrderWithItsHtml)
{
    std::vector<FileSource> images = {
        {FileSource::Bytes{"a/b.png", "image/png", {1, 2, 3}}}, {FileSource::Bytes{"c.gif", "image/gif", {4}}}};
    auto id = store->capture_rich("", "text", "<img src=0>", images, "2025-03-05T14:07:00Z");
    ASSERT_EQ(outcome(id), "ok");
    const auto manifest = manifest_of(*id);
    EXPECT_EQ(manifest["version"], 3);
    EXPECT_EQ(manifest["html"], "<img src=0>");
    EXPECT_EQ(manifest["capturedAt"], "2025-03-05T14:07:00Z");
    ASSERT_EQ(manifest["images"].size(), 2u);
    EXPECT_EQ(manifest["images"][0]["name"], "a_b.png");
    EXPECT_EQ(manifest["images"][1]["mimeType"], "image/gif");
    auto chunk = store->read_chunk("u1", *id, manifest["images"][1]["fileId"].get<std::string>(), 0);
    ASSERT_EQ(outcome(chunk), "ok");
    EXPECT_EQ(chunk->plaintext.size(), 1u);
    EXPECT_EQ(chunk->plaintext.data()[0], 4);
}

TEST_F(CaptureWriterTest, QueueHoldsFewerThanAHundredCaptures)
{
    // Only names count: 99 committed capture directories, and captures in progress that do not count.
    for (int i = 0; i < 99; ++i)
        fs::create_directory(queue / ("0-" + std::to_string(i) + ".capture"));
    for (int i = 0; i < 5; ++i)
        fs::create_directory(queue / ("0-" + std::to_string(i) + ".partial"));
    // The 99 directories leave room for one more, so this capture makes 100 and the next is
    // refused. If the five partial ones counted, the queue would stand at 104 and this call would
    // fail already.
    EXPECT_EQ(outcome(store->capture_text("", "the hundredth", std::nullopt)), "ok");
    EXPECT_EQ(outcome(store->capture_text("", "one more", std::nullopt)), "CAPTURE_QUEUE_FULL");
    EXPECT_EQ(committed().size(), 100u);
}

TEST_F(CaptureWriterTest, QueueHoldsAtMostOneGibibyte)
{
    // The blob inside is extended without being written, so it takes hardly any disk space. The
    // second case is refused all the same, which shows that the file's length counts and not the
    // space it uses.
    const auto stored = queue / "0-big.capture";
    fs::create_directory(stored);
    struct Case {
        const char* name;
        std::uint64_t stored_bytes;
        std::string expected;
    };
    // The text "four" adds 4 bytes. With 1,073,741,820 stored the sum is exactly 1,073,741,824 and
    // passes; with one byte more it is refused. The first case leaves no room for anything but the
    // text, so the new capture's key and manifest must not be counted in the check.
    const Case cases[] = {
        {"exactly 1 GiB with the new text", 1'073'741'824 - 4, "ok"},
        {"one byte more", 1'073'741'824 - 3, "CAPTURE_QUEUE_FULL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(stored / "blob", std::ios::binary).close();
        fs::resize_file(stored / "blob", c.stored_bytes);
        auto id = store->capture_text("", "four", std::nullopt);
        EXPECT_EQ(outcome(id), c.expected);
        if (id) {
            // Takes the new capture out again, so the next case weighs nothing but its own blob
            // and text.
            ASSERT_EQ(outcome(store->acknowledge("u1", *id)), "ok");
        }
    }
}

// The hook hands the queue to u2 after the capture's files are written and before it is published.
// No capture is committed at that point, so prepare accepts the new user and changes the key. The
// commit has to notice this, or a capture begun for u1 would end up in the queue of u2.
TEST_F(CaptureWriterTest, NewKeyDuringACaptureFailsItAtCommit)
{
    store->set_write_stage_hook([&](capture_store::WriteStage stage, const fs::path&) {
        if (stage == capture_store::WriteStage::written) {
            ASSERT_EQ(outcome(store->prepare("u2")), "ok");
        }
    });
    EXPECT_EQ(outcome(store->capture_text("", "text", std::nullopt)), "CAPTURE_NOT_READY");
    EXPECT_TRUE(committed().empty());
    expect_nothing_in_progress();
}

TEST_F(CaptureWriterTest, NothingIsWrittenBeforeAnyPrepare)
{
    // SetUp has already prepared the queue, so clear takes it back to the state before the first
    // prepare.
    ASSERT_EQ(outcome(store->clear()), "ok");
    const auto file = make_file("a.txt", 1, 'a');
    EXPECT_EQ(outcome(store->capture_text("", "text", std::nullopt)), "CAPTURE_NOT_READY");
    EXPECT_EQ(outcome(store->capture_files("", "", paths({file}))), "CAPTURE_NOT_READY");
    EXPECT_EQ(outcome(store->capture_rich("", "text", std::nullopt, {}, "2025-03-05T14:07:00Z")), "CAPTURE_NOT_READY");
    // The refused calls must not create the queue directory as a side effect.
    EXPECT_FALSE(fs::exists(queue));
}

TEST_F(CaptureWriterTest, CrashBeforeThePublishingRenameLeavesNoVisibleCapture)
{
    // The child process dies at the last step before the rename, with every file of the capture written.
    const pid_t child = ::fork();
    // The child has its own copy of the store in memory but shares the directory on disk, so the
    // parent finds just what a crashed process would leave.
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit ends the child without running destructors. A normal exit from the test would run
        // the one of TempDir and delete the directory that the parent is about to look at.
        store->set_write_stage_hook([](capture_store::WriteStage stage, const fs::path&) {
            if (stage == capture_store::WriteStage::publishing)
                ::_exit(0);
        });
        (void)store->capture_text("", "lost in a crash", std::nullopt);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Status 0 means that the hook was reached, and 1 that capture_text returned without getting
    // there.
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // The leftover holds its key and manifest but still has the .partial ending, so next has to
    // treat the queue as empty.
    const auto left = partials();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(fs::exists(left.front() / "key"));
    EXPECT_TRUE(fs::exists(left.front() / "manifest"));
    EXPECT_TRUE(committed().empty());
    auto next = store->next("u1", std::nullopt);
    ASSERT_EQ(outcome(next), "ok");
    EXPECT_FALSE(*next);

    // The leftover must not get in the way: a later capture succeeds and is the first one next
    // returns.
    auto later = store->capture_text("", "after the crash", std::nullopt);
    ASSERT_EQ(outcome(later), "ok");
    next = store->next("u1", std::nullopt);
    ASSERT_TRUE(next && *next);
    EXPECT_EQ((**next)["id"], *later);

    // A day later the leftover is swept.
    const timespec old[2] = {
        {static_cast<time_t>(clock->time.seconds), 0}, {static_cast<time_t>(clock->time.seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, left.front().c_str(), old, 0), 0);
    // The leftover is dated to the clock's whole second, and the clock also carries half a second.
    // Its age becomes 86,401.5 s, past the strict limit of 86,400 s.
    clock->time.seconds += 86'401;
    ASSERT_EQ(outcome(store->prepare("u1")), "ok");
    EXPECT_TRUE(partials().empty());
    EXPECT_EQ(committed().size(), 1u);
}

// The rules are tried on JSON values alone, without a store or files. The second argument of
// check_manifest is the user the manifest has to belong to, so one that names u2 is refused
// although the rest of it is well formed.
TEST(CaptureRules, ManifestRulesOfTheImporter)
{
    const std::string id = "11111111-2222-4333-8444-555555555555";
    // nlohmann::json reads a braced list of pairs as an object when the first part of each is a
    // string. The name is fixed because no case depends on it.
    const auto entry = [](std::string file_id, std::string thumbnail_id, std::string type, std::uint64_t size) {
        return nlohmann::json{
            {"fileId", file_id}, {"thumbnailId", thumbnail_id}, {"name", "a.png"}, {"mimeType", type}, {"size", size}};
    };
    const auto files = [&](nlohmann::json entries) {
        return nlohmann::json{
            {"version", 2}, {"id", id}, {"userId", "u1"}, {"title", ""}, {"text", ""}, {"files", std::move(entries)}};
    };
    const std::string a = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
    const std::string b = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
    const std::string c = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
    const std::string d = "dddddddd-dddd-4ddd-8ddd-dddddddddddd";
    // The same UUID in capitals. Its case gives the second entry a thumbnail id of its own, so the
    // file id is the one thing that can be taken for a repeat.
    std::string upper_a = a;
    std::transform(
        upper_a.begin(), upper_a.end(), upper_a.begin(), [](char ch) { return static_cast<char>(std::toupper(ch)); });
    struct Case {
        const char* name;
        nlohmann::json manifest;
        std::string expected;
    };
    // In the case on the total, five entries of 104,857,600 bytes reach 524,288,000 and the sixth
    // adds one byte. The ids in it all differ and each size is within the limit for one file, so
    // no other rule can refuse it first.
    const Case cases[] = {
        {"valid files", files({entry(a, b, "image/png", 1)}), "ok"},
        {"ids repeated in another case", files({entry(a, b, "image/png", 1), entry(upper_a, c, "image/png", 1)}),
            "CAPTURE_UNSUPPORTED"},
        {"upper-case type", files({entry(a, b, "Image/PNG", 1)}), "CAPTURE_UNSUPPORTED"},
        {"sizes above 500 MiB in all",
            files({entry(a, b, "x/y", max_file), entry(c, d, "x/y", max_file),
                entry("eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee", "ffffffff-ffff-4fff-8fff-ffffffffffff", "x/y", max_file),
                entry("11111111-1111-4111-8111-111111111111", "22222222-2222-4222-8222-222222222222", "x/y", max_file),
                entry("33333333-3333-4333-8333-333333333333", "44444444-4444-4444-8444-444444444444", "x/y", max_file),
                entry("55555555-5555-4555-8555-555555555555", "66666666-6666-4666-8666-666666666666", "x/y", 1)}),
            "CAPTURE_TOO_LARGE"},
        {"no files", files(nlohmann::json::array()), "CAPTURE_EMPTY"},
        {"another user", nlohmann::json{{"version", 1}, {"id", id}, {"userId", "u2"}, {"title", ""}, {"text", "x"}},
            "CAPTURE_UNSUPPORTED"},
        {"rich clip without capture time",
            nlohmann::json{{"version", 3}, {"id", id}, {"userId", "u1"}, {"title", ""}, {"text", "x"},
                {"images", nlohmann::json::array()}},
            "CAPTURE_UNSUPPORTED"},
        {"unknown kind",
            nlohmann::json{
                {"version", 1}, {"id", id}, {"userId", "u1"}, {"title", ""}, {"text", "x"}, {"kind", "memo"}},
            "CAPTURE_UNSUPPORTED"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(outcome(capture_store::check_manifest(item.manifest, "u1")), item.expected);
    }
}

} // namespace
