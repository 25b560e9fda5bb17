/*
 * Builds the names, keys, sealed boxes and configuration text of the capture queue, and reads them
 * back. `capture_name` joins a time and an id, and `committed_capture_id` recovers the id once the
 * committed suffix is appended. `derive_key` yields key bytes tied to one capture in one epoch;
 * `seal` and `open` undo each other when both get the same key and the same text from
 * `manifest_aad` or `chunk_aad`. Failures come back as values, so a caller tests the result before
 * using it.
 */
#include "modules/capture/capture_format.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <nlohmann/json.hpp>

#include "modules/capture/capture_rules.hpp"
#include "modules/crypto/secrets.hpp"
#include "shell/core/json_strict.hpp"
#include "shell/core/uuid_text.hpp"

namespace capture_store {
namespace {

constexpr std::size_t capture_time_digits = 24;
constexpr std::uint32_t nanoseconds_per_second = 1'000'000'000;

class SystemEntropy final : public Entropy {
public:
    CaptureResult<void> fill(std::span<std::uint8_t> out) override
    {
        if (auto error = crypto::random_bytes(out))
            return fail_io(*error);
        return {};
    }
};

class SystemClock final : public Clock {
public:
    CaptureResult<WallTime> now() override
    {
        timespec time{};
        if (::clock_gettime(CLOCK_REALTIME, &time) != 0)
            return fail_io(std::strerror(errno));
        // Tested while the value is still signed; the cast below would turn -1 into a huge number
        // of seconds.
        if (time.tv_sec < 0)
            return fail_io("the system clock is set before 1970");
        return WallTime{static_cast<std::uint64_t>(time.tv_sec), static_cast<std::uint32_t>(time.tv_nsec)};
    }
};

} // namespace

// `capture_feedback::detail_key` compares against these spellings, so changing one here changes
// which detail the user sees. The return after the switch covers a value outside the enumeration.
std::string_view code_name(CaptureCode code)
{
    switch (code) {
    case CaptureCode::CAPTURE_IO:
        return "CAPTURE_IO";
    case CaptureCode::CAPTURE_EMPTY:
        return "CAPTURE_EMPTY";
    case CaptureCode::CAPTURE_TOO_LARGE:
        return "CAPTURE_TOO_LARGE";
    case CaptureCode::CAPTURE_QUEUE_FULL:
        return "CAPTURE_QUEUE_FULL";
    case CaptureCode::CAPTURE_UNSUPPORTED:
        return "CAPTURE_UNSUPPORTED";
    case CaptureCode::CAPTURE_NOT_READY:
        return "CAPTURE_NOT_READY";
    case CaptureCode::CAPTURE_KEY_MISSING:
        return "CAPTURE_KEY_MISSING";
    case CaptureCode::CAPTURE_UNREADABLE:
        return "CAPTURE_UNREADABLE";
    case CaptureCode::CAPTURE_ACCOUNT_MISMATCH:
        return "CAPTURE_ACCOUNT_MISMATCH";
    }
    return "CAPTURE_IO";
}

// An encryption failure reads "CAPTURE_IO: encrypt"; a code without detail stands alone, with no
// colon.
std::string error_text(const CaptureError& error)
{
    std::string text(code_name(error.code));
    if (!error.detail.empty())
        text += ": " + error.detail;
    return text;
}

std::shared_ptr<Entropy> system_entropy()
{
    return std::make_shared<SystemEntropy>();
}

std::shared_ptr<Clock> system_clock()
{
    return std::make_shared<SystemClock>();
}

CaptureResult<std::string> new_uuid(Entropy& entropy)
{
    std::array<std::uint8_t, 16> bytes{};
    if (auto filled = entropy.fill(bytes); !filled)
        return tl::unexpected(filled.error());
    return shell::random_uuid_text(bytes);
}

bool is_uuid(std::string_view text)
{
    return shell::is_hyphenated_uuid(text);
}

// The fixed width makes names sort by time as plain text. 5 seconds and 42 nanoseconds give "5" +
// "0000000" + "42", that is "5000000042", then 14 zeros in front. Nanoseconds must be below 10^9:
// with ten digits the unsigned 9 - size would wrap around.
std::string capture_time_text(WallTime time)
{
    // seconds * 10^9 + nanoseconds, written without a 128-bit type: the seconds' digits followed by nine
    // digits of nanoseconds, or the nanoseconds alone in the first second.
    std::string digits;
    if (time.seconds > 0) {
        std::string nanos = std::to_string(time.nanoseconds);
        digits = std::to_string(time.seconds) + std::string(9 - nanos.size(), '0') + nanos;
    } else {
        digits = std::to_string(time.nanoseconds);
    }
    if (digits.size() < capture_time_digits)
        digits.insert(0, capture_time_digits - digits.size(), '0');
    return digits;
}

CaptureResult<std::string> capture_name(Clock& clock, std::string_view capture_id)
{
    auto now = clock.now();
    if (!now)
        return tl::unexpected(now.error());
    // Guards the padding in `capture_time_text`, which relies on at most nine digits; a Clock
    // passed in may not keep that rule.
    if (now->nanoseconds >= nanoseconds_per_second)
        return fail_io("the clock gave an invalid time");
    return capture_time_text(*now) + "-" + std::string(capture_id);
}

std::optional<std::string_view> committed_capture_id(std::string_view entry_name)
{
    if (!entry_name.ends_with(committed_suffix))
        return std::nullopt;
    // Valid UTF-8 only: other names cannot have come from this store.
    if (!is_utf8(entry_name))
        return std::nullopt;
    const std::string_view stem = entry_name.substr(0, entry_name.size() - committed_suffix.size());
    // The first dash ends the time part, since that part is digits alone; the dashes inside a UUID
    // stay in the result. The returned view points into `entry_name` and is valid no longer than
    // that text.
    const auto dash = stem.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    return stem.substr(dash + 1);
}

std::string manifest_aad(std::string_view epoch, std::string_view capture_id)
{
    return std::string(format_label) + "|" + std::string(epoch) + "|" + std::string(capture_id) + "|manifest";
}

// Binding the index and the final mark means a record moved to another position, or an earlier one
// presented as the last, no longer matches its associated data. A file's single record ends in
// "|0|1". The six parts also keep this text apart from the four-part manifest text.
std::string chunk_aad(std::string_view epoch, std::string_view capture_id, std::string_view file_id,
    std::uint64_t index, bool final_record)
{
    return std::string(format_label) + "|" + std::string(epoch) + "|" + std::string(capture_id) + "|" +
        std::string(file_id) + "|" + std::to_string(index) + "|" + (final_record ? "1" : "0");
}

CaptureResult<SecretBytes> derive_key(const SecretBytes& shared_secret, const PublicKey& one_off_public,
    const PublicKey& queue_public, std::string_view epoch, std::string_view capture_id)
{
    // The one-off key fills the first half and the queue key the second. Sealing and opening must
    // use this same order, or they derive different keys.
    std::array<std::uint8_t, 2 * x25519_key_bytes> salt{};
    std::copy(one_off_public.begin(), one_off_public.end(), salt.begin());
    std::copy(queue_public.begin(), queue_public.end(), salt.begin() + x25519_key_bytes);
    const std::string info = std::string(format_label) + "|" + std::string(epoch) + "|" + std::string(capture_id);
    auto key = hkdf_sha256(salt, shared_secret, info, capture_key_bytes);
    if (!key)
        return fail_io("key derivation");
    return std::move(*key);
}

CaptureResult<std::vector<std::uint8_t>> seal(const CaptureCipher& cipher, Entropy& entropy,
    std::span<const std::uint8_t> plaintext, std::string_view associated_data)
{
    // Laid out as nonce, ciphertext, tag. `nonce` is a view of the front of the box, so filling it
    // also stores it where `open` looks for it. An empty plaintext gives a box of exactly
    // `min_box_bytes`.
    std::vector<std::uint8_t> box(nonce_bytes + plaintext.size() + tag_bytes);
    const std::span<std::uint8_t, nonce_bytes> nonce(box.data(), nonce_bytes);
    // Drawn anew for each box, because repeating a nonce under one key breaks the protection of an
    // authenticated cipher.
    if (auto filled = entropy.fill(nonce); !filled)
        return tl::unexpected(filled.error());
    if (!cipher.encrypt(nonce, plaintext, associated_data, std::span(box).subspan(nonce_bytes)))
        return fail_io("encrypt");
    return box;
}

CaptureResult<SecretBytes> open(
    const CaptureCipher& cipher, std::span<const std::uint8_t> box, std::string_view associated_data)
{
    // Must come before `first<nonce_bytes>()`, which is undefined on a shorter span.
    if (box.size() < min_box_bytes)
        return fail_with(CaptureCode::CAPTURE_UNREADABLE);
    auto plaintext = cipher.decrypt(box.first<nonce_bytes>(), box.subspan(nonce_bytes), associated_data);
    if (!plaintext)
        return fail_with(CaptureCode::CAPTURE_UNREADABLE);
    return std::move(*plaintext);
}

std::optional<Config> parse_config(std::string_view text)
{
    auto parsed = shell::parse_json_strict(text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const nlohmann::json& object = *parsed;
    const auto version = object.find("version");
    // Turns down negative and fractional numbers, and values that would not survive the narrowing
    // below: 4294967296 would become 0. Which versions are acceptable is left to the caller.
    if (version == object.end() || !version->is_number_unsigned() ||
        version->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    Config config;
    config.version = static_cast<std::uint32_t>(version->get<std::uint64_t>());
    // Checks presence and type, not content: an empty epoch or a malformed public key still
    // parses.
    for (auto [key, field] : {std::pair{"userId", &config.user_id}, std::pair{"epoch", &config.epoch},
             std::pair{"publicKey", &config.public_key}}) {
        const auto member = object.find(key);
        if (member == object.end() || !member->is_string())
            return std::nullopt;
        *field = member->get<std::string>();
    }
    return config;
}

CaptureResult<std::string> serialize_config(const Config& config)
{
    // The ordered type keeps insertion order; the plain json type would sort the members and put
    // "epoch" first.
    nlohmann::ordered_json object;
    object["version"] = config.version;
    object["userId"] = config.user_id;
    object["epoch"] = config.epoch;
    object["publicKey"] = config.public_key;
    try {
        return object.dump();
    } catch (const nlohmann::json::exception& error) {
        // Only text that is not UTF-8 can fail here.
        return fail_io(error.what());
    }
}

} // namespace capture_store
