#include "shell/core/file_uris.hpp"

#include <string_view>

#include "shell/core/percent_encoding.hpp"

namespace shell {

std::vector<std::string> local_paths_of(const std::vector<std::string>& uris)
{
    std::vector<std::string> paths;
    for (const std::string& uri : uris) {
        std::string_view rest = uri;
        if (!rest.starts_with("file://"))
            continue;
        rest.remove_prefix(7);
        // "file:///path" or "file://localhost/path"; a file on another host is no local path.
        if (rest.starts_with("localhost/"))
            rest.remove_prefix(9);
        if (!rest.starts_with('/'))
            continue;
        rest = rest.substr(0, rest.find_first_of("?#"));
        if (auto path = percent_decode_strict(rest); path && path->find('\0') == std::string::npos)
            paths.push_back(std::move(*path));
    }
    return paths;
}

} // namespace shell
