/*
 * Turns a manifest into a Release, and builds the trusted comments that tie a signature to one
 * version and platform. read_manifest checks the signature over the raw text, then parses the
 * JSON, then compares the signed comment with the version inside, and only then takes the other
 * fields. The archive's own signature is just decoded here, because checking it needs the digest
 * of the downloaded archive.
 */
#include "modules/updater/manifest.hpp"

#include <nlohmann/json.hpp>

#include "modules/updater/semver.hpp"
#include "vault-core/base64_bytes.hpp"

namespace updater {
namespace {

using nlohmann::json;

// Manifests and their archives live under the update area; a bigger archive is not one of ours.
constexpr std::uint64_t max_archive_bytes = 1ULL << 30;

// Gives null both for an absent name and for a value of another type, so callers need one test.
// The pointer leads into the given object and must not outlive it.
const json* member(const json& object, std::string_view name, json::value_t type)
{
    const auto found = object.find(name);
    if (found == object.end() || found->type() != type)
        return nullptr;
    return &*found;
}

} // namespace

// Version 1.4.0 gives "quillmark-update-manifest version=1.4.0 platform=linux-x86_64". The first
// word differs from the archive's comment, so a manifest signature cannot stand in for an archive
// signature.
std::string manifest_trusted_comment(std::string_view version)
{
    return "quillmark-update-manifest version=" + std::string(version) + " platform=" + std::string(platform);
}

std::string archive_trusted_comment(std::string_view version)
{
    return "quillmark-update version=" + std::string(version) + " platform=" + std::string(platform);
}

shell::Result<Release> read_manifest(const PublicKey& key, std::string_view manifest, std::string_view signature_file)
{
    auto comment = verify(key,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size()),
        signature_file);
    if (!comment)
        return shell::fail("the update manifest's signature is not valid: " + comment.error().message);

    // With exceptions turned off, malformed text comes back as a discarded value instead of a
    // throw.
    const json document = json::parse(manifest, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return shell::fail("the update manifest cannot be read");
    const json* version = member(document, "version", json::value_t::string);
    if (version == nullptr || !parse_version(version->get<std::string>()))
        return shell::fail("the update manifest has no valid version");
    Release release;
    release.version = version->get<std::string>();
    // The whole text must match: a manifest giving 1.4.0 under a comment that names 1.3.0 is
    // refused.
    if (*comment != manifest_trusted_comment(release.version))
        return shell::fail("the update manifest's signature is for another release");
    // Notes and date are optional: one that is absent or not a string stays empty and does not
    // fail the manifest.
    if (const json* notes = member(document, "notes", json::value_t::string))
        release.notes = notes->get<std::string>();
    if (const json* date = member(document, "pub_date", json::value_t::string))
        release.date = date->get<std::string>();

    const json* platforms = member(document, "platforms", json::value_t::object);
    const json* entry = platforms ? member(*platforms, platform, json::value_t::object) : nullptr;
    if (entry == nullptr)
        return shell::fail("the update manifest offers nothing for " + std::string(platform));
    const json* url = member(*entry, "url", json::value_t::string);
    // Only a non-negative whole number has this type, so -5 or 12.0 counts as an incomplete entry.
    const json* size = member(*entry, "size", json::value_t::number_unsigned);
    const json* signature = member(*entry, "signature", json::value_t::string);
    if (url == nullptr || size == nullptr || signature == nullptr)
        return shell::fail("the update manifest's entry for " + std::string(platform) + " is incomplete");
    release.url = url->get<std::string>();
    if (!release.url.starts_with("https://"))
        return shell::fail("the update archive's address is not https");
    release.size = size->get<std::uint64_t>();
    if (release.size == 0 || release.size > max_archive_bytes)
        return shell::fail("the update archive's size is out of range");
    const auto signature_bytes = vault_core::base64_bytes::decode_canonical(signature->get<std::string>());
    if (!signature_bytes)
        return shell::fail("the update archive's signature is not valid Base64");
    release.signature_file.assign(signature_bytes->begin(), signature_bytes->end());
    return release;
}

} // namespace updater
