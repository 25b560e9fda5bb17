// Fuzz target for the command bridge's request decoding: a page's POST to /__ipc/<name> with its headers and
// body, raw or JSON, then the argument check of the command it names and the typed reads a command body makes.
//
// Input: line 1 the method ("P" stands for POST), line 2 the path after "/__ipc/", then header lines
// "name: value" up to an empty line, then the body.
//
// Properties: decoding ends in a call or in a response to send back; a call carries the decoded name, the
// caller's window label, lower-case header names and, for a raw body, the bytes unchanged; arguments that pass
// the check of a command can be read with every declared type without a fault; every response body is JSON.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/core/args.hpp"
#include "shell/core/ipc_codec.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

using fuzz::require;

shell::IpcRequest request_from(std::string_view input)
{
    shell::IpcRequest request;
    const auto head = fuzz::split_fields(input, 3);
    request.method = head[0] == "P" ? "POST" : std::string(head[0]);
    request.path = std::string(shell::ipc_path_prefix) + std::string(head[1]);
    std::string_view rest = head[2];
    while (!rest.empty()) {
        const std::size_t newline = rest.find('\n');
        const std::string_view line = rest.substr(0, newline);
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        if (line.empty())
            break;
        const std::size_t colon = line.find(':');
        const std::string_view name = line.substr(0, colon);
        std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
        if (value.starts_with(' '))
            value.remove_prefix(1);
        request.headers.emplace_back(std::string(name), std::string(value));
    }
    request.body.assign(rest.begin(), rest.end());
    return request;
}

void require_json_body(const shell::IpcResponse& response)
{
    const auto parsed = nlohmann::json::parse(response.body.begin(), response.body.end(), nullptr, false);
    require(!parsed.is_discarded(), "a JSON response body is JSON");
}

// Reads every declared argument as the command's body would; ArgReader aborts on a read the check let through
// wrongly.
void read_all_arguments(const shell::CommandSpec& spec, const nlohmann::json& args)
{
    const shell::ArgReader reader(spec, args);
    for (const shell::ArgSpec& arg : spec.args) {
        const bool optional = arg.presence == shell::Presence::optional;
        switch (arg.type) {
        case shell::ArgType::boolean:
            if (!optional)
                (void)reader.boolean(arg.key);
            break;
        case shell::ArgType::text:
            if (optional)
                (void)reader.optional_text(arg.key);
            else
                (void)reader.text(arg.key);
            break;
        case shell::ArgType::integer:
            if (!optional)
                (void)reader.integer(arg.key);
            break;
        case shell::ArgType::text_list:
            if (!optional)
                (void)reader.text_list(arg.key);
            break;
        case shell::ArgType::u32_list:
            if (!optional)
                (void)reader.u32_list(arg.key);
            break;
        case shell::ArgType::text_map:
            if (!optional)
                (void)reader.text_map(arg.key);
            break;
        case shell::ArgType::object:
        case shell::ArgType::array:
            if (optional)
                (void)reader.optional_value(arg.key);
            else
                (void)reader.value(arg.key);
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const shell::IpcRequest request = request_from(fuzz::as_text(data, size));
    auto decoded = shell::decode_ipc_request(request, "main");
    if (!decoded) {
        const shell::IpcResponse& response = decoded.error();
        require(response.status == shell::ipc_status_rejected || response.status == shell::ipc_status_bad_method,
            "a refused request is answered 400 or 405");
        require_json_body(response);
        return 0;
    }
    const shell::CommandCall& call = *decoded;
    require(request.method == "POST", "only POST decodes");
    require(call.window_label == "main", "the window label is the caller's");
    auto name = shell::percent_decode_strict(std::string_view(request.path).substr(shell::ipc_path_prefix.size()));
    require(name && *name == call.name, "the command name is the decoded path");
    for (const auto& [header, value] : call.headers)
        for (const char c : header)
            require(!(c >= 'A' && c <= 'Z'), "header names are lower case");
    if (call.body_form == shell::BodyForm::raw)
        require(call.raw_body == request.body, "a raw body reaches the command unchanged");

    for (const shell::CommandSpec& spec : shell::command_table()) {
        if (spec.name != call.name)
            continue;
        if (spec.body == shell::BodyKind::json_args && call.body_form == shell::BodyForm::json &&
            shell::check_args(spec, call.args))
            read_all_arguments(spec, call.args);
    }

    // Answering with what was decoded: a value, the raw bytes, or the name as a rejection (which may hold any
    // bytes) always gives a body the page can parse.
    require_json_body(shell::encode_ipc_response(call.args));
    require_json_body(shell::encode_ipc_response(shell::Rejection{call.name}));
    const shell::CommandResponse raw_reply(std::in_place_type<shell::Bytes>, call.raw_body);
    require(shell::encode_ipc_response(raw_reply).body == call.raw_body, "raw replies are sent unchanged");
    return 0;
}
