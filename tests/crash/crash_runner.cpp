// The crash-consistency runner. For one kind of written file: start a writer in a child process, kill it with
// SIGKILL at a random moment, check in a new process that everything on disk is whole and holds every write the
// writer reported, and repeat, the writer going on from what survived.
//
// Usage: qm_crash_runner <kind> [kills, default 100] [longest wait into a write in microseconds, default 20000]
// Each kill comes after zero to two completed writes, a random moment into the next write. The random choices come
// from a fixed seed, so runs are alike (the scheduler still varies them). QM_CRASH_DIR chooses where the files go.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "tests/crash/crash_runner.hpp"

namespace crash {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t ready_message = ~std::uint64_t{0};
constexpr int ready_timeout_ms = 60'000;

void send(int fd, std::uint64_t value)
{
    // Eight bytes are below PIPE_BUF, so each message arrives whole.
    if (::write(fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value))
        std::_Exit(3);
}

// Reads the messages waiting in the pipe; with `wait_ms` waits that long for the first. Returns false at the end
// of the pipe (the writer is gone).
bool read_messages(int fd, int wait_ms, bool& ready, std::uint64_t& done)
{
    pollfd watched{fd, POLLIN, 0};
    while (::poll(&watched, 1, wait_ms) > 0) {
        std::uint64_t value = 0;
        const ssize_t got = ::read(fd, &value, sizeof value);
        if (got <= 0)
            return false;
        if (value == ready_message)
            ready = true;
        else
            done = std::max(done, value);
        wait_ms = 0;
    }
    return true;
}

// A kill does not lose what a process wrote into the page cache, so the file system only sets the speed: memory
// (/dev/shm) where there is one, as every write of these kinds waits for a flush to the device.
fs::path base_directory()
{
    if (const char* chosen = std::getenv("QM_CRASH_DIR"))
        return chosen;
    std::error_code error;
    if (fs::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    return fs::temp_directory_path();
}

struct TempDir {
    TempDir()
    {
        std::string name = (base_directory() / "qm-crash-XXXXXX").string();
        if (!::mkdtemp(name.data())) {
            std::perror("mkdtemp");
            std::exit(2);
        }
        path = name;
    }
    ~TempDir()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    fs::path path;
};

int run(const Kind& kind, int kills, int longest_wait_us)
{
    const TempDir dir;
    std::mt19937 random(20240611);
    std::uint64_t done = 0; // the newest version a writer reported
    std::uint64_t on_disk = 0; // the newest version the last check found
    std::uint64_t landed_unreported = 0; // kills after which the write in flight had landed
    std::int64_t write_us = 2000; // how long a write takes, as measured between reports
    const auto started = std::chrono::steady_clock::now();

    for (int round = 1; round <= kills; ++round) {
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
            std::perror("pipe");
            return 2;
        }
        const std::uint64_t first = on_disk + 1;
        const pid_t child = ::fork();
        if (child < 0) {
            std::perror("fork");
            return 2;
        }
        if (child == 0) {
            ::close(pipe_fds[0]);
            const Reporter reporter(pipe_fds[1]);
            const shell::Error failure = kind.write(dir.path, first, reporter);
            std::fprintf(stderr, "%.*s writer failed: %s\n", static_cast<int>(kind.name.size()), kind.name.data(),
                failure.message.c_str());
            std::_Exit(1);
        }
        ::close(pipe_fds[1]);

        // Let the writer complete a random number of writes (none to a few), then kill it a random moment into
        // the next one: somewhere within the time a write has taken so far.
        bool ready = false;
        bool alive = read_messages(pipe_fds[0], ready_timeout_ms, ready, done);
        if (ready && alive) {
            const std::uint64_t wanted = done + std::uniform_int_distribution<std::uint64_t>(0, 2)(random);
            auto last_report = std::chrono::steady_clock::now();
            while (alive && done < wanted) {
                const std::uint64_t before = done;
                alive = read_messages(pipe_fds[0], ready_timeout_ms, ready, done);
                if (done > before) {
                    const auto now = std::chrono::steady_clock::now();
                    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(now - last_report);
                    write_us = (write_us * 3 + std::max<std::int64_t>(1, took.count())) / 4;
                    last_report = now;
                }
            }
            const auto wait = std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(
                0, std::min<std::int64_t>(write_us, longest_wait_us))(random));
            const auto kill_at = std::chrono::steady_clock::now() + wait;
            while (alive && std::chrono::steady_clock::now() < kill_at) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(kill_at - std::chrono::steady_clock::now());
                alive = read_messages(pipe_fds[0], static_cast<int>(std::max<long long>(0, left.count())), ready, done);
                if (left.count() <= 0)
                    break;
            }
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        (void)read_messages(pipe_fds[0], 0, ready, done); // reports sent just before the kill
        ::close(pipe_fds[0]);
        if (!ready || !WIFSIGNALED(status)) {
            std::fprintf(stderr, "%.*s: round %d: the writer ended before it was killed\n",
                static_cast<int>(kind.name.size()), kind.name.data(), round);
            return 1;
        }

        auto checked = kind.check(dir.path, done);
        if (!checked) {
            std::fprintf(stderr, "%.*s: round %d (newest reported write %llu): %s\n",
                static_cast<int>(kind.name.size()), kind.name.data(), round, static_cast<unsigned long long>(done),
                checked.error().message.c_str());
            return 1;
        }
        if (*checked != done && *checked != done + 1) {
            std::fprintf(stderr, "%.*s: round %d: found version %llu on disk after version %llu was reported\n",
                static_cast<int>(kind.name.size()), kind.name.data(), round, static_cast<unsigned long long>(*checked),
                static_cast<unsigned long long>(done));
            return 1;
        }
        if (*checked == done + 1)
            ++landed_unreported;
        on_disk = *checked;
        done = std::max(done, on_disk);
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%.*s: %d kills, %llu versions written, nothing lost or torn (%llu kills landed between a write "
                "and its report), %.1f s\n",
        static_cast<int>(kind.name.size()), kind.name.data(), kills, static_cast<unsigned long long>(on_disk),
        static_cast<unsigned long long>(landed_unreported), seconds);
    return 0;
}

} // namespace

void Reporter::ready() const
{
    send(m_fd, ready_message);
}

void Reporter::done(std::uint64_t sequence) const
{
    send(m_fd, sequence);
}

std::vector<std::uint8_t> versioned_bytes(std::uint64_t sequence, std::size_t size)
{
    std::vector<std::uint8_t> bytes(std::max<std::size_t>(size, 16));
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[i] = static_cast<std::uint8_t>(sequence >> (8 * i));
        bytes[8 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(bytes.size()) >> (8 * i));
    }
    std::uint64_t state = sequence * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 16; i < bytes.size(); ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bytes[i] = static_cast<std::uint8_t>(state);
    }
    return bytes;
}

std::optional<std::uint64_t> version_of(std::string_view bytes)
{
    if (bytes.size() < 16)
        return std::nullopt;
    std::uint64_t sequence = 0;
    std::uint64_t size = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        sequence |= std::uint64_t{static_cast<std::uint8_t>(bytes[i])} << (8 * i);
        size |= std::uint64_t{static_cast<std::uint8_t>(bytes[8 + i])} << (8 * i);
    }
    if (size != bytes.size())
        return std::nullopt;
    const auto expected = versioned_bytes(sequence, bytes.size());
    if (std::memcmp(expected.data(), bytes.data(), bytes.size()) != 0)
        return std::nullopt;
    return sequence;
}

} // namespace crash

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: qm_crash_runner <kind> [kills] [longest wait before a kill in microseconds]\n");
        return 2;
    }
    const std::string_view name = argv[1];
    const int kills = argc > 2 ? std::atoi(argv[2]) : 100;
    const int longest_wait_us = argc > 3 ? std::atoi(argv[3]) : 20'000;
    std::vector<crash::Kind> kinds = crash::vault_kinds();
    for (auto& kind : crash::http_kinds())
        kinds.push_back(std::move(kind));
    for (auto& kind : crash::host_kinds())
        kinds.push_back(std::move(kind));
    for (const crash::Kind& kind : kinds)
        if (kind.name == name)
            return crash::run(kind, kills, longest_wait_us);
    std::fprintf(stderr, "unknown kind %s; the kinds are:", argv[1]);
    for (const crash::Kind& kind : kinds)
        std::fprintf(stderr, " %.*s", static_cast<int>(kind.name.size()), kind.name.data());
    std::fprintf(stderr, "\n");
    return 2;
}
