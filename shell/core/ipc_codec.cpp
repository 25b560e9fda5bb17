#include "shell/core/ipc_codec.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

#include "shell/core/json_strict.hpp"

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

// The media type of a Content-Type value: before any parameter, without surrounding white space, in lower case.
std::string media_type_of(std::string_view value)
{
    std::string_view type = value.substr(0, value.find(';'));
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t'))
        type.remove_prefix(1);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.remove_suffix(1);
    return lower(type);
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
    std::optional<std::string> content_type;
    for (const auto& [header, value] : request.headers) {
        std::string key = lower(header);
        if (key == "content-type")
            content_type = media_type_of(value);
        call.headers[std::move(key)] = value;
    }

    // Only a script can send these two types; an HTML form sends urlencoded, multipart or plain text, so a form
    // that a page (or markup injected into it) submits to the bridge never reaches a command.
    if (content_type == raw_content_type) {
        call.body_form = BodyForm::raw;
        call.raw_body = request.body;
        return call;
    }
    if (content_type != json_content_type)
        return tl::unexpected(rejection("invalid arguments for command " + call.name + ": the body must be sent as " +
            std::string(json_content_type) + " or " + std::string(raw_content_type)));
    call.body_form = BodyForm::json;
    if (request.body.empty()) {
        call.args = nlohmann::json::object();
        return call;
    }
    auto parsed =
        parse_json_strict(std::string_view(reinterpret_cast<const char*>(request.body.data()), request.body.size()));
    if (!parsed)
        return tl::unexpected(rejection("invalid arguments for command " + call.name +
            ": the body is not valid JSON (" + parsed.error().message + ")"));
    call.args = std::move(*parsed);
    return call;
}

IpcResponse encode_ipc_response(CommandResponse response)
{
    IpcResponse out;
    if (const auto* value = std::get_if<nlohmann::json>(&response)) {
        out.status = ipc_status_ok;
        out.headers = {{"Content-Type", "application/json"}};
        out.body = to_bytes(dump_json(*value));
    } else if (auto* text = std::get_if<JsonText>(&response)) {
        out.status = ipc_status_ok;
        out.headers = {{"Content-Type", "application/json"}};
        out.body = to_bytes(text->text);
    } else if (auto* bytes = std::get_if<Bytes>(&response)) {
        out.status = ipc_status_ok;
        out.headers = {{"Content-Type", "application/octet-stream"}};
        out.body = std::move(*bytes);
    } else {
        out.status = ipc_status_rejected;
        out.headers = {{"Content-Type", "application/json"}};
        out.body = to_bytes(dump_json(nlohmann::json(std::get<Rejection>(response).text)));
    }
    out.headers.emplace_back("Cache-Control", "no-store");
    return out;
}

} // namespace shell
