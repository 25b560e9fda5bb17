// Fuzz target for the capture queue's reading side. One queue holds a valid capture; every input rewrites one of
// its files (or the queue's configuration) before `next` and `read_chunk` read them, and is also handed to the
// configuration and manifest parsers directly. Whatever the bytes, reading must end in a value or an error.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "modules/capture/capture_rules.hpp"
#include "modules/capture/capture_store.hpp"
#include "vault-core/base64_bytes.hpp"

namespace {

namespace fs = std::filesystem;
using capture_store::CaptureResult;

class MemoryKeys final : public capture_store::KeyStore {
public:
    CaptureResult<std::optional<capture_store::SecretBytes>> load(std::string_view) override
    {
        if (m_value.empty())
            return std::optional<capture_store::SecretBytes>();
        return std::optional(capture_store::SecretBytes::copy_of(m_value));
    }
    CaptureResult<void> save(std::string_view, std::string_view value) override
    {
        m_value = value;
        return {};
    }
    CaptureResult<void> clear(std::string_view) override
    {
        m_value.clear();
        return {};
    }

private:
    std::string m_value;
};

std::string read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& path, std::string_view bytes)
{
    // A new file rather than a truncated one: ext4 flushes a file truncated and rewritten when it is closed,
    // which would make every input wait for the disk.
    std::error_code ignored;
    fs::remove(path, ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "capture reader broke its contract: %s\n", what);
        std::abort();
    }
}

// The queue every input works on, made once per process and removed at exit.
class Fixture {
public:
    Fixture()
    {
        char name[] = "/tmp/qm-capture-fuzz-XXXXXX";
        m_root = ::mkdtemp(name);
        m_store =
            std::make_unique<capture_store::CaptureStore>(m_root / "incoming-share", std::make_shared<MemoryKeys>());
        require(m_store->prepare("u").has_value(), "prepare");
        std::vector<capture_store::FileSource> sources = {
            {capture_store::FileSource::Bytes{"a.txt", "text/plain", std::vector<std::uint8_t>(40, 'a')}},
            {capture_store::FileSource::Bytes{"b.png", "image/png", std::vector<std::uint8_t>(3, 'b')}},
        };
        auto id = m_store->capture_files("title", "text", sources);
        require(id.has_value(), "capture");
        m_capture_id = *id;
        auto manifest = m_store->next("u", std::nullopt);
        require(manifest && *manifest, "next");
        for (const auto& entry : (**manifest)["files"])
            m_file_ids.push_back(entry["fileId"].get<std::string>());
        for (const auto& entry : fs::directory_iterator(m_root / "incoming-share"))
            if (entry.path().extension() == ".capture")
                m_capture = entry.path();
        m_targets = {m_capture / "key", m_capture / "manifest", m_capture / (m_file_ids[0] + ".blob"),
            m_root / "incoming-share" / "config.json"};
        for (const auto& target : m_targets)
            m_originals[target] = read_all(target);
    }
    ~Fixture()
    {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    void run(const std::uint8_t* data, std::size_t size)
    {
        if (size == 0)
            return;
        const std::string_view payload(reinterpret_cast<const char*>(data + 1), size - 1);
        const auto& target = m_targets[data[0] % m_targets.size()];
        const std::string& original = m_originals[target];
        switch ((data[0] / m_targets.size()) % 4) {
        case 0: // replace the file
            write_all(target, payload);
            break;
        case 1: { // flip bits of the original
            std::string changed = original;
            for (std::size_t i = 0; i < payload.size() && i < changed.size(); ++i)
                changed[i] = static_cast<char>(changed[i] ^ payload[i]);
            write_all(target, changed);
            break;
        }
        case 2: { // cut the original and append the payload
            const std::size_t keep =
                payload.empty() ? 0 : static_cast<std::uint8_t>(payload[0]) % (original.size() + 1);
            write_all(target, original.substr(0, keep) + std::string(payload.substr(payload.empty() ? 0 : 1)));
            break;
        }
        default: // the parsers alone
            (void)capture_store::parse_config(payload);
            (void)capture_store::check_manifest(nlohmann::json::parse(payload, nullptr, false), "u");
            (void)vault_core::base64_bytes::decode_canonical_secret(payload);
            (void)capture_store::safe_file_name(payload);
            return;
        }
        read_everything();
        write_all(target, original);
    }

private:
    void read_everything()
    {
        auto next = m_store->next("u", std::nullopt);
        if (next && *next)
            require((**next)["id"] == m_capture_id, "next gave another capture");
        (void)m_store->next("u", m_capture_id);
        for (const auto& file_id : m_file_ids)
            for (std::uint64_t index = 0; index < 3; ++index) {
                auto chunk = m_store->read_chunk("u", m_capture_id, file_id, index);
                if (chunk)
                    require(chunk->plaintext.size() <= capture_store::chunk_plain_bytes, "chunk too long");
            }
    }

    fs::path m_root;
    std::unique_ptr<capture_store::CaptureStore> m_store;
    std::string m_capture_id;
    std::vector<std::string> m_file_ids;
    fs::path m_capture;
    std::vector<fs::path> m_targets; // the files inputs rewrite: key, manifest, first blob, configuration
    std::map<fs::path, std::string> m_originals;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Fixture fixture; // one queue for the whole run; removed when the process exits
    fixture.run(data, size);
    return 0;
}
