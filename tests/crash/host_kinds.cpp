// The host's own files under the crash runner: capture queue entries and device preferences.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture_store.hpp"
#include "device_prefs.hpp"
#include "shell/core/atomic_file.hpp"
#include "tests/crash/crash_runner.hpp"

namespace crash {

namespace {

namespace fs = std::filesystem;
using capture_store::CaptureResult;

constexpr std::string_view user = "crash-user";

// The queue's private key in a file, so that the writer and the checking process share it (the keyring's part).
class FileKeys final : public capture_store::KeyStore {
public:
    explicit FileKeys(fs::path path)
        : m_path(std::move(path))
    {
    }
    CaptureResult<std::optional<capture_store::SecretBytes>> load(std::string_view) override
    {
        auto text = shell::read_file(m_path);
        if (!text)
            return std::optional<capture_store::SecretBytes>();
        return std::optional(capture_store::SecretBytes::copy_of(*text));
    }
    CaptureResult<void> save(std::string_view, std::string_view value) override
    {
        if (!shell::write_file_atomically(m_path, value, 0600, shell::SyncToDisk::yes))
            return capture_store::fail_with(capture_store::CaptureCode::CAPTURE_IO, "key file");
        return {};
    }
    CaptureResult<void> clear(std::string_view) override
    {
        std::error_code ignored;
        fs::remove(m_path, ignored);
        return {};
    }

private:
    fs::path m_path;
};

std::unique_ptr<capture_store::CaptureStore> open_queue(const fs::path& dir)
{
    return std::make_unique<capture_store::CaptureStore>(
        dir / "incoming-share", std::make_shared<FileKeys>(dir / "queue-key"));
}

// --- capture queue entries: each capture holds one file whose bytes name its version, titled "v<version>" ----

shell::Error write_captures(const fs::path& dir, std::uint64_t first, const Reporter& reporter)
{
    auto queue = open_queue(dir);
    if (auto prepared = queue->prepare(user); !prepared)
        return {"prepare: " + capture_store::error_text(prepared.error())};
    reporter.ready();
    for (std::uint64_t sequence = first;; ++sequence) {
        // Import the oldest capture while the queue is long, as the application's importer does: a kill may land
        // in an acknowledgement as well as in a write.
        // The newest capture always stays, so the checking process can see that no reported capture was lost.
        if (auto oldest = queue->next(user, std::nullopt); oldest && *oldest) {
            const std::string id = (**oldest).at("id").get<std::string>();
            if (auto second = queue->next(user, id); second && *second) {
                if (auto acknowledged = queue->acknowledge(user, id); !acknowledged)
                    return {"acknowledge: " + capture_store::error_text(acknowledged.error())};
            }
        }
        std::vector<capture_store::FileSource> sources{{capture_store::FileSource::Bytes{
            "note.bin", "application/octet-stream", versioned_bytes(sequence, 16 + sequence * 7919 % 6000)}}};
        auto id = queue->capture_files("v" + std::to_string(sequence), "", sources);
        if (!id)
            return {"capture: " + capture_store::error_text(id.error())};
        reporter.done(sequence);
    }
}

// The queue holds at most 100 captures: after checking, the checking process imports (acknowledges) all but the
// newest few, as the application's importer would; `first` is then the oldest version that must still be there.
constexpr std::uint64_t captures_kept = 10;

shell::Result<std::uint64_t> check_captures(const fs::path& dir, std::uint64_t done, std::uint64_t& first)
{
    auto queue = open_queue(dir);
    if (auto prepared = queue->prepare(user); !prepared)
        return shell::fail("the queue does not prepare: " + capture_store::error_text(prepared.error()));
    std::vector<std::string> ids;
    std::uint64_t version = first;
    std::optional<std::string> after;
    for (;; ++version) {
        auto next = queue->next(user, after);
        if (!next)
            return shell::fail(
                "capture v" + std::to_string(version) + " does not read: " + capture_store::error_text(next.error()));
        if (!*next)
            break;
        const nlohmann::json& manifest = **next;
        if (ids.empty()) {
            // The writer imports old captures too: the queue may start later than the checking process left it.
            const std::string title = manifest.value("title", "");
            const std::uint64_t oldest = title.starts_with('v') ? std::strtoull(title.c_str() + 1, nullptr, 10) : 0;
            if (oldest < first)
                return shell::fail("capture " + title + " is back after it was imported");
            version = oldest;
        }
        if (manifest.value("title", "") != "v" + std::to_string(version))
            return shell::fail("capture v" + std::to_string(version) + " is missing or out of order");
        const std::string id = manifest.at("id").get<std::string>();
        const std::string file_id = manifest.at("files").at(0).at("fileId").get<std::string>();
        std::string bytes;
        for (std::uint64_t index = 0;; ++index) {
            auto chunk = queue->read_chunk(user, id, file_id, index);
            if (!chunk)
                return shell::fail("capture v" + std::to_string(version) +
                    "'s file does not read: " + capture_store::error_text(chunk.error()));
            bytes.append(reinterpret_cast<const char*>(chunk->plaintext.data()), chunk->plaintext.size());
            if (chunk->final_chunk)
                break;
        }
        if (version_of(bytes) != version)
            return shell::fail("capture v" + std::to_string(version) + "'s file is damaged");
        ids.push_back(id);
        after = id;
    }
    const std::uint64_t newest = version - 1;
    if (newest < done)
        return shell::fail("capture v" + std::to_string(done) + " was reported but is missing");
    first = newest + 1 - ids.size();
    for (std::size_t i = 0; i + captures_kept < ids.size(); ++i) {
        if (auto acknowledged = queue->acknowledge(user, ids[i]); !acknowledged)
            return shell::fail("acknowledging: " + capture_store::error_text(acknowledged.error()));
        ++first;
    }
    return newest;
}

// --- device preferences: each version sets one more key "n<version>" -------------------------------------

shell::Error write_device_prefs(const fs::path& dir, std::uint64_t first, const Reporter& reporter)
{
    reporter.ready();
    for (std::uint64_t sequence = first;; ++sequence) {
        if (auto written = device_prefs::write_bool(dir / "config", "n" + std::to_string(sequence), true); !written)
            return written.error();
        reporter.done(sequence);
    }
}

shell::Result<std::uint64_t> check_device_prefs(const fs::path& dir, std::uint64_t done)
{
    auto text = shell::read_file(dir / "config" / device_prefs::file_name);
    if (!text)
        return done == 0 ? shell::Result<std::uint64_t>(0) : shell::fail("the preferences file is gone");
    const auto prefs = nlohmann::json::parse(*text, nullptr, false);
    if (!prefs.is_object())
        return shell::fail("the preferences file does not read (" + std::to_string(text->size()) + " bytes)");
    for (std::uint64_t version = 1; version <= prefs.size(); ++version) {
        const auto it = prefs.find("n" + std::to_string(version));
        if (it == prefs.end() || *it != true)
            return shell::fail("preference n" + std::to_string(version) + " is missing");
    }
    // The reader the application uses agrees.
    if (!prefs.empty() && !device_prefs::read_bool(dir / "config", "n" + std::to_string(prefs.size()), false))
        return shell::fail("the newest preference does not read");
    return prefs.size();
}

} // namespace

std::vector<Kind> host_kinds()
{
    return {
        {"capture", write_captures,
            [first = std::make_shared<std::uint64_t>(1)](
                const fs::path& dir, std::uint64_t done) { return check_captures(dir, done, *first); }},
        {"device_prefs", write_device_prefs, check_device_prefs},
    };
}

} // namespace crash
