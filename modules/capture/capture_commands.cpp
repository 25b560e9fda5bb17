// The seven capture commands: the front end prepares and drains the queue, and the main and quick-note windows
// add text and dropped files to it. Each runs one store operation on the blocking pool.
#include <memory>
#include <vector>

#include "modules/capture/capture.hpp"
#include "modules/capture/capture_commands.hpp"
#include "shell/core/path_grants.hpp"
#include "vault-core/base64_bytes.hpp"

namespace capture_commands {
namespace {

using shell::CommandContext;
using shell::CommandResponse;
using shell::Rejection;

// The rejection when a body fails as a job instead of answering.
constexpr std::string_view capture_job_failure = "CAPTURE_IO: the capture task failed";

Rejection rejection(const capture_store::CaptureError& error)
{
    return Rejection{capture_store::error_text(error)};
}

std::shared_ptr<capture_store::CaptureStore> store_of(const CommandContext& context)
{
    return context.state<capture::CaptureState>()->store();
}

// Sent before the reply, so the importer may already be running when the caller learns the id.
void announce_queued(CommandContext& context, const std::string& capture_id)
{
    (void)context.app().events.emit(shell::events::capture_queued, capture_id, shell::EventTarget::all_webviews());
}

CommandResponse capture_prepare(CommandContext& context)
{
    auto prepared = store_of(context)->prepare(context.args().text("userId"));
    if (!prepared)
        return rejection(prepared.error());
    return nullptr;
}

CommandResponse capture_next(CommandContext& context)
{
    const auto args = context.args();
    auto next = store_of(context)->next(args.text("userId"), args.optional_text("after"));
    if (!next)
        return rejection(next.error());
    return nlohmann::json{{"capture", *next ? std::move(**next) : nlohmann::json(nullptr)}};
}

CommandResponse capture_read_chunk(CommandContext& context)
{
    const auto args = context.args();
    const std::int64_t index = args.integer("index");
    if (index < 0)
        return rejection({capture_store::CaptureCode::CAPTURE_UNREADABLE, {}});
    auto chunk = store_of(context)->read_chunk(
        args.text("userId"), args.text("captureId"), args.text("fileId"), static_cast<std::uint64_t>(index));
    if (!chunk)
        return rejection(chunk.error());
    // The plaintext buffer is wiped when `chunk` goes; only its Base64 text leaves.
    return nlohmann::json{
        {"base64", vault_core::base64_bytes::encode(chunk->plaintext.bytes())}, {"final", chunk->final_chunk}};
}

CommandResponse capture_acknowledge(CommandContext& context)
{
    const auto args = context.args();
    auto acknowledged = store_of(context)->acknowledge(args.text("userId"), args.text("id"));
    if (!acknowledged)
        return rejection(acknowledged.error());
    return nullptr;
}

CommandResponse capture_clear(CommandContext& context)
{
    auto cleared = store_of(context)->clear();
    if (!cleared)
        return rejection(cleared.error());
    return nullptr;
}

CommandResponse capture_text(CommandContext& context)
{
    const auto args = context.args();
    auto captured =
        store_of(context)->capture_text(args.text("title"), args.text("text"), args.optional_text("capturedAt"));
    if (!captured)
        return rejection(captured.error());
    announce_queued(context, *captured);
    return *captured;
}

// Without a sandbox the page could name any file the user can read (a key, a password store), so only the files
// the shell handed to this window are taken, each once; a name that is not UTF-8 comes back as the text the page
// was given and resolves to the bytes handed out.
CommandResponse capture_paths(CommandContext& context)
{
    auto granted = context.state<shell::PathGrants>()->take(context.window_label(), context.args().text_list("paths"));
    if (!granted)
        return rejection({capture_store::CaptureCode::CAPTURE_UNSUPPORTED, granted.error().message});
    std::vector<capture_store::FileSource> sources;
    for (auto& path : *granted)
        sources.push_back({capture_store::FileSource::Path{std::move(path)}});
    auto captured = store_of(context)->capture_files("", "", sources);
    if (!captured)
        return rejection(captured.error());
    announce_queued(context, *captured);
    return *captured;
}

} // namespace

shell::Result<void> define(shell::CommandRegistry& registry, host::HostServices&)
{
    const std::pair<std::string_view, CommandResponse (*)(CommandContext&)> bodies[] = {
        {"capture_prepare", capture_prepare},
        {"capture_next", capture_next},
        {"capture_read_chunk", capture_read_chunk},
        {"capture_acknowledge", capture_acknowledge},
        {"capture_clear", capture_clear},
        {"capture_text", capture_text},
        {"capture_paths", capture_paths},
    };
    for (const auto& [name, body] : bodies) {
        std::vector<shell::StateNeed> states = {shell::needs<capture::CaptureState>("state")};
        if (name == "capture_paths")
            states.push_back(shell::needs<shell::PathGrants>("grants"));
        auto defined =
            registry.define(name, std::move(states), shell::returning(body), std::string(capture_job_failure));
        if (!defined)
            return defined;
    }
    return {};
}

} // namespace capture_commands
