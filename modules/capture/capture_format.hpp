#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modules/capture/capture_crypto.hpp"
#include "shell/core/result.hpp"

// The capture queue's on-disk format: error codes, names, associated data, key derivation, sealed boxes and the
// queue configuration. Pure functions over bytes; the random source and the clock come in as interfaces so that
// tests can fix every byte.
namespace capture_store {

// The capture error codes, spelled as on the wire.
enum class CaptureCode {
    CAPTURE_IO,
    CAPTURE_EMPTY,
    CAPTURE_TOO_LARGE,
    CAPTURE_QUEUE_FULL,
    CAPTURE_UNSUPPORTED,
    CAPTURE_NOT_READY,
    CAPTURE_KEY_MISSING,
    CAPTURE_UNREADABLE,
    CAPTURE_ACCOUNT_MISMATCH,
};

struct CaptureError {
    CaptureCode code;
    // For CAPTURE_IO what failed (never a secret); for CAPTURE_UNREADABLE from `next` the id of the capture that
    // cannot be opened, so that the importer can step past it; empty otherwise.
    std::string detail;
};

template <class T> using CaptureResult = shell::Result<T, CaptureError>;

[[nodiscard]] std::string_view code_name(CaptureCode code);
// The error as one string: the code, then ": " and the detail when there is one.
[[nodiscard]] std::string error_text(const CaptureError& error);

[[nodiscard]] inline tl::unexpected<CaptureError> fail_with(CaptureCode code, std::string detail = {})
{
    return tl::unexpected<CaptureError>(CaptureError{code, std::move(detail)});
}
[[nodiscard]] inline tl::unexpected<CaptureError> fail_io(std::string detail)
{
    return fail_with(CaptureCode::CAPTURE_IO, std::move(detail));
}

// Where every random byte of the queue comes from: keys, nonces, ids and epochs.
class Entropy {
public:
    virtual ~Entropy() = default;
    [[nodiscard]] virtual CaptureResult<void> fill(std::span<std::uint8_t> out) = 0;
};

// Wall-clock time since 1970-01-01T00:00:00Z.
struct WallTime {
    std::uint64_t seconds = 0;
    std::uint32_t nanoseconds = 0; // below 1,000,000,000
};

class Clock {
public:
    virtual ~Clock() = default;
    // Fails when the clock lies before 1970.
    [[nodiscard]] virtual CaptureResult<WallTime> now() = 0;
};

[[nodiscard]] std::shared_ptr<Entropy> system_entropy();
[[nodiscard]] std::shared_ptr<Clock> system_clock();

inline constexpr std::string_view format_label = "qm.capture.desktop.v1";
inline constexpr std::string_view key_account = "incoming-share-capture-key-v1";
inline constexpr std::string_view config_file_name = "config.json";
inline constexpr std::string_view config_temp_file_name = "config.json.tmp";
inline constexpr std::string_view key_file_name = "key";
inline constexpr std::string_view manifest_file_name = "manifest";
inline constexpr std::string_view blob_suffix = ".blob";
inline constexpr std::string_view partial_suffix = ".partial";
inline constexpr std::string_view committed_suffix = ".capture";

inline constexpr std::uint64_t chunk_plain_bytes = 1'048'576;
inline constexpr std::uint64_t record_length_bytes = 4;
inline constexpr std::uint64_t min_box_bytes = nonce_bytes + tag_bytes;
inline constexpr std::uint64_t max_box_bytes = nonce_bytes + chunk_plain_bytes + tag_bytes;
inline constexpr std::uint64_t full_record_bytes = record_length_bytes + max_box_bytes;
inline constexpr std::size_t uuid_text_length = 36;
inline constexpr std::size_t epoch_random_bytes = 16;

// A random (version 4) UUID, lower-case hyphenated.
[[nodiscard]] CaptureResult<std::string> new_uuid(Entropy& entropy);
// True for the 36-character hyphenated form with hexadecimal digits of either case.
[[nodiscard]] bool is_uuid(std::string_view text);

// The time part of a capture stem: nanoseconds since 1970, left-padded with "0" to 24 digits.
[[nodiscard]] std::string capture_time_text(WallTime time);
// The stem of a capture directory: the time part, "-" and the capture id.
[[nodiscard]] CaptureResult<std::string> capture_name(Clock& clock, std::string_view capture_id);
// The capture id of a committed capture's directory name, or none when the name is not one.
[[nodiscard]] std::optional<std::string_view> committed_capture_id(std::string_view entry_name);

[[nodiscard]] std::string manifest_aad(std::string_view epoch, std::string_view capture_id);
[[nodiscard]] std::string chunk_aad(std::string_view epoch, std::string_view capture_id, std::string_view file_id,
    std::uint64_t index, bool final_record);

// The capture key: HKDF-SHA-256 over the shared secret, salted with both public keys, bound to epoch and capture.
[[nodiscard]] CaptureResult<SecretBytes> derive_key(const SecretBytes& shared_secret, const PublicKey& one_off_public,
    const PublicKey& queue_public, std::string_view epoch, std::string_view capture_id);

// A sealed box: a fresh nonce, the ciphertext and the tag.
[[nodiscard]] CaptureResult<std::vector<std::uint8_t>> seal(const CaptureCipher& cipher, Entropy& entropy,
    std::span<const std::uint8_t> plaintext, std::string_view associated_data);
// Opens a sealed box; anything short, altered or under other associated data is CAPTURE_UNREADABLE.
[[nodiscard]] CaptureResult<SecretBytes> open(
    const CaptureCipher& cipher, std::span<const std::uint8_t> box, std::string_view associated_data);

// The queue configuration ("config.json").
struct Config {
    std::uint32_t version = 1;
    std::string user_id; // the account the queue is bound to, exactly as given
    std::string epoch; // 32 lower-case hexadecimal digits naming one generation of the queue key
    std::string public_key; // standard Base64 of the queue's X25519 public key
};

// None when the text is not a configuration: malformed JSON, a repeated member, a missing or mistyped member.
[[nodiscard]] std::optional<Config> parse_config(std::string_view text);
// Compact, members in the order version, userId, epoch, publicKey.
[[nodiscard]] CaptureResult<std::string> serialize_config(const Config& config);

} // namespace capture_store
