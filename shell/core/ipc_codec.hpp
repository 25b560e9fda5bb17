#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/command_call.hpp"
#include "shell/core/command_spec.hpp"
#include "shell/core/percent_encoding.hpp"
#include "shell/core/result.hpp"

namespace shell {

// The command bridge over the app origin: a page calls a command with a same-origin POST to
// "/__ipc/<percent-encoded command name>". The body is a JSON object of arguments, or raw bytes sent as
// application/octet-stream (the raw-body command). The answer is 200 with a JSON value or raw bytes, or 400 with
// the rejection text as a JSON string. Nothing here knows the transport; the scheme handler adapts it.
inline constexpr std::string_view ipc_path_prefix = "/__ipc/";
inline constexpr int ipc_status_ok = 200;
inline constexpr int ipc_status_rejected = 400;
inline constexpr int ipc_status_bad_method = 405;
// The only body types the bridge takes: JSON arguments, and raw bytes for the raw-body commands.
inline constexpr std::string_view json_content_type = "application/json";
inline constexpr std::string_view raw_content_type = "application/octet-stream";

struct IpcRequest {
    std::string method;
    std::string path; // as in the URL, still percent-encoded
    std::vector<std::pair<std::string, std::string>> headers;
    Bytes body;
};

struct IpcResponse {
    int status = ipc_status_ok;
    std::vector<std::pair<std::string, std::string>> headers;
    Bytes body;
};

[[nodiscard]] bool is_ipc_path(std::string_view path);

// Turns a bridge request into a command call. The window label is the caller's, known only to the native side.
// A malformed request becomes the response to send back at once: another method than POST, a body of another
// type than the two above (or none named), JSON that does not parse or repeats a member name.
[[nodiscard]] Result<CommandCall, IpcResponse> decode_ipc_request(const IpcRequest& request, std::string window_label);

// Taken by value: raw bytes move into the body (a media reply can be many MiB).
[[nodiscard]] IpcResponse encode_ipc_response(CommandResponse response);

} // namespace shell
