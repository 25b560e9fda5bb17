#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "modules/capture/capture_format.hpp"

// What a capture may hold: the limits, file naming and MIME types, and the one rule set that both the writer
// and the front-end importer apply to a manifest. The writer refuses anything the importer would refuse, so a
// committed capture never stalls the import.
namespace capture_store {

inline constexpr std::size_t max_title_utf16_units = 200;
inline constexpr std::size_t max_text_bytes = 65'536;
inline constexpr std::size_t max_files_per_capture = 50;
inline constexpr std::uint64_t max_file_bytes = 104'857'600;
inline constexpr std::uint64_t max_files_total_bytes = 524'288'000;
inline constexpr std::size_t max_html_bytes = 1'048'576;
inline constexpr std::size_t max_images_per_clip = 30;
inline constexpr std::uint64_t max_image_bytes = 10'485'760;
inline constexpr std::size_t max_committed_captures = 100;
inline constexpr std::uint64_t max_queue_bytes = 1'073'741'824;
inline constexpr std::uint64_t stale_partial_seconds = 86'400;
inline constexpr std::size_t max_file_name_utf16_units = 255;

// Appends one Unicode scalar value as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

// True when the bytes are well-formed UTF-8.
[[nodiscard]] bool is_utf8(std::string_view text);

// Length in UTF-16 code units; a byte that is not part of valid UTF-8 counts as one unit (its replacement).
[[nodiscard]] std::size_t utf16_length(std::string_view text);

// True when nothing but white space remains after trimming both ends. White space is Unicode's White_Space set
// together with what the front end's trim removes (which adds U+FEFF), so that neither side calls "blank" what
// the other keeps.
[[nodiscard]] bool is_blank(std::string_view text);
// The text without the white space (as `is_blank` counts it) at its ends; invalid UTF-8 is kept as it stands.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);
// True when the text holds white space (as `is_blank` counts it) anywhere.
[[nodiscard]] bool has_white_space(std::string_view text);

// The name a file is stored under: control characters, "/" and "\" become "_", the name is cut to 255 UTF-16
// units without splitting a character, white space is trimmed, and an empty name, "." or ".." become "file".
[[nodiscard]] std::string safe_file_name(std::string_view name);

// The MIME type for a file name's extension; "application/octet-stream" when unknown. Never empty.
[[nodiscard]] std::string mime_for(std::string_view name);

// A lower-case "type/subtype" token as the importer accepts it.
[[nodiscard]] bool is_mime_type(std::string_view text);

// An ISO 8601 UTC time "YYYY-MM-DDTHH:MM:SS", optionally with "." and 1 to 3 digits, then "Z".
[[nodiscard]] bool is_capture_time(std::string_view text);

// Checks a manifest against the importer's rules for the given account. The code says which limit or form is
// broken: CAPTURE_TOO_LARGE for sizes and counts, CAPTURE_EMPTY for missing content, CAPTURE_UNSUPPORTED for
// anything malformed.
[[nodiscard]] CaptureResult<void> check_manifest(const nlohmann::json& manifest, std::string_view user_id);

} // namespace capture_store
