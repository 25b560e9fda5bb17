/*
 * Runs an update from offer to installation. check fetches and verifies the manifest and stores a
 * newer release as a Resource under a fresh id; download, install and close then find it by that
 * id. download must succeed before install, because only download sets the archive path that
 * install needs. The service mutex covers the id map, while each Resource has its own mutex and a
 * busy flag that keeps downloads and installs of one offer from overlapping.
 */
#include "modules/updater/service.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "modules/updater/install.hpp"
#include "modules/updater/semver.hpp"

namespace updater {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t max_manifest_bytes = 1024 * 1024;
// Equals the size limit verify_digest sets, so a longer signature file would be refused there
// anyway.
constexpr std::uint64_t max_signature_bytes = 8192;
constexpr auto progress_interval = std::chrono::milliseconds(100);

std::chrono::milliseconds remaining(Clock::time_point deadline)
{
    // The cast drops fractions, so 0.4 ms left becomes 0. The floor of 1 ms keeps the result
    // positive even after the deadline has passed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max(left, std::chrono::milliseconds(1));
}

// Only the page's cache directive reaches the server.
std::vector<std::pair<std::string, std::string>> allowed_headers(
    const std::vector<std::pair<std::string, std::string>>& headers)
{
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& [name, value] : headers) {
        std::string lower = name;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A line break in the value could start another header line in the request, so such a
        // value is dropped.
        const bool clean = value.find_first_of("\r\n") == std::string::npos;
        if (lower == "cache-control" && clean)
            kept.emplace_back("Cache-Control", value);
    }
    return kept;
}

} // namespace

// Shared by the map and by running operations, so it outlives a close that happens during one of
// them. The release is filled in before the Resource enters the map and is not changed afterwards,
// which is why it is read without the mutex.
struct Service::Resource {
    Release release;
    std::mutex mutex; // guards the fields below
    bool busy = false; // a download or install runs
    std::optional<fs::path> archive; // verified and complete
};

// The fetcher reads the moved-in settings and not the emptied parameter; this needs m_settings to
// stay declared before m_fetcher.
Service::Service(ServiceSettings settings)
    : m_settings(std::move(settings))
    , m_fetcher(m_settings.ca_file)
{
}

Service::~Service() = default;

std::shared_ptr<Service::Resource> Service::find(std::uint32_t rid)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_resources.find(rid);
    return found == m_resources.end() ? nullptr : found->second;
}

shell::Result<std::optional<Offer>> Service::check(
    std::chrono::milliseconds timeout, std::vector<std::pair<std::string, std::string>> headers)
{
    if (!m_settings.install_root)
        return shell::fail(std::string(not_available_text));
    auto key = parse_public_key_setting(m_settings.key_setting);
    if (!key)
        return shell::fail("the update key is not usable: " + key.error().message);
    const auto running = parse_version(m_settings.running_version);
    if (!running)
        return tl::unexpected(running.error());

    // One deadline spans both requests: with a 10 s limit and a manifest that took 7 s, the
    // signature gets about 3 s.
    const auto deadline = Clock::now() + timeout;
    const auto kept = allowed_headers(headers);
    auto manifest = m_fetcher.get(m_settings.endpoint, {kept, remaining(deadline), max_manifest_bytes}).get();
    if (!manifest)
        return shell::fail("cannot fetch the update manifest: " + manifest.error().message);
    auto signature =
        m_fetcher.get(m_settings.endpoint + ".minisig", {kept, remaining(deadline), max_signature_bytes}).get();
    if (!signature)
        return shell::fail("cannot fetch the update manifest's signature: " + signature.error().message);
    auto release = read_manifest(*key, *manifest, *signature);
    if (!release)
        return tl::unexpected(release.error());
    // read_manifest has already parsed this version, so the dereference holds a value. Build
    // metadata does not count: 1.2.0+b2 is no offer for a running 1.2.0.
    if (compare(*parse_version(release->version), *running) != std::strong_ordering::greater)
        return std::optional<Offer>();

    auto resource = std::make_shared<Resource>();
    resource->release = *release;
    std::lock_guard lock(m_mutex);
    const std::uint32_t rid = m_next_rid++;
    m_resources.emplace(rid, resource);
    return std::optional<Offer>(Offer{rid, release->version, release->notes, release->date});
}

shell::Result<void> Service::download(
    std::uint32_t rid, std::chrono::milliseconds timeout, const std::function<void(DownloadEvent)>& on_event)
{
    auto resource = find(rid);
    if (!resource)
        return shell::fail("no update with id " + std::to_string(rid));
    {
        std::lock_guard lock(resource->mutex);
        if (resource->busy)
            return shell::fail("the update is busy");
        // Set under the same lock as the test, so two callers cannot both pass. Each later return
        // must clear it, or the offer stays busy.
        resource->busy = true;
    }
    const Release& release = resource->release;
    const fs::path directory = m_settings.download_directory;
    // A parsed version holds only letters, digits, dots, dashes and plus signs, so the name cannot
    // contain a slash and stays inside the directory.
    const fs::path final_path = directory / (release.version + ".tar.gz");
    const fs::path partial = directory / (release.version + ".tar.gz.partial");
    const auto release_busy = [&resource] {
        std::lock_guard lock(resource->mutex);
        resource->busy = false;
    };

    std::error_code error;
    fs::create_directories(directory, error);
    // Truncation discards what an earlier attempt left, so file and hash both start from nothing.
    // The open fails if the partial name is a symbolic link, and the file is readable by its owner
    // only.
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        release_busy();
        return shell::fail("cannot write " + partial.string() + ": " + std::strerror(errno));
    }

    // The callbacks below use these locals by reference, so the function must not return before
    // done has fulfilled the promise.
    Blake2b hash;
    std::uint64_t received = 0;
    std::uint64_t unreported = 0;
    Clock::time_point last_report{};
    bool write_failed = false;
    std::promise<shell::Result<void>> finished;
    auto outcome = finished.get_future();
    m_fetcher.fetch(release.url, FetchOptions{{}, timeout, release.size},
        FetchSink{
            .started =
                [&](std::optional<std::uint64_t> length) {
                    on_event({DownloadEvent::Kind::started, length, 0});
                    last_report = Clock::now();
                },
            .data =
                [&](std::span<const std::uint8_t> bytes) {
                    // write may take only part of the bytes: if 10000 of 16384 are taken, the next
                    // round writes the other 6384. An interrupted call is repeated.
                    for (std::size_t written = 0; written < bytes.size();) {
                        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
                        if (n < 0 && errno == EINTR)
                            continue;
                        if (n <= 0) {
                            write_failed = true;
                            return false;
                        }
                        written += static_cast<std::size_t>(n);
                    }
                    hash.update(bytes);
                    received += bytes.size();
                    unreported += bytes.size();
                    // Bytes add up until the interval has passed: pieces of 4000 bytes at 30, 60
                    // and 110 ms after the start give one event of 12000.
                    if (Clock::now() - last_report >= progress_interval) {
                        on_event({DownloadEvent::Kind::progress, std::nullopt, unreported});
                        unreported = 0;
                        last_report = Clock::now();
                    }
                    return true;
                },
            .done = [&finished](shell::Result<void> result) { finished.set_value(std::move(result)); },
        });
    // Blocks until the transfer has ended, after which the file and counters can be read here.
    auto fetched = outcome.get();
    // Reports what came in since the last progress event, so the sum is complete even for a short
    // or failed transfer. This event and the finished one are sent from the calling thread.
    if (unreported > 0)
        on_event({DownloadEvent::Kind::progress, std::nullopt, unreported});
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);

    shell::Result<void> result;
    // A write failure is tested first because it also ends the transfer, and the disk error is the
    // real cause. The signature comes after the length, and its comment must name this very
    // version.
    if (write_failed || !synced)
        result = shell::fail("cannot write the update to " + partial.string());
    else if (!fetched)
        result = shell::fail("cannot download the update: " + fetched.error().message);
    else if (received != release.size)
        result = shell::fail(
            "the update archive is " + std::to_string(received) + " bytes, not " + std::to_string(release.size));
    else if (auto key = parse_public_key_setting(m_settings.key_setting); !key)
        result = shell::fail("the update key is not usable: " + key.error().message);
    else if (auto comment = verify_digest(*key, hash.finish(), release.signature_file); !comment)
        result = shell::fail("the update archive's signature is not valid: " + comment.error().message);
    else if (*comment != archive_trusted_comment(release.version))
        result = shell::fail("the update archive's signature is for another release");
    if (result) {
        // Only an archive that passed every test gets the final name, and its data was synced
        // before the rename.
        fs::rename(partial, final_path, error);
        if (error)
            result = shell::fail("cannot keep the downloaded update: " + error.message());
    }
    if (!result) {
        fs::remove(partial, error);
        release_busy();
        return result;
    }
    on_event({DownloadEvent::Kind::finished, std::nullopt, 0});
    std::lock_guard lock(resource->mutex);
    resource->archive = final_path;
    resource->busy = false;
    return {};
}

shell::Result<void> Service::install(std::uint32_t rid)
{
    auto resource = find(rid);
    if (!resource)
        return shell::fail("no update with id " + std::to_string(rid));
    if (!m_settings.install_root)
        return shell::fail(std::string(not_available_text));
    std::unique_lock lock(resource->mutex);
    if (resource->busy)
        return shell::fail("the update is busy");
    if (!resource->archive)
        return shell::fail("the update has not been downloaded");
    // The flag keeps other downloads and installs out while the mutex is released, so they fail at
    // once instead of waiting for the extraction.
    resource->busy = true;
    const fs::path archive = *resource->archive;
    lock.unlock();
    auto installed =
        install_release(*m_settings.install_root, resource->release.version, archive, m_settings.running_version);
    lock.lock();
    resource->busy = false;
    if (!installed)
        return installed; // the archive stays for the next attempt
    std::error_code error;
    fs::remove(archive, error);
    // A second install of this id now reports that nothing has been downloaded; the offer itself
    // stays until close.
    resource->archive.reset();
    return {};
}

shell::Result<void> Service::close(std::uint32_t rid)
{
    std::shared_ptr<Resource> resource;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_resources.find(rid);
        if (found == m_resources.end())
            return shell::fail("no resource with id " + std::to_string(rid));
        resource = found->second;
        // Later calls with this id fail from here on, while an operation already running keeps its
        // own reference. The service mutex is released before the Resource's is taken, so the two
        // are not held together.
        m_resources.erase(found);
    }
    std::lock_guard lock(resource->mutex);
    // A running install may still be reading the archive, so it is left alone while busy.
    if (resource->archive && !resource->busy) {
        std::error_code error;
        fs::remove(*resource->archive, error);
    }
    return {};
}

} // namespace updater
