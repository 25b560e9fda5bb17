#include "vault-core/statement.hpp"

#include <climits>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "vault-core/utf8_text.hpp"

namespace vault_core {

namespace {

constexpr unsigned int no_prepare_flags = 0;

struct Compiled {
    Statement statement; // null when the text compiled to nothing (white space, comments, semicolons)
    std::string_view rest; // the text after what was compiled
};

VaultResult<Compiled> compile_next(sqlite3* db, std::string_view sql)
{
    if (sql.size() > static_cast<std::size_t>(INT_MAX))
        return shell::fail(VaultError::SQL);
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), no_prepare_flags, &raw, &tail);
    Statement statement(raw);
    if (rc != SQLITE_OK)
        return shell::fail(VaultError::SQL);
    const std::size_t used = tail ? static_cast<std::size_t>(tail - sql.data()) : sql.size();
    return Compiled{std::move(statement), sql.substr(used)};
}

} // namespace

VaultResult<Statement> prepare_single(sqlite3* db, std::string_view sql)
{
    auto first = compile_next(db, sql);
    if (!first)
        return shell::fail(first.error());
    if (!first->statement)
        return shell::fail(VaultError::SQL);

    // What follows may only compile to nothing. Compiling it runs no part of it.
    std::string_view rest = first->rest;
    while (!rest.empty()) {
        auto next = compile_next(db, rest);
        if (!next || next->statement)
            return shell::fail(VaultError::SQL);
        if (next->rest.size() == rest.size())
            return shell::fail(VaultError::SQL);
        rest = next->rest;
    }
    return std::move(first->statement);
}

VaultResult<void> bind_values(sqlite3_stmt* statement, std::span<const SqlValue> values)
{
    const int expected = sqlite3_bind_parameter_count(statement);
    if (expected < 0 || static_cast<std::size_t>(expected) != values.size())
        return shell::fail(VaultError::SQL);

    for (std::size_t i = 0; i < values.size(); ++i) {
        const int index = static_cast<int>(i) + 1;
        const SqlValue& value = values[i];
        int rc = SQLITE_OK;
        // A null destructor is SQLITE_STATIC: the engine reads text and blobs in place.
        switch (value.kind()) {
        case SqlKind::Null:
            rc = sqlite3_bind_null(statement, index);
            break;
        case SqlKind::Integer:
            rc = sqlite3_bind_int64(statement, index, std::get<std::int64_t>(value.content));
            break;
        case SqlKind::Real:
            rc = sqlite3_bind_double(statement, index, std::get<double>(value.content));
            break;
        case SqlKind::Text: {
            const std::string& text = std::get<std::string>(value.content);
            rc = sqlite3_bind_text64(statement, index, text.data(), text.size(), nullptr, SQLITE_UTF8);
            break;
        }
        case SqlKind::Blob: {
            const Bytes& blob = std::get<Bytes>(value.content);
            // An empty vector may have no storage, and a null blob pointer would bind NULL.
            rc = blob.empty() ? sqlite3_bind_zeroblob(statement, index, 0)
                              : sqlite3_bind_blob64(statement, index, blob.data(), blob.size(), nullptr);
            break;
        }
        }
        if (rc != SQLITE_OK)
            return shell::fail(VaultError::SQL);
    }
    return {};
}

VaultResult<SqlValue> read_column(sqlite3_stmt* statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
        return SqlValue::null();
    case SQLITE_INTEGER: {
        const std::int64_t n = sqlite3_column_int64(statement, column);
        if (!is_safe_integer(n))
            return shell::fail(VaultError::INVALID_VALUE);
        return SqlValue::integer(n);
    }
    case SQLITE_FLOAT: {
        const double x = sqlite3_column_double(statement, column);
        if (!std::isfinite(x))
            return shell::fail(VaultError::INVALID_VALUE);
        return SqlValue::real(x);
    }
    case SQLITE_TEXT: {
        const unsigned char* text = sqlite3_column_text(statement, column);
        const int size = sqlite3_column_bytes(statement, column);
        if (!text && size > 0)
            return shell::fail(VaultError::SQL);
        const std::string_view view = text
            ? std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size))
            : std::string_view();
        if (!is_valid_utf8(view))
            return shell::fail(VaultError::INVALID_VALUE);
        return SqlValue::text(std::string(view));
    }
    case SQLITE_BLOB: {
        const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
        const int size = sqlite3_column_bytes(statement, column);
        if (size <= 0 || !blob)
            return SqlValue::blob({});
        return SqlValue::blob(Bytes(blob, blob + size));
    }
    default:
        return shell::fail(VaultError::SQL);
    }
}

VaultResult<Rows> collect_rows(sqlite3_stmt* statement)
{
    const int columns = sqlite3_column_count(statement);
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i) {
        const char* name = sqlite3_column_name(statement, i);
        if (!name)
            return shell::fail(VaultError::SQL);
        names.emplace_back(name);
    }

    Rows rows;
    for (;;) {
        const int rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE)
            return rows;
        if (rc != SQLITE_ROW)
            return shell::fail(VaultError::SQL);
        Row row;
        for (int i = 0; i < columns; ++i) {
            auto value = read_column(statement, i);
            if (!value)
                return shell::fail(value.error());
            row.insert_or_assign(names[static_cast<std::size_t>(i)], std::move(*value));
        }
        rows.push_back(std::move(row));
    }
}

VaultResult<void> run_batch(sqlite3* db, std::string_view sql)
{
    std::string_view rest = sql;
    while (!rest.empty()) {
        auto compiled = compile_next(db, rest);
        if (!compiled)
            return shell::fail(compiled.error());
        if (compiled->statement) {
            // A statement that yields rows is accepted; only its first step runs.
            const int rc = sqlite3_step(compiled->statement.get());
            if (rc != SQLITE_ROW && rc != SQLITE_DONE)
                return shell::fail(VaultError::SQL);
        } else if (compiled->rest.size() == rest.size()) {
            return shell::fail(VaultError::SQL);
        }
        rest = compiled->rest;
    }
    return {};
}

} // namespace vault_core
