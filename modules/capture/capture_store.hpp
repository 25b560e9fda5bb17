#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "modules/capture/capture_format.hpp"
#include "modules/capture/capture_rules.hpp"

// The encrypted capture queue: the native side's only writer and only reader of the "incoming-share" directory.
// Writing needs only the public configuration; reading needs the queue's private key, held by a KeyStore.
namespace capture_store {

// Where the queue's private key is kept (the system keyring in the program, memory in tests). The value is the
// standard Base64 of the 32-byte X25519 private key.
class KeyStore {
public:
    virtual ~KeyStore() = default;
    // The stored text, or none when nothing is stored.
    [[nodiscard]] virtual CaptureResult<std::optional<SecretBytes>> load(std::string_view account) = 0;
    // Stores the text, replacing any earlier one.
    [[nodiscard]] virtual CaptureResult<void> save(std::string_view account, std::string_view value) = 0;
    // Removes the text; nothing stored counts as success.
    [[nodiscard]] virtual CaptureResult<void> clear(std::string_view account) = 0;
};

// One file to store in a capture.
struct FileSource {
    // A file in the file system, read when the capture is written.
    struct Path {
        std::filesystem::path path;
    };
    // A file held in memory.
    struct Bytes {
        std::string name;
        std::string mime_type;
        std::vector<std::uint8_t> data;
    };
    std::variant<Path, Bytes> source;
};

// One decrypted chunk of a stored file.
struct Chunk {
    SecretBytes plaintext;
    bool final_chunk = false; // the file's last chunk
};

// Points in a capture's writing where a test may act: after the sources were measured (and opened), after the
// content was written but before the commit takes the lock, and inside the commit just before the rename that
// publishes the capture. The program never sets it.
enum class WriteStage { measured, written, publishing };
using WriteStageHook = std::function<void(WriteStage, const std::filesystem::path& partial_directory)>;

class CaptureStore {
public:
    CaptureStore(std::filesystem::path directory, std::shared_ptr<KeyStore> keys,
        std::shared_ptr<Entropy> entropy = system_entropy(), std::shared_ptr<Clock> clock = system_clock());
    CaptureStore(const CaptureStore&) = delete;
    CaptureStore& operator=(const CaptureStore&) = delete;

    [[nodiscard]] const std::filesystem::path& directory() const { return m_directory; }

    // Binds the queue to the account, making a new key when it has none, when its key is lost or when it
    // belongs to another account, as long as no capture waits. Also removes captures left half-written a day ago.
    [[nodiscard]] CaptureResult<void> prepare(std::string_view user_id);
    // The manifest of the first committed capture after the one named `after` (from the start when `after` names
    // none), or none at the end of the queue. A capture that cannot be opened fails with CAPTURE_UNREADABLE and
    // its id as the detail.
    [[nodiscard]] CaptureResult<std::optional<nlohmann::json>> next(
        std::string_view user_id, const std::optional<std::string>& after);
    // One chunk of a stored file.
    [[nodiscard]] CaptureResult<Chunk> read_chunk(
        std::string_view user_id, std::string_view capture_id, std::string_view file_id, std::uint64_t index);
    // Deletes a capture; an id that is not queued succeeds.
    [[nodiscard]] CaptureResult<void> acknowledge(std::string_view user_id, std::string_view capture_id);
    // Deletes the queue and the key.
    [[nodiscard]] CaptureResult<void> clear();

    // The capture operations; each gives the new capture's id.
    [[nodiscard]] CaptureResult<std::string> capture_text(
        std::string_view title, std::string_view text, const std::optional<std::string>& captured_at);
    [[nodiscard]] CaptureResult<std::string> capture_files(
        std::string_view title, std::string_view text, const std::vector<FileSource>& sources);
    [[nodiscard]] CaptureResult<std::string> capture_rich(std::string_view title, std::string_view text,
        const std::optional<std::string>& html, const std::vector<FileSource>& images, std::string_view captured_at);

    // Test seam; see WriteStage.
    void set_write_stage_hook(WriteStageHook hook) { m_stage_hook = std::move(hook); }

    struct CaptureEntry {
        std::string name; // directory name
        std::filesystem::path path;
    };
    struct Writer;
    struct PreparedSource;

private:
    // Runs the body with the store's lock held. A body that ends by an exception poisons the lock, and every
    // later operation then fails at once, because the queue may be half-changed.
    template <class Body> auto locked(Body&& body) -> decltype(body());

    // These run with the lock held.
    [[nodiscard]] CaptureResult<std::optional<Config>> config() const;
    [[nodiscard]] CaptureResult<Config> create_key(std::string_view user_id);
    [[nodiscard]] CaptureResult<SecretBytes> private_key();
    [[nodiscard]] CaptureResult<Config> bound(std::string_view user_id) const;
    [[nodiscard]] CaptureResult<std::vector<CaptureEntry>> captures() const;
    [[nodiscard]] CaptureResult<std::optional<CaptureEntry>> find(std::string_view capture_id) const;
    [[nodiscard]] CaptureResult<CaptureCipher> reader_key(
        const Config& config, const std::filesystem::path& capture_directory, std::string_view capture_id);
    [[nodiscard]] CaptureResult<void> check_room(std::uint64_t added_bytes) const;
    void sweep_stale_partials();

    // Writing steps (capture_writer.cpp).
    [[nodiscard]] CaptureResult<Config> precheck(std::uint64_t added_bytes);
    [[nodiscard]] CaptureResult<Writer> writer(const Config& config);
    [[nodiscard]] CaptureResult<std::pair<nlohmann::json, std::uint64_t>> write_sources(
        const Writer& writer, std::vector<PreparedSource>& sources);
    [[nodiscard]] CaptureResult<std::string> commit(
        const Writer& writer, const nlohmann::json& manifest, std::uint64_t content_bytes);
    // Runs the steps after `writer` and removes the capture in progress when they fail.
    template <class Steps> CaptureResult<std::string> finish_capture(const Writer& writer, Steps&& steps);
    void reach(WriteStage stage, const std::filesystem::path& partial_directory) const;

    std::filesystem::path m_directory; // the queue directory
    std::shared_ptr<KeyStore> m_keys;
    std::shared_ptr<Entropy> m_entropy;
    std::shared_ptr<Clock> m_clock;
    WriteStageHook m_stage_hook; // set only by tests, before any operation
    // Serialises every operation that touches the queue; the keyring is called with it held. Not re-entrant:
    // no operation takes it twice.
    std::mutex m_lock;
    std::atomic<bool> m_poisoned{false}; // a locked body ended by an exception
};

namespace detail {
// Marks the lock poisoned when the scope it guards is left by an exception.
class PoisonOnUnwind {
public:
    explicit PoisonOnUnwind(std::atomic<bool>& poisoned)
        : m_poisoned(poisoned)
        , m_exceptions(std::uncaught_exceptions())
    {
    }
    ~PoisonOnUnwind()
    {
        if (std::uncaught_exceptions() > m_exceptions)
            m_poisoned.store(true);
    }
    PoisonOnUnwind(const PoisonOnUnwind&) = delete;
    PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;

private:
    std::atomic<bool>& m_poisoned;
    int m_exceptions; // exceptions in flight when the scope began
};
} // namespace detail

template <class Body> auto CaptureStore::locked(Body&& body) -> decltype(body())
{
    std::unique_lock guard(m_lock);
    if (m_poisoned.load())
        return fail_io("poisoned lock: another task failed inside");
    detail::PoisonOnUnwind poison(m_poisoned);
    return body();
}

} // namespace capture_store
