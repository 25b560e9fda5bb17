/*
 * Keeps each media item as one file in a directory under the vault, with every operation working
 * on paths and no state held between calls. media_path turns an identifier into a path and rejects
 * bad ones, and write, read and delete go through it. check_entry refuses a link or wrong type at
 * a checked path before it is used. Writing replaces an item through a temporary file, a rename
 * and a directory sync, so a reader finds the old or the new bytes, not a mix. list_media supplies
 * the size total for writes and the entries for the two bulk removals.
 */
#include "vault-core/media_store.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vault-core/path_guard.hpp"
#include "vault-core/utf8_text.hpp"

namespace vault_core {

namespace {

namespace fs = std::filesystem;

// Owns a file descriptor. close() is never retried after EINTR: by then another thread may own the
// number (see SQLite's robust_close).
class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    // A copy would close the same number twice, the second time perhaps on a file opened since.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }
    // Closes now and reports the result, for writes whose last error only close() may show.
    [[nodiscard]] bool close_checked() { return ::close(std::exchange(m_fd, -1)) == 0; }

private:
    int m_fd; // -1 once closed or when the open failed
};

// unique_ptr skips its deleter for null, so a failed opendir never reaches closedir.
struct CloseDirectory {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using DirectoryStream = std::unique_ptr<DIR, CloseDirectory>;

fs::path media_directory(const fs::path& vault_dir)
{
    return vault_dir / media_directory_name;
}

// Fixed ASCII ranges, independent of the locale. Without "/" and "." an identifier can neither
// leave the directory nor equal another item's ".partial" name.
bool is_id_character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// write may accept only part of the span, so the loop goes on with the rest: if 4 of 10 bytes are
// taken, the next call offers the remaining 6.
bool write_all(int fd, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

bool sync_descriptor(int fd)
{
    while (::fsync(fd) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// A rename is durable only once its directory is synced.
bool sync_directory(const fs::path& dir)
{
    FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.valid() && sync_descriptor(fd.get());
}

// Writes a new file at temporary, synced and closed, then renames it over target. On failure the
// temporary file is removed (ignoring a failure to remove it) and target is untouched.
bool write_then_rename(const fs::path& temporary, const fs::path& target, std::span<const std::uint8_t> bytes)
{
    // O_EXCL makes the open fail if the name is already taken, so write_media clears a leftover
    // first. A failed open returns without unlinking, since whatever holds the name was not
    // created here.
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, vault_file_mode));
    if (!fd.valid())
        return false;
    // The order matters: the bytes are synced and the close checked before the rename, so the
    // item's name never points at data that has not reached the disk. Each step runs only if the
    // one before it succeeded.
    const bool done = write_all(fd.get(), bytes) && sync_descriptor(fd.get()) && fd.close_checked() &&
        ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!done)
        ::unlink(temporary.c_str());
    return done;
}

// Appends until end of file, without asking for the size first. A file of 100,000 bytes takes
// reads of 65,536, 34,464 and then 0, which ends the loop. After a failure the buffer still holds
// an unfilled chunk, so the caller must discard it.
bool read_all(int fd, Bytes& bytes)
{
    constexpr std::size_t chunk_bytes = 64 * 1024;
    for (;;) {
        const std::size_t used = bytes.size();
        bytes.resize(used + chunk_bytes);
        const ssize_t got = ::read(fd, bytes.data() + used, chunk_bytes);
        if (got < 0 && errno == EINTR) {
            // Drops the unfilled chunk, or the next pass would count it as data already read.
            bytes.resize(used);
            continue;
        }
        if (got < 0)
            return false;
        bytes.resize(used + static_cast<std::size_t>(got));
        if (got == 0)
            return true;
    }
}

} // namespace

VaultResult<fs::path> media_path(const fs::path& vault_dir, std::string_view id)
{
    if (id.empty() || id.size() > max_media_id_bytes || !std::all_of(id.begin(), id.end(), is_id_character))
        return shell::fail(VaultError::INVALID_VALUE);
    return media_directory(vault_dir) / id;
}

VaultResult<std::vector<MediaEntry>> list_media(const fs::path& vault_dir)
{
    const fs::path dir = media_directory(vault_dir);
    auto presence = check_entry(dir, EntryType::Directory);
    if (!presence)
        return shell::fail(presence.error());
    if (*presence == Presence::Missing)
        return std::vector<MediaEntry>{};

    DirectoryStream stream(::opendir(dir.c_str()));
    if (!stream)
        return shell::fail(VaultError::IO);
    std::vector<MediaEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on error, and only errno tells them apart. It
        // is cleared on each pass because other calls in the loop may have set it.
        errno = 0;
        const dirent* entry = ::readdir(stream.get());
        if (!entry) {
            if (errno != 0)
                return shell::fail(VaultError::IO);
            return entries;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        fs::path path = dir / name;
        struct stat status { };
        if (::lstat(path.c_str(), &status) != 0)
            return shell::fail(VaultError::IO);
        if (S_ISDIR(status.st_mode))
            continue;
        // The name points into the stream's own entry, so it is copied before the next readdir can
        // overwrite it.
        entries.push_back(MediaEntry{utf8_lossy(name), std::move(path), static_cast<std::uint64_t>(status.st_size)});
    }
}

VaultResult<void> write_media(const fs::path& vault_dir, std::string_view id, std::span<const std::uint8_t> bytes)
{
    auto item = media_path(vault_dir, id);
    if (!item)
        return shell::fail(item.error());
    // An empty item is refused, and both size limits are checked before the file system is
    // touched.
    if (bytes.empty() || bytes.size() > max_media_item_bytes)
        return shell::fail(VaultError::INVALID_VALUE);

    const fs::path dir = media_directory(vault_dir);
    auto dir_presence = check_entry(dir, EntryType::Directory);
    if (!dir_presence)
        return shell::fail(dir_presence.error());
    // No parents are made: the vault directory must already exist.
    if (*dir_presence == Presence::Missing && ::mkdir(dir.c_str(), new_directory_mode) != 0)
        return shell::fail(VaultError::IO);
    // Runs on every write, so a directory that already existed with wider permissions is tightened
    // too.
    if (auto restricted = restrict(dir, EntryType::Directory); !restricted)
        return restricted;

    // Something other than a regular file under the item's name ends the write with INVALID_PATH
    // before the temporary file is made.
    if (auto item_presence = check_entry(*item, EntryType::File); !item_presence)
        return shell::fail(item_presence.error());

    auto entries = list_media(vault_dir);
    if (!entries)
        return shell::fail(entries.error());
    // The item being replaced does not count; everything else does, leftover partial files included.
    std::uint64_t others_bytes = 0;
    // Leaving out the old item lets a full directory still accept a replacement: with 640 MiB
    // stored, 40 of them in this item, the others come to 600 and a new 40 MiB version just fits.
    // One more byte gives MEDIA_FULL.
    for (const MediaEntry& entry : *entries) {
        if (entry.name != id)
            others_bytes += entry.size_bytes;
    }
    if (others_bytes + bytes.size() > max_media_directory_bytes)
        return shell::fail(VaultError::MEDIA_FULL);

    fs::path temporary = *item;
    temporary += partial_suffix;
    auto leftover = check_entry(temporary, EntryType::File);
    if (!leftover)
        return shell::fail(leftover.error());
    // An interrupted earlier write may have left this file, and O_EXCL would then make every later
    // write of the item fail.
    if (*leftover == Presence::Exists && ::unlink(temporary.c_str()) != 0)
        return shell::fail(VaultError::IO);

    if (!write_then_rename(temporary, *item, bytes))
        return shell::fail(VaultError::IO);
    // The new item is in place but not yet durable; failing here tells the caller it may not survive a crash.
    if (!sync_directory(dir))
        return shell::fail(VaultError::IO);
    return {};
}

VaultResult<std::optional<Bytes>> read_media(const fs::path& vault_dir, std::string_view id)
{
    auto item = media_path(vault_dir, id);
    if (!item)
        return shell::fail(item.error());
    // Refusing a linked media directory here too keeps reads from following it elsewhere.
    auto dir_presence = check_entry(media_directory(vault_dir), EntryType::Directory);
    if (!dir_presence)
        return shell::fail(dir_presence.error());
    if (*dir_presence == Presence::Missing)
        return std::optional<Bytes>{};
    auto presence = check_entry(*item, EntryType::File);
    if (!presence)
        return shell::fail(presence.error());
    if (*presence == Presence::Missing)
        return std::optional<Bytes>{};

    // O_NOFOLLOW covers the gap after check_entry: a link put there in between makes the open
    // fail.
    FileDescriptor fd(::open(item->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid())
        return shell::fail(VaultError::IO);
    Bytes bytes;
    if (!read_all(fd.get(), bytes))
        return shell::fail(VaultError::IO);
    // An existing but empty file gives an engaged optional with no bytes, distinct from no item.
    return std::optional<Bytes>{std::move(bytes)};
}

VaultResult<void> delete_media(const fs::path& vault_dir, std::span<const std::string> ids)
{
    if (ids.empty())
        return {};
    // Refusing a linked media directory keeps deletes from removing files behind the link.
    if (auto dir_presence = check_entry(media_directory(vault_dir), EntryType::Directory); !dir_presence)
        return shell::fail(dir_presence.error());
    // Identifiers are checked one at a time, so items ahead of an invalid one are already gone
    // when the call fails.
    for (const std::string& id : ids) {
        auto item = media_path(vault_dir, id);
        if (!item)
            return shell::fail(item.error());
        // ENOENT covers a missing item, a missing directory and an identifier given twice.
        if (::unlink(item->c_str()) != 0 && errno != ENOENT)
            return shell::fail(VaultError::IO);
    }
    return {};
}

// Identifiers to keep are only compared with file names, not validated. Keeping "a" does not keep
// "a.partial", so leftovers of interrupted writes go as well.
VaultResult<void> retain_media(const fs::path& vault_dir, std::span<const std::string> keep)
{
    auto entries = list_media(vault_dir);
    if (!entries)
        return shell::fail(entries.error());
    for (const MediaEntry& entry : *entries) {
        if (std::find(keep.begin(), keep.end(), entry.name) != keep.end())
            continue;
        // Unlinks by the real path, because the name may have had bytes replaced and then no
        // longer match the file.
        if (::unlink(entry.path.c_str()) != 0)
            return shell::fail(VaultError::IO);
    }
    return {};
}

VaultResult<void> remove_media_directory(const fs::path& vault_dir)
{
    const fs::path dir = media_directory(vault_dir);
    struct stat status { };
    // Uses lstat directly because check_entry would report a link or file here as an error, while
    // this function has to remove it.
    if (::lstat(dir.c_str(), &status) != 0) {
        if (errno == ENOENT)
            return {};
        return shell::fail(VaultError::IO);
    }
    if (!S_ISDIR(status.st_mode)) {
        // A file or a link in its place is removed itself; nothing behind a link is touched.
        if (::unlink(dir.c_str()) != 0)
            return shell::fail(VaultError::IO);
        return {};
    }
    auto entries = list_media(vault_dir);
    if (!entries)
        return shell::fail(entries.error());
    for (const MediaEntry& entry : *entries) {
        if (::unlink(entry.path.c_str()) != 0)
            return shell::fail(VaultError::IO);
    }
    // rmdir takes only an empty directory. A subdirectory, which list_media leaves out, makes it
    // fail after the files are already deleted.
    if (::rmdir(dir.c_str()) != 0)
        return shell::fail(VaultError::IO);
    return {};
}

} // namespace vault_core
