#pragma once

#include <cstddef>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "vault-core/sql_value.hpp"

namespace vault_core {

// The rows of one query, kept flat: the column names once, in the byte order of the names, and each row's
// values in that order, row after row. A name that several result columns share appears once (the later
// column's value wins). A result of many rows so costs one list of names and one array of values instead of
// an ordered map, and a copy of every name, per row.
class Rows {
public:
    Rows() = default;
    // `names` must be in byte order and distinct (as `collect_rows` makes them).
    explicit Rows(std::vector<std::string> names);

    [[nodiscard]] const std::vector<std::string>& names() const { return m_names; }
    [[nodiscard]] std::size_t size() const { return m_row_count; }
    [[nodiscard]] bool empty() const { return m_row_count == 0; }

    // One row's values, in the order of `names`.
    [[nodiscard]] std::span<const SqlValue> values(std::size_t row) const;
    // One row as a map from name to value (a copy), for small results and tests; the index must be in range.
    [[nodiscard]] Row at(std::size_t index) const;
    [[nodiscard]] Row front() const { return at(0); }

    // Iterates the rows as maps (copies), for small results and tests.
    class Iterator {
    public:
        using value_type = Row;
        using difference_type = std::ptrdiff_t;

        Iterator() = default;
        Iterator(const Rows* rows, std::size_t index)
            : m_rows(rows)
            , m_index(index)
        {
        }
        [[nodiscard]] Row operator*() const { return m_rows->at(m_index); }
        Iterator& operator++()
        {
            ++m_index;
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator before = *this;
            ++m_index;
            return before;
        }
        bool operator==(const Iterator&) const = default;

    private:
        const Rows* m_rows = nullptr;
        std::size_t m_index = 0;
    };
    [[nodiscard]] Iterator begin() const { return {this, 0}; }
    [[nodiscard]] Iterator end() const { return {this, m_row_count}; }

    void reserve(std::size_t rows);
    // Appends a row of nulls and returns it, to be filled in the order of `names`.
    [[nodiscard]] std::span<SqlValue> add_row();

    bool operator==(const Rows&) const = default;

private:
    std::vector<std::string> m_names; // column names in byte order, distinct
    std::vector<SqlValue> m_values; // m_row_count rows of m_names.size() values each
    std::size_t m_row_count = 0; // counted apart, so a result without columns still has its rows
};

} // namespace vault_core
