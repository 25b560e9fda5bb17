/*
 * Stores a query result as one flat array, where a row is found by multiplying its index by the
 * number of columns.
 */
#include "vault-core/rows.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace vault_core {

Rows::Rows(std::vector<std::string> names)
    : m_names(std::move(names))
{
    // A caller that breaks the order would make every later lookup by name wrong: a bug, not an input error.
    if (!std::is_sorted(m_names.begin(), m_names.end()) ||
        std::adjacent_find(m_names.begin(), m_names.end()) != m_names.end())
        std::abort();
}

// With 3 columns, row 2 covers values 6 to 8. The index is not checked here; at() does that.
std::span<const SqlValue> Rows::values(std::size_t row) const
{
    const std::size_t width = m_names.size();
    return std::span<const SqlValue>(m_values).subspan(row * width, width);
}

Row Rows::at(std::size_t index) const
{
    if (index >= m_row_count)
        std::abort();
    Row row;
    const auto values = this->values(index);
    for (std::size_t i = 0; i < m_names.size(); ++i)
        row.emplace(m_names[i], values[i]);
    return row;
}

void Rows::reserve(std::size_t rows)
{
    m_values.reserve(rows * m_names.size());
}

// Growing the array may move it, so fill the returned span before adding another row; earlier
// spans may dangle.
std::span<SqlValue> Rows::add_row()
{
    const std::size_t width = m_names.size();
    m_values.resize(m_values.size() + width);
    ++m_row_count;
    return std::span<SqlValue>(m_values).subspan(m_values.size() - width, width);
}

} // namespace vault_core
