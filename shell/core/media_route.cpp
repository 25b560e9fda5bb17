#include "shell/core/media_route.hpp"

#include <string.h>

namespace shell {

void WipedBytes::secure_zero(void* data, std::size_t size)
{
    // Unlike memset, explicit_bzero is never removed by the optimiser for memory that is about to be freed.
    explicit_bzero(data, size);
}

} // namespace shell
