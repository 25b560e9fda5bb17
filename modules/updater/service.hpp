#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modules/updater/fetch.hpp"
#include "modules/updater/manifest.hpp"
#include "shell/core/result.hpp"

namespace updater {

struct ServiceSettings {
    std::string endpoint; // the manifest's https address; its signature is at the same address + ".minisig"
    std::string key_setting; // Base64 of the minisign public-key file
    std::string ca_file; // an extra authority (development builds and tests); empty for none
    std::optional<std::filesystem::path> install_root; // nothing: this install cannot update itself
    std::string running_version;
    std::filesystem::path download_directory; // where archives land while and after they download
};

// An offered update as the page sees it.
struct Offer {
    std::uint32_t rid = 0;
    std::string version;
    std::string notes;
    std::string date;
};

// What a download reports: the start with the announced length, received bytes, the end.
struct DownloadEvent {
    enum class Kind { started, progress, finished } kind = Kind::progress;
    std::optional<std::uint64_t> content_length; // started only
    std::uint64_t chunk_length = 0; // progress only
};

inline constexpr std::string_view not_available_text = "self-update is not available for this installation";

// Managed state: the self-update service. Offers are resources by id until closed; an archive counts as
// downloaded only once its signature has verified, and stays on disk until installed or closed.
class Service {
public:
    explicit Service(ServiceSettings settings);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Each operation blocks its caller: run them off the main thread.

    // Fetches the manifest and its signature within the time limit, and offers the release when it is newer than
    // the running one; nothing otherwise.
    [[nodiscard]] shell::Result<std::optional<Offer>> check(
        std::chrono::milliseconds timeout, std::vector<std::pair<std::string, std::string>> headers);

    // Downloads the offer's archive to "<version>.tar.gz.partial", hashing it as it arrives, and renames it once
    // its length and signature match. Events come from the network thread; progress is gathered into at most
    // one event every 100 ms, and the chunk lengths always add up to the bytes received.
    [[nodiscard]] shell::Result<void> download(
        std::uint32_t rid, std::chrono::milliseconds timeout, const std::function<void(DownloadEvent)>& on_event);

    // Installs the downloaded archive, then removes the archive; a failed
    // install keeps it, so the next attempt reuses it.
    [[nodiscard]] shell::Result<void> install(std::uint32_t rid);

    // Releases the offer and removes its archive.
    [[nodiscard]] shell::Result<void> close(std::uint32_t rid);

private:
    struct Resource;
    [[nodiscard]] std::shared_ptr<Resource> find(std::uint32_t rid);

    const ServiceSettings m_settings;
    Fetcher m_fetcher;
    std::mutex m_mutex; // guards m_resources and m_next_rid
    std::map<std::uint32_t, std::shared_ptr<Resource>> m_resources;
    std::uint32_t m_next_rid = 1;
};

} // namespace updater
