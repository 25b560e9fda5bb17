// The writing side of the capture store: checking input and room, starting a capture with its one-off key,
// encrypting the stored files chunk by chunk and publishing the capture in one rename.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "modules/capture/capture_io.hpp"
#include "modules/capture/capture_store.hpp"
#include "modules/crypto/secrets.hpp"
#include "vault-core/base64_bytes.hpp"

namespace capture_store {

// A capture in progress. Dropping it releases the cipher; the ".partial" directory stays until removed.
struct CaptureStore::Writer {
    CaptureCipher cipher; // AES-256-GCM under the capture key
    std::string epoch; // the configuration's epoch when the capture started
    std::string capture_id;
    std::filesystem::path directory; // the capture's ".partial" directory
};

// A source that passed its checks, ready to be encrypted.
struct CaptureStore::PreparedSource {
    std::string name; // the safe file name
    std::string mime_type;
    FileHandle file; // a file from a path, opened once when it was measured; read through this handle only
    const std::vector<std::uint8_t>* bytes = nullptr; // a file held in memory (the caller's data)
    std::size_t bytes_read = 0; // how much of `bytes` has been encrypted
};

namespace {

// Goes into the manifest as `kind` only when capture_text is given a capture time.
constexpr std::string_view quick_note_kind = "quick-note";

// The length prefix of a sealed chunk, most significant byte first whatever the machine's byte
// order: 70000 is 0x00011170 and gives 00 01 11 70.
std::array<std::uint8_t, record_length_bytes> be32(std::uint32_t value)
{
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
        static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// The limit counts UTF-16 units, not bytes: "é" takes two bytes in UTF-8 but is one unit. A title
// exactly at the limit passes.
CaptureResult<void> validate_title(std::string_view title)
{
    if (utf16_length(title) > max_title_utf16_units)
        return fail_with(CaptureCode::CAPTURE_TOO_LARGE);
    return {};
}

// Opens a file named by a path once and checks it through that descriptor, so the file measured is the file read.
// O_NONBLOCK keeps a FIFO or a device from blocking the open; such files are refused right after.
CaptureResult<FileHandle> open_regular_file(const std::filesystem::path& path, std::uint64_t& size)
{
    FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.valid())
        return fail_io(system_error_text(errno));
    struct stat info { };
    if (::fstat(file.get(), &info) != 0)
        return fail_io(system_error_text(errno));
    // Opening a directory read-only succeeds, so directories get this far and are refused here
    // together with FIFOs and devices.
    if (!S_ISREG(info.st_mode))
        return fail_with(CaptureCode::CAPTURE_UNSUPPORTED);
    // F_SETFL replaces the status flags as a whole, so the current ones are read first and only
    // O_NONBLOCK is taken out.
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail_io(system_error_text(errno));
    // Serves the checks made before writing. The size that ends up in the manifest is counted by
    // write_sources while it reads.
    size = static_cast<std::uint64_t>(info.st_size);
    return file;
}

// Fills the buffer with the source's next bytes.
CaptureResult<std::size_t> read_next(CaptureStore::PreparedSource& source, SecretBytes& buffer)
{
    const std::span<std::uint8_t> target(buffer.data(), buffer.size());
    if (source.bytes) {
        // `bytes_read` never passes the data's size, so the subtraction cannot wrap. With 10
        // bytes, 8 of them read, and a buffer of 4, the count is 2; the next call gives 0, which
        // means the end.
        const std::size_t count = std::min(target.size(), source.bytes->size() - source.bytes_read);
        std::copy_n(source.bytes->begin() + static_cast<std::ptrdiff_t>(source.bytes_read), count, target.begin());
        source.bytes_read += count;
        return count;
    }
    // write_sources takes a count below a full chunk for the end of the source, so a short count
    // from here has to mean end of file, not merely a short read.
    return fill(source.file.get(), target);
}

// The fields shared by the three manifest versions: 1 for text, 2 for files, 3 for rich clips;
// each caller adds its own. The user id comes from the configuration that precheck read, and
// commit checks it against the one in force by then.
nlohmann::json base_manifest(
    int version, const std::string& capture_id, const Config& current, std::string_view title, std::string_view text)
{
    nlohmann::json manifest = nlohmann::json::object();
    manifest["version"] = version;
    manifest["id"] = capture_id;
    manifest["userId"] = current.user_id;
    manifest["title"] = title;
    manifest["text"] = text;
    return manifest;
}

} // namespace

// The `measured` and `written` stages are reached without the lock, `publishing` with it held, so
// a hook that calls a locking operation at that last stage would deadlock. At `measured` no
// directory exists yet and the path is empty.
void CaptureStore::reach(WriteStage stage, const std::filesystem::path& partial_directory) const
{
    if (m_stage_hook)
        m_stage_hook(stage, partial_directory);
}

// Refuses a capture early, before any key is made or byte encrypted. The lock is released on
// return so that the slow encryption does not hold up other operations; the answer can therefore
// be out of date later, and commit repeats both checks.
CaptureResult<Config> CaptureStore::precheck(std::uint64_t added_bytes)
{
    return locked([&]() -> CaptureResult<Config> {
        // Two layers: the outer result fails when the configuration cannot be obtained, while an
        // empty optional inside a success means there is none.
        auto current = config();
        if (!current)
            return tl::unexpected(current.error());
        if (!*current)
            return fail_with(CaptureCode::CAPTURE_NOT_READY);
        if (auto room = check_room(added_bytes); !room)
            return tl::unexpected(room.error());
        return std::move(**current);
    });
}

// Agrees a secret between a fresh key pair and the queue's public key and derives the capture key
// from it. Everything that can fail without touching the disk comes before the directories are
// made, so those failures leave nothing behind. Runs without the lock.
CaptureResult<CaptureStore::Writer> CaptureStore::writer(const Config& current)
{
    auto capture_id = new_uuid(*m_entropy);
    if (!capture_id)
        return tl::unexpected(capture_id.error());
    // The length check also keeps the copy below from reading past the decoded bytes.
    const auto decoded = vault_core::base64_bytes::decode_canonical_secret(current.public_key);
    if (!decoded || decoded->size() != x25519_key_bytes)
        return fail_with(CaptureCode::CAPTURE_NOT_READY);
    PublicKey queue_public{};
    std::copy_n(decoded->data(), queue_public.size(), queue_public.begin());

    // The private half exists only in this function and is never stored. After it returns, the
    // shared secret can be computed again only from the stored public half and the queue's private
    // key.
    SecretBytes one_off_private(x25519_key_bytes);
    if (auto filled = m_entropy->fill({one_off_private.data(), one_off_private.size()}); !filled)
        return tl::unexpected(filled.error());
    const auto one_off_public = x25519_public_key(one_off_private);
    if (!one_off_public)
        return fail_io("key generation");
    const auto shared = x25519_agree(one_off_private, queue_public);
    if (!shared)
        return fail_with(CaptureCode::CAPTURE_NOT_READY);
    // The key depends on both public keys, the epoch and the capture id, so whoever opens the
    // capture must supply exactly these values.
    auto key = derive_key(*shared, *one_off_public, queue_public, current.epoch, *capture_id);
    if (!key)
        return tl::unexpected(key.error());

    // The stem stays the same for the capture's whole life; commit only exchanges the suffix
    // behind it.
    auto stem = capture_name(*m_clock, *capture_id);
    if (!stem)
        return tl::unexpected(stem.error());
    if (auto made = make_private_directory(m_directory); !made)
        return tl::unexpected(made.error());
    const auto directory = m_directory / (*stem + std::string(partial_suffix));
    // mkdir fails when the name already exists, so a capture never writes into another one's
    // directory. Mode 0700 admits only the owner.
    if (::mkdir(directory.c_str(), 0700) != 0)
        return fail_io(system_error_text(errno));
    // Stored unencrypted, because it is needed to derive the key that opens everything else in the
    // directory.
    if (auto written = write_synced_file(directory / key_file_name, *one_off_public); !written)
        return tl::unexpected(written.error());
    return Writer{CaptureCipher(std::move(*key)), current.epoch, std::move(*capture_id), directory};
}

// Writes one blob per source, as a run of records that each hold a four-byte length and a sealed
// chunk. Gives the manifest entries and the number of plaintext bytes; no sources give an empty
// array and 0. On failure the blobs written so far stay for finish_capture to remove.
CaptureResult<std::pair<nlohmann::json, std::uint64_t>> CaptureStore::write_sources(
    const Writer& current, std::vector<PreparedSource>& sources)
{
    nlohmann::json entries = nlohmann::json::array();
    std::uint64_t sum = 0;
    for (auto& source : sources) {
        auto file_id = new_uuid(*m_entropy);
        if (!file_id)
            return tl::unexpected(file_id.error());
        auto blob = create_private_file(current.directory / (*file_id + std::string(blob_suffix)));
        if (!blob)
            return tl::unexpected(blob.error());

        // One chunk of read-ahead tells whether the current chunk is the last. Both buffers are wiped on release.
        SecretBytes this_chunk(chunk_plain_bytes);
        SecretBytes next_chunk(chunk_plain_bytes);
        auto this_length = read_next(source, this_chunk);
        if (!this_length)
            return tl::unexpected(this_length.error());
        std::uint64_t total = 0;
        // With chunk size C, a source of 2C+5 bytes gives records of C, C and 5. The third is
        // short, so nothing more is read, `next_length` stays 0 and it is final. A source of
        // exactly C reads ahead once, gets 0 and ends with one final record, not an extra empty
        // one.
        for (std::uint64_t index = 0;; ++index) {
            std::size_t next_length = 0;
            if (*this_length == chunk_plain_bytes) {
                auto got = read_next(source, next_chunk);
                if (!got)
                    return tl::unexpected(got.error());
                next_length = *got;
            }
            total += *this_length;
            // Checked again while reading: the file may have changed since it was measured.
            if (total > max_file_bytes)
                return fail_with(CaptureCode::CAPTURE_TOO_LARGE);
            // Can only hold at index 0, since a later round starts only with a non-zero length. It
            // catches a file that was emptied after it was measured.
            if (total == 0)
                return fail_with(CaptureCode::CAPTURE_EMPTY);
            const bool final_chunk = next_length == 0;
            // The additional data ties a chunk to its capture, file, position and final mark. A
            // record moved elsewhere does not open, and a blob cut short shows by lacking a final
            // chunk. The span stops at `this_length` because the buffer may still hold older bytes
            // behind it.
            auto box = seal(current.cipher, *m_entropy, std::span(this_chunk.data(), *this_length),
                chunk_aad(current.epoch, current.capture_id, *file_id, index, final_chunk));
            if (!box)
                return tl::unexpected(box.error());
            // The length of the sealed box, not of the plaintext, so that a reader can step from
            // record to record.
            if (auto written = write_all(blob->get(), be32(static_cast<std::uint32_t>(box->size()))); !written)
                return tl::unexpected(written.error());
            if (auto written = write_all(blob->get(), *box); !written)
                return tl::unexpected(written.error());
            if (final_chunk)
                break;
            // Exchanges the buffers instead of copying; the old chunk's buffer becomes the next
            // read-ahead target.
            std::swap(this_chunk, next_chunk);
            *this_length = next_length;
        }
        // The flush needs the open descriptor, so it comes before the close. The close is checked
        // too, since it can still report a write error.
        if (auto synced = sync_file(blob->get()); !synced)
            return tl::unexpected(synced.error());
        if (auto closed = blob->close_checked(); !closed)
            return tl::unexpected(closed.error());

        // Only reserves an id in the manifest; no thumbnail is written here.
        auto thumbnail_id = new_uuid(*m_entropy);
        if (!thumbnail_id)
            return tl::unexpected(thumbnail_id.error());
        // nlohmann::json turns a braced list of pairs that each start with a string into an
        // object. `size` is the count actually encrypted, not the measured size.
        entries.push_back({{"fileId", *file_id}, {"thumbnailId", *thumbnail_id}, {"name", source.name},
            {"mimeType", source.mime_type}, {"size", total}});
        sum += total;
    }
    return std::pair(std::move(entries), sum);
}

// Seals the manifest and makes the capture visible, all under one hold of the lock, so the
// configuration and the room cannot be changed by another operation of this store between the
// checks and the rename.
CaptureResult<std::string> CaptureStore::commit(
    const Writer& current, const nlohmann::json& manifest, std::uint64_t content_bytes)
{
    return locked([&]() -> CaptureResult<std::string> {
        auto configured = config();
        if (!configured)
            return tl::unexpected(configured.error());
        // The queue was cleared or given a new key since the capture started: nothing could open it.
        if (!*configured || (*configured)->epoch != current.epoch)
            return fail_with(CaptureCode::CAPTURE_NOT_READY);
        // Checked again because other captures may have been published since precheck, and with
        // the bytes really written.
        if (auto room = check_room(content_bytes); !room)
            return tl::unexpected(room.error());
        // The importer's rules, so that nothing is published that the import would refuse and stall on.
        if (auto valid = check_manifest(manifest, (*configured)->user_id); !valid)
            return tl::unexpected(valid.error());
        std::string text;
        // dump throws on text that is not valid UTF-8. Caught here it fails this capture alone;
        // leaving the locked body, it would poison the lock and stop every later operation.
        try {
            text = manifest.dump();
        } catch (const nlohmann::json::exception& error) {
            return fail_io(error.what());
        }
        auto box =
            seal(current.cipher, *m_entropy, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                manifest_aad(current.epoch, current.capture_id));
        // Wiped before the result is looked at, so the plaintext is cleared whether or not sealing
        // succeeded.
        crypto::wipe(text);
        if (!box)
            return tl::unexpected(box.error());
        // Every file of the capture and the directory's entries reach the disk before the rename publishes them,
        // so a crash never leaves a visible capture with a missing or short file.
        if (auto written = write_synced_file(current.directory / manifest_file_name, *box); !written)
            return tl::unexpected(written.error());
        if (auto synced = sync_directory(current.directory); !synced)
            return tl::unexpected(synced.error());
        reach(WriteStage::publishing, current.directory);

        const std::string name = current.directory.filename().string();
        if (!name.ends_with(partial_suffix))
            return fail_io("name");
        // For a stem S, "S.partial" becomes S plus the committed suffix. The check above keeps the
        // subtraction from wrapping.
        const std::string committed =
            name.substr(0, name.size() - partial_suffix.size()) + std::string(committed_suffix);
        // The final name has to yield a capture id again; this is tested before the rename, while
        // the capture can still be dropped.
        if (!committed_capture_id(committed))
            return fail_io("name");
        const auto target = m_directory / committed;
        // Both names lie in the queue directory, so this is a single atomic step. An existing
        // target directory that is not empty makes it fail instead of being replaced.
        if (::rename(current.directory.c_str(), target.c_str()) != 0)
            return fail_io(system_error_text(errno));
        // The capture is visible; a failed flush of the rename is not worth reporting a failure for.
        (void)sync_directory(m_directory);
        return current.capture_id;
    });
}

// Called without the lock, which commit takes for itself. A failed removal is ignored so that the
// caller gets the error of the steps. Once the rename has succeeded, commit returns success, so a
// published capture is not removed here.
template <class Steps> CaptureResult<std::string> CaptureStore::finish_capture(const Writer& current, Steps&& steps)
{
    CaptureResult<std::string> result = steps();
    if (!result) {
        std::error_code ignored;
        std::filesystem::remove_all(current.directory, ignored);
    }
    return result;
}

// Makes a version 1 capture, whose text lies in the manifest itself with no blobs. A capture time
// turns it into a quick note. Input is checked before the lock, the keys or the disk are touched.
CaptureResult<std::string> CaptureStore::capture_text(
    std::string_view title, std::string_view text, const std::optional<std::string>& captured_at)
{
    if (auto valid = validate_title(title); !valid)
        return tl::unexpected(valid.error());
    if (is_blank(text))
        return fail_with(CaptureCode::CAPTURE_EMPTY);
    if (text.size() > max_text_bytes)
        return fail_with(CaptureCode::CAPTURE_TOO_LARGE);
    if (captured_at && !is_capture_time(*captured_at))
        return fail_with(CaptureCode::CAPTURE_UNSUPPORTED);
    // Only the text counts towards the room, not the title or the encryption's overhead; commit is
    // given the same figure.
    auto current = precheck(text.size());
    if (!current)
        return tl::unexpected(current.error());
    auto started = writer(*current);
    if (!started)
        return tl::unexpected(started.error());
    return finish_capture(*started, [&]() -> CaptureResult<std::string> {
        nlohmann::json manifest = base_manifest(1, started->capture_id, *current, title, text);
        if (captured_at) {
            manifest["kind"] = quick_note_kind;
            manifest["capturedAt"] = *captured_at;
        }
        reach(WriteStage::written, started->directory);
        return commit(*started, manifest, text.size());
    });
}

// Makes a version 2 capture. The text may be blank, since the files are the content. All sources
// are checked before anything is written, and one bad source refuses the whole capture.
CaptureResult<std::string> CaptureStore::capture_files(
    std::string_view title, std::string_view text, const std::vector<FileSource>& sources)
{
    if (auto valid = validate_title(title); !valid)
        return tl::unexpected(valid.error());
    if (text.size() > max_text_bytes)
        return fail_with(CaptureCode::CAPTURE_TOO_LARGE);
    if (sources.empty())
        return fail_with(CaptureCode::CAPTURE_EMPTY);
    if (sources.size() > max_files_per_capture)
        return fail_with(CaptureCode::CAPTURE_TOO_LARGE);

    // Holds every path source open from its check until the capture ends, so up to
    // `max_files_per_capture` descriptors are in use at once.
    std::vector<PreparedSource> prepared;
    std::uint64_t sum = 0;
    for (const auto& source : sources) {
        PreparedSource ready;
        std::uint64_t size = 0;
        if (const auto* path = std::get_if<FileSource::Path>(&source.source)) {
            auto file = open_regular_file(path->path, size);
            if (!file)
                return tl::unexpected(file.error());
            ready.file = std::move(*file);
            ready.name = safe_file_name(path->path.filename().string());
            // Works on the cleaned name, so it must follow the line above. A file in memory brings
            // its own type instead, which is only checked for form.
            ready.mime_type = mime_for(ready.name);
        } else {
            const auto& bytes = std::get<FileSource::Bytes>(source.source);
            if (!is_mime_type(bytes.mime_type))
                return fail_with(CaptureCode::CAPTURE_UNSUPPORTED);
            size = bytes.data.size();
            // Borrowed, not copied: the caller's data must stay alive and unchanged until the
            // capture returns.
            ready.bytes = &bytes.data;
            ready.name = safe_file_name(bytes.name);
            ready.mime_type = bytes.mime_type;
        }
        if (size == 0)
            return fail_with(CaptureCode::CAPTURE_EMPTY);
        if (size > max_file_bytes)
            return fail_with(CaptureCode::CAPTURE_TOO_LARGE);
        // Both the file count and this size have passed their limits by now, which bounds the sum.
        sum += size;
        prepared.push_back(std::move(ready));
    }
    if (sum > max_files_total_bytes)
        return fail_with(CaptureCode::CAPTURE_TOO_LARGE);
    reach(WriteStage::measured, {});

    auto current = precheck(sum);
    if (!current)
        return tl::unexpected(current.error());
    auto started = writer(*current);
    if (!started)
        return tl::unexpected(started.error());
    return finish_capture(*started, [&]() -> CaptureResult<std::string> {
        auto written = write_sources(*started, prepared);
        if (!written)
            return tl::unexpected(written.error());
        nlohmann::json manifest = base_manifest(2, started->capture_id, *current, title, text);
        manifest["files"] = std::move(written->first);
        reach(WriteStage::written, started->directory);
        // The counted bytes, which differ from `sum` when a file changed after it was measured.
        return commit(*started, manifest, written->second);
    });
}

// Makes a version 3 capture. At least one of HTML, text or images must have content: an empty HTML
// string with blank text and no images is refused, while "<p></p>" alone passes this check because
// the markup is not examined.
CaptureResult<std::string> CaptureStore::capture_rich(std::string_view title, std::string_view text,
    const std::optional<std::string>& html, const std::vector<FileSource>& images, std::string_view captured_at)
{
    if (auto valid = validate_title(title); !valid)
        return tl::unexpected(valid.error());
    // Empty HTML is no content: the importer would refuse a clip that holds nothing else.
    if ((!html || html->empty()) && is_blank(text) && images.empty())
        return fail_with(CaptureCode::CAPTURE_EMPTY);
    if (text.size() > max_text_bytes || (html && html->size() > max_html_bytes) || images.size() > max_images_per_clip)
        return fail_with(CaptureCode::CAPTURE_TOO_LARGE);

    std::vector<PreparedSource> prepared;
    std::uint64_t image_bytes = 0;
    for (const auto& image : images) {
        const auto* bytes = std::get_if<FileSource::Bytes>(&image.source);
        // Only images held in memory are accepted. The prefix test is case-sensitive, so
        // "IMAGE/png" is refused. An empty image counts as unsupported here, whereas capture_files
        // reports an empty file as empty.
        if (!bytes || bytes->data.empty() || !bytes->mime_type.starts_with("image/") || !is_mime_type(bytes->mime_type))
            return fail_with(CaptureCode::CAPTURE_UNSUPPORTED);
        if (bytes->data.size() > max_image_bytes)
            return fail_with(CaptureCode::CAPTURE_TOO_LARGE);
        PreparedSource ready;
        ready.bytes = &bytes->data;
        ready.name = safe_file_name(bytes->name);
        ready.mime_type = bytes->mime_type;
        image_bytes += bytes->data.size();
        prepared.push_back(std::move(ready));
    }
    if (!is_capture_time(captured_at))
        return fail_with(CaptureCode::CAPTURE_UNSUPPORTED);
    const std::uint64_t html_bytes = html ? html->size() : 0;

    auto current = precheck(text.size() + html_bytes + image_bytes);
    if (!current)
        return tl::unexpected(current.error());
    auto started = writer(*current);
    if (!started)
        return tl::unexpected(started.error());
    return finish_capture(*started, [&]() -> CaptureResult<std::string> {
        auto written = write_sources(*started, prepared);
        if (!written)
            return tl::unexpected(written.error());
        nlohmann::json manifest = base_manifest(3, started->capture_id, *current, title, text);
        // Without images this is an empty array, not a missing field; `html` below is left out
        // when it was not given.
        manifest["images"] = std::move(written->first);
        manifest["capturedAt"] = captured_at;
        if (html)
            manifest["html"] = *html;
        reach(WriteStage::written, started->directory);
        return commit(*started, manifest, html_bytes + written->second + text.size());
    });
}

} // namespace capture_store
