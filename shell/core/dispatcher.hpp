#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shell/core/app_handle.hpp"
#include "shell/core/args.hpp"
#include "shell/core/command_call.hpp"
#include "shell/core/command_spec.hpp"
#include "shell/core/result.hpp"

namespace shell {

// A managed-state parameter of a command: its name (used in error texts) and the state's type.
struct StateNeed {
    std::string_view param;
    std::type_index type;
};

template <class T> StateNeed needs(std::string_view param)
{
    return {param, std::type_index(typeid(T))};
}

// What a command body sees: the application handle, its checked arguments, its managed state, and for the
// raw-body command the bytes and headers. Owned by the running body, so an asynchronous body may keep it.
class CommandContext {
public:
    CommandContext(AppHandle& app, const CommandSpec& spec, CommandCall call,
        std::unordered_map<std::type_index, std::shared_ptr<void>> states)
        : m_app(&app)
        , m_spec(&spec)
        , m_call(std::move(call))
        , m_states(std::move(states))
    {
    }

    [[nodiscard]] AppHandle& app() const { return *m_app; }
    [[nodiscard]] ArgReader args() const { return ArgReader(*m_spec, m_call.args); }
    [[nodiscard]] const CommandCall& call() const { return m_call; }
    [[nodiscard]] std::string_view window_label() const { return m_call.window_label; }

    template <class T> [[nodiscard]] std::shared_ptr<T> state() const
    {
        auto it = m_states.find(std::type_index(typeid(T)));
        return it == m_states.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

private:
    friend class Dispatcher; // wipes the arguments of a command that carries keys once its body has run

    AppHandle* m_app;
    const CommandSpec* m_spec;
    CommandCall m_call;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
};

// A command body. It answers through the reply, at once or later (a synchronous body that waits for a dialog
// keeps the reply and answers on the main thread when the dialog ends).
using CommandHandler = std::function<void(CommandContext&, Reply)>;

// Adapts a body that returns its answer.
CommandHandler returning(std::function<CommandResponse(CommandContext&)> body);

struct CommandDefinition {
    const CommandSpec* spec = nullptr;
    std::vector<StateNeed> states;
    CommandHandler handler;
    // The rejection when an asynchronous body fails as a job (it threw); each command family names its own code.
    std::string job_failure;
    bool available = true; // false: the module that owns the command is not part of this build
    bool carries_keys = false; // its arguments hold keys: the dispatcher's copy is wiped once the body has run
};

class CommandRegistry {
public:
    explicit CommandRegistry(std::span<const CommandSpec> table);

    // Defines the body of a command of the table. Fails for a name outside the table or one defined twice.
    [[nodiscard]] Result<void> define(std::string_view name, std::vector<StateNeed> states, CommandHandler handler,
        std::string job_failure = "command failed");

    // Defines a command whose owning module is not built yet: every call rejects with a text naming it.
    [[nodiscard]] Result<void> define_unavailable(std::string_view name, std::string_view owner);

    // Defines a command of one of the shell's own families, named "plugin:<family>|<command>". These are not
    // application commands: they are outside the generated table, read their own arguments (none are checked
    // by key here) and are granted by the permission authority's plugin rules.
    [[nodiscard]] Result<void> define_plugin(std::string_view name, CommandMode mode, ReplyKind reply,
        CommandHandler handler, std::string job_failure = "command failed");

    // Marks a defined command whose arguments carry keys: once its body has run (and has its own copy of what it
    // needs), the dispatcher overwrites every text of its copy of the arguments. Fails for an undefined name.
    [[nodiscard]] Result<void> mark_carries_keys(std::string_view name);

    [[nodiscard]] const CommandDefinition* find(std::string_view name) const;
    // Application commands of the table that have no definition yet.
    [[nodiscard]] std::vector<std::string_view> undefined_commands() const;
    [[nodiscard]] std::span<const CommandSpec> table() const { return m_table; }

private:
    std::span<const CommandSpec> m_table;
    // Specs of plugin commands; a deque keeps their addresses (and the names the keys view) stable.
    std::deque<std::pair<std::string, CommandSpec>> m_plugin_specs;
    std::unordered_map<std::string_view, CommandDefinition> m_definitions; // keys view into the specs' names
};

// Overwrites every text in a JSON value with zero bytes, in place (member names are not texts here and stay).
void wipe_json_texts(nlohmann::json& value);

// The invoke handler: matches the name exactly, checks arguments and state, runs the body in its mode.
class Dispatcher {
public:
    // How the arguments of a command that carries keys are wiped after its body; tests watch it through here.
    using ArgumentWipe = std::function<void(nlohmann::json&)>;

    Dispatcher(const CommandRegistry& registry, AppHandle& app, ArgumentWipe wipe = wipe_json_texts)
        : m_registry(&registry)
        , m_app(&app)
        , m_wipe(std::move(wipe))
    {
    }

    // Returns false, and leaves the reply untouched, when no application command has this name.
    bool dispatch(CommandCall call, Reply& reply) const;

private:
    const CommandRegistry* m_registry;
    AppHandle* m_app;
    ArgumentWipe m_wipe;
};

// The rejection for a name that nothing serves.
std::string command_not_found_text(std::string_view name);

} // namespace shell
