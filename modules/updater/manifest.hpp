#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "modules/updater/signature.hpp"
#include "shell/core/result.hpp"

namespace updater {

inline constexpr std::string_view platform = "linux-x86_64";

// One release as the signed manifest describes it, for this platform.
struct Release {
    std::string version;
    std::string notes; // may be empty
    std::string date;
    std::string url; // the archive
    std::uint64_t size = 0; // the archive's length in bytes
    std::string signature_file; // the archive's minisign signature file
};

// The trusted comments that bind a signature to one release of one platform.
[[nodiscard]] std::string manifest_trusted_comment(std::string_view version);
[[nodiscard]] std::string archive_trusted_comment(std::string_view version);

// The manifest, `{version, notes, pub_date, platforms: {"linux-x86_64": {url, size, signature}}}` with the
// signature the Base64 of the archive's signature file. Its own signature file is checked before any field is
// read, and its trusted comment must name the version the manifest gives.
[[nodiscard]] shell::Result<Release> read_manifest(
    const PublicKey& key, std::string_view manifest, std::string_view signature_file);

} // namespace updater
