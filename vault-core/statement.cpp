#include "vault-core/statement.hpp"

#include <algorithm>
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

namespace {

// Reads the column straight into its place in a row, so a text or blob is copied once and moved never.
VaultResult<void> read_column_into(sqlite3_stmt* statement, int column, SqlValue& out)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
        out.content.emplace<std::monostate>();
        return {};
    case SQLITE_INTEGER: {
        const std::int64_t n = sqlite3_column_int64(statement, column);
        if (!is_safe_integer(n))
            return shell::fail(VaultError::INVALID_VALUE);
        out.content.emplace<std::int64_t>(n);
        return {};
    }
    case SQLITE_FLOAT: {
        const double x = sqlite3_column_double(statement, column);
        if (!std::isfinite(x))
            return shell::fail(VaultError::INVALID_VALUE);
        out.content.emplace<double>(x);
        return {};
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
        out.content.emplace<std::string>(view);
        return {};
    }
    case SQLITE_BLOB: {
        const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
        const int size = sqlite3_column_bytes(statement, column);
        if (size <= 0 || !blob)
            out.content.emplace<Bytes>();
        else
            out.content.emplace<Bytes>(blob, blob + size);
        return {};
    }
    default:
        return shell::fail(VaultError::SQL);
    }
}

} // namespace

VaultResult<SqlValue> read_column(sqlite3_stmt* statement, int column)
{
    SqlValue value;
    if (auto read = read_column_into(statement, column, value); !read)
        return shell::fail(read.error());
    return value;
}

VaultResult<Rows> collect_rows(sqlite3_stmt* statement)
{
    // The columns are read after the first step: a statement compiled before a change of the schema (one kept for
    // reuse) is compiled again by that step, and "SELECT *" then names the columns of the table as it is now.
    int rc = sqlite3_step(statement);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return shell::fail(VaultError::SQL);

    const int columns = sqlite3_column_count(statement);
    std::vector<std::string> result_names;
    result_names.reserve(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i) {
        const char* name = sqlite3_column_name(statement, i);
        if (!name)
            return shell::fail(VaultError::SQL);
        result_names.emplace_back(name);
    }

    // Each result column's place among the distinct names in byte order. Columns are written in result order,
    // so of two columns with one name the later one's value is the one that stays.
    std::vector<std::string> names = result_names;
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::vector<std::size_t> slot_of(result_names.size());
    for (std::size_t i = 0; i < result_names.size(); ++i)
        slot_of[i] =
            static_cast<std::size_t>(std::lower_bound(names.begin(), names.end(), result_names[i]) - names.begin());

    Rows rows(std::move(names));
    for (; rc == SQLITE_ROW; rc = sqlite3_step(statement)) {
        const std::span<SqlValue> row = rows.add_row();
        for (int i = 0; i < columns; ++i) {
            if (auto read = read_column_into(statement, i, row[slot_of[static_cast<std::size_t>(i)]]); !read)
                return shell::fail(read.error());
        }
    }
    if (rc != SQLITE_DONE)
        return shell::fail(VaultError::SQL);
    return rows;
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
