#pragma once

#include <exception>
#include <string>

namespace shell {

// What the exception being handled says: its what() for a std::exception, otherwise "unknown exception". Call it
// only inside a catch block, where a last-resort catch keeps the cause of a failure for its reply or log line.
[[nodiscard]] inline std::string current_exception_text()
{
    try {
        throw;
    } catch (const std::exception& thrown) {
        return thrown.what();
    } catch (...) {
        return "unknown exception";
    }
}

} // namespace shell
