/*
 * Checks how a clipboard snapshot becomes one clip: files, an image, rich text or nothing. The
 * main test runs a table of snapshots through `read` with a fake image converter, and `kind_of`
 * flattens each clip to a string so that a row needs just one comparison. The table compares text
 * and HTML by size, so separate checks after it look at the contents. The remaining tests cover
 * which targets are requested and how capture times are written.
 */
#include <gtest/gtest.h>

#include "modules/capture/rich_clip.hpp"

namespace {

using namespace rich_clip;

Bytes bytes_of(std::string_view text)
{
    return {text.begin(), text.end()};
}

// Converts only JPEG, as gdk-pixbuf would convert what it can read.
std::optional<Bytes> fake_to_png(std::string_view mime, const Bytes& data)
{
    // PNG is refused as well, so the rows that expect a plain "png" image also show that PNG data
    // bypasses the converter. The "PNG:" prefix marks data that went through it.
    if (mime != "image/jpeg")
        return std::nullopt;
    Bytes png = bytes_of("PNG:");
    png.insert(png.end(), data.begin(), data.end());
    return png;
}

std::string kind_of(const Clip& clip)
{
    if (const auto* files = std::get_if<Files>(&clip)) {
        std::string out = "files";
        for (const std::string& path : files->paths)
            out += " " + path;
        return out;
    }
    if (const auto* image = std::get_if<ClipImage>(&clip))
        return "image " + image->name + " " + image->mime + " " + std::string(image->data.begin(), image->data.end());
    if (const auto* rich = std::get_if<RichClip>(&clip))
        return "rich text=" + std::to_string(rich->text.size()) +
            (rich->html ? " html=" + std::to_string(rich->html->size()) : std::string(" no html"));
    return "empty";
}

TEST(RichClip, DecidesOverASnapshot)
{
    // Holds files, text and an image at once to test precedence. The first target wins over the
    // URI list, %20 is decoded, the line naming another host is dropped and localhost counts as
    // local. With files not allowed, the five bytes of "hello" win over the image.
    const Snapshot copied_files{{
        {"x-special/gnome-copied-files",
            bytes_of("copy\nfile:///tmp/a%20b.txt\nfile://otherhost/x\r\nfile://localhost/c")},
        {"text/uri-list", bytes_of("file:///ignored")},
        {"UTF8_STRING", bytes_of("hello")},
        {"image/png", bytes_of("png")},
    }};
    const Snapshot uri_list{
        {{"text/uri-list", bytes_of("# comment\r\nfile:///one\r\nhttps://x.example/\r\nfile:///two\r\n")}}};
    const std::string big_text(70'000, 'a');
    // 65,535 + 2 + 4,000 makes 69,537 bytes. A cut at 65,536 would split the two-byte character,
    // so the expected cut is at 65,535.
    std::string cut_text(65'535, 'a');
    cut_text += "\u00e9"; // two bytes across the 65,536 boundary
    cut_text += std::string(4'000, 'b');
    std::string html_at_limit = "<p>";
    // The 7 leaves room for the tags: 3 bytes of "<p>" and 4 of "</p>" bring the total to exactly
    // 1,048,576.
    html_at_limit += std::string(1'048'576 - 7, 'x');
    html_at_limit += "</p>";
    // Little-endian UTF-16 with a byte order mark, a surrogate pair (D83D DE00) and a closing NUL.
    // In UTF-8 it is 3 + 2 + 4 = 9 bytes, with the mark and the NUL gone.
    const Bytes utf16_html = {0xff, 0xfe, '<', 0, 'b', 0, '>', 0, 0xe9, 0, 0x3d, 0xd8, 0x00, 0xde, 0, 0};

    struct Case {
        const char* name;
        Snapshot snapshot;
        bool files_allowed;
        std::string expected;
    };
    // The text limit applies only beside HTML that is kept: 70,000 bytes alone stay whole, and so
    // does the text whose HTML is one byte too long. An image wins over text that is just a link
    // but loses to a sentence. Blank text, including the ideographic space U+3000, yields nothing
    // even with HTML present.
    const std::vector<Case> cases = {
        {"copied files, files allowed", copied_files, true, "files /tmp/a b.txt /c"},
        {"the same clipboard, files not allowed", copied_files, false, "rich text=5 no html"},
        {"a URI list", uri_list, true, "files /one /two"},
        {"a cut file list", {{{"x-special/gnome-copied-files", bytes_of("cut\nfile:///moved")}}}, true, "files /moved"},
        {"an image with its address as text",
            {{{"text/plain;charset=utf-8", bytes_of(" https://img.example.com/a.png\n")},
                {"image/png", bytes_of("png")}}},
            true, "image Pasted image.png image/png png"},
        {"an image with a sentence", {{{"UTF8_STRING", bytes_of("look at this")}, {"image/png", bytes_of("png")}}},
            true, "rich text=12 no html"},
        {"a JPEG only, converted", {{{"image/jpeg", bytes_of("jpg")}}}, true,
            "image Pasted image.png image/png PNG:jpg"},
        {"an image that does not convert", {{{"image/x-odd", bytes_of("odd")}}}, true, "empty"},
        {"70,000 bytes of text alone, uncut", {{{"UTF8_STRING", bytes_of(big_text)}}}, true, "rich text=70000 no html"},
        {"HTML at the limit cuts the text at a character",
            {{{"UTF8_STRING", bytes_of(cut_text)}, {"text/html", bytes_of(html_at_limit)}}}, true,
            "rich text=65535 html=1048576"},
        {"HTML one byte over is dropped, the text stays whole",
            {{{"UTF8_STRING", bytes_of(cut_text)}, {"text/html", bytes_of(html_at_limit + "x")}}}, true,
            "rich text=69537 no html"},
        {"blank text with HTML is nothing", {{{"UTF8_STRING", bytes_of(" \n\u3000")}, {"text/html", bytes_of("<p>")}}},
            true, "empty"},
        {"UTF-16 HTML is converted", {{{"UTF8_STRING", bytes_of("b")}, {"text/html", utf16_html}}}, true,
            "rich text=1 html=9"},
        {"text that is not UTF-8 is no text", {{{"text/plain", Bytes{'a', 0xff}}}}, true, "empty"},
        {"nothing at all", {}, true, "empty"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kind_of(read(c.snapshot, c.files_allowed, fake_to_png)), c.expected) << c.name;

    const Clip utf16 = read({{{"UTF8_STRING", bytes_of("b")}, {"text/html", utf16_html}}}, true, fake_to_png);
    EXPECT_EQ(*std::get<RichClip>(utf16).html, "<b>\u00e9\U0001F600");
    // Short HTML is enough to bring the text limit into force.
    const Clip cut = read({{{"UTF8_STRING", bytes_of(cut_text)}, {"text/html", bytes_of("<p>")}}}, true, fake_to_png);
    EXPECT_EQ(std::get<RichClip>(cut).text, std::string(65'535, 'a'));
}

TEST(RichClip, AsksOnlyForTheTargetsItReads)
{
    for (const char* wanted : {"x-special/gnome-copied-files", "text/uri-list", "UTF8_STRING",
             "text/plain;charset=utf-8", "text/plain", "text/html", "image/png", "image/bmp"})
        EXPECT_TRUE(is_wanted_target(wanted)) << wanted;
    // Plain STRING is refused although UTF8_STRING is wanted, and the Qt image target does not
    // count as an image type.
    for (const char* other : {"TARGETS", "TIMESTAMP", "application/x-qt-image", "text/rtf", "STRING"})
        EXPECT_FALSE(is_wanted_target(other)) << other;
}

TEST(RichClip, CaptureTimesAreUtcWithMilliseconds)
{
    using namespace std::chrono;
    const system_clock::time_point at{milliseconds(1741183629042)};
    EXPECT_EQ(capture_time(at), "2025-03-05T14:07:09.042Z");
    // A time before the epoch is written as the epoch itself.
    EXPECT_EQ(capture_time(system_clock::time_point{} - hours(24)), "1970-01-01T00:00:00.000Z");
}

} // namespace
