#include <gtest/gtest.h>

#include "http-bridge/cookie_time.hpp"
#include "http-bridge/data_url.hpp"
#include "http-bridge/http_message.hpp"

namespace {

using namespace std::chrono;

TEST(HttpMessage, DropsEveryHeaderAPageMayNotSet)
{
    const char* unsafe[] = {"origin", "cookie", "host", "content-length", "accept-encoding", "sec-fetch-mode",
        "proxy-authorization", "set-cookie", "transfer-encoding", "referer"};
    for (const char* name : unsafe) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(http_bridge::is_unsafe_header(name));
    }
    const char* safe[] = {"content-type", "accept", "user-agent", "range", "x-secret", "authorization", "proxyx"};
    for (const char* name : safe) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(http_bridge::is_unsafe_header(name));
    }
}

TEST(HttpMessage, ChecksNamesValuesAndMethods)
{
    EXPECT_TRUE(http_bridge::is_valid_header_name("X-Custom_1"));
    EXPECT_FALSE(http_bridge::is_valid_header_name("x custom"));
    EXPECT_FALSE(http_bridge::is_valid_header_name(""));
    EXPECT_FALSE(http_bridge::is_valid_header_name("x:y"));
    EXPECT_TRUE(http_bridge::is_valid_header_value("a\tb \x80\xff"));
    EXPECT_FALSE(http_bridge::is_valid_header_value("a\nb"));
    EXPECT_FALSE(http_bridge::is_valid_header_value("a\rb"));
    EXPECT_FALSE(http_bridge::is_valid_header_value("a\x7f"));
    EXPECT_TRUE(http_bridge::is_valid_method("PATCH"));
    EXPECT_TRUE(http_bridge::is_valid_method("PROPFIND"));
    EXPECT_FALSE(http_bridge::is_valid_method("GE T"));
    EXPECT_FALSE(http_bridge::is_valid_method(""));
}

TEST(HttpMessage, DescribesTheFirstBadUtf8Sequence)
{
    EXPECT_FALSE(http_bridge::utf8_error("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80").has_value());
    EXPECT_EQ(http_bridge::utf8_error("caf\xe9").value_or(""), "incomplete utf-8 byte sequence from index 3");
    EXPECT_EQ(http_bridge::utf8_error("caf\xe9x").value_or(""), "invalid utf-8 sequence of 1 bytes from index 3");
    EXPECT_EQ(http_bridge::utf8_error("ab\xff").value_or(""), "invalid utf-8 sequence of 1 bytes from index 2");
    EXPECT_EQ(http_bridge::utf8_error("\xed\xa0\x80").value_or(""), "invalid utf-8 sequence of 1 bytes from index 0");
    EXPECT_EQ(http_bridge::utf8_error("\xf0\x9f\x98x").value_or(""), "invalid utf-8 sequence of 3 bytes from index 0");
}

TEST(DataUrl, ProcessesTypesPayloadsAndBase64)
{
    struct Case {
        const char* url;
        const char* mime;
        std::string body;
    };
    const Case cases[] = {
        {"data:text/plain,hello%20world", "text/plain", "hello world"},
        {"data:,x", "text/plain;charset=US-ASCII", "x"},
        {"data:;charset=utf-8,x", "text/plain;charset=utf-8", "x"},
        {"data:Text/HTML;Charset=\"utf-8\",<b>", "text/html;charset=utf-8", "<b>"},
        {"data:application/octet-stream;base64,AAEC/w==", "application/octet-stream",
            std::string("\x00\x01\x02\xff", 4)},
        {"data:text/plain;base64,aGk", "text/plain", "hi"},
        {"data:text/plain ; base64 ,aGk=", "text/plain", "hi"},
        {"data:text/plain,a#fragment", "text/plain", "a"},
        {"data:nonsense,x", "text/plain;charset=US-ASCII", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto processed = http_bridge::process_data_url(c.url);
        ASSERT_TRUE(processed.has_value());
        EXPECT_EQ(processed->mime_type, c.mime);
        EXPECT_EQ(std::string(processed->body.begin(), processed->body.end()), c.body);
    }
    EXPECT_EQ(http_bridge::process_data_url("data:text/plain").error(), http_bridge::DataUrlError::invalid);
    EXPECT_EQ(http_bridge::process_data_url("data:;base64,a").error(), http_bridge::DataUrlError::undecodable);
    EXPECT_EQ(http_bridge::process_data_url("data:;base64,a$==").error(), http_bridge::DataUrlError::undecodable);
}

TEST(CookieTime, ReadsTheDateFormsServersSend)
{
    const auto expected = sys_days(2031y / January / 9) + 21h + 49min + 37s;
    const char* forms[] = {
        "Thu, 09 Jan 2031 21:49:37 GMT",
        "Thursday, 09-Jan-31 21:49:37 GMT",
        "Thu Jan  9 21:49:37 2031",
        "09 Jan 2031 21:49:37",
        "Thu, 09-JANUARY-2031 21:49:37 UTC",
    };
    for (const char* form : forms) {
        SCOPED_TRACE(form);
        EXPECT_EQ(http_bridge::parse_cookie_date(form), expected);
    }
    const char* invalid[] = {"", "Thu, 32 Jan 2031 21:49:37 GMT", "Thu, 09 Jan 1600 21:49:37 GMT",
        "Thu, 09 Jan 2031 24:00:00 GMT", "Thu, 30 Feb 2031 10:00:00 GMT", "tomorrow"};
    for (const char* text : invalid) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(http_bridge::parse_cookie_date(text).has_value());
    }
}

TEST(CookieTime, WritesWholeSecondsUtcAndReadsAnyRfc3339Form)
{
    const auto time = sys_days(2031y / March / 4) + 5h + 6min + 7s;
    EXPECT_EQ(http_bridge::format_utc(time), "2031-03-04T05:06:07Z");
    EXPECT_EQ(http_bridge::parse_rfc3339("2031-03-04T05:06:07Z"), time);
    EXPECT_EQ(http_bridge::parse_rfc3339("2031-03-04T05:06:07.250Z"), time);
    EXPECT_EQ(http_bridge::parse_rfc3339("2031-03-04T07:06:07+02:00"), time);
    EXPECT_EQ(http_bridge::parse_rfc3339("2031-03-04t04:06:07-01:00"), time);
    EXPECT_FALSE(http_bridge::parse_rfc3339("2031-03-04 05:06").has_value());
    EXPECT_FALSE(http_bridge::parse_rfc3339("2031-02-30T05:06:07Z").has_value());
}

} // namespace
