// The clipboard as another client offers it: this program, started again with "--offer", owns CLIPBOARD with an
// HTML fragment, a PNG, a URI list and a text; the test reads it back through the real reader under Xvfb.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "desktop/clipboard_reader.hpp"

namespace {

bool gtk_ready = false;
// Taken from argv[0] for the restart. execl does not search PATH, so it must be a path that
// resolves from the current directory.
const char* self_path = nullptr;

// Both processes run this same binary, so the offered bytes and the expected ones come from the
// same constants.
constexpr std::string_view offered_html = "<p>Hi <b>there</b></p><img src=\"data:image/png;base64,AAAA\">";
// Lines end in CRLF and the second name holds an escaped space, which the path check expects
// decoded.
constexpr std::string_view offered_uris = "file:///tmp/first.txt\r\nfile:///tmp/second%20file.txt\r\n";
constexpr std::string_view offered_text = "Hi there";

// The helper and the test each encode their own copy, so comparing them relies on the same encoder
// giving the same bytes for the same pixel.
rich_clip::Bytes one_pixel_png()
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 1, 1);
    gdk_pixbuf_fill(pixbuf, 0x336699ff);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    rich_clip::Bytes png(reinterpret_cast<std::uint8_t*>(buffer), reinterpret_cast<std::uint8_t*>(buffer) + size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return png;
}

// GTK calls this whenever a client asks for one of the targets; info is the third field of the
// matching entry in run_offerer. Case 1 therefore answers both image types with the PNG bytes.
void offer(GtkClipboard*, GtkSelectionData* data, guint info, gpointer)
{
    static const rich_clip::Bytes png = one_pixel_png();
    const GdkAtom target = gtk_selection_data_get_target(data);
    auto set = [&](std::string_view bytes) {
        // The 8 is the unit size in bits, so the length counts bytes and no terminator is sent.
        gtk_selection_data_set(
            data, target, 8, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
    };
    switch (info) {
    case 0:
        set(offered_html);
        break;
    case 1:
        set({reinterpret_cast<const char*>(png.data()), png.size()});
        break;
    case 2:
        set(offered_uris);
        break;
    default:
        set(offered_text);
    }
}

// The helper client: owns CLIPBOARD until it is killed.
int run_offerer()
{
    static const GtkTargetEntry targets[] = {
        {const_cast<gchar*>("text/html"), 0, 0},
        {const_cast<gchar*>("image/png"), 0, 1},
        {const_cast<gchar*>("text/uri-list"), 0, 2},
        {const_cast<gchar*>("UTF8_STRING"), 0, 3},
        {const_cast<gchar*>("image/bmp"), 0, 1},
    };
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (gtk_clipboard_set_with_data(clipboard, targets, G_N_ELEMENTS(targets), offer, nullptr, nullptr) == FALSE)
        return 1;
    // Printed once the clipboard is owned, so SetUp cannot start reading too early. Stdout is a
    // pipe here and thus buffered; without the flush the line would sit in the buffer while
    // gtk_main runs.
    std::printf("ready\n");
    std::fflush(stdout);
    gtk_main();
    return 0;
}

// Runs the owner in a second process, so the data crosses the X server as it does between two
// applications. SetUp returns after the owner has reported ready, and TearDown ends it.
class ClipboardReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!gtk_ready)
            GTEST_SKIP() << "no display";
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        offerer = ::fork();
        // The child replaces itself with the helper, its stdout tied to the pipe. If that fails,
        // _exit leaves without running the exit handlers copied from the test process.
        if (offerer == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::execl(self_path, self_path, "--offer", nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        // Zero-filled, and the read leaves the last byte alone, so the text is terminated whatever
        // arrives.
        char line[16] = {};
        // Blocks until the helper prints or exits. The parent has closed its own write end by now;
        // otherwise a dead helper would never show as end of file.
        ASSERT_GT(::read(out[0], line, sizeof line - 1), 0);
        ::close(out[0]);
        ASSERT_STREQ(line, "ready\n");
    }
    void TearDown() override
    {
        // Guards against the values 0 and -1, with which kill would signal a whole group of
        // processes. Waiting afterwards leaves no zombie behind.
        if (offerer > 0) {
            ::kill(offerer, SIGTERM);
            ::waitpid(offerer, nullptr, 0);
        }
    }

    // The read completes through a callback, so the main loop has to run until result is filled.
    rich_clip::Snapshot read_clipboard()
    {
        std::optional<rich_clip::Snapshot> result;
        desktop::read_selection(
            GDK_SELECTION_CLIPBOARD, [&](rich_clip::Snapshot snapshot) { result = std::move(snapshot); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!result && std::chrono::steady_clock::now() < deadline)
            g_main_context_iteration(nullptr, TRUE);
        EXPECT_TRUE(result) << "the read never finished";
        // An empty snapshot lets the caller's own checks fail in an orderly way instead of reading
        // an empty optional.
        return result.value_or(rich_clip::Snapshot{});
    }

    pid_t offerer = -1;
};

// The marker keeps a missing type apart from one that is present but empty.
std::string text_of(const rich_clip::Bytes* bytes)
{
    return bytes != nullptr ? std::string(bytes->begin(), bytes->end()) : "<missing>";
}

TEST_F(ClipboardReaderTest, ReadsWhatAnotherClientOffers)
{
    const rich_clip::Snapshot snapshot = read_clipboard();
    EXPECT_EQ(text_of(snapshot.find("text/html")), offered_html);
    EXPECT_EQ(text_of(snapshot.find("text/uri-list")), offered_uris);
    EXPECT_EQ(text_of(snapshot.find("UTF8_STRING")), offered_text);
    ASSERT_NE(snapshot.find("image/png"), nullptr);
    EXPECT_EQ(*snapshot.find("image/png"), one_pixel_png());
    EXPECT_EQ(snapshot.find("image/bmp"), nullptr) << "one image is enough when PNG is offered";

    // The same snapshot gives Files when the second argument is true and RichClip when it is
    // false, although it holds both kinds of data.
    const rich_clip::Clip files = rich_clip::read(snapshot, true, desktop::image_to_png);
    ASSERT_TRUE(std::holds_alternative<rich_clip::Files>(files));
    EXPECT_EQ(
        std::get<rich_clip::Files>(files).paths, (std::vector<std::string>{"/tmp/first.txt", "/tmp/second file.txt"}));

    const rich_clip::Clip rich = rich_clip::read(snapshot, false, desktop::image_to_png);
    ASSERT_TRUE(std::holds_alternative<rich_clip::RichClip>(rich));
    EXPECT_EQ(std::get<rich_clip::RichClip>(rich).text, offered_text);
    EXPECT_EQ(std::get<rich_clip::RichClip>(rich).html, std::string(offered_html));
}

TEST(ClipboardImages, ConvertsOtherImageTypesToPng)
{
    if (!gtk_ready)
        GTEST_SKIP() << "no display";
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 2, 3);
    gdk_pixbuf_fill(pixbuf, 0xff0000ff);
    gchar* buffer = nullptr;
    gsize size = 0;
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "bmp", nullptr, nullptr));
    g_object_unref(pixbuf);
    const rich_clip::Bytes bmp(reinterpret_cast<std::uint8_t*>(buffer), reinterpret_cast<std::uint8_t*>(buffer) + size);
    g_free(buffer);

    const auto png = desktop::image_to_png("image/bmp", bmp);
    ASSERT_TRUE(png);
    // A PNG starts with a signature of 8 bytes, so a real image must be longer; the next check
    // compares the first four of them.
    ASSERT_GT(png->size(), 8u);
    EXPECT_EQ(std::memcmp(png->data(), "\x89PNG", 4), 0);
    // Bytes that are no image give an empty result, and so do good BMP bytes under a type name
    // that is not known.
    EXPECT_FALSE(desktop::image_to_png("image/bmp", rich_clip::Bytes{1, 2, 3}));
    EXPECT_FALSE(desktop::image_to_png("image/unknown-kind", bmp));
}

} // namespace

int main(int argc, char** argv)
{
    // The helper mode is decided before GoogleTest starts, so the child serves the clipboard and
    // does not run the tests again.
    self_path = argv[0];
    if (argc == 2 && std::strcmp(argv[1], "--offer") == 0)
        return gtk_init_check(&argc, &argv) != FALSE ? run_offerer() : 1;
    ::testing::InitGoogleTest(&argc, argv);
    gtk_ready = gtk_init_check(&argc, &argv) != FALSE;
    return RUN_ALL_TESTS();
}
