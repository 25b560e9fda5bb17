/*
 * Runs the cookie jar against real files in a temporary directory tree, covering path resolution
 * with legacy migration, loading, saving, and what stays on disk when a write fails or overlaps a
 * read. Tests plant files, resolve the active path, open a jar on it, then check both the bytes on
 * disk and the cookies the jar would send. Resolution has to come before opening, because it alone
 * is given both the data and the cache directory. Time comes from a clock in the fixture, so
 * expiry moves only when a test moves it. Opening a second jar on the same path shows what was
 * persisted rather than what was in memory.
 */
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "http-bridge/cookie_jar.hpp"
#include "http-bridge/cookie_paths.hpp"
#include "shell/core/atomic_file.hpp"
#include "shell/core/task_pool.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using http_bridge::CookieJar;
namespace cookie_paths = http_bridge::cookie_paths;

// The mask drops the file type bits, so the result compares directly with an octal mode such as
// 0600, while setuid, setgid and sticky bits still show up as a difference.
mode_t mode_of(const fs::path& path)
{
    struct stat info { };
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A missing or unreadable file yields a marker text, so a check against "" can't pass by accident
// when the file does not exist.
std::string read_text(const fs::path& path)
{
    return shell::read_file(path).value_or("<unreadable>");
}

// The mode is set explicitly after writing because the umask affects the mode a new file gets. The
// default of 0644 is readable by others, so a later check for 0600 proves that the code under test
// tightened it.
void write_text(const fs::path& path, std::string_view text, mode_t mode = 0644)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, static_cast<fs::perms>(mode));
}

http_bridge::ParsedUrl url(const char* text)
{
    auto parsed = http_bridge::ParsedUrl::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return *parsed;
}

// A jar file holding one persistent cookie for https://quillmark.example, valid until 2099.
constexpr std::string_view saved_session =
    R"([{"raw_cookie":"sid=kept; Path=/; Secure","path":["/",true],"domain":{"HostOnly":"quillmark.example"},)"
    R"("expires":{"AtUtc":"2099-01-01T00:00:00Z"}}])";

class CookieJarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the template must be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/qm-cookie-jar-XXXXXX";
        root = ::mkdtemp(name);
        // Both directories are only named here, not created, which lets a test start from a state
        // where neither exists.
        data = root / "data" / "app.quillmark.desktop";
        cache = root / "cache" / "app.quillmark.desktop";
    }
    void TearDown() override
    {
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(root);
    }

    // The empty second argument supplies no function for running jobs elsewhere; the concurrency
    // test passes a pool there. The clock lambda captures the fixture, so a jar must not be used
    // after its test object is gone.
    std::shared_ptr<CookieJar> open_resolved()
    {
        auto path = cookie_paths::resolve_active_cookie_path(data, cache);
        EXPECT_TRUE(path.has_value()) << path.error().message;
        return CookieJar::open(*path, {}, [this] { return clock_now.load(); });
    }

    fs::path root;
    fs::path data;
    fs::path cache;
    // Atomic because the clock callback may be called from several threads sharing one jar. Noon
    // on 1 June 2030 lies well before the 2099 expiry of the saved session, so that cookie counts
    // as live.
    std::atomic<http_bridge::UtcSeconds> clock_now{sys_days(2030y / June / 1) + 12h};
};

TEST_F(CookieJarTest, FirstStartCreatesAnEmptyPrivateJarInAPrivateDirectory)
{
    auto jar = open_resolved();
    EXPECT_EQ(jar->path(), data / ".cookies");
    // A fresh jar is a zero-length file, unlike the "[]" that a save writes when no persistent
    // cookie is left.
    EXPECT_EQ(read_text(jar->path()), "");
    EXPECT_EQ(mode_of(jar->path()), 0600u);
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_TRUE(jar->cookies().empty());
}

TEST_F(CookieJarTest, MigratesTheLegacyJarByteForByteOnce)
{
    write_text(cache / ".cookies", saved_session);
    auto jar = open_resolved();
    EXPECT_EQ(read_text(data / ".cookies"), saved_session);
    // The legacy file was planted with 0644, so 0600 here shows that migration does not carry the
    // old mode over.
    EXPECT_EQ(mode_of(data / ".cookies"), 0600u);
    EXPECT_FALSE(fs::exists(cache / ".cookies"));
    EXPECT_EQ(jar->cookie_header(url("https://quillmark.example/api")).value_or("<none>"), "sid=kept");
    EXPECT_TRUE(fs::is_empty(data) == false);
    for (const auto& entry : fs::directory_iterator(data))
        EXPECT_EQ(entry.path().filename(), ".cookies") << "no migration file is left behind";
}

TEST_F(CookieJarTest, LeavesAnEmptyLegacyJarInPlaceMadePrivate)
{
    write_text(cache / ".cookies", "", 0644);
    auto jar = open_resolved();
    // With no content to migrate, the old file is neither moved nor deleted, but its mode is still
    // tightened.
    EXPECT_TRUE(fs::exists(cache / ".cookies"));
    EXPECT_EQ(mode_of(cache / ".cookies"), 0600u);
    EXPECT_EQ(read_text(data / ".cookies"), "");
    EXPECT_TRUE(jar->cookies().empty());
}

TEST_F(CookieJarTest, KeepsTheLegacyJarWhenItsCopyCannotBeMade)
{
    write_text(cache / ".cookies", saved_session, 0644);
    // The migration file's name is taken by a directory, so the copy cannot be written.
    fs::create_directories(data / (".cookies.migrate." + std::to_string(::getpid()) + ".tmp"));
    auto jar = open_resolved();
    // A failed copy must not cost the user the session: the legacy file survives intact, while the
    // app starts with an empty active jar.
    EXPECT_EQ(read_text(cache / ".cookies"), saved_session);
    EXPECT_EQ(mode_of(cache / ".cookies"), 0600u);
    EXPECT_EQ(read_text(data / ".cookies"), "");
    EXPECT_TRUE(jar->cookies().empty());
}

TEST_F(CookieJarTest, PrefersTheActiveJarWhenBothExist)
{
    write_text(data / ".cookies", saved_session, 0644);
    // The two files differ in content, so a copy in either direction would be noticed.
    write_text(cache / ".cookies", "[]", 0644);
    auto jar = open_resolved();
    EXPECT_EQ(read_text(data / ".cookies"), saved_session);
    EXPECT_EQ(mode_of(data / ".cookies"), 0600u);
    EXPECT_EQ(read_text(cache / ".cookies"), "[]");
    EXPECT_EQ(mode_of(cache / ".cookies"), 0600u);
    EXPECT_EQ(jar->cookies().size(), 1u);
}

TEST_F(CookieJarTest, WritesOnlyPersistentUnexpiredCookiesAndLoadsNoExpiredOnes)
{
    auto jar = open_resolved();
    const std::vector<std::string> set_cookies = {
        "sid=s1; Max-Age=3600; Path=/; Secure; HttpOnly",
        "short=x; Max-Age=60",
        "session=only-in-memory",
    };
    // Only sid names a Path. The other two take "/api" from the request path "/api/login", which
    // is why they precede sid in the header below.
    jar->store_response_cookies(set_cookies, url("https://quillmark.example/api/login"));
    // Waiting on the future guarantees that the save has finished before the file is read.
    ASSERT_TRUE(jar->request_save().get());
    const std::string saved = read_text(jar->path());
    EXPECT_NE(saved.find("sid=s1"), std::string::npos);
    EXPECT_NE(saved.find("short=x"), std::string::npos);
    EXPECT_EQ(saved.find("session="), std::string::npos) << saved;
    EXPECT_EQ(jar->cookie_header(url("https://quillmark.example/api/x")).value_or(""),
        "short=x; session=only-in-memory; sid=s1"); // longer paths first

    // Two minutes later the short cookie has expired: it is not loaded back.
    clock_now = clock_now.load() + 2min;
    // 120 seconds have passed: more than the 60 of short, less than the 3600 of sid. The session
    // cookie is missing as well, since it was never written.
    auto reloaded = CookieJar::open(jar->path(), {}, [this] { return clock_now.load(); });
    EXPECT_EQ(reloaded->cookie_header(url("https://quillmark.example/api/x")).value_or(""), "sid=s1");
    // Loading alone does not drop the expired entry from disk; this save rewrites the file without
    // it.
    ASSERT_TRUE(reloaded->request_save().get());
    EXPECT_EQ(read_text(jar->path()).find("short=x"), std::string::npos);

    // With no persistent cookie left the file is an empty array.
    reloaded->store_response_cookies(
        std::vector<std::string>{"sid=; Max-Age=0; Path=/"}, url("https://quillmark.example/"));
    ASSERT_TRUE(reloaded->request_save().get());
    EXPECT_EQ(read_text(jar->path()), "[]");
}

TEST_F(CookieJarTest, AnInvalidFileLoadsEmptyAndIsReplacedByTheNextSave)
{
    // The JSON is cut off in the middle of an object, as an interrupted write could leave it.
    write_text(data / ".cookies", "[{\"raw_cookie\":", 0600);
    auto jar = open_resolved();
    EXPECT_TRUE(jar->cookies().empty());
    EXPECT_EQ(read_text(jar->path()), "[{\"raw_cookie\":") << "left alone until a save";
    jar->store_response_cookies(std::vector<std::string>{"a=1; Max-Age=60"}, url("https://quillmark.example/"));
    ASSERT_TRUE(jar->request_save().get());
    EXPECT_TRUE(http_bridge::parse_jar(read_text(jar->path())).has_value());
}

TEST_F(CookieJarTest, AFailedWriteKeepsThePreviousJar)
{
    write_text(data / ".cookies", saved_session, 0600);
    auto jar = open_resolved();
    // The writer's temporary file cannot be created: the write fails before the jar is touched.
    fs::create_directories(data / ".cookies.tmp");
    jar->store_response_cookies(std::vector<std::string>{"sid=; Max-Age=0; Path=/"}, url("https://quillmark.example/"));
    // Both ways of saving must report the failure, the queued one through its future and the
    // direct one through its result.
    EXPECT_FALSE(jar->request_save().get());
    EXPECT_FALSE(jar->save_now().has_value());
    EXPECT_EQ(read_text(data / ".cookies"), saved_session);
    auto reloaded = CookieJar::open(data / ".cookies", {}, [this] { return clock_now.load(); });
    // The deletion existed only in the first jar's memory, so a new jar still finds the old
    // cookie.
    EXPECT_EQ(reloaded->cookie_header(url("https://quillmark.example/")).value_or("<none>"), "sid=kept");
}

TEST_F(CookieJarTest, ConcurrentSavesNeverExposeAPartialJarAndEndWithTheNewest)
{
    // Writes in place (truncate, then write) let a reader, or a crash, catch the file empty or half written,
    // which loads as an empty jar and signs the user out.
    shell::TaskPool pool({8, 8, milliseconds(0)});
    auto path = cookie_paths::resolve_active_cookie_path(data, cache);
    ASSERT_TRUE(path.has_value());
    // Planted after resolving and before opening, so that the jar starts with sid, which no writer
    // touches.
    write_text(*path, saved_session, 0600);
    // The pool is declared before the jar and therefore destroyed after it, so the job function
    // never refers to a dead pool during the jar's destruction.
    auto jar = CookieJar::open(
        *path, [&pool](std::function<void()> job) { pool.spawn(std::move(job)); }, [this] { return clock_now.load(); });

    std::atomic<bool> writing{true};
    std::atomic<int> torn_reads{0};
    std::thread reader([&] {
        while (writing) {
            auto text = shell::read_file(*path);
            // A file that can't be read counts as torn too, so replacing the jar by deleting it
            // first and then writing it would also be caught.
            if (!text || !http_bridge::parse_jar(*text))
                ++torn_reads;
        }
    });
    constexpr int responses = 400;
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        // The writer number is captured by value because the loop changes it while the threads
        // run.
        writers.emplace_back([&, w] {
            for (int i = 0; i < responses / 4; ++i) {
                // Long values make each file write take long enough for the reader to land inside it.
                const std::string value = "c" + std::to_string(w) + "=" + std::to_string(i) + std::string(2000, 'x') +
                    "; Max-Age=3600; Path=/";
                jar->store_response_cookies(std::vector<std::string>{value}, url("https://quillmark.example/"));
            }
        });
    }
    for (auto& writer : writers)
        writer.join();
    // Requested once all writers have joined, so this save covers their last values. The reader
    // keeps running until it is done and thus observes the final write as well.
    ASSERT_TRUE(jar->request_save().get());
    writing = false;
    reader.join();
    EXPECT_EQ(torn_reads.load(), 0);

    auto reloaded = CookieJar::open(*path, {}, [this] { return clock_now.load(); });
    // Compared whole but not printed: the values are long.
    EXPECT_TRUE(reloaded->cookie_header(url("https://quillmark.example/")) ==
        jar->cookie_header(url("https://quillmark.example/")));
    EXPECT_EQ(reloaded->cookies().size(), 5u); // sid and the last value of each writer's cookie
}

TEST_F(CookieJarTest, ClearingTheLegacyJarTouchesOnlyIt)
{
    // The cache directory does not exist yet at this point, and that too counts as success.
    EXPECT_TRUE(cookie_paths::clear_legacy_cookie_jar(cache).has_value()) << "nothing to clear is success";
    write_text(data / ".cookies", saved_session, 0600);
    write_text(cache / ".cookies", saved_session, 0644);
    EXPECT_TRUE(cookie_paths::clear_legacy_cookie_jar(cache).has_value());
    EXPECT_FALSE(fs::exists(cache / ".cookies"));
    EXPECT_EQ(read_text(data / ".cookies"), saved_session);
    EXPECT_TRUE(cookie_paths::clear_legacy_cookie_jar(cache).has_value());
}

} // namespace
