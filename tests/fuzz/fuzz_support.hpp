#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Helpers shared by the fuzz targets.
namespace fuzz {

// Stops the run with a message when a property that must hold for every input does not. libFuzzer then keeps the
// input as a crash; the replay driver fails the test.
inline void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

// Splits an input into at most `count` fields at newline characters; the last field takes the rest, newlines
// included. Seed files stay readable text this way.
inline std::vector<std::string_view> split_fields(std::string_view input, std::size_t count)
{
    std::vector<std::string_view> fields;
    while (fields.size() + 1 < count) {
        const std::size_t newline = input.find('\n');
        if (newline == std::string_view::npos)
            break;
        fields.push_back(input.substr(0, newline));
        input.remove_prefix(newline + 1);
    }
    fields.push_back(input);
    fields.resize(count);
    return fields;
}

} // namespace fuzz
