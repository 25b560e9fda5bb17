#include "shell/core/ipc_codec.hpp"

#include <algorithm>
#include <cctype>

namespace shell {
namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(
        out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

Bytes to_bytes(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

std::string dump_json(const nlohmann::json& value)
{
    // Paths and file names on Linux may hold invalid UTF-8; replace it rather than fail the whole reply.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

IpcResponse rejection(std::string text)
{
    return encode_ipc_response(Rejection{std::move(text)});
}

} // namespace

bool is_ipc_path(std::string_view path)
{
    return path.starts_with(ipc_path_prefix);
}

Result<CommandCall, IpcResponse> decode_ipc_request(const IpcRequest& request, std::string window_label)
{
    if (request.method != "POST") {
        IpcResponse response = rejection("commands are called with POST");
        response.status = ipc_status_bad_method;
        return tl::unexpected(std::move(response));
    }
    if (!is_ipc_path(request.path))
        return tl::unexpected(rejection("not a command path"));
    auto name = percent_decode_strict(std::string_view(request.path).substr(ipc_path_prefix.size()));
    if (!name)
        return tl::unexpected(rejection("invalid command name"));

    CommandCall call;
    call.name = std::move(*name);
    call.window_label = std::move(window_label);
    std::string content_type;
    for (const auto& [header, value] : request.headers) {
        std::string key = lower(header);
        if (key == "content-type")
            content_type = lower(value);
        call.headers[std::move(key)] = value;
    }

    if (content_type.starts_with("application/octet-stream")) {
        call.body_form = BodyForm::raw;
        call.raw_body = request.body;
        return call;
    }
    call.body_form = BodyForm::json;
    if (request.body.empty()) {
        call.args = nlohmann::json::object();
        return call;
    }
    auto parsed = nlohmann::json::parse(request.body.begin(), request.body.end(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded())
        return tl::unexpected(rejection("invalid arguments for command " + call.name + ": the body is not valid JSON"));
    call.args = std::move(parsed);
    return call;
}

IpcResponse encode_ipc_response(const CommandResponse& response)
{
    IpcResponse out;
    if (const auto* value = std::get_if<nlohmann::json>(&response)) {
        out.status = ipc_status_ok;
        out.headers = {{"Content-Type", "application/json"}};
        out.body = to_bytes(dump_json(*value));
    } else if (const auto* bytes = std::get_if<Bytes>(&response)) {
        out.status = ipc_status_ok;
        out.headers = {{"Content-Type", "application/octet-stream"}};
        out.body = *bytes;
    } else {
        out.status = ipc_status_rejected;
        out.headers = {{"Content-Type", "application/json"}};
        out.body = to_bytes(dump_json(nlohmann::json(std::get<Rejection>(response).text)));
    }
    out.headers.emplace_back("Cache-Control", "no-store");
    return out;
}

} // namespace shell
