/*
 * Finds the install folder that a running program belongs to and puts a new release into it. The
 * layout is root/versions/1.2.0/bin/quillmark, with root/current a link to one version.
 * install_release unpacks the archive through extract into a staging folder, flushes it with
 * sync_tree, renames it into versions and only then replaces the link, so the link changes once
 * the new version is complete on disk. At the end it removes older versions.
 */
#include "modules/updater/install.hpp"

#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

#include "modules/updater/semver.hpp"

namespace updater {

std::optional<std::filesystem::path> install_root_of(const std::filesystem::path& executable)
{
    std::error_code error;
    // Resolving links first lets a start through the link work too: /opt/q/current/bin/quillmark
    // becomes /opt/q/versions/1.2.0/bin/quillmark, and four steps up from there lies the root
    // /opt/q.
    const std::filesystem::path real = std::filesystem::canonical(executable, error);
    if (error || real.filename() != "quillmark")
        return std::nullopt;
    const std::filesystem::path bin = real.parent_path();
    const std::filesystem::path version = bin.parent_path();
    const std::filesystem::path versions = version.parent_path();
    const std::filesystem::path root = versions.parent_path();
    if (bin.filename() != "bin" || versions.filename() != "versions" || !parse_version(version.filename().string()))
        return std::nullopt;
    // Both folders must be writable because install_release creates the new version in versions
    // and the new link in the root. Without that access the program counts as not updatable and
    // gets no root.
    if (!std::filesystem::is_symlink(root / "current", error) || ::access(versions.c_str(), W_OK) != 0 ||
        ::access(root.c_str(), W_OK) != 0)
        return std::nullopt;
    return root;
}

std::filesystem::path launcher_of(const std::filesystem::path& root)
{
    return root / "bin" / "quillmark";
}

// Gives a path that outlives updates: install_release deletes old version folders, and a path into
// one would stop working. Outside such an install the given path comes back unchanged.
std::filesystem::path entry_executable(const std::filesystem::path& executable)
{
    const auto root = install_root_of(executable);
    return root ? launcher_of(*root) : executable;
}

} // namespace updater

namespace updater {
namespace {

namespace fs = std::filesystem;

struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_error(archive* a)
{
    // libarchive returns null when it has recorded no message, and a std::string cannot be built
    // from null.
    const char* text = archive_error_string(a);
    return text != nullptr ? text : "unknown archive error";
}

// A relative path of plain parts ("a/b/c"): no "..", no empty part past the first, not absolute.
bool is_plain_relative(std::string_view path)
{
    if (path.empty() || path.front() == '/')
        return false;
    // Whole parts are compared, so "a/../b" is refused while a file named "a..b" passes.
    for (const auto& part : fs::path(path)) {
        const std::string text = part.string();
        if (text == "..")
            return false;
    }
    return true;
}

// Where a link at `entry` ("v/bin/x") pointing to `target` leads, lexically; it must stay inside the version.
bool link_stays_inside(std::string_view version, std::string_view entry, std::string_view target)
{
    if (target.empty() || target.front() == '/')
        return false;
    // A link's target counts from the folder holding the link. For version 1.2.0 and the entry
    // "1.2.0/bin/x", the target "../lib/y" resolves to "1.2.0/lib/y" and passes; "../../other"
    // resolves to "other" and is refused.
    const fs::path resolved = (fs::path(entry).parent_path() / target).lexically_normal();
    const auto first = resolved.begin();
    return first != resolved.end() && first->string() == version && resolved.string().find("..") == std::string::npos;
}

bool fsync_path(const fs::path& path, bool directory)
{
    // O_NOFOLLOW makes the open fail on a link, so callers must leave links out, as sync_tree
    // does.
    const int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

bool sync_tree(const fs::path& top)
{
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(top, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        // A link has no contents of its own to flush; it is an entry of its folder, which is
        // synced as a directory.
        if (it->is_symlink(error))
            continue;
        if (!fsync_path(it->path(), it->is_directory(error)))
            return false;
    }
    // The iterator does not visit the top folder itself, so it is synced here. A walk that broke
    // off with an error counts as a failure.
    return !error && fsync_path(top, true);
}

shell::Result<void> extract(const fs::path& archive_path, const fs::path& staging, std::string_view version)
{
    std::unique_ptr<archive, ReadFree> reader(archive_read_new());
    std::unique_ptr<archive, WriteFree> writer(archive_write_disk_new());
    if (!reader || !writer)
        return shell::fail("cannot open the update archive");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    // Times and permissions only: no owners, no ACLs or attributes; "..", and writing through links, refused.
    archive_write_disk_set_options(writer.get(),
        ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
            ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_NO_OVERWRITE);
    if (archive_read_open_filename(reader.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK)
        return shell::fail("cannot open the update archive: " + archive_error(reader.get()));
    // The slash matters: for version 1.2.0, "1.2.0/bin/x" starts with the prefix but "1.2.01/x"
    // does not.
    const std::string prefix = std::string(version) + "/";
    archive_entry* entry = nullptr;
    for (;;) {
        const int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF)
            break;
        // Even a libarchive warning ends the extraction here, as only ARCHIVE_OK goes on.
        if (next != ARCHIVE_OK)
            return shell::fail("the update archive is damaged: " + archive_error(reader.get()));
        const char* raw_name = archive_entry_pathname(entry);
        const std::string name = raw_name != nullptr ? raw_name : "";
        if (!is_plain_relative(name) || (name != std::string(version) && name != prefix && !name.starts_with(prefix)))
            return shell::fail("the update archive holds an entry outside its folder: " + name);
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (target == nullptr || !link_stays_inside(version, name, target))
                return shell::fail("the update archive holds a link leading out: " + name);
        } else if (const char* hardlink = archive_entry_hardlink(entry); hardlink != nullptr) {
            // A hard link names its target from the top of the archive, not from its own folder,
            // so it gets the same prefix check as an entry name and is then moved under staging
            // like one.
            if (!is_plain_relative(hardlink) || !std::string_view(hardlink).starts_with(prefix))
                return shell::fail("the update archive holds a link leading out: " + name);
            archive_entry_set_hardlink(entry, (staging / hardlink).c_str());
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return shell::fail("the update archive holds a special file: " + name);
        }
        archive_entry_set_pathname(entry, (staging / name).c_str());
        // Keeps the read, write and execute bits and drops set-user-ID, set-group-ID and sticky:
        // 04755 becomes 0755.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        archive_entry_set_uid(entry, ::getuid());
        archive_entry_set_gid(entry, ::getgid());
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return shell::fail("cannot extract " + name + ": " + archive_error(writer.get()));
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        int read = ARCHIVE_OK;
        while ((read = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK)
            if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                return shell::fail("cannot extract " + name + ": " + archive_error(writer.get()));
        // The loop ends on anything but ARCHIVE_OK, and only ARCHIVE_EOF means that the entry's
        // data was complete.
        if (read != ARCHIVE_EOF)
            return shell::fail("the update archive is damaged: " + archive_error(reader.get()));
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return shell::fail("cannot extract " + name + ": " + archive_error(writer.get()));
    }
    // Closing applies folder permissions and times that libarchive held back until the contents
    // were written. It is called explicitly because the deleter would discard its result.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return shell::fail("cannot extract the update: " + archive_error(writer.get()));
    if (!fs::is_regular_file(staging / version / "bin" / "quillmark"))
        return shell::fail("the update archive holds no program");
    return {};
}

} // namespace

shell::Result<void> install_release(
    const fs::path& root, std::string_view version, const fs::path& archive_path, std::string_view running_version)
{
    // The version becomes a folder name below, so it must parse before any path is built from it.
    if (!parse_version(version))
        return shell::fail("not a release version: " + std::string(version));
    // The target folder is deleted before the rename, which for the running version would remove
    // the program's own files.
    if (version == running_version)
        return shell::fail("version " + std::string(version) + " is already running");
    std::error_code error;
    // Without links in the way: extraction refuses to write through any.
    const fs::path versions = fs::canonical(root / "versions", error);
    if (error)
        return shell::fail("the install has no versions folder");
    const fs::path staging = versions / (".staging-" + std::string(version));
    const fs::path target = versions / version;
    // Clears what an interrupted attempt left behind; create_directories returns false for a
    // folder that already exists, which would count as a failure.
    fs::remove_all(staging, error);
    if (!fs::create_directories(staging, error) || error)
        return shell::fail("cannot prepare " + staging.string());
    auto extracted = extract(archive_path, staging, version);
    // The contents are flushed before the rename gives them their final name, so that a crash does
    // not leave a version folder with unwritten files.
    if (extracted && !sync_tree(staging / version))
        extracted = shell::fail("cannot write the update to disk");
    if (!extracted) {
        fs::remove_all(staging, error);
        return extracted;
    }
    // An earlier attempt may have left this version in place without switching to it.
    fs::remove_all(target, error);
    // Staging lies inside versions, so this is a rename within one folder and no files are copied.
    fs::rename(staging / version, target, error);
    // Called without `error`, which still holds the rename's result for the check that follows.
    fs::remove_all(staging);
    if (error || !fsync_path(versions, true))
        return shell::fail("cannot move the update into place");

    const fs::path next_link = root / ".current.new";
    // A leftover link from an earlier attempt would make creating the new one fail.
    fs::remove(next_link, error);
    // The target is relative to the root, for example "versions/1.2.0", so the link holds no
    // absolute path. It is made under a temporary name because a rename replaces `current` in one
    // step, with no moment at which the link is absent.
    fs::create_directory_symlink(fs::path("versions") / version, next_link, error);
    if (!error)
        fs::rename(next_link, root / "current", error);
    if (error || !fsync_path(root, true)) {
        fs::remove(next_link, error);
        return shell::fail("cannot switch to the update");
    }
    // Older versions go; the one running now stays until the next update.
    for (const auto& item : fs::directory_iterator(versions, error)) {
        // With 1.1.0 running and 1.2.0 just installed, 1.0.0 is removed and both others stay.
        // Names that parse_version refuses are left alone, and a folder that cannot be removed
        // does not fail the update.
        const std::string name = item.path().filename().string();
        if (name != version && name != running_version && parse_version(name))
            fs::remove_all(item.path(), error);
    }
    return {};
}

} // namespace updater
