#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/command_spec.hpp"
#include "shell/core/result.hpp"

namespace shell {

// Checks a call's arguments against the command's declared keys and types before any body runs.
// Keys the command does not declare are ignored; JSON null for an optional key reads as absent.
[[nodiscard]] Result<void> check_args(const CommandSpec& spec, const nlohmann::json& args);

// Typed access to arguments that passed check_args. Asking for a key the command does not declare, or with the
// wrong type, is a programming error and aborts.
class ArgReader {
public:
    ArgReader(const CommandSpec& spec, const nlohmann::json& args)
        : m_spec(&spec)
        , m_args(&args)
    {
    }

    [[nodiscard]] bool boolean(std::string_view key) const;
    [[nodiscard]] std::string text(std::string_view key) const;
    [[nodiscard]] std::optional<std::string> optional_text(std::string_view key) const;
    [[nodiscard]] std::int64_t integer(std::string_view key) const;
    [[nodiscard]] std::vector<std::string> text_list(std::string_view key) const;
    [[nodiscard]] std::vector<std::uint32_t> u32_list(std::string_view key) const;
    [[nodiscard]] std::map<std::string, std::string> text_map(std::string_view key) const;
    // Records owned by a command's module (objects and lists of objects), checked again by that module.
    [[nodiscard]] const nlohmann::json& value(std::string_view key) const;
    // Null when an optional key is absent.
    [[nodiscard]] const nlohmann::json* optional_value(std::string_view key) const;

private:
    const nlohmann::json* lookup(std::string_view key, ArgType type) const;

    const CommandSpec* m_spec;
    const nlohmann::json* m_args;
};

} // namespace shell
