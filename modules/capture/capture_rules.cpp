/*
 * Decides what a capture manifest may hold and supplies the text, file name and MIME helpers that
 * decision needs. Decoding runs through decode_at, so length, blankness and name cleaning agree on
 * how ill-formed bytes count. check_manifest first applies the checks common to all versions, then
 * branches on the version number; versions with attachments send each entry through
 * check_file_entry. Ids are collected along the way and judged for duplicates at the end. Nothing
 * is kept between calls.
 */
#include "modules/capture/capture_rules.hpp"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace capture_store {
namespace {

constexpr char32_t replacement_character = 0xfffd;
// With the one leading character this allows 127 characters on each side of the slash.
constexpr std::size_t max_mime_part_tail = 126;

// The MIME types of the extensions a capture recognises; any other extension is application/octet-stream.
constexpr std::pair<std::string_view, std::string_view> mime_types[] = {
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"svg", "image/svg+xml"},
    {"webp", "image/webp"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"avif", "image/avif"},
    {"mp4", "video/mp4"},
    {"mov", "video/quicktime"},
    {"m4v", "video/x-m4v"},
    {"webm", "video/webm"},
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"wav", "audio/wav"},
    {"pdf", "application/pdf"},
    {"txt", "text/plain"},
    {"md", "text/markdown"},
    {"csv", "text/csv"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"rtf", "application/rtf"},
    {"json", "application/json"},
    {"zip", "application/zip"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"key", "application/vnd.apple.keynote"},
    {"pages", "application/vnd.apple.pages"},
    {"numbers", "application/vnd.apple.numbers"},
};

// One decoding step. The flag stands apart from the code point because U+FFFD may also be properly
// encoded in the text, so the value alone does not reveal a fault.
struct Decoded {
    char32_t code_point; // U+FFFD for an ill-formed sequence
    std::size_t length; // bytes consumed, at least 1
    bool well_formed;
};

// Decodes the code point at `at`. An invalid sequence gives U+FFFD and consumes its maximal valid prefix, the
// usual rule for replacing ill-formed UTF-8 (so a cut four-byte character becomes one replacement, not three).
Decoded decode_at(std::string_view text, std::size_t at)
{
    // The caller must keep `at` below the size, since this read is unchecked. The cast stops bytes
    // from 0x80 up from becoming negative where char is signed.
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
        return {lead, 1, true};
    std::size_t continuation = 0;
    // Only the second byte can have a narrower range than 0x80 to 0xbf, and four lead bytes below
    // narrow it. That is how overlong forms, surrogates and values above U+10FFFF are refused.
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xbf;
    char32_t code_point = 0;
    // 0xc0 and 0xc1 are left out because they could only begin two-byte forms of ASCII. They end
    // in the last branch, together with stray continuation bytes and leads above 0xf4.
    if (lead >= 0xc2 && lead <= 0xdf) {
        continuation = 1;
        code_point = lead & 0x1fu;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        continuation = 2;
        code_point = lead & 0x0fu;
        // A second byte below 0xa0 would spell a value under U+0800, which fits in two bytes.
        if (lead == 0xe0)
            second_low = 0xa0;
        // 0xed followed by 0xa0 or more would be a surrogate, U+D800 to U+DFFF.
        if (lead == 0xed)
            second_high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        continuation = 3;
        code_point = lead & 0x07u;
        // Below 0x90 the value would be under U+10000 and fit in three bytes.
        if (lead == 0xf0)
            second_low = 0x90;
        // Above 0x8f the value would pass U+10FFFF.
        if (lead == 0xf4)
            second_high = 0x8f;
    } else {
        return {replacement_character, 1, false};
    }
    std::size_t length = 1;
    for (std::size_t k = 0; k < continuation; ++k) {
        if (at + length >= text.size())
            return {replacement_character, length, false};
        const auto byte = static_cast<unsigned char>(text[at + length]);
        const unsigned char low = k == 0 ? second_low : 0x80;
        const unsigned char high = k == 0 ? second_high : 0xbf;
        // The offending byte is not consumed, so it is decoded afresh as a possible lead: E2 41
        // gives U+FFFD and then "A".
        if (byte < low || byte > high)
            return {replacement_character, length, false};
        // Each continuation byte adds six bits. For E2 82 AC the value goes from 0x2 to 0x82 to
        // 0x20AC.
        code_point = (code_point << 6) | (byte & 0x3fu);
        ++length;
    }
    return {code_point, length, true};
}

std::u32string decode_lossy(std::string_view text)
{
    std::u32string out;
    for (std::size_t at = 0; at < text.size();) {
        const Decoded decoded = decode_at(text, at);
        out += decoded.code_point;
        at += decoded.length;
    }
    return out;
}

// Unicode White_Space plus U+FEFF, which the front end's trim also removes.
bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
        (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000 ||
        c == 0xfeff;
}

bool is_replaced_in_names(char32_t c)
{
    // Wider than the set check_file_entry refuses, by U+0080 to U+009F, so a cleaned name passes
    // that character test.
    return c <= 0x1f || (c >= 0x7f && c <= 0x9f) || c == U'/' || c == U'\\';
}

std::size_t utf16_units(char32_t c)
{
    return c > 0xffff ? 2 : 1;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_mime_part(std::string_view part)
{
    // The length is tested before front() is read, which needs a non-empty part.
    if (part.empty() || part.size() > 1 + max_mime_part_tail)
        return false;
    auto lower_alphanumeric = [](char c) { return (c >= 'a' && c <= 'z') || is_digit(c); };
    if (!lower_alphanumeric(part.front()))
        return false;
    // The marks are allowed only after the first character, so "svg+xml" passes and "+xml" does
    // not.
    return std::all_of(part.begin() + 1, part.end(), [&](char c) {
        return lower_alphanumeric(c) || std::string_view("!#$&^_.+-").find(c) != std::string_view::npos;
    });
}

std::string lower_ascii(std::string_view text)
{
    // Only A to Z change, whatever the locale; bytes of longer UTF-8 characters pass through
    // untouched.
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The importer compares ids without regard to case.
void add_id(std::set<std::string>& ids, bool& distinct, std::string_view id)
{
    // insert reports false for an id already present. The flag is only ever cleared, so one
    // duplicate stays recorded through later calls.
    if (!ids.insert(lower_ascii(id)).second)
        distinct = false;
}

const nlohmann::json* member(const nlohmann::json& object, const char* key)
{
    // The pointer leads into the object and is valid only while that object stays unchanged. A key
    // holding JSON null gives a non-null pointer, so "html": null is refused as a wrong type and
    // not taken as absent.
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool is_string_member(const nlohmann::json& object, const char* key)
{
    const nlohmann::json* value = member(object, key);
    return value && value->is_string();
}

// Checks one attachment and gives its size. Faults of form are reported before the size is
// weighed, so an entry with a bad name and a size of 0 gives CAPTURE_UNSUPPORTED, not
// CAPTURE_EMPTY.
CaptureResult<std::uint64_t> check_file_entry(const nlohmann::json& entry)
{
    const auto unsupported = fail_with(CaptureCode::CAPTURE_UNSUPPORTED);
    if (!entry.is_object() || !is_string_member(entry, "fileId") || !is_string_member(entry, "thumbnailId") ||
        !is_string_member(entry, "name") || !is_string_member(entry, "mimeType"))
        return unsupported;
    // These reads depend on the string tests above: operator[] on a const object must not be given
    // a missing key, and get_ref throws on another type.
    if (!is_uuid(entry["fileId"].get_ref<const std::string&>()) ||
        !is_uuid(entry["thumbnailId"].get_ref<const std::string&>()))
        return unsupported;
    const auto& name = entry["name"].get_ref<const std::string&>();
    if (is_blank(name) || utf16_length(name) > max_file_name_utf16_units || name == "." || name == "..")
        return unsupported;
    for (char32_t c : decode_lossy(name))
        if (c <= 0x1f || c == 0x7f || c == U'/' || c == U'\\')
            return unsupported;
    if (!is_mime_type(entry["mimeType"].get_ref<const std::string&>()))
        return unsupported;
    const nlohmann::json* size = member(entry, "size");
    if (!size || !size->is_number_integer())
        return unsupported;
    // The signedness must be respected. Read as unsigned, -1 would become a huge number and be
    // reported as too large; read as signed, a huge unsigned number could turn negative and be
    // reported as empty.
    if (size->is_number_unsigned() ? size->get<std::uint64_t>() == 0 : size->get<std::int64_t>() <= 0)
        return fail_with(CaptureCode::CAPTURE_EMPTY);
    if (size->get<std::uint64_t>() > max_file_bytes)
        return fail_with(CaptureCode::CAPTURE_TOO_LARGE);
    return size->get<std::uint64_t>();
}

} // namespace

void append_utf8(std::string& out, char32_t code_point)
{
    // Surrogates are not refused here, so callers must pass scalar values, as decode_at yields.
    // U+20AC takes the third branch and becomes E2 82 AC.
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xc0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3f));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xe0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code_point & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code_point & 0x3f));
    }
}

bool is_utf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const Decoded decoded = decode_at(text, at);
        if (!decoded.well_formed)
            return false;
        at += decoded.length;
    }
    return true;
}

std::size_t utf16_length(std::string_view text)
{
    std::size_t units = 0;
    // Works by decoding step: "a" followed by U+1F600 gives 1 + 2 = 3, and the cut character F0 9F
    // 98 is a single replacement and gives 1.
    for (char32_t c : decode_lossy(text))
        units += utf16_units(c);
    return units;
}

bool is_blank(std::string_view text)
{
    const std::u32string decoded = decode_lossy(text);
    // all_of holds for an empty range, so empty text is blank. An ill-formed byte becomes U+FFFD,
    // which is not white space, so it makes the text non-blank.
    return std::all_of(decoded.begin(), decoded.end(), is_white_space);
}

namespace {

// The white space character that starts at `at`, and its length in bytes; 0 for anything else.
std::size_t white_space_at(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    // The length is guessed from the lead alone and confirmed by the decoding below. A stray
    // continuation byte is given 1, decodes to U+FFFD and so yields 0.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
    if (at + length > text.size())
        return 0;
    const std::u32string decoded = decode_lossy(text.substr(at, length));
    // The slice must decode to exactly one character. E3 20 20 decodes to three, so its spaces are
    // not credited to the broken lead.
    return decoded.size() == 1 && decoded[0] != U'\uFFFD' && is_white_space(decoded[0]) ? length : 0;
}

} // namespace

std::string_view trim_white_space(std::string_view text)
{
    // Both ends move over the original bytes by whole characters. Nothing is re-encoded, and the
    // result is a view into the caller's buffer, which must outlive it.
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t length = white_space_at(text, start);
        if (length == 0)
            break;
        start += length;
    }
    std::size_t end = text.size();
    while (end > start) {
        // Step back to the start of the last character.
        std::size_t begin = end - 1;
        // Bytes of the form 10xxxxxx continue a character. The step stops at `start`, so it does
        // not re-enter what was trimmed, and after four bytes, the longest UTF-8 form.
        while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xc0) == 0x80 && end - begin < 4)
            --begin;
        // The character must end exactly at `end`. For U+3000, E3 80 80, both sides are 3. In "a"
        // 20 80 the step lands on the space, where 1 differs from 2, so the stray byte is kept.
        if (white_space_at(text, begin) != end - begin)
            break;
        end = begin;
    }
    return text.substr(start, end - start);
}

bool has_white_space(std::string_view text)
{
    // Going byte by byte also visits the middle of characters, but a continuation byte there
    // decodes as ill-formed. The byte 0xa0 inside another character is therefore not mistaken for
    // U+00A0.
    for (std::size_t at = 0; at < text.size(); ++at)
        if (white_space_at(text, at) != 0)
            return true;
    return false;
}

std::string safe_file_name(std::string_view name)
{
    std::u32string kept;
    std::size_t units = 0;
    for (char32_t c : decode_lossy(name)) {
        // Replacement comes before trimming, so a leading tab becomes "_" and stays in the name.
        if (is_replaced_in_names(c))
            c = U'_';
        // Tested before the character is added: with 254 units kept, one above U+FFFF needs two
        // more and ends the name at 254.
        if (units + utf16_units(c) > max_file_name_utf16_units)
            break;
        kept += c;
        units += utf16_units(c);
    }
    auto first = std::find_if_not(kept.begin(), kept.end(), is_white_space);
    // The backward search stops at `first`. For a name of white space alone both iterators then
    // meet and the output stays empty.
    auto last = std::find_if_not(kept.rbegin(), std::u32string::reverse_iterator(first), is_white_space).base();
    std::string out;
    for (auto it = first; it < last; ++it)
        append_utf8(out, *it);
    // Must follow the trimming, since " .. " turns into ".." only there.
    if (out.empty() || out == "." || out == "..")
        return "file";
    return out;
}

std::string mime_for(std::string_view name)
{
    constexpr std::string_view fallback = "application/octet-stream";
    // Only the last dot counts: "a.tar.gz" looks up "gz", which the table lacks, and gets the
    // fallback. A name ending in a dot has no extension.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size())
        return std::string(fallback);
    const std::string extension = lower_ascii(name.substr(dot + 1));
    for (const auto& [known, type] : mime_types)
        if (known == extension)
            return std::string(type);
    return std::string(fallback);
}

bool is_mime_type(std::string_view text)
{
    const auto slash = text.find('/');
    if (slash == std::string_view::npos)
        return false;
    // The split is at the first slash. A second one falls into the subtype, where is_mime_part
    // refuses it, so "a/b/c" fails.
    return is_mime_part(text.substr(0, slash)) && is_mime_part(text.substr(slash + 1));
}

bool is_capture_time(std::string_view text)
{
    // "YYYY-MM-DDTHH:MM:SS" is 19 characters; the pattern marks digits with 'd'.
    constexpr std::string_view pattern = "dddd-dd-ddTdd:dd:dd";
    // Guarantees the 19 pattern characters and the closing "Z", so the indexing below stays in
    // range.
    if (text.size() < pattern.size() + 1 || text.back() != 'Z')
        return false;
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] == 'd' ? !is_digit(text[i]) : text[i] != pattern[i])
            return false;
    const std::string_view fraction = text.substr(pattern.size(), text.size() - pattern.size() - 1);
    if (fraction.empty())
        return true;
    // The size includes the dot: ".5" and ".123" pass, while "." and ".1234" fail.
    return fraction.size() >= 2 && fraction.size() <= 4 && fraction.front() == '.' &&
        std::all_of(fraction.begin() + 1, fraction.end(), is_digit);
}

// The version decides which content is required, but account, id, title and text are checked the
// same way for each. The first fault met decides the code returned.
CaptureResult<void> check_manifest(const nlohmann::json& manifest, std::string_view user_id)
{
    const auto unsupported = fail_with(CaptureCode::CAPTURE_UNSUPPORTED);
    if (!manifest.is_object())
        return unsupported;
    const nlohmann::json* version = member(manifest, "version");
    if (!version || !version->is_number_integer() || version->get<std::int64_t>() < 1 ||
        version->get<std::int64_t>() > 3)
        return unsupported;
    if (!is_string_member(manifest, "userId") || manifest["userId"].get_ref<const std::string&>() != user_id)
        return unsupported;
    if (!is_string_member(manifest, "id") || !is_uuid(manifest["id"].get_ref<const std::string&>()))
        return unsupported;
    if (!is_string_member(manifest, "title") || !is_string_member(manifest, "text"))
        return unsupported;
    const auto& text = manifest["text"].get_ref<const std::string&>();
    // The title is counted in UTF-16 units and the text in bytes, so "é" costs 1 in the title and
    // 2 in the text.
    if (utf16_length(manifest["title"].get_ref<const std::string&>()) > max_title_utf16_units ||
        text.size() > max_text_bytes)
        return fail_with(CaptureCode::CAPTURE_TOO_LARGE);

    // `required` governs only absence; a time that is present must be well formed either way.
    auto captured_at_ok = [&](bool required) {
        const nlohmann::json* captured_at = member(manifest, "capturedAt");
        if (!captured_at)
            return !required;
        return captured_at->is_string() && is_capture_time(captured_at->get_ref<const std::string&>());
    };
    // The manifest's id shares one set with file and thumbnail ids, so a clash between any two is
    // found, even between a file and its own thumbnail.
    std::set<std::string> ids;
    bool distinct = true;
    add_id(ids, distinct, manifest["id"].get_ref<const std::string&>());
    // Checks a list of entries: their count, each entry, and gives the sum of their sizes.
    auto check_entries = [&](const nlohmann::json& entries, std::size_t max_count, std::string_view type_prefix,
                             std::uint64_t max_size) -> CaptureResult<std::uint64_t> {
        // Comes before the loop, so the count also bounds the work and the sum: 50 entries of
        // 104,857,600 bytes cannot overflow 64 bits.
        if (entries.size() > max_count)
            return fail_with(CaptureCode::CAPTURE_TOO_LARGE);
        std::uint64_t total = 0;
        for (const auto& entry : entries) {
            auto size = check_file_entry(entry);
            if (!size)
                return tl::unexpected(size.error());
            if (!entry["mimeType"].get_ref<const std::string&>().starts_with(type_prefix))
                return fail_with(CaptureCode::CAPTURE_UNSUPPORTED);
            // check_file_entry has already applied the general file limit. This one matters when
            // the caller's is tighter: an image of 20,000,000 bytes passes there and fails here.
            if (*size > max_size)
                return fail_with(CaptureCode::CAPTURE_TOO_LARGE);
            add_id(ids, distinct, entry["fileId"].get_ref<const std::string&>());
            add_id(ids, distinct, entry["thumbnailId"].get_ref<const std::string&>());
            total += *size;
        }
        return total;
    };

    switch (version->get<std::int64_t>()) {
    case 1: {
        if (is_blank(text))
            return fail_with(CaptureCode::CAPTURE_EMPTY);
        const nlohmann::json* kind = member(manifest, "kind");
        if (kind && *kind != "quick-note")
            return unsupported;
        if (!captured_at_ok(false))
            return unsupported;
        // Leaves without the duplicate test below, as the set holds only the manifest's id.
        return {};
    }
    case 2: {
        const nlohmann::json* files = member(manifest, "files");
        if (!files || !files->is_array())
            return unsupported;
        if (files->empty())
            return fail_with(CaptureCode::CAPTURE_EMPTY);
        auto total = check_entries(*files, max_files_per_capture, "", max_file_bytes);
        if (!total)
            return tl::unexpected(total.error());
        // Needed beside the limit for each file: six files of 100,000,000 bytes pass one by one,
        // but their 600,000,000 exceed the total.
        if (*total > max_files_total_bytes)
            return fail_with(CaptureCode::CAPTURE_TOO_LARGE);
        break;
    }
    // Only version 3 arrives here, because the range test above let through 1 to 3.
    default: {
        const nlohmann::json* images = member(manifest, "images");
        if (!images || !images->is_array())
            return unsupported;
        // No limit on the sum follows, since 30 images of 10,485,760 bytes make 314,572,800, below
        // max_files_total_bytes.
        auto total = check_entries(*images, max_images_per_clip, "image/", max_image_bytes);
        if (!total)
            return tl::unexpected(total.error());
        const nlohmann::json* html = member(manifest, "html");
        if (html && !html->is_string())
            return unsupported;
        if (html && html->get_ref<const std::string&>().size() > max_html_bytes)
            return fail_with(CaptureCode::CAPTURE_TOO_LARGE);
        if (!captured_at_ok(true))
            return unsupported;
        const bool has_html = html && !html->get_ref<const std::string&>().empty();
        // Any one of text, markup or an image is enough. Markup is tested for being empty, not
        // blank, so a single space in it counts as content.
        if (is_blank(text) && !has_html && images->empty())
            return fail_with(CaptureCode::CAPTURE_EMPTY);
        break;
    }
    }
    // Judged last, so a fault of size, count or missing content is reported ahead of a duplicate
    // id.
    if (!distinct)
        return unsupported;
    return {};
}

} // namespace capture_store
