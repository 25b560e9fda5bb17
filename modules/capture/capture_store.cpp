/*
 * Manages a queue of sealed captures, kept as directories beside a configuration file that names
 * the account, an epoch and a public key; the private key lives in the KeyStore. prepare has to
 * succeed before next, read_chunk and acknowledge can work, as these go through bound, which
 * demands a configuration for the same account. A reader takes a manifest from next, fetches
 * contents with read_chunk and removes the capture with acknowledge. These operations and clear
 * run inside locked, while the helpers they call take no lock themselves.
 */
#include "modules/capture/capture_store.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "modules/capture/capture_io.hpp"
#include "modules/crypto/secrets.hpp"
#include "shell/core/hex.hpp"
#include "vault-core/base64_bytes.hpp"

namespace capture_store {
namespace {

constexpr std::uint64_t nanoseconds_per_second = 1'000'000'000;

// True when more than `limit_seconds` passed from `then` to `now`; false when `then` lies in the future.
bool elapsed_more_than(WallTime now, const timespec& then, std::uint64_t limit_seconds)
{
    // Cast to unsigned, a time before 1970 would become huge and seem to lie in the future; it
    // counts as long past instead.
    if (then.tv_sec < 0)
        return true;
    const auto then_seconds = static_cast<std::uint64_t>(then.tv_sec);
    const auto then_nanoseconds = static_cast<std::uint64_t>(then.tv_nsec);
    // Future times must leave here, because the unsigned subtraction below would wrap.
    if (now.seconds < then_seconds || (now.seconds == then_seconds && now.nanoseconds < then_nanoseconds))
        return false;
    std::uint64_t seconds = now.seconds - then_seconds;
    std::uint64_t nanoseconds = now.nanoseconds;
    // Borrows a second: from 99 s 900,000,000 ns to 100 s 200,000,000 ns, the difference of 1 s
    // becomes 0 s and 300,000,000 ns. The test above ensures there is a second to borrow.
    if (nanoseconds < then_nanoseconds) {
        nanoseconds += nanoseconds_per_second;
        --seconds;
    }
    nanoseconds -= then_nanoseconds;
    // Strictly more: an age of exactly 86,400 s does not exceed that limit, one nanosecond beyond
    // it does.
    return seconds > limit_seconds || (seconds == limit_seconds && nanoseconds > 0);
}

std::uint32_t read_be32(std::span<const std::uint8_t, 4> bytes)
{
    // Most significant byte first: 00 01 00 10 gives 65,552. Each byte is widened before its
    // shift, as a byte of 0x80 or more shifted by 24 would not fit a signed int.
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
        bytes[3];
}

// A failure that belongs to one capture, reported with its id so that the reader can step past it.
tl::unexpected<CaptureError> unreadable_capture(std::string_view capture_id)
{
    return fail_with(CaptureCode::CAPTURE_UNREADABLE, std::string(capture_id));
}

} // namespace

// Only stores what it is given and touches no file. The three shared objects are later used
// without a null check, so they must be set.
CaptureStore::CaptureStore(std::filesystem::path directory, std::shared_ptr<KeyStore> keys,
    std::shared_ptr<Entropy> entropy, std::shared_ptr<Clock> clock)
    : m_directory(std::move(directory))
    , m_keys(std::move(keys))
    , m_entropy(std::move(entropy))
    , m_clock(std::move(clock))
{
}

CaptureResult<std::optional<Config>> CaptureStore::config() const
{
    auto content = read_whole_file(m_directory / config_file_name);
    if (!content)
        return tl::unexpected(content.error());
    // An empty optional means there is no configuration, which bound reports as CAPTURE_NOT_READY
    // and prepare answers with a new key. Text that does not parse is an error instead, so a
    // damaged file does not lead prepare to replace the key.
    if (!*content)
        return std::optional<Config>();
    const auto& bytes = **content;
    auto parsed = parse_config(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!parsed)
        return fail_with(CaptureCode::CAPTURE_UNREADABLE);
    return parsed;
}

// Replaces the key pair, epoch and configuration together. It does not look at waiting captures;
// prepare, its caller, does so first and holds the lock.
CaptureResult<Config> CaptureStore::create_key(std::string_view user_id)
{
    SecretBytes private_key(x25519_key_bytes);
    if (auto filled = m_entropy->fill({private_key.data(), private_key.size()}); !filled)
        return tl::unexpected(filled.error());
    const auto public_key = x25519_public_key(private_key);
    if (!public_key)
        return fail_io("key generation");
    // The epoch enters both the key derivation and the authenticated data, so a box sealed under
    // an earlier configuration does not open under this one.
    std::array<std::uint8_t, epoch_random_bytes> epoch{};
    if (auto filled = m_entropy->fill(epoch); !filled)
        return tl::unexpected(filled.error());
    Config next_config{
        1, std::string(user_id), shell::hex_encode(epoch), vault_core::base64_bytes::encode(*public_key)};
    auto text = serialize_config(next_config);
    if (!text)
        return tl::unexpected(text.error());

    // The key and the configuration naming its public key must change together: writers need only the
    // configuration, so a new key without it (or the reverse) would seal captures that nothing can open. The
    // configuration is made durable first, the key saved next, and only then is the configuration published.
    const auto temp_path = m_directory / config_temp_file_name;
    // Each failure from here on must pass through this, so that no temporary configuration stays
    // behind.
    const auto give_up = [&](CaptureError error) -> CaptureResult<Config> {
        ::unlink(temp_path.c_str());
        return tl::unexpected(std::move(error));
    };
    if (auto written =
            write_synced_file(temp_path, std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
        !written)
        return give_up(written.error());

    // The key being replaced, so that a failed publication can put it back.
    std::optional<SecretBytes> previous;
    if (auto loaded = m_keys->load(key_account); loaded && *loaded)
        previous = std::move(**loaded);

    std::string encoded = vault_core::base64_bytes::encode(private_key.bytes());
    auto saved = m_keys->save(key_account, encoded);
    // Done before the result is examined, so the encoded key is erased whether or not the save
    // succeeded.
    crypto::wipe(encoded);
    if (!saved)
        return give_up(saved.error());

    // Both names lie in the same directory, so the rename swaps the file in one step and a reader
    // finds either the old configuration or the new one whole.
    if (::rename(temp_path.c_str(), (m_directory / config_file_name).c_str()) != 0) {
        // errno is read first, since the keyring calls that follow may overwrite it. This error is
        // the one returned, even if restoring the key fails as well.
        CaptureError error{CaptureCode::CAPTURE_IO, system_error_text(errno)};
        auto restored = previous ? m_keys->save(key_account, previous->text()) : m_keys->clear(key_account);
        if (!restored)
            std::fprintf(stderr, "[capture_store] cannot restore the previous queue key: %s\n",
                error_text(restored.error()).c_str());
        return give_up(std::move(error));
    }
    // The configuration is in place and its key saved; a failed directory flush only weakens durability.
    (void)sync_directory(m_directory);
    return next_config;
}

// An empty account, text that is not canonical base64 and a key of the wrong length all give
// CAPTURE_KEY_MISSING, so callers handle an unusable key like an absent one.
CaptureResult<SecretBytes> CaptureStore::private_key()
{
    auto loaded = m_keys->load(key_account);
    if (!loaded)
        return tl::unexpected(loaded.error());
    if (!*loaded)
        return fail_with(CaptureCode::CAPTURE_KEY_MISSING);
    auto decoded = vault_core::base64_bytes::decode_canonical_secret((*loaded)->text());
    if (!decoded || decoded->size() != x25519_key_bytes)
        return fail_with(CaptureCode::CAPTURE_KEY_MISSING);
    return std::move(*decoded);
}

// Reads the configuration from disk on each call, so the account is compared with what is in place
// now and not with a remembered value.
CaptureResult<Config> CaptureStore::bound(std::string_view user_id) const
{
    auto current = config();
    if (!current)
        return tl::unexpected(current.error());
    if (!*current)
        return fail_with(CaptureCode::CAPTURE_NOT_READY);
    if ((*current)->user_id != user_id)
        return fail_with(CaptureCode::CAPTURE_ACCOUNT_MISMATCH);
    return std::move(**current);
}

CaptureResult<std::vector<CaptureStore::CaptureEntry>> CaptureStore::captures() const
{
    std::vector<CaptureEntry> entries;
    DIR* listing = ::opendir(m_directory.c_str());
    if (!listing) {
        // A queue directory that does not exist yet counts as an empty queue.
        if (errno == ENOENT)
            return entries;
        return fail_io(system_error_text(errno));
    }
    while (const dirent* entry = ::readdir(listing)) {
        // The view points into readdir's own entry, which the next call may overwrite, so a kept
        // name is copied into a string first.
        const std::string_view name = entry->d_name;
        if (committed_capture_id(name))
            entries.push_back({std::string(name), m_directory / name});
    }
    ::closedir(listing);
    // readdir promises no order. Sorting by name gives the stable sequence that next needs to
    // continue after a given capture.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return entries;
}

// Compares the id with the directory listing and builds no path from it, so an id that no
// committed capture bears simply gives an empty optional.
CaptureResult<std::optional<CaptureStore::CaptureEntry>> CaptureStore::find(std::string_view capture_id) const
{
    auto entries = captures();
    if (!entries)
        return tl::unexpected(entries.error());
    for (auto& entry : *entries)
        if (committed_capture_id(entry.name) == capture_id)
            return std::optional(std::move(entry));
    return std::optional<CaptureEntry>();
}

// Rebuilds a capture's cipher from its one-off public key and the queue's private key. The codes
// separate the causes: CAPTURE_UNREADABLE blames this capture, CAPTURE_KEY_MISSING the queue's
// key, and next depends on that distinction.
CaptureResult<CaptureCipher> CaptureStore::reader_key(
    const Config& current, const std::filesystem::path& capture_directory, std::string_view capture_id)
{
    auto key_file = read_whole_file(capture_directory / key_file_name);
    // The exact size is required before the copy below, which writes into a fixed array without
    // checking bounds.
    if (!key_file || !*key_file || (*key_file)->size() != x25519_key_bytes)
        return fail_with(CaptureCode::CAPTURE_UNREADABLE);
    PublicKey one_off_public{};
    std::copy((*key_file)->begin(), (*key_file)->end(), one_off_public.begin());

    auto queue_private = private_key();
    if (!queue_private)
        return tl::unexpected(queue_private.error());
    const auto queue_public = x25519_public_key(*queue_private);
    // Confirms that the keyring holds the partner of the configured public key. Without this, a
    // foreign key would make each capture look damaged, and a reader would step past them all.
    if (!queue_public || vault_core::base64_bytes::encode(*queue_public) != current.public_key)
        return fail_with(CaptureCode::CAPTURE_KEY_MISSING);
    auto shared = x25519_agree(*queue_private, one_off_public);
    if (!shared)
        return fail_with(CaptureCode::CAPTURE_UNREADABLE);
    // Both public keys, the epoch and the id go into the derivation, which ties the key to this
    // one capture.
    auto key = derive_key(*shared, one_off_public, *queue_public, current.epoch, capture_id);
    if (!key)
        return tl::unexpected(key.error());
    return CaptureCipher(std::move(*key));
}

CaptureResult<void> CaptureStore::check_room(std::uint64_t added_bytes) const
{
    auto entries = captures();
    if (!entries)
        return tl::unexpected(entries.error());
    // Room is needed for one more, so 99 committed captures pass and 100 do not.
    if (entries->size() >= max_committed_captures)
        return fail_with(CaptureCode::CAPTURE_QUEUE_FULL);
    std::uint64_t total = added_bytes;
    for (const auto& entry : *entries) {
        const std::uint64_t size = dir_size(entry.path);
        // Written as a subtraction so that the sum cannot overflow; the first test keeps the
        // subtraction from wrapping. With a total of 1,000,000,000 and a size of 80,000,000, the
        // total exceeds 993,741,824 and the queue is full.
        if (size > max_queue_bytes || total > max_queue_bytes - size)
            return fail_with(CaptureCode::CAPTURE_QUEUE_FULL);
        total += size;
    }
    // Matters when the queue is empty: the loop then compares nothing, and added_bytes alone may
    // be over the limit.
    if (total > max_queue_bytes)
        return fail_with(CaptureCode::CAPTURE_QUEUE_FULL);
    return {};
}

// Works as far as it can: without a time or a listing it does nothing, and failed removals are
// ignored, leaving the remains for a later prepare.
void CaptureStore::sweep_stale_partials()
{
    auto now = m_clock->now();
    if (!now)
        return;
    DIR* listing = ::opendir(m_directory.c_str());
    if (!listing)
        return;
    // Names are collected first and removed after the listing is closed, so the directory does not
    // change while it is being read.
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (!name.ends_with(partial_suffix))
            continue;
        struct stat info { };
        // A symbolic link is judged by its own time, not its target's.
        if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (elapsed_more_than(*now, info.st_mtim, stale_partial_seconds))
            stale.emplace_back(name);
    }
    ::closedir(listing);
    for (const auto& name : stale) {
        std::error_code ignored;
        std::filesystem::remove_all(m_directory / name, ignored);
    }
}

// Ends with a matching key in place or refuses. If account and key already fit, nothing changes,
// so repeated calls are harmless. While captures wait, neither another account nor an unusable key
// may bring in a new one, since those captures could no longer be opened. Otherwise create_key
// runs, also when there is no configuration at all.
CaptureResult<void> CaptureStore::prepare(std::string_view user_id)
{
    if (is_blank(user_id))
        return fail_with(CaptureCode::CAPTURE_NOT_READY);
    return locked([&]() -> CaptureResult<void> {
        // The directory must exist before create_key writes its temporary file there.
        if (auto made = make_private_directory(m_directory); !made)
            return made;
        sweep_stale_partials();
        auto entries = captures();
        if (!entries)
            return tl::unexpected(entries.error());
        const bool captures_wait = !entries->empty();
        auto current = config();
        if (!current)
            return tl::unexpected(current.error());

        if (*current && (*current)->user_id == user_id) {
            auto key = private_key();
            if (key) {
                const auto public_key = x25519_public_key(*key);
                if (public_key && vault_core::base64_bytes::encode(*public_key) == (*current)->public_key)
                    return {};
            }
            // With nothing waiting, an unusable or mismatched key costs no data, and control goes
            // on to create_key.
            if (captures_wait)
                return fail_with(CaptureCode::CAPTURE_KEY_MISSING);
        } else if (*current && captures_wait) {
            return fail_with(CaptureCode::CAPTURE_ACCOUNT_MISMATCH);
        }
        auto created = create_key(user_id);
        if (!created)
            return tl::unexpected(created.error());
        return {};
    });
}

CaptureResult<std::optional<nlohmann::json>> CaptureStore::next(
    std::string_view user_id, const std::optional<std::string>& after)
{
    return locked([&]() -> CaptureResult<std::optional<nlohmann::json>> {
        auto current = bound(user_id);
        if (!current)
            return tl::unexpected(current.error());
        auto entries = captures();
        if (!entries)
            return tl::unexpected(entries.error());
        // With captures a, b, c and `after` naming b, the start is 2. An id no longer in the queue
        // leaves it at 0, so reading begins again at the first name.
        std::size_t start = 0;
        if (after) {
            for (std::size_t i = 0; i < entries->size(); ++i)
                if (committed_capture_id((*entries)[i].name) == *after)
                    start = i + 1;
        }
        if (start >= entries->size())
            return std::optional<nlohmann::json>();

        const CaptureEntry& entry = (*entries)[start];
        const std::string capture_id(*committed_capture_id(entry.name));
        auto cipher = reader_key(*current, entry.path, capture_id);
        if (!cipher) {
            // Damage to this capture is reported with its id; trouble with the queue's key
            // concerns all captures and is passed on as it is.
            if (cipher.error().code == CaptureCode::CAPTURE_UNREADABLE)
                return unreadable_capture(capture_id);
            return tl::unexpected(cipher.error());
        }
        auto box = read_whole_file(entry.path / manifest_file_name);
        if (!box || !*box)
            return unreadable_capture(capture_id);
        auto plaintext = open(*cipher, **box, manifest_aad(current->epoch, capture_id));
        if (!plaintext)
            return unreadable_capture(capture_id);
        const std::string_view text = plaintext->text();
        // The last argument turns exceptions off, so malformed text gives a discarded value,
        // tested next.
        nlohmann::json manifest = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
        if (manifest.is_discarded() || !manifest.is_object())
            return unreadable_capture(capture_id);
        const auto id = manifest.find("id");
        const auto owner = manifest.find("userId");
        // The decrypted manifest must name the directory and account it was found under. The tests
        // for end come first in each pair, as a missing member cannot be dereferenced.
        if (id == manifest.end() || *id != capture_id || owner == manifest.end() || *owner != user_id)
            return unreadable_capture(capture_id);
        return std::optional(std::move(manifest));
    });
}

CaptureResult<Chunk> CaptureStore::read_chunk(
    std::string_view user_id, std::string_view capture_id, std::string_view file_id, std::uint64_t index)
{
    // file_id becomes part of a path below, so text such as "../x" has to be turned away before
    // that.
    if (!is_uuid(capture_id) || !is_uuid(file_id))
        return fail_with(CaptureCode::CAPTURE_UNREADABLE);
    return locked([&]() -> CaptureResult<Chunk> {
        const auto unreadable = fail_with(CaptureCode::CAPTURE_UNREADABLE);
        auto current = bound(user_id);
        if (!current)
            return tl::unexpected(current.error());
        auto entry = find(capture_id);
        if (!entry)
            return tl::unexpected(entry.error());
        if (!*entry)
            return unreadable;
        auto cipher = reader_key(*current, (*entry)->path, capture_id);
        if (!cipher)
            return tl::unexpected(cipher.error());

        const auto blob_path = (*entry)->path / (std::string(file_id) + std::string(blob_suffix));
        // O_NOFOLLOW makes the open fail if the blob's name is a symbolic link.
        FileHandle blob(::open(blob_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!blob.valid())
            return unreadable;
        struct stat info { };
        if (::fstat(blob.get(), &info) != 0)
            return fail_io(system_error_text(errno));
        const auto length = static_cast<std::uint64_t>(info.st_size);
        // Records before the last one have a fixed size, so the index gives the offset by
        // multiplication. An index too large for that is refused, as a wrapped product could land
        // on another record.
        if (index > std::numeric_limits<std::uint64_t>::max() / full_record_bytes)
            return unreadable;
        const std::uint64_t offset = index * full_record_bytes;
        if (offset >= length)
            return unreadable;
        std::array<std::uint8_t, record_length_bytes> header{};
        if (!read_exact_at(blob.get(), offset, header))
            return unreadable;
        const std::uint64_t box_length = read_be32(header);
        // The length comes from the file before anything is authenticated, so it is bounded before
        // memory is allocated for it.
        if (box_length < min_box_bytes || box_length > max_box_bytes)
            return unreadable;
        std::vector<std::uint8_t> box(box_length);
        if (!read_exact_at(blob.get(), offset + record_length_bytes, box))
            return unreadable;
        // The last chunk is the one ending exactly at the end of the file. The flag is part of the
        // authenticated data, so if a blob is cut at a record border, a middle chunk is presented
        // as the last and does not open.
        const bool final_chunk = offset + record_length_bytes + box_length == length;
        auto plaintext = open(*cipher, box, chunk_aad(current->epoch, capture_id, file_id, index, final_chunk));
        if (!plaintext)
            return unreadable;
        // A shorter middle chunk would break the fixed spacing that the offsets rely on.
        if (!final_chunk && plaintext->size() != chunk_plain_bytes)
            return unreadable;
        return Chunk{std::move(*plaintext), final_chunk};
    });
}

CaptureResult<void> CaptureStore::acknowledge(std::string_view user_id, std::string_view capture_id)
{
    return locked([&]() -> CaptureResult<void> {
        auto current = bound(user_id);
        if (!current)
            return tl::unexpected(current.error());
        auto entry = find(capture_id);
        if (!entry)
            return tl::unexpected(entry.error());
        // An id that is not in the queue counts as done, so an acknowledgement can be repeated.
        if (!*entry)
            return {};
        // Out of the queue in one step before the files go: a crash in the middle of deleting would otherwise
        // leave a committed capture that can never be read again. Under its in-progress name the rest is removed
        // now, or by the sweep of stale captures in progress should this process end first.
        std::filesystem::path leaving = (*entry)->path;
        // The new name ends in the suffix that sweep_stale_partials looks for.
        leaving.replace_extension(partial_suffix);
        std::error_code error;
        std::filesystem::rename((*entry)->path, leaving, error);
        if (error)
            return fail_io(error.message());
        std::filesystem::remove_all(leaving, error);
        // The capture has already left the queue, so a repeated call finds no entry and succeeds.
        if (error)
            return fail_io(error.message());
        return {};
    });
}

// Needs no configuration or account, so it also works on a queue that bound would refuse.
CaptureResult<void> CaptureStore::clear()
{
    return locked([&]() -> CaptureResult<void> {
        std::error_code error;
        std::filesystem::remove_all(m_directory, error);
        // A failed removal returns before the keyring is touched, so captures still on disk keep
        // their key.
        if (error && error != std::errc::no_such_file_or_directory)
            return fail_io(error.message());
        return m_keys->clear(key_account);
    });
}

} // namespace capture_store
