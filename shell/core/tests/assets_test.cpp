/*
 * Checks get_asset against small in-memory tables: which file a request path resolves to, where
 * the policy lands in a page, and how damaged or absent files are reported. A TestTable compresses
 * the given contents and keeps the keys and blobs that its EmbeddedFile entries view, so a fixture
 * has to outlive the calls made on its table(). Page answers differ from the stored file by the
 * inserted policy element, so the tests either strip that element before comparing or spell it out
 * in the expected text. The cases are tables of data, and SCOPED_TRACE names the failing row.
 */
#include "shell/core/assets.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace shell {
namespace {

// Handed to get_asset as plain text and expected back unchanged in csp_header. The copy inside the
// page is the escaped form below.
constexpr std::string_view policy = "default-src 'self'; connect-src 'self'; img-src 'self' data: blob:; "
                                    "media-src 'self' quillmark-media: blob:; style-src 'self' 'unsafe-inline'; "
                                    "script-src 'self'";
// The same policy with each single quote written as &#39;, as it appears inside the content
// attribute. It has to change together with policy: otherwise without_policy_element finds nothing
// to remove and the page comparisons fail.
constexpr std::string_view escaped_policy =
    "default-src &#39;self&#39;; connect-src &#39;self&#39;; img-src &#39;self&#39; data: blob:; "
    "media-src &#39;self&#39; quillmark-media: blob:; style-src &#39;self&#39; &#39;unsafe-inline&#39;; "
    "script-src &#39;self&#39;";
// The head already starts with a meta element, so an insertion directly after the head tag can be
// told from one further in.
constexpr std::string_view page = "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\" />"
                                  "<title>Quillmark</title></head><body><div id=\"root\"></div></body></html>";

// Makes one complete Brotli stream of the content, the form in which the table stores its files.
// Empty content also yields a stream, not an empty vector.
std::vector<std::uint8_t> brotli_compress(std::string_view content)
{
    // The encoder's bound for the output is raised to at least 16 bytes, so that out has room even
    // when the content is empty.
    std::size_t size = BrotliEncoderMaxCompressedSize(content.size());
    std::vector<std::uint8_t> out(std::max<std::size_t>(size, 16));
    size = out.size();
    // size goes in as the room in out and comes back as the number of bytes written. The resize
    // below then drops the unused tail, which would otherwise count as data after the stream.
    const bool ok = BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
        content.size(), reinterpret_cast<const std::uint8_t*>(content.data()), &size, out.data());
    EXPECT_TRUE(ok);
    out.resize(size);
    return out;
}

// Copies byte for byte, zeros included, so binary files can be compared as strings by length and
// content.
std::string text_of(const std::vector<std::uint8_t>& bytes)
{
    return {bytes.begin(), bytes.end()};
}

// An in-memory table built like the generated one: keys sorted, content Brotli-compressed.
class TestTable {
public:
    struct Entry {
        std::string key;
        std::string content;
    };

    // Takes the files in any order and sorts them by key in byte order, so "/UPPER.HTML" comes
    // before "/a/b.txt" ('U' is 0x55, 'a' is 0x61). The blob and the key are stored first because
    // the entry made last views them where they finally rest.
    explicit TestTable(std::vector<Entry> entries)
    {
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
        for (Entry& entry : entries) {
            m_blobs.push_back(brotli_compress(entry.content));
            m_keys.push_back(std::move(entry.key));
            // The recorded size is that of the uncompressed content. Only entry.key has been moved
            // from at this point, so entry.content is still whole.
            m_files.push_back(EmbeddedFile{m_keys.back(), m_blobs.back(), entry.content.size()});
        }
    }

    TestTable(const TestTable&) = delete; // the views point into this object's storage
    TestTable& operator=(const TestTable&) = delete;

    // Replaces one file's stored data and recorded size, to model a damaged table.
    void store_raw(std::string_view key, std::vector<std::uint8_t> compressed, std::size_t size)
    {
        // Position i means the same file in m_files, m_keys and m_blobs. A key that is not in the
        // table changes nothing.
        for (std::size_t i = 0; i < m_files.size(); ++i) {
            if (m_files[i].key == key) {
                m_blobs[i] = std::move(compressed);
                // The entry is built anew because the move above replaced the blob's buffer, and
                // the old view would point at the former data.
                m_files[i] = EmbeddedFile{m_keys[i], m_blobs[i], size};
            }
        }
    }

    [[nodiscard]] AssetTable table() const { return AssetTable{m_files}; }

private:
    std::deque<std::string> m_keys; // deques keep element addresses stable for the views
    std::deque<std::vector<std::uint8_t>> m_blobs;
    // Kept in the same sorted order as the two deques.
    std::vector<EmbeddedFile> m_files;
};

// U+FFFD in UTF-8, three bytes.
const std::string replacement = "\xEF\xBF\xBD";

// The content as stored, for comparing a page answer with its file.
std::string without_policy_element(std::string text)
{
    // Matches the element exactly as it is built from escaped_policy and removes its first
    // occurrence. Text without it comes back unchanged, so the helper can be applied to scripts
    // and images as well; that the element is present in pages is checked by other tests.
    const std::string element =
        "<meta http-equiv=\"Content-Security-Policy\" content=\"" + std::string(escaped_policy) + "\">";
    const std::size_t at = text.find(element);
    if (at != std::string::npos) {
        text.erase(at, element.size());
    }
    return text;
}

TestTable site_table()
{
    // The fixture is built directly in the caller's object, which is what lets a type with a
    // deleted copy constructor be returned. Contents holding zero bytes are given with their
    // length (7 and 10), since a bare literal would end at the first zero.
    return TestTable({
        {"/index.html", std::string(page)},
        {"/about.html", "<p>about</p>"},
        {"/UPPER.HTML", "<p>upper</p>"},
        {"/assets/index-AbC123xy.js", "export const entry = 1;"},
        {"/assets/index-Zz9_8-7w.css", "body{margin:0}"},
        {"/assets/fraunces-latin-full-normal-CFFu7zhK.woff2", std::string("wOF2\0\1\2", 7)},
        {"/assets/128x128@2x-abcd1234.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
        {"/assets/gallery-renesse-12345678.jpg", "\xFF\xD8\xFF jpeg"},
        {"/assets/logo.svg", "<svg/>"},
        {"/data.json", "{}"},
        {"/blob.bin", "binary"},
        {"/empty.txt", ""},
        {"/caf\xC3\xA9.txt", "cafe"},
        {"/" + replacement + ".txt", "one replacement"},
        {"/" + replacement + replacement + replacement + ".txt", "three replacements"},
        {"/%zz.txt", "literal percent"},
        {"/a/b.txt", "nested"},
    });
}

// expected_type has a second use: a row with the html type also expects a policy header, and any
// other type expects none.
struct ResolveCase {
    std::string request;
    std::string expected_content; // decompressed file before any policy insertion
    std::string expected_type;
};

TEST(GetAsset, ResolvesRequestPaths)
{
    const std::string html = "text/html; charset=utf-8";
    // Paths without a matching file, such as "/settings" or a missing script, fall back to the
    // page. Escapes are decoded before the lookup, so "/a%2Fb.txt" finds "/a/b.txt". For broken
    // UTF-8, E2 82 is the start of a valid three-byte character and gives one replacement, while
    // in ED A0 80 the second byte may not follow ED, so each of the three bytes gives its own.
    const std::vector<ResolveCase> cases = {
        {"", std::string(page), html},
        {"/", std::string(page), html},
        {"/index.html", std::string(page), html},
        {"/index", std::string(page), html},
        {"/about", "<p>about</p>", html},
        {"/about/", "<p>about</p>", html},
        {"/settings", std::string(page), html},
        {"/assets/", std::string(page), html},
        {"/assets/missing-12345678.js", std::string(page), html},
        {"/assets/index-AbC123xy.js", "export const entry = 1;", "text/javascript"},
        {"/assets/index-AbC123xy.js?v=1", "export const entry = 1;", "text/javascript"},
        {"/assets/index-AbC123xy.js#top", "export const entry = 1;", "text/javascript"},
        {"/assets/index-Zz9_8-7w.css", "body{margin:0}", "text/css"},
        {"/assets/fraunces-latin-full-normal-CFFu7zhK.woff2", std::string("wOF2\0\1\2", 7), "font/woff2"},
        {"/assets/128x128%402x-abcd1234.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "image/png"},
        {"/assets/128x128@2x-abcd1234.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "image/png"},
        {"/assets/gallery-renesse-12345678.jpg", "\xFF\xD8\xFF jpeg", "image/jpeg"},
        {"/assets/logo.svg", "<svg/>", "image/svg+xml"},
        {"/data.json", "{}", "application/json"},
        {"/blob.bin", "binary", "application/octet-stream"},
        {"/empty.txt", "", "text/plain; charset=utf-8"},
        {"/caf%C3%A9.txt", "cafe", "text/plain; charset=utf-8"},
        {"/caf%c3%a9.txt", "cafe", "text/plain; charset=utf-8"},
        {"/a%2Fb.txt", "nested", "text/plain; charset=utf-8"},
        // Invalid percent-escapes stay literal.
        {"/%zz.txt", "literal percent", "text/plain; charset=utf-8"},
        {"/%", std::string(page), html},
        {"/%4", std::string(page), html},
        // Invalid UTF-8 becomes U+FFFD, one per maximal invalid subpart.
        {"/%FF.txt", "one replacement", "text/plain; charset=utf-8"},
        {"/%E2%82.txt", "one replacement", "text/plain; charset=utf-8"},
        {"/%ED%A0%80.txt", "three replacements", "text/plain; charset=utf-8"},
        {"/%C0%80%00", std::string(page), html},
    };
    const TestTable fixture = site_table();
    for (const ResolveCase& test : cases) {
        SCOPED_TRACE("request \"" + test.request + "\"");
        const auto asset = get_asset(fixture.table(), test.request, policy);
        // Ends the test on an error, because the lines below read the answer through asset.
        ASSERT_TRUE(asset.has_value()) << asset.error().message;
        EXPECT_EQ(asset->mime_type, test.expected_type);
        EXPECT_EQ(without_policy_element(text_of(asset->bytes)), test.expected_content);
        EXPECT_EQ(asset->csp_header.has_value(), test.expected_type == html);
    }
}

TEST(GetAsset, TrailingSlashTriesHtmlThenIndexThenPage)
{
    struct Case {
        std::vector<TestTable::Entry> files;
        std::string expected;
        std::string expected_type;
    };
    const std::string html = "text/html; charset=utf-8";
    // Each row lacks the file that won in the row before, so the next candidate for "/docs/" shows
    // itself: "/docs", then "/docs.html", then "/docs/index.html", then the page. The bare "/docs"
    // has no extension and is therefore served as octet-stream.
    const std::vector<Case> cases = {
        {{{"/index.html", "page"}, {"/docs", "bare"}, {"/docs.html", "docs.html"}}, "bare", "application/octet-stream"},
        {{{"/index.html", "page"}, {"/docs.html", "docs.html"}, {"/docs/index.html", "docs/index.html"}}, "docs.html",
            html},
        {{{"/index.html", "page"}, {"/docs/index.html", "docs/index.html"}}, "docs/index.html", html},
        {{{"/index.html", "page"}}, "page", html},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE("expected " + test.expected);
        const TestTable fixture(test.files);
        const auto asset = get_asset(fixture.table(), "/docs/", policy);
        ASSERT_TRUE(asset.has_value()) << asset.error().message;
        // A search, not an equality, because the html answers also carry the policy element. None
        // of the four expected texts is contained in another row's winner.
        EXPECT_NE(text_of(asset->bytes).find(test.expected), std::string::npos) << text_of(asset->bytes);
        EXPECT_EQ(asset->mime_type, test.expected_type);
    }
}

TEST(GetAsset, PagesCarryThePolicyAsMetaAndHeaderOtherFilesDoNot)
{
    const TestTable fixture = site_table();
    const auto index = get_asset(fixture.table(), "/", policy);
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(index->csp_header, std::string(policy));
    // Compares the whole page without stripping: the element stands directly after the head tag
    // and before the charset, with its quotes escaped, while the header above holds the policy
    // unescaped.
    EXPECT_EQ(text_of(index->bytes),
        "<!doctype html><html lang=\"en\"><head><meta http-equiv=\"Content-Security-Policy\" content=\"" +
            std::string(escaped_policy) +
            "\"><meta charset=\"UTF-8\" /><title>Quillmark</title></head><body><div id=\"root\"></div></body>"
            "</html>");

    // The key that hit decides: an upper-case extension is still served as a page, with the policy.
    const auto upper = get_asset(fixture.table(), "/UPPER.HTML", policy);
    ASSERT_TRUE(upper.has_value());
    EXPECT_EQ(upper->csp_header, std::string(policy));
    EXPECT_EQ(upper->mime_type, "text/html; charset=utf-8");

    for (const std::string_view path :
        {"/assets/index-AbC123xy.js", "/assets/index-Zz9_8-7w.css", "/assets/fraunces-latin-full-normal-CFFu7zhK.woff2",
            "/assets/128x128@2x-abcd1234.png", "/assets/gallery-renesse-12345678.jpg", "/data.json"}) {
        SCOPED_TRACE(std::string(path));
        const auto asset = get_asset(fixture.table(), path, policy);
        ASSERT_TRUE(asset.has_value());
        EXPECT_FALSE(asset->csp_header.has_value());
        // The header and the bytes are checked separately, since a policy written into a script or
        // an image would damage the file even with no header set.
        EXPECT_EQ(text_of(asset->bytes).find("Content-Security-Policy"), std::string::npos);
    }
}

TEST(GetAsset, InsertsThePolicyAsTheFirstElementOfTheHead)
{
    // The escaped form of the policy passed below: the ampersand, double quotes and angle brackets
    // would otherwise end the attribute or be read as markup.
    const std::string meta =
        "<meta http-equiv=\"Content-Security-Policy\" content=\"a &amp; &quot;b&quot; &lt;c&gt;\">";
    struct Case {
        std::string html;
        std::string expected;
    };
    // The rows go from a plain head to none. The tag name matches in any letter case, a ">" inside
    // a quoted attribute does not end the tag, and a head inside a comment is passed over.
    // "<header>" is not a head, so the element goes after "<html>"; lacking that it goes after the
    // doctype, and lacking both at the very start. An unclosed "<head" gets it at the end of the
    // text.
    const std::vector<Case> cases = {
        {"<HEAD lang=en><title>t</title>", "<HEAD lang=en>" + meta + "<title>t</title>"},
        {"<head data-x=\"a>b\" data-y='c>d'><title>t</title>",
            "<head data-x=\"a>b\" data-y='c>d'>" + meta + "<title>t</title>"},
        {"<!-- <head> --><html><head></head>", "<!-- <head> --><html><head>" + meta + "</head>"},
        {"<html><body><header>x</header></body></html>", "<html>" + meta + "<body><header>x</header></body></html>"},
        {"<!DOCTYPE html><p>x</p>", "<!DOCTYPE html>" + meta + "<p>x</p>"},
        {"plain text", meta + "plain text"},
        {"", meta},
        {"<head", "<head" + meta},
        // Invalid UTF-8 in a page is replaced before the policy goes in.
        {"<head>\xFF</head>", "<head>" + meta + replacement + "</head>"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.html);
        const TestTable fixture(std::vector<TestTable::Entry>{{"/index.html", test.html}});
        const auto asset = get_asset(fixture.table(), "/", "a & \"b\" <c>");
        ASSERT_TRUE(asset.has_value());
        EXPECT_EQ(text_of(asset->bytes), test.expected);
        EXPECT_EQ(asset->csp_header, "a & \"b\" <c>");
    }
}

TEST(GetAsset, CorruptDataIsAnErrorNeverAPartialAnswer)
{
    const std::string content = "export const entry = 1; // long enough to compress into several bytes";
    const std::vector<std::uint8_t> good = brotli_compress(content);
    // One extra byte after a complete stream. A decoder that stops at the end of the stream would
    // not notice it by itself.
    std::vector<std::uint8_t> trailing = good;
    trailing.push_back(0);
    const std::vector<std::uint8_t> truncated(good.begin(), good.end() - 2);
    struct Case {
        std::string name;
        std::vector<std::uint8_t> compressed;
        std::size_t size;
    };
    // In the last two rows the stream is sound and only the recorded size is off by one, in either
    // direction, so the size has to be compared with what was really decoded.
    const std::vector<Case> cases = {
        {"garbage", {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02}, content.size()},
        {"empty data", {}, content.size()},
        {"truncated stream", truncated, content.size()},
        {"data after the stream", trailing, content.size()},
        {"recorded size too large", good, content.size() + 1},
        {"recorded size too small", good, content.size() - 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Damages the page and the script in turn, since a page has the policy inserted and a
        // script does not. The fixture is made anew for each, so one damaged file is present at a
        // time. A damaged script must give an error here, not the intact page as a fallback.
        for (const std::string_view key : {"/index.html", "/assets/index-AbC123xy.js"}) {
            TestTable fixture({{"/index.html", std::string(page)}, {"/assets/index-AbC123xy.js", content}});
            fixture.store_raw(key, test.compressed, test.size);
            const auto asset = get_asset(fixture.table(), key, policy);
            ASSERT_FALSE(asset.has_value());
            EXPECT_NE(asset.error().message.find("corrupt"), std::string::npos) << asset.error().message;
        }
    }
}

TEST(GetAsset, NothingFoundOnlyWithoutThePage)
{
    // Without "/index.html" the fallback has nothing to serve, so even paths that normally end at
    // the page give an error.
    const TestTable fixture(std::vector<TestTable::Entry>{{"/assets/index-AbC123xy.js", "x"}});
    for (const std::string_view path : {"", "/", "/settings", "/assets/missing.js"}) {
        SCOPED_TRACE(std::string(path));
        const auto asset = get_asset(fixture.table(), path, policy);
        ASSERT_FALSE(asset.has_value());
        EXPECT_NE(asset.error().message.find("no embedded file"), std::string::npos);
    }
    // A table with no files at all gives an error too.
    EXPECT_FALSE(get_asset(AssetTable{}, "/", policy).has_value());
}

} // namespace
} // namespace shell
