/*
 * Turns a page's request to play an encrypted video into a registered session and an address the
 * player can load. The options are first read from JSON for presence and type; build_session then
 * checks their values and decodes the key material, and register_session stores the result under a
 * new random token. That token keys the session map and sits in the media address, so a later
 * request brings it back. attach puts the registry into the app's managed state. One mutex guards
 * the registry, and sessions it drops are released after that mutex.
 */
#include "modules/video/native_video.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <openssl/rand.h>

#include "modules/video/media_handler.hpp"
#include "modules/video/video_http_client.hpp"
#include "shell/core/hex.hpp"
#include "shell/core/uuid_text.hpp"

namespace native_video {
namespace {

constexpr std::string_view register_command = "native_video_register";
constexpr std::string_view urn_prefix = "urn:uuid:";

// Used for faults of shape, such as a missing field; faults of value found later by build_session
// use the fixed texts of the header instead.
shell::Error argument_error(std::string_view why)
{
    return {"invalid args `options` for command `" + std::string(register_command) + "`: " + std::string(why)};
}

shell::Result<std::string> text_field(const nlohmann::json& options, std::string_view field)
{
    const auto it = options.find(field);
    if (it == options.end())
        return tl::unexpected(argument_error("missing field `" + std::string(field) + "`"));
    if (!it->is_string())
        return tl::unexpected(argument_error("invalid type for `" + std::string(field) + "`: expected a string"));
    return it->get<std::string>();
}

shell::Result<std::uint64_t> size_field(const nlohmann::json& options, std::string_view field)
{
    const auto it = options.find(field);
    if (it == options.end())
        return tl::unexpected(argument_error("missing field `" + std::string(field) + "`"));
    if (it->is_number_unsigned())
        return it->get<std::uint64_t>();
    // JSON built in code can hold a non-negative number as a signed one: 7 passes here, -1 does
    // not. The sign is tested before the cast, which would turn -1 into 2^64 - 1.
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return tl::unexpected(
        argument_error("invalid value for `" + std::string(field) + "`: expected an unsigned 64-bit integer"));
}

// Copies the text into a secret buffer, then overwrites the source. The string keeps its length
// but holds zero bytes, so the caller must not read it afterwards.
vault_core::SecretBytes take_secret(std::string& text)
{
    auto secret = vault_core::SecretBytes::copy_of(text);
    std::memset(text.data(), 0, text.size());
    return secret;
}

// Independent of the C locale; bytes of 0x80 and above pass through unchanged.
char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = ascii_lower(c);
    return out;
}

std::string_view trim_white_space(std::string_view text)
{
    constexpr std::string_view white = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(white);
    // Without this return, text of nothing but white space would hand npos to substr as its start,
    // which throws.
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(white) - first + 1);
}

// C0 controls, DEL, and the C1 controls U+0080 to U+009F (two bytes in UTF-8: C2 80 to C2 9F).
bool has_control_character(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f)
            return true;
        // C2 85 (U+0085) is found, C2 A0 (no-break space) is not. The bound keeps a C2 at the very
        // end from reading past the view.
        if (byte == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f)
                return true;
        }
    }
    return false;
}

// The prefix is compared in exact case, so "Video/mp4" is refused. Control characters matter
// because the type ends up in a Content-Type header.
bool is_valid_mime_type(std::string_view mime)
{
    return mime.size() >= min_mime_bytes && mime.size() <= max_mime_bytes && mime.starts_with("video/") &&
        !has_control_character(mime);
}

// The encrypted download of the attachment: on the service (the bridge's scope), https, no user information,
// query or fragment, and the path the service gives the attachment's download.
shell::Result<http_bridge::ParsedUrl> check_ciphertext_url(
    std::string_view text, std::string_view attachment_id, const http_bridge::Scope* service_scope)
{
    const auto refuse = [] { return shell::fail(std::string(invalid_url_text)); };
    // A bare trailing "?" or "#" carries an empty query or fragment, which the emptiness tests on
    // the parsed parts cannot tell from none, so the raw text is searched first.
    if (text.find_first_of("?#") != std::string_view::npos)
        return refuse();
    auto url = http_bridge::ParsedUrl::parse(text);
    if (!url || url->scheme() != "https")
        return refuse();
    if (!url->username().empty() || !url->password().empty() || !url->query().empty() || !url->fragment().empty())
        return refuse();
    const std::string& path = url->path();
    // For the id abc the path must end in /attachments/abc/download. The id is compared as the
    // page wrote it, before build_session lower-cases it, so address and id must agree in letter
    // case.
    const std::string tail = "/attachments/" + std::string(attachment_id) + "/download";
    if (path.find("/api/nodes/") == std::string::npos || !path.ends_with(tail))
        return refuse();
    if (service_scope == nullptr || !http_bridge::is_allowed(*service_scope, *url))
        return refuse();
    return std::move(*url);
}

} // namespace

// The first failing field returns, so its error hides those of later fields. Keys not read here
// are ignored.
shell::Result<RegisterOptions> read_register_options(const nlohmann::json& options)
{
    if (!options.is_object())
        return tl::unexpected(argument_error("invalid type: expected struct RegisterOptions"));
    RegisterOptions out;
    auto attachment_id = text_field(options, "attachmentId");
    if (!attachment_id)
        return tl::unexpected(attachment_id.error());
    out.attachment_id = std::move(*attachment_id);
    auto url = text_field(options, "ciphertextUrl");
    if (!url)
        return tl::unexpected(url.error());
    out.ciphertext_url = std::move(*url);
    auto key_hex = text_field(options, "keyHex");
    if (!key_hex)
        return tl::unexpected(key_hex.error());
    out.key_hex = take_secret(*key_hex);
    auto base_iv_hex = text_field(options, "baseIvHex");
    if (!base_iv_hex)
        return tl::unexpected(base_iv_hex.error());
    out.base_iv_hex = take_secret(*base_iv_hex);
    // Each name is paired with the address of the member it fills. The pointers hold because out
    // is not moved until the loop is over.
    for (auto [field, slot] : {std::pair{"chunkSize", &out.chunk_size}, std::pair{"plainSize", &out.plain_size},
             std::pair{"totalChunks", &out.total_chunks}}) {
        auto number = size_field(options, field);
        if (!number)
            return tl::unexpected(number.error());
        *slot = *number;
    }
    auto mime = text_field(options, "mimeType");
    if (!mime)
        return tl::unexpected(mime.error());
    out.mime_type = std::move(*mime);
    return out;
}

// The digits are decoded straight into the secret buffer, so the key never passes through an
// ordinary string. A key of 32 bytes needs 64 digits.
shell::Result<vault_core::SecretBytes> decode_hex(std::string_view text, std::size_t count)
{
    // Upper-case digits are refused: the page writes lower case.
    vault_core::SecretBytes bytes(count);
    if (!shell::hex_decode_into(text, std::span(bytes.data(), bytes.size()), shell::HexLetters::LowerCase))
        return shell::fail(std::string(invalid_hex_text));
    return bytes;
}

// "video/quicktime; codecs=avc1" becomes "video/mp4; codecs=avc1". The base is trimmed and
// lower-cased for the comparison alone; an unmapped type keeps its case and spacing.
std::string html_video_mime_type(std::string_view mime_type)
{
    const auto semicolon = mime_type.find(';');
    const std::string base = ascii_lower(trim_white_space(mime_type.substr(0, semicolon)));
    if (base != "video/quicktime" && base != "video/x-m4v")
        return std::string(mime_type);
    std::string out = "video/mp4";
    if (semicolon != std::string_view::npos)
        out += mime_type.substr(semicolon); // ";" and the parameters as they were
    return out;
}

// The returned views point at literals, so they outlive the local string. A type that was already
// mapped may be passed in: video/mp4 maps to itself.
std::string_view playback_extension(std::string_view mime_type)
{
    const std::string playback = html_video_mime_type(mime_type);
    const std::string_view view = playback;
    return ascii_lower(trim_white_space(view.substr(0, view.find(';')))) == "video/webm" ? "webm" : "mp4";
}

bool is_uuid_text(std::string_view text)
{
    // The length separates the forms: 32 bare digits, or 38 for the 36 hyphenated characters and
    // two braces. The URN prefix is matched in lower case only.
    if (text.size() == 32)
        return std::ranges::all_of(text, shell::is_hex_digit);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        return shell::is_hyphenated_uuid(text.substr(1, 36));
    if (text.starts_with(urn_prefix))
        return shell::is_hyphenated_uuid(text.substr(urn_prefix.size()));
    return shell::is_hyphenated_uuid(text);
}

std::string new_token()
{
    std::array<std::uint8_t, 16> bytes{};
    // RAND_bytes returns 1 on success. The array starts as zeros, so going on after a failure
    // could give a predictable token shared by several sessions.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        std::fputs("[native_video] the system's random generator failed\n", stderr);
        std::abort();
    }
    return shell::random_uuid_text(bytes);
}

// Stores the values as given and checks nothing; build_session has done that before it calls this.
VideoSession::VideoSession(std::string token_text, std::string attachment, std::string url_text,
    http_bridge::ParsedUrl checked_address, vault_core::SecretBytes key_bytes_in, vault_core::SecretBytes iv,
    std::string playback_type, VideoLayout sizes)
    : token(std::move(token_text))
    , attachment_id(std::move(attachment))
    , ciphertext_url(std::move(url_text))
    , address(std::move(checked_address))
    , key(std::move(key_bytes_in))
    , base_iv(std::move(iv))
    , playback_mime_type(std::move(playback_type))
    , layout(sizes)
{
}

// The order of the checks decides which error is reported when several values are bad. The size
// ranges come before the layout formula because it depends on them: a chunk size of 0 would divide
// by zero, and a plain size of 0 would wrap when 1 is subtracted.
shell::Result<std::shared_ptr<VideoSession>> build_session(
    const RegisterOptions& options, const http_bridge::Scope* service_scope)
{
    const auto invalid_session = [] { return shell::fail(std::string(invalid_session_text)); };
    if (!is_uuid_text(options.attachment_id))
        return invalid_session();
    auto address = check_ciphertext_url(options.ciphertext_url, options.attachment_id, service_scope);
    if (!address)
        return tl::unexpected(address.error());
    auto key = decode_hex(options.key_hex.text(), key_bytes);
    if (!key)
        return tl::unexpected(key.error());
    auto base_iv = decode_hex(options.base_iv_hex.text(), base_iv_bytes);
    if (!base_iv)
        return tl::unexpected(base_iv.error());
    if (options.chunk_size < min_chunk_size || options.chunk_size > max_chunk_size)
        return invalid_session();
    if (options.plain_size < 1 || options.plain_size > max_plain_size)
        return invalid_session();
    if (options.total_chunks < 1)
        return invalid_session();
    if (!is_valid_mime_type(options.mime_type))
        return invalid_session();
    // Division rounded up: 132072 bytes in chunks of 65536 give 132071 / 65536 = 2, plus 1 makes 3
    // chunks, while 131072 bytes give 1 plus 1, so 2.
    if (options.total_chunks != (options.plain_size - 1) / options.chunk_size + 1)
        return shell::fail(std::string(invalid_layout_text));

    // The id is lower-cased because it is authenticated with each chunk, where another letter case
    // would make decryption fail.
    return std::make_shared<VideoSession>(new_token(), ascii_lower(options.attachment_id), options.ciphertext_url,
        std::move(*address), std::move(*key), std::move(*base_iv), html_video_mime_type(options.mime_type),
        VideoLayout{options.chunk_size, options.plain_size, options.total_chunks});
}

nlohmann::ordered_json to_json(const RegisterResult& result)
{
    nlohmann::ordered_json out;
    out["token"] = result.token;
    out["url"] = result.url;
    return out;
}

// The origin must come without a trailing slash, since the path prefix brings its own.
std::string media_url(std::string_view app_origin, std::string_view token, std::string_view mime_type)
{
    std::string url(app_origin);
    url += shell::media_path_prefix;
    url += "play/";
    url += token;
    url += "/video.";
    url += playback_extension(mime_type);
    return url;
}

void NativeVideoSessions::insert(std::shared_ptr<VideoSession> session)
{
    // Declared before the lock, so a session displaced from the same token is destroyed after the
    // mutex is released.
    std::shared_ptr<VideoSession> replaced;
    std::lock_guard lock(m_mutex);
    auto& slot = m_sessions[session->token];
    replaced = std::exchange(slot, std::move(session));
}

// The pointer is copied under the lock, so a concurrent remove cannot free the session in between.
// An unknown token gives nullptr.
std::shared_ptr<VideoSession> NativeVideoSessions::get(std::string_view token) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_sessions.find(std::string(token));
    return found == m_sessions.end() ? nullptr : found->second;
}

void NativeVideoSessions::remove(std::string_view token)
{
    std::shared_ptr<VideoSession> removed; // released after the lock: its cache is wiped as it goes
    std::lock_guard lock(m_mutex);
    if (auto found = m_sessions.find(std::string(token)); found != m_sessions.end()) {
        removed = std::move(found->second);
        m_sessions.erase(found);
    }
}

void NativeVideoSessions::clear()
{
    // The swap empties the registry in one step. The sessions go with this map once the lock is
    // released, except those a request still holds.
    std::unordered_map<std::string, std::shared_ptr<VideoSession>> removed;
    std::lock_guard lock(m_mutex);
    removed.swap(m_sessions);
}

std::size_t NativeVideoSessions::size() const
{
    std::lock_guard lock(m_mutex);
    return m_sessions.size();
}

shell::Result<RegisterResult> register_session(NativeVideoSessions& sessions, const RegisterOptions& options,
    const http_bridge::Scope* service_scope, std::string_view app_origin)
{
    auto session = build_session(options, service_scope);
    if (!session)
        return tl::unexpected(session.error());
    // Token and address are copied out first, because the insert below moves the pointer away.
    RegisterResult result{(*session)->token, media_url(app_origin, (*session)->token, (*session)->playback_mime_type)};
    sessions.insert(std::move(*session));
    return result;
}

shell::MediaRoute attach(shell::AppHandle& app)
{
    app.state.manage(std::make_shared<NativeVideoSessions>());
    // The lambda keeps this raw pointer, so the app must outlive the route. The client is looked
    // up when the lambda is called, because the setup hook builds it separately.
    shell::AppHandle* handle = &app;
    return media_route(
        app, [handle]() -> std::shared_ptr<CipherFetcher> { return handle->state.try_get<NativeVideoHttpClient>(); });
}

} // namespace native_video
