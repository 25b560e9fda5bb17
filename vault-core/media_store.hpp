#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vault-core/sql_value.hpp"
#include "vault-core/vault_error.hpp"

// The vault's media directory: one opaque file per cached attachment, named by its identifier. The items
// arrive already sealed by the front end, so the store never looks into the bytes. These functions take the
// vault directory and do no handle checks; Vault's media operations check the handle and call them.
namespace vault_core {

constexpr std::string_view media_directory_name = "media";
constexpr std::string_view partial_suffix = ".partial";
constexpr std::size_t max_media_id_bytes = 128;
constexpr std::uint64_t mebibyte_bytes = 1024 * 1024;
// Bounds a write and a read, which each hold the whole item in memory.
constexpr std::uint64_t max_media_item_bytes = 40 * mebibyte_bytes;
// All entries of the media directory together, stray files and leftover ".partial" files included.
constexpr std::uint64_t max_media_directory_bytes = 640 * mebibyte_bytes;

struct MediaEntry {
    std::string name; // the file name, ill-formed UTF-8 replaced by U+FFFD
    std::filesystem::path path; // the entry's real path
    std::uint64_t size_bytes = 0; // of the entry itself, a link not followed
};

// The item's path for an identifier of 1 to 128 characters from A-Z, a-z, 0-9, "_" and "-";
// "INVALID_VALUE" otherwise (so an identifier can never name a path outside the directory).
[[nodiscard]] VaultResult<std::filesystem::path> media_path(
    const std::filesystem::path& vault_dir, std::string_view id);

// Every entry of the media directory that is not a directory, in the file system's order; empty when the
// directory is missing.
[[nodiscard]] VaultResult<std::vector<MediaEntry>> list_media(const std::filesystem::path& vault_dir);

// Replaces the item in one step: the bytes go to "<id>.partial", which is synced, renamed over the item,
// and the directory synced after the rename. On failure the older item stays and the partial file is gone.
[[nodiscard]] VaultResult<void> write_media(
    const std::filesystem::path& vault_dir, std::string_view id, std::span<const std::uint8_t> bytes);

// The item's bytes, or none when there is no item.
[[nodiscard]] VaultResult<std::optional<Bytes>> read_media(const std::filesystem::path& vault_dir, std::string_view id);

// Removes the items in order, skipping missing ones; stops at the first invalid identifier or failure.
[[nodiscard]] VaultResult<void> delete_media(const std::filesystem::path& vault_dir, std::span<const std::string> ids);

// Removes every entry whose name is not one of the identifiers to keep (all of them for an empty list).
[[nodiscard]] VaultResult<void> retain_media(const std::filesystem::path& vault_dir, std::span<const std::string> keep);

// Removes the media directory and its entries; a subdirectory inside it makes this fail with "IO".
[[nodiscard]] VaultResult<void> remove_media_directory(const std::filesystem::path& vault_dir);

} // namespace vault_core
