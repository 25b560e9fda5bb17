#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include <tl/expected.hpp>

namespace shell {

// Framework-level failure: a short English text that reaches the caller unchanged.
struct Error {
    std::string message;
};

// The one result type of the project. Modules with their own error codes pass their error type as E.
template <class T, class E = Error> using Result = tl::expected<T, E>;

template <class E>
requires(!std::is_convertible_v<E, std::string>) [[nodiscard]] tl::unexpected<E> fail(E error)
{
    return tl::unexpected<E>(std::move(error));
}

[[nodiscard]] inline tl::unexpected<Error> fail(std::string message)
{
    return tl::unexpected<Error>(Error{std::move(message)});
}

} // namespace shell
