#pragma once

#include <span>
#include <string_view>

namespace shell {

// Where a synchronous command runs and when its reply is sent.
enum class CommandMode {
    sync, // inline on the main thread
    async, // as a task on the blocking pool; the reply is finished on the main thread
};

// The JSON shape an argument must have before a command body may run.
enum class ArgType {
    boolean,
    text,
    integer, // a JSON integer (no fraction), any sign
    text_list, // array of strings
    u32_list, // array of integers within 0..2^32-1
    text_map, // object whose values are strings
    object, // a record owned by the command's module (checked again there)
    array, // a list of records owned by the command's module
};

enum class Presence {
    required,
    optional, // JSON null reads as absent
};

struct ArgSpec {
    std::string_view key; // camelCase key in the arguments object
    ArgType type;
    Presence presence;
};

// How the request body reaches the command.
enum class BodyKind {
    json_args, // one JSON object of arguments
    raw, // raw bytes plus request headers (vault_media_write)
};

// How the reply leaves the command.
enum class ReplyKind {
    json, // a JSON value, or a rejection string
    bytes, // raw bytes (vault_media_read), or a rejection string
};

struct CommandSpec {
    std::string_view name;
    CommandMode mode;
    BodyKind body;
    ReplyKind reply;
    std::span<const ArgSpec> args;
    std::span<const std::string_view> headers; // request headers a raw-body command reads (lower case)
    std::string_view permission; // the allow-* permission that grants the command
};

// The complete application command table, generated from config/commands.json.
std::span<const CommandSpec> command_table();

} // namespace shell
