#pragma once

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <locale.h>

#include <nlohmann/json.hpp>

#include "shell/core/result.hpp"

namespace shell {

namespace json_strict_detail {

using Json = nlohmann::json;

// Reads one JSON text into nlohmann's document, accepting exactly what nlohmann::json::parse accepts (a leading
// byte order mark, well-formed UTF-8 only, numbers kept as unsigned, signed or floating as nlohmann keeps them,
// a floating number that overflows refused). It exists because nlohmann's lexer costs about 17 ns a byte, most of
// a command's decoding on the bridge: plain runs of a string are copied at once here. Containers are built on an
// explicit stack, so no nesting depth can exhaust the thread's stack.
class Reader {
public:
    explicit Reader(std::string_view text)
        : m_text(text)
    {
    }

    // The value, or nullopt when the text is not JSON. `duplicate` names the first member name repeated within
    // one object, if any.
    std::optional<Json> read(std::optional<std::string>& duplicate)
    {
        if (m_text.starts_with("\xEF\xBB\xBF"))
            m_at = 3;
        std::vector<Frame> open;
        std::optional<Json> root;
        skip_space();
        for (;;) {
            // Here a value begins.
            Json value;
            if (!at_end() && (peek() == '{' || peek() == '[')) {
                const bool object = peek() == '{';
                ++m_at;
                skip_space();
                const char close = object ? '}' : ']';
                if (!at_end() && peek() == close) {
                    ++m_at;
                    value = object ? Json::object() : Json::array();
                } else {
                    open.push_back(Frame{object ? Json::object() : Json::array(), {}});
                    if (object && !read_key(open.back().key))
                        return std::nullopt;
                    continue;
                }
            } else if (!read_scalar(value)) {
                return std::nullopt;
            }
            // A value ended: it goes into the innermost open container, closing every container it completes.
            for (;;) {
                if (open.empty()) {
                    root = std::move(value);
                    break;
                }
                Frame& frame = open.back();
                if (frame.container.is_object()) {
                    auto& members = frame.container.get_ref<Json::object_t&>();
                    // try_emplace leaves the name in place when the object has it already.
                    if (!members.try_emplace(std::move(frame.key), std::move(value)).second && !duplicate)
                        duplicate = frame.key;
                } else {
                    frame.container.get_ref<Json::array_t&>().push_back(std::move(value));
                }
                skip_space();
                if (at_end())
                    return std::nullopt;
                const char next = m_text[m_at++];
                if (next == ',') {
                    skip_space();
                    if (frame.container.is_object() && !read_key(frame.key))
                        return std::nullopt;
                    break;
                }
                if (next != (frame.container.is_object() ? '}' : ']'))
                    return std::nullopt;
                value = std::move(frame.container);
                open.pop_back();
            }
            if (root) {
                skip_space();
                if (!at_end())
                    return std::nullopt;
                return root;
            }
        }
    }

private:
    struct Frame {
        Json container; // an object or an array still open
        std::string key; // an object's member name whose value comes next
    };

    [[nodiscard]] bool at_end() const { return m_at >= m_text.size(); }
    [[nodiscard]] char peek() const { return m_text[m_at]; }

    void skip_space()
    {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++m_at;
    }

    // A member name, its colon and the white space before its value.
    bool read_key(std::string& key)
    {
        key.clear();
        if (at_end() || peek() != '"')
            return false;
        ++m_at;
        if (!read_string(key))
            return false;
        skip_space();
        if (at_end() || peek() != ':')
            return false;
        ++m_at;
        skip_space();
        return true;
    }

    bool read_scalar(Json& value)
    {
        if (at_end())
            return false;
        const char first = peek();
        if (first == '"') {
            ++m_at;
            std::string text;
            if (!read_string(text))
                return false;
            value = std::move(text);
            return true;
        }
        if (first == '-' || (first >= '0' && first <= '9'))
            return read_number(value);
        for (const auto& [word, literal] :
            {std::pair<std::string_view, Json>{"true", true}, std::pair<std::string_view, Json>{"false", false},
                std::pair<std::string_view, Json>{"null", nullptr}}) {
            if (m_text.substr(m_at).starts_with(word)) {
                m_at += word.size();
                value = literal;
                return true;
            }
        }
        return false;
    }

    static int hex_digit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // The four hex digits after "\u"; -1 when they are not.
    int read_hex4()
    {
        if (m_text.size() - m_at < 4)
            return -1;
        int unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_digit(m_text[m_at++]);
            if (digit < 0)
                return -1;
            unit = unit * 16 + digit;
        }
        return unit;
    }

    static void append_utf8(std::string& out, std::uint32_t code)
    {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    // The length of the well-formed UTF-8 sequence of more than one byte that starts here, or 0.
    [[nodiscard]] std::size_t utf8_sequence() const
    {
        const auto byte = [this](std::size_t i) {
            return m_at + i < m_text.size() ? static_cast<unsigned char>(m_text[m_at + i]) : 0u;
        };
        const auto in = [](unsigned value, unsigned low, unsigned high) { return value >= low && value <= high; };
        const unsigned lead = byte(0);
        if (in(lead, 0xC2, 0xDF))
            return in(byte(1), 0x80, 0xBF) ? 2 : 0;
        if (in(lead, 0xE0, 0xEF)) {
            const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
            const unsigned high = lead == 0xED ? 0x9F : 0xBF;
            return in(byte(1), low, high) && in(byte(2), 0x80, 0xBF) ? 3 : 0;
        }
        if (in(lead, 0xF0, 0xF4)) {
            const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
            const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
            return in(byte(1), low, high) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF) ? 4 : 0;
        }
        return 0;
    }

    // The rest of a string after its opening quote.
    bool read_string(std::string& out)
    {
        for (;;) {
            const std::size_t run = m_at;
            while (!at_end()) {
                const auto c = static_cast<unsigned char>(peek());
                if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80)
                    break;
                ++m_at;
            }
            out.append(m_text.substr(run, m_at - run));
            if (at_end())
                return false;
            const auto c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++m_at;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c >= 0x80) {
                const std::size_t length = utf8_sequence();
                if (length == 0)
                    return false;
                out.append(m_text.substr(m_at, length));
                m_at += length;
                continue;
            }
            ++m_at; // the backslash
            if (at_end())
                return false;
            const char escaped = m_text[m_at++];
            switch (escaped) {
            case '"':
            case '\\':
            case '/':
                out.push_back(escaped);
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                const int unit = read_hex4();
                if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF))
                    return false;
                if (unit < 0xD800 || unit > 0xDBFF) {
                    append_utf8(out, static_cast<std::uint32_t>(unit));
                    break;
                }
                // A high surrogate stands only before its low one.
                if (!m_text.substr(m_at).starts_with("\\u"))
                    return false;
                m_at += 2;
                const int low = read_hex4();
                if (low < 0xDC00 || low > 0xDFFF)
                    return false;
                append_utf8(out,
                    0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
                        (static_cast<std::uint32_t>(low) - 0xDC00));
                break;
            }
            default:
                return false;
            }
        }
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?: a whole number that fits is kept as nlohmann keeps it
    // (unsigned from 0, signed below), any other as a double, refused when it overflows.
    bool read_number(Json& value)
    {
        const std::size_t start = m_at;
        const bool negative = peek() == '-';
        if (negative)
            ++m_at;
        const auto digits = [this] {
            const std::size_t from = m_at;
            while (!at_end() && peek() >= '0' && peek() <= '9')
                ++m_at;
            return m_at - from;
        };
        const std::size_t whole_start = m_at;
        const std::size_t whole = digits();
        if (whole == 0 || (whole > 1 && m_text[whole_start] == '0'))
            return false;
        bool integral = true;
        if (!at_end() && peek() == '.') {
            ++m_at;
            if (digits() == 0)
                return false;
            integral = false;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            ++m_at;
            if (!at_end() && (peek() == '+' || peek() == '-'))
                ++m_at;
            if (digits() == 0)
                return false;
            integral = false;
        }
        if (integral) {
            std::uint64_t magnitude = 0;
            bool fits = true;
            for (std::size_t i = whole_start; i < whole_start + whole; ++i) {
                const auto digit = static_cast<std::uint64_t>(m_text[i] - '0');
                if (magnitude > (UINT64_MAX - digit) / 10) {
                    fits = false;
                    break;
                }
                magnitude = magnitude * 10 + digit;
            }
            constexpr std::uint64_t most_negative = std::uint64_t(1) << 63;
            if (fits && !negative) {
                value = magnitude;
                return true;
            }
            if (fits && magnitude <= most_negative) {
                value = magnitude == most_negative ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
                return true;
            }
        }
        // Read in the C locale: the application's locale may write the decimal point otherwise.
        static const locale_t c_numbers = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
        const std::string token(m_text.substr(start, m_at - start));
        const double number = strtod_l(token.c_str(), nullptr, c_numbers);
        if (!std::isfinite(number))
            return false;
        value = number;
        return true;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

} // namespace json_strict_detail

// Parses JSON text and refuses a member name repeated within one object (nlohmann keeps the last one silently)
// and any text after the value other than white space. Header-only so that libraries below the shell can use it.
[[nodiscard]] inline Result<nlohmann::json> parse_json_strict(std::string_view text)
{
    std::optional<std::string> duplicate;
    auto parsed = json_strict_detail::Reader(text).read(duplicate);
    if (!parsed)
        return fail("malformed JSON");
    if (duplicate)
        return fail("duplicate member name \"" + *duplicate + "\"");
    return std::move(*parsed);
}

} // namespace shell
