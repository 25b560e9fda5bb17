/*
 * Gives the capture tests a working store that needs neither a real keyring nor a real clock.
 * StoreFixture builds a CaptureStore over a temporary directory and hands it MemoryKeys,
 * ScriptedEntropy and FixedClock, which it also keeps as shared pointers, so a test can steer them
 * while the store uses them. Failures come from the switches in MemoryKeys, time moves when a test
 * writes to the clock, and random bytes come from the system unless a test has pushed a script.
 * The free functions turn results, files and hexadecimal text into values that are easy to
 * compare.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/capture/capture_store.hpp"
#include "shell/core/hex.hpp"
#include "vault-core/base64_bytes.hpp"

namespace capture_testing {

namespace fs = std::filesystem;
using capture_store::CaptureResult;

inline std::vector<std::uint8_t> bytes_of(std::string_view text)
{
    return {text.begin(), text.end()};
}

// The bytes of a test's hexadecimal constant; a malformed constant is the test's own fault.
inline std::vector<std::uint8_t> from_hex(std::string_view digits)
{
    auto bytes = shell::hex_decode(digits, shell::HexLetters::EitherCase);
    if (!bytes)
        throw std::invalid_argument("not hexadecimal: " + std::string(digits));
    return std::move(*bytes);
}

// Consecutive values starting at first. The cast keeps the low eight bits, so the run wraps:
// byte_range(254, 4) gives 254, 255, 0, 1.
inline std::vector<std::uint8_t> byte_range(std::uint8_t first, std::size_t count)
{
    std::vector<std::uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

// The 16 bytes of a UUID written in its text form.
inline std::vector<std::uint8_t> uuid_bytes(std::string_view uuid)
{
    std::string digits;
    for (char c : uuid)
        if (c != '-')
            digits += c;
    // A UUID of 36 characters has 32 digits left without its four dashes, which make 16 bytes.
    // Text that is not hexadecimal makes from_hex throw.
    return from_hex(digits);
}

// The queue's private key in memory, with switches that make each operation fail.
class MemoryKeys final : public capture_store::KeyStore {
public:
    CaptureResult<std::optional<capture_store::SecretBytes>> load(std::string_view account) override
    {
        std::lock_guard lock(m_mutex);
        if (fail_load)
            return capture_store::fail_with(capture_store::CaptureCode::CAPTURE_KEY_MISSING);
        auto found = m_items.find(std::string(account));
        // A missing key is a successful load of an empty optional, while fail_load makes the load
        // itself fail, so the store can tell the two apart.
        if (found == m_items.end())
            return std::optional<capture_store::SecretBytes>();
        return std::optional(capture_store::SecretBytes::copy_of(found->second));
    }
    CaptureResult<void> save(std::string_view account, std::string_view value) override
    {
        // Called before the mutex is taken, so that a hook may use item or set_item, which lock it
        // themselves.
        if (on_save)
            on_save();
        std::lock_guard lock(m_mutex);
        // Counted ahead of the refusal, so a refused save counts too.
        ++saves;
        if (fail_save)
            return capture_store::fail_io("the keyring refused the item");
        m_items[std::string(account)] = std::string(value);
        return {};
    }
    CaptureResult<void> clear(std::string_view account) override
    {
        std::lock_guard lock(m_mutex);
        if (fail_clear)
            return capture_store::fail_io("the keyring refused to delete");
        // Erasing an account that is not there does nothing, so clearing a lost key succeeds.
        m_items.erase(std::string(account));
        return {};
    }

    // Looks past the switches, so a test can check the key even while load is set to fail. It
    // returns a copy that later saves do not change.
    std::optional<std::string> item(std::string_view account = capture_store::key_account)
    {
        std::lock_guard lock(m_mutex);
        auto found = m_items.find(std::string(account));
        return found == m_items.end() ? std::nullopt : std::optional(found->second);
    }
    // Plants a value without running on_save or counting a save.
    void set_item(std::string value, std::string_view account = capture_store::key_account)
    {
        std::lock_guard lock(m_mutex);
        m_items[std::string(account)] = std::move(value);
    }

    std::function<void()> on_save; // runs before each save
    bool fail_load = false;
    bool fail_save = false;
    bool fail_clear = false;
    int saves = 0;

private:
    std::mutex m_mutex;
    std::map<std::string, std::string> m_items;
};

// Hands out the queued byte strings in order, each to a draw of exactly its size; once the queue is empty it
// falls back to the system's random source. For known-answer tests only.
class ScriptedEntropy final : public capture_store::Entropy {
public:
    void push(std::vector<std::uint8_t> bytes) { m_script.push_back(std::move(bytes)); }
    CaptureResult<void> fill(std::span<std::uint8_t> out) override
    {
        if (m_script.empty())
            return m_system->fill(out);
        // A wrong size is recorded as a test failure but does not stop the draw. The copy then
        // takes the shorter of the two lengths, so neither buffer is overrun.
        EXPECT_EQ(m_script.front().size(), out.size()) << "a draw of another size than scripted";
        std::copy_n(m_script.front().begin(), std::min(out.size(), m_script.front().size()), out.begin());
        m_script.pop_front();
        return {};
    }
    [[nodiscard]] bool exhausted() const { return m_script.empty(); }

private:
    std::deque<std::vector<std::uint8_t>> m_script;
    std::shared_ptr<capture_store::Entropy> m_system = capture_store::system_entropy();
};

// A clock the test sets.
class FixedClock final : public capture_store::Clock {
public:
    CaptureResult<capture_store::WallTime> now() override { return time; }
    capture_store::WallTime time{1'700'000'000, 500'000'000};
};

// A temporary directory removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the chosen name over the six X characters, so this has to be a writable
        // array.
        char name[] = "/tmp/qm-capture-XXXXXX";
        m_path = ::mkdtemp(name);
    }
    ~TempDir()
    {
        std::error_code ignored;
        // A test may have taken the owner's permissions from the directory, and remove_all could
        // then not empty it. Errors are dropped because a destructor must not throw.
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(m_path, ignored);
    }
    // Two copies would both delete the same directory.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// A store over a queue in a temporary directory, with memory keys, a fixed clock and scripted entropy.
struct StoreFixture {
    // Members are built in the order they are declared, and later ones use earlier ones: queue
    // needs temp, and store needs the four before it. Destruction runs backwards, so the fixture
    // releases the store before its directory is removed.
    TempDir temp;
    // Just a path at this point; neither directory exists until the store creates them.
    fs::path queue = temp.path() / "data" / "incoming-share";
    std::shared_ptr<MemoryKeys> keys = std::make_shared<MemoryKeys>();
    std::shared_ptr<ScriptedEntropy> entropy = std::make_shared<ScriptedEntropy>();
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>();
    std::shared_ptr<capture_store::CaptureStore> store =
        std::make_shared<capture_store::CaptureStore>(queue, keys, entropy, clock);

    // Committed capture directories, in queue order.
    [[nodiscard]] std::vector<fs::path> committed() const
    {
        std::vector<fs::path> found;
        // With an error code, a missing queue directory gives an empty loop instead of an
        // exception.
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(queue, ignored))
            if (entry.path().extension() == ".capture")
                found.push_back(entry.path());
        // The iterator promises no order, so the paths are sorted.
        std::sort(found.begin(), found.end());
        return found;
    }
    [[nodiscard]] std::vector<fs::path> partials() const
    {
        std::vector<fs::path> found;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(queue, ignored))
            if (entry.path().extension() == ".partial")
                found.push_back(entry.path());
        return found;
    }
};

inline std::string read_text(const fs::path& path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text(const fs::path& path, std::string_view text)
{
    // Truncating makes sure that a shorter text leaves no tail of the old contents. The stream is
    // flushed and closed on return.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A code name, or "ok", for comparing results in tables.
template <class T> std::string outcome(const CaptureResult<T>& result)
{
    // The text goes beyond the code name when the error carries a detail, as in "CAPTURE_IO: the
    // keyring refused the item".
    return result ? "ok" : capture_store::error_text(result.error());
}

} // namespace capture_testing
