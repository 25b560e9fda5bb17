/*
 * Spends a window's grant for one dropped path, checks that it names a regular file within the
 * size limit, and returns the content as bytes. Each failure becomes a rejection whose prefix
 * tells the page which step refused.
 */
#include "modules/app/dropped_files.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "shell/core/atomic_file.hpp"
#include "shell/core/path_grants.hpp"

namespace dropped_files {
namespace {

using shell::CommandContext;
using shell::CommandResponse;
using shell::Rejection;

CommandResponse dropped_file_read(CommandContext& context)
{
    // The grant is taken before the file is looked at, so a read refused below for its type or
    // size has used it up as well.
    auto granted = context.state<shell::PathGrants>()->take(context.window_label(), {context.args().text("path")});
    if (!granted)
        return Rejection{"DROP_NOT_GRANTED: " + granted.error().message};
    const std::filesystem::path path = granted->front();
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return Rejection{"DROP_UNREADABLE: not a regular file"};
    const auto size = std::filesystem::file_size(path, error);
    if (error)
        return Rejection{"DROP_UNREADABLE: " + error.message()};
    // Checked before the content is loaded, so an oversized file is not read into memory. A file
    // of exactly 67108864 bytes still passes.
    if (size > dropped_file_read_limit)
        return Rejection{"DROP_TOO_LARGE: the file is larger than 64 MiB"};
    auto content = shell::read_file(path);
    if (!content)
        return Rejection{"DROP_UNREADABLE: " + content.error().message};
    return shell::Bytes(content->begin(), content->end());
}

} // namespace

shell::Result<void> define(shell::CommandRegistry& registry)
{
    return registry.define("dropped_file_read", {shell::needs<shell::PathGrants>("grants")},
        shell::returning(dropped_file_read), "DROP_UNREADABLE: the read failed");
}

} // namespace dropped_files
