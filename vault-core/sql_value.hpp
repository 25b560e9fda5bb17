#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vault-core/vault_error.hpp"

namespace vault_core {

using Bytes = std::vector<std::uint8_t>;

// The kinds of a tagged value, in their fixed order.
enum class SqlKind { Null, Integer, Real, Text, Blob };

// Largest integer magnitude that crosses the bridge: a JavaScript number holds it exactly.
constexpr std::int64_t max_safe_integer = (std::int64_t{1} << 53) - 1;

// A tagged value as the front end sends and receives it. Text is UTF-8; a blob may be empty.
struct SqlValue {
    std::variant<std::monostate, std::int64_t, double, std::string, Bytes> content;

    [[nodiscard]] static SqlValue null() { return {}; }
    [[nodiscard]] static SqlValue integer(std::int64_t n) { return {n}; }
    [[nodiscard]] static SqlValue real(double x) { return {x}; }
    [[nodiscard]] static SqlValue text(std::string s) { return {std::move(s)}; }
    [[nodiscard]] static SqlValue blob(Bytes b) { return {std::move(b)}; }

    [[nodiscard]] SqlKind kind() const { return static_cast<SqlKind>(content.index()); }

    bool operator==(const SqlValue&) const = default;
};

// One result row: column name to value, ordered by the byte order of the names. A query's rows are `Rows`.
using Row = std::map<std::string, SqlValue>;

// Whether a value may be bound: integers within +/-(2^53-1) and finite reals; "INVALID_VALUE" otherwise.
[[nodiscard]] VaultResult<void> check_bindable(const SqlValue& value);

[[nodiscard]] bool is_safe_integer(std::int64_t n);

} // namespace vault_core
