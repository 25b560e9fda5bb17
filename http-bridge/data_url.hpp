#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/result.hpp"

namespace http_bridge {

enum class DataUrlError {
    invalid, // not a data: URL, or no "," separating the MIME type from the payload
    undecodable, // the payload is marked base64 but is not
};

struct DataUrl {
    std::string mime_type; // written out in full, e.g. "text/plain;charset=US-ASCII"
    std::vector<std::uint8_t> body;
};

// Processes a data: URL the way browsers do: the MIME type before the first ",", percent-decoding of the
// rest, forgiving Base64 when the type ends in ";base64", and "text/plain;charset=US-ASCII" when the type is
// missing or does not parse. The fragment is not part of the payload.
[[nodiscard]] shell::Result<DataUrl, DataUrlError> process_data_url(std::string_view url);

} // namespace http_bridge
