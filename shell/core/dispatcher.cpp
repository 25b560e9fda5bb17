/*
 * Keeps the command definitions and runs one call against them. The define methods fill the
 * registry first; dispatch then looks up the name, checks JSON arguments, collects the needed
 * states and runs the handler, either inline or on the blocking pool. A refusal after the lookup
 * is answered through the Reply, so a true result means the reply was taken over, not that the
 * command succeeded. An asynchronous answer travels from the body's Reply through the main thread
 * to the caller's sink.
 */
#include "shell/core/dispatcher.hpp"

#include <cstdio>
#include <cstring>

#include "shell/core/exception_text.hpp"

namespace shell {

// Adapts a body that returns its answer. If the body throws, nothing is sent here, and destroying
// the Reply during unwinding rejects the call.
CommandHandler returning(std::function<CommandResponse(CommandContext&)> body)
{
    return [body = std::move(body)](CommandContext& context, Reply reply) { reply.send(body(context)); };
}

std::string command_not_found_text(std::string_view name)
{
    return "Command " + std::string(name) + " not found";
}

CommandRegistry::CommandRegistry(std::span<const CommandSpec> table)
    : m_table(table)
{
}

Result<void> CommandRegistry::define(
    std::string_view name, std::vector<StateNeed> states, CommandHandler handler, std::string job_failure)
{
    const CommandSpec* spec = nullptr;
    for (const CommandSpec& candidate : m_table)
        if (candidate.name == name)
            spec = &candidate;
    if (!spec)
        return fail("cannot define command " + std::string(name) + ": it is not in the command table");
    if (m_definitions.contains(spec->name))
        return fail("command " + std::string(name) + " is defined twice");
    // The definition keeps a pointer into the command table, so the table's storage must outlive
    // the registry.
    m_definitions.emplace(
        spec->name, CommandDefinition{spec, std::move(states), std::move(handler), std::move(job_failure), true});
    return {};
}

Result<void> CommandRegistry::define_unavailable(std::string_view name, std::string_view owner)
{
    std::string text = "Command " + std::string(name) + " is not available in this build: " + std::string(owner) +
        " is not part of it yet";
    auto defined = define(name, {}, [text](CommandContext&, Reply reply) { reply.reject(text); });
    if (defined)
        m_definitions.find(name)->second.available = false;
    return defined;
}

Result<void> CommandRegistry::define_plugin(
    std::string_view name, CommandMode mode, ReplyKind reply, CommandHandler handler, std::string job_failure)
{
    if (!name.starts_with("plugin:") || name.find('|') == std::string_view::npos)
        return fail("plugin command " + std::string(name) + " must be named plugin:<family>|<command>");
    if (m_definitions.contains(name))
        return fail("command " + std::string(name) + " is defined twice");
    // The spec's name views the string stored beside it and the definition points at the spec, so
    // stored elements must keep their addresses as more plugin commands are added.
    auto& [owned_name, spec] = m_plugin_specs.emplace_back(std::string(name), CommandSpec{});
    // BodyKind::raw makes dispatch skip check_args, so a plugin handler gets its arguments as
    // sent.
    spec = CommandSpec{owned_name, mode, BodyKind::raw, reply, {}, {}, {}};
    m_definitions.emplace(spec.name, CommandDefinition{&spec, {}, std::move(handler), std::move(job_failure), true});
    return {};
}

Result<void> CommandRegistry::mark_carries_keys(std::string_view name)
{
    auto it = m_definitions.find(name);
    if (it == m_definitions.end())
        return fail("cannot mark command " + std::string(name) + ": it is not defined");
    it->second.carries_keys = true;
    return {};
}

void wipe_json_texts(nlohmann::json& value)
{
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        // Clears the whole capacity, since bytes of an earlier, longer value may lie past the
        // current size. The compiler may not drop explicit_bzero as a dead store.
        if (text.capacity() > 0)
            explicit_bzero(text.data(), text.capacity());
        return;
    }
    if (value.is_structured())
        for (auto& element : value)
            wipe_json_texts(element);
}

const CommandDefinition* CommandRegistry::find(std::string_view name) const
{
    auto it = m_definitions.find(name);
    return it == m_definitions.end() ? nullptr : &it->second;
}

std::vector<std::string_view> CommandRegistry::undefined_commands() const
{
    std::vector<std::string_view> names;
    for (const CommandSpec& spec : m_table)
        if (!m_definitions.contains(spec.name))
            names.push_back(spec.name);
    return names;
}

bool Dispatcher::dispatch(CommandCall call, Reply& reply) const
{
    // Exact, case-sensitive match: the map compares whole names byte for byte.
    const CommandDefinition* definition = m_registry->find(call.name);
    // On an unknown name the reply is left untouched, so the caller can still answer it.
    if (!definition)
        return false;
    Reply owned = std::move(reply);
    const CommandSpec& spec = *definition->spec;

    if (spec.body == BodyKind::json_args) {
        if (call.body_form != BodyForm::json) {
            owned.reject("invalid arguments for command " + std::string(spec.name) +
                ": expected a JSON object sent as application/json, found raw bytes");
            return true;
        }
        if (auto checked = check_args(spec, call.args); !checked) {
            owned.reject(checked.error().message);
            return true;
        }
    }

    std::unordered_map<std::type_index, std::shared_ptr<void>> states;
    // The states are gathered before the handler runs, so a missing one rejects the call before
    // the body has had any effect.
    for (const StateNeed& need : definition->states) {
        auto state = m_app->state.find(need.type);
        if (!state) {
            owned.reject(
                "state `" + std::string(need.param) + "` is not registered for command " + std::string(spec.name));
            return true;
        }
        states.emplace(need.type, std::move(state));
    }

    // Shared so that an asynchronous task can keep the context alive after dispatch has returned.
    auto context = std::make_shared<CommandContext>(*m_app, spec, std::move(call), std::move(states));
    // The body has taken its own copy of what it needs by the time it returns.
    auto after_body = [wipe = definition->carries_keys ? m_wipe : ArgumentWipe()](CommandContext& ran) {
        if (wipe)
            wipe(ran.m_call.args);
    };
    if (spec.mode == CommandMode::sync) {
        definition->handler(*context, std::move(owned));
        after_body(*context);
        return true;
    }

    // Asynchronous: the body runs on the blocking pool and its answer is finished on the main thread.
    MainThread& main_thread = m_app->main_thread;
    // std::function needs a copyable target and Reply is move-only, so the Reply sits behind a
    // shared_ptr.
    Reply::Sink original = [shared = std::make_shared<Reply>(std::move(owned))](
                               CommandResponse response) mutable { shared->send(std::move(response)); };
    // A body that fails as a job drops its reply, which then answers with the family's failure code.
    Reply on_main(
        std::string(spec.name),
        [&main_thread, original](CommandResponse response) {
            // Whichever thread the body answers from, the caller's sink runs in this posted task
            // on the main thread.
            main_thread.post([original, response = std::move(response)]() mutable { original(std::move(response)); });
        },
        definition->job_failure);
    m_app->executors.blocking.spawn([handler = definition->handler, context, after_body = std::move(after_body),
                                        reply = std::make_shared<Reply>(std::move(on_main))]() mutable {
        try {
            // If the handler throws while it still holds an unanswered Reply, destroying that
            // Reply posts the job failure text, or the default text if that is empty. An answer
            // already sent stands.
            handler(*context, std::move(*reply));
        } catch (...) {
            std::fprintf(stderr, "[dispatcher] command %s failed as a job: %s\n", context->call().name.c_str(),
                current_exception_text().c_str());
        }
        // Runs after a throw too, so arguments of a command marked as carrying keys are wiped
        // either way.
        after_body(*context);
    });
    return true;
}

} // namespace shell
