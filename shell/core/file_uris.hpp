#pragma once

#include <string>
#include <vector>

namespace shell {

// The local paths of the file: URIs of a URI list (dropped, opened or copied), percent-decoded; other URIs, and
// files on another host, are left out.
[[nodiscard]] std::vector<std::string> local_paths_of(const std::vector<std::string>& uris);

} // namespace shell
