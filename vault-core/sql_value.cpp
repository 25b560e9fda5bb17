/*
 * Screens values before they are bound, refusing integers a JavaScript number might round and
 * reals that are infinite or NaN.
 */
#include "vault-core/sql_value.hpp"

#include <cmath>

namespace vault_core {

bool is_safe_integer(std::int64_t n)
{
    return n >= -max_safe_integer && n <= max_safe_integer;
}

VaultResult<void> check_bindable(const SqlValue& value)
{
    // 9007199254740991 passes; 9007199254740992 is refused.
    if (const auto* n = std::get_if<std::int64_t>(&value.content); n && !is_safe_integer(*n))
        return shell::fail(VaultError::INVALID_VALUE);
    if (const auto* x = std::get_if<double>(&value.content); x && !std::isfinite(*x))
        return shell::fail(VaultError::INVALID_VALUE);
    return {};
}

} // namespace vault_core
