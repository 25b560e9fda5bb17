#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// What a clipboard holds, as the capture queue stores it, and the decision over a clipboard's contents. The
// contents are read by the desktop shell into a snapshot (target name -> bytes); everything here is pure.
namespace rich_clip {

using Bytes = std::vector<std::uint8_t>;

// One image of a clip.
struct ClipImage {
    std::string name; // file name
    std::string mime; // MIME type
    Bytes data;
};

// Rich content: the plain text beside it, optional HTML, and the images the HTML refers to as "qm-clip:N"
// (N the image's position in `images`).
struct RichClip {
    std::string text;
    std::vector<ClipImage> images;
    std::optional<std::string> html;
};

struct Files {
    std::vector<std::string> paths; // local paths, never empty
};
struct Empty { };

// The result of a read: files, one image, rich content, or nothing usable.
using Clip = std::variant<Files, ClipImage, RichClip, Empty>;

inline constexpr std::size_t max_images = 30;
inline constexpr std::size_t max_image_bytes = 10'485'760;
inline constexpr std::size_t max_html_bytes = 1'048'576;
inline constexpr std::size_t max_text_bytes_with_html = 65'536;
inline constexpr std::string_view pasted_image_name = "Pasted image.png";

// The targets a clipboard offered, in the order it offered them, with the bytes each one gave (targets whose
// contents could not be had are left out).
struct Snapshot {
    std::vector<std::pair<std::string, Bytes>> targets;

    [[nodiscard]] const Bytes* find(std::string_view target) const;
};

// The targets a read may ask for, so a reader fetches only those among what the clipboard offers: the two file
// lists, the UTF-8 text targets, "text/html" and every "image/..." target.
[[nodiscard]] bool is_wanted_target(std::string_view target);

// Turns an image in some other format into PNG; nothing when it cannot. The desktop shell gives the real one.
using ImageToPng = std::function<std::optional<Bytes>(std::string_view mime, const Bytes& data)>;

// Decides what a clipboard holds, first match wins: local files (only when allowed), a single image (only when
// the text is empty or is the image's own web address), else rich content (HTML beside the text) cut to the
// queue's limits; nothing usable when the text is blank and there are no images.
[[nodiscard]] Clip read(const Snapshot& snapshot, bool files_allowed, const ImageToPng& image_to_png);

// The local paths of the file lists a file manager puts on the clipboard ("x-special/gnome-copied-files", whose
// first line says "copy" or "cut", else "text/uri-list"), in their order; other hosts and other schemes are left
// out.
[[nodiscard]] std::vector<std::string> file_urls(const Snapshot& snapshot);

// The capture time of a rich clip: UTC with milliseconds, "2025-03-05T14:07:09.042Z"; a clock before 1970
// gives 1970-01-01T00:00:00.000Z.
[[nodiscard]] std::string capture_time(std::chrono::system_clock::time_point now);

} // namespace rich_clip
