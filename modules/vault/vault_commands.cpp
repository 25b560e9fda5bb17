#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/vault/desktop_vault.hpp"
#include "modules/vault/vault_commands.hpp"
#include "modules/vault/vault_platform.hpp"
#include "vault-core/path_guard.hpp"
#include "vault-core/sql_value_json.hpp"

namespace vault_commands {
namespace {

using shell::CommandContext;
using shell::CommandResponse;
using shell::Rejection;
using vault_core::Vault;
using vault_core::VaultError;
using vault_core::VaultResult;

constexpr std::string_view handle_header = "qm-vault-handle";
constexpr std::string_view attachment_id_header = "qm-attachment-id";

Rejection rejection(VaultError error)
{
    return Rejection{std::string(vault_core::to_text(error))};
}

// The reply of a work that answers nothing but success.
CommandResponse null_or_code(const VaultResult<void>& result)
{
    if (!result)
        return rejection(result.error());
    return nullptr;
}

vault::DesktopVaultState& vault_state(const CommandContext& context)
{
    // The dispatcher refuses the call before the body when the state is not registered.
    return *context.state<vault::DesktopVaultState>();
}

// A header's value, when present and made only of visible ASCII characters and tabs. It is taken as it
// stands: trimming could make two different handles or identifiers look alike.
std::optional<std::string> visible_header(const CommandContext& context, std::string_view name)
{
    const auto& headers = context.call().headers;
    auto it = headers.find(std::string(name));
    if (it == headers.end())
        return std::nullopt;
    for (const char c : it->second) {
        const auto code = static_cast<unsigned char>(c);
        if (code != '\t' && (code < 32 || code > 126))
            return std::nullopt;
    }
    return it->second;
}

// The tagged values of a statement; a bad element fails like any other mistyped argument of the bridge.
shell::Result<std::vector<vault_core::SqlValue>> statement_values(const CommandContext& context)
{
    auto values = vault_core::sql_values_from_json(context.args().value("values"));
    if (!values)
        return shell::fail(
            "invalid args `values` for command `" + context.call().name + "`: " + values.error().message);
    return values;
}

// One statement of a batch: an object with the text "sql" and the list "values" of tagged values; the reason it is
// not one otherwise.
shell::Result<vault_core::BatchStatement> batch_statement(const nlohmann::json& item)
{
    if (!item.is_object())
        return shell::fail("must be an object with sql and values");
    const auto sql = item.find("sql");
    if (sql == item.end() || !sql->is_string())
        return shell::fail("sql must be a string");
    const auto values = item.find("values");
    if (values == item.end())
        return shell::fail("values missing");
    auto parsed = vault_core::sql_values_from_json(*values);
    if (!parsed)
        return shell::fail("values: " + parsed.error().message);
    return vault_core::BatchStatement{sql->get<std::string>(), std::move(*parsed)};
}

// The statements of a batch: a list of at most max_batch_statements statements. A bad element fails the whole call
// like any other mistyped argument, naming it.
shell::Result<std::vector<vault_core::BatchStatement>> batch_statements(const CommandContext& context)
{
    const auto refuse = [&context](const std::string& why) {
        return shell::fail("invalid args `statements` for command `" + context.call().name + "`: " + why);
    };
    const nlohmann::json& list = context.args().value("statements");
    if (list.size() > vault_core::max_batch_statements)
        return refuse("more than " + std::to_string(vault_core::max_batch_statements) + " statements");
    std::vector<vault_core::BatchStatement> statements;
    statements.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto statement = batch_statement(list[i]);
        if (!statement)
            return refuse("statement " + std::to_string(i) + ": " + statement.error().message);
        statements.push_back(std::move(*statement));
    }
    return statements;
}

// The batch's optional final read, a statement like those of the list.
shell::Result<std::optional<vault_core::BatchStatement>> batch_read(const CommandContext& context)
{
    const nlohmann::json* item = context.args().optional_value("read");
    if (!item)
        return std::optional<vault_core::BatchStatement>();
    auto statement = batch_statement(*item);
    if (!statement)
        return shell::fail(
            "invalid args `read` for command `" + context.call().name + "`: " + statement.error().message);
    return std::optional<vault_core::BatchStatement>(std::move(*statement));
}

// The mark a guarded batch expects: exactly {"changes": n, "dataVersion": n}, each a whole number from 0.
shell::Result<std::optional<vault_core::ChangeMark>> batch_guard(const CommandContext& context)
{
    const nlohmann::json* guard = context.args().optional_value("guard");
    if (!guard)
        return std::optional<vault_core::ChangeMark>();
    const auto count = [guard](const char* key) -> std::optional<std::int64_t> {
        const auto found = guard->find(key);
        if (found == guard->end() || !found->is_number_integer())
            return std::nullopt;
        const auto value = found->get<std::int64_t>();
        return value < 0 ? std::nullopt : std::optional<std::int64_t>(value);
    };
    const auto changes = guard->is_object() && guard->size() == 2 ? count("changes") : std::nullopt;
    const auto data_version = guard->is_object() && guard->size() == 2 ? count("dataVersion") : std::nullopt;
    if (!changes || !data_version)
        return shell::fail("invalid args `guard` for command `" + context.call().name +
            "`: must be an object with the whole numbers changes and dataVersion alone");
    return std::optional<vault_core::ChangeMark>(vault_core::ChangeMark{*changes, *data_version});
}

// What the batch writes: "refetchable" names a copy of what the service holds, whose commit need not wait for the
// disk; without it the batch is durable, as the user's work is.
shell::Result<vault_core::BatchKind> batch_kind(const CommandContext& context)
{
    const std::optional<std::string> kind = context.args().optional_text("kind");
    if (!kind)
        return vault_core::BatchKind::Durable;
    if (*kind == "refetchable")
        return vault_core::BatchKind::Refetchable;
    return shell::fail("invalid args `kind` for command `" + context.call().name + "`: must be refetchable");
}

// The reply of a guarded batch: the read's rows (null without a read) and the vault's mark after the batch.
std::string guarded_reply_text(const vault_core::GuardedBatchAnswer& answer)
{
    const std::string rows = answer.rows ? vault_core::rows_json_text(*answer.rows) : "null";
    return R"({"rows":)" + rows + R"(,"mark":{"changes":)" + std::to_string(answer.mark.changes) +
        R"(,"dataVersion":)" + std::to_string(answer.mark.data_version) + "}}";
}

CommandResponse vault_exists(CommandContext& context)
{
    // Looks only at the main database file: creates nothing, protects nothing and never reads the key.
    auto presence = vault_state(context).access(
        [](Vault& vault) { return vault_core::check_entry(vault.database_files()[0], vault_core::EntryType::File); });
    if (!presence)
        return rejection(presence.error());
    return *presence == vault_core::Presence::Exists;
}

CommandResponse vault_open(CommandContext& context)
{
    vault::DesktopVaultState& state = vault_state(context);
    // Each open tightens the directory again before the vault touches it.
    auto handle = state.access([&state](Vault& vault) -> VaultResult<std::string> {
        if (auto protection = vault_platform::protect_directory(state.directory()); !protection)
            return shell::fail(protection.error());
        return vault.open();
    });
    if (!handle)
        return rejection(handle.error());
    return *handle;
}

CommandResponse vault_execute(CommandContext& context)
{
    const auto args = context.args();
    const std::string handle = args.text("handle");
    const std::string sql = args.text("sql");
    return null_or_code(vault_state(context).access([&](Vault& vault) { return vault.execute(handle, sql); }));
}

CommandResponse vault_run(CommandContext& context)
{
    const auto args = context.args();
    auto values = statement_values(context);
    if (!values)
        return Rejection{values.error().message};
    const std::string handle = args.text("handle");
    const std::string sql = args.text("sql");
    return null_or_code(vault_state(context).access([&](Vault& vault) { return vault.run(handle, sql, *values); }));
}

// Answers null, or with a read the rows it gave (as `vault_query`). With a guard, the batch runs only while the
// vault's mark is still the guard's, and answers {"rows": rows or null, "mark": the mark after it}; a moved mark
// rejects with "STALE" and writes nothing. A failed batch rejects with its vault code, followed by " at statement
// <index>" when one statement caused it (the read's index follows the last statement's). Of the kind "refetchable" (a
// copy of what the service holds), its commit outside a transaction does not wait for the disk (see BatchKind).
CommandResponse vault_batch(CommandContext& context)
{
    auto statements = batch_statements(context);
    if (!statements)
        return Rejection{statements.error().message};
    auto read = batch_read(context);
    if (!read)
        return Rejection{read.error().message};
    auto guard = batch_guard(context);
    if (!guard)
        return Rejection{guard.error().message};
    const auto kind = batch_kind(context);
    if (!kind)
        return Rejection{kind.error().message};
    const std::string handle = context.args().text("handle");
    // The vault's lock answers with a plain code when the state is poisoned, so the batch's own failure travels
    // inside the success.
    using Outcome = shell::Result<vault_core::GuardedBatchAnswer, vault_core::BatchFailure>;
    auto done = vault_state(context).access([&](Vault& vault) -> vault_core::VaultResult<Outcome> {
        if (*guard)
            return vault.guarded_batch(handle, *statements, *read, **guard, *kind);
        auto rows = vault.batch(handle, *statements, *read, *kind);
        if (!rows)
            return Outcome(shell::fail(rows.error()));
        return Outcome(vault_core::GuardedBatchAnswer{std::move(*rows), {}});
    });
    if (!done)
        return rejection(done.error());
    if (*done) {
        if (*guard)
            return shell::JsonText{guarded_reply_text(**done)};
        if (!(*done)->rows)
            return nullptr;
        return shell::JsonText{vault_core::rows_json_text(*(*done)->rows)};
    }
    const vault_core::BatchFailure& failure = done->error();
    std::string text(vault_core::to_text(failure.error));
    if (failure.statement)
        text += " at statement " + std::to_string(*failure.statement);
    return Rejection{std::move(text)};
}

// How a read's rows are written: objects of tagged values (the default), or the compact arrays.
enum class RowsForm {
    Objects,
    Arrays,
};

shell::Result<RowsForm> rows_form(const CommandContext& context)
{
    const std::optional<std::string> form = context.args().optional_text("form");
    if (!form || *form == "objects")
        return RowsForm::Objects;
    if (*form == "arrays")
        return RowsForm::Arrays;
    return shell::fail("invalid args `form` for command `" + context.call().name + "`: must be objects or arrays");
}

CommandResponse vault_query(CommandContext& context)
{
    const auto args = context.args();
    auto values = statement_values(context);
    if (!values)
        return Rejection{values.error().message};
    const auto form = rows_form(context);
    if (!form)
        return Rejection{form.error().message};
    const std::string handle = args.text("handle");
    const std::string sql = args.text("sql");
    auto rows = vault_state(context).access([&](Vault& vault) { return vault.query(handle, sql, *values); });
    if (!rows)
        return rejection(rows.error());
    // Written straight from the rows: a JSON document of a large result costs several times the read itself.
    switch (*form) {
    case RowsForm::Objects:
        return shell::JsonText{vault_core::rows_json_text(*rows)};
    case RowsForm::Arrays:
        return shell::JsonText{vault_core::rows_arrays_json_text(*rows)};
    }
    std::abort();
}

CommandResponse vault_close(CommandContext& context)
{
    const std::string handle = context.args().text("handle");
    return null_or_code(vault_state(context).access([&](Vault& vault) { return vault.close(handle); }));
}

CommandResponse vault_discard(CommandContext& context)
{
    return null_or_code(vault_state(context).access([](Vault& vault) { return vault.discard(); }));
}

CommandResponse vault_media_write(CommandContext& context)
{
    // Everything about the request is checked before the vault is touched, so a bad request writes nothing.
    const auto handle = visible_header(context, handle_header);
    const auto attachment_id = visible_header(context, attachment_id_header);
    if (!handle || !attachment_id || context.call().body_form != shell::BodyForm::raw)
        return rejection(VaultError::INVALID_VALUE);
    const shell::Bytes& body = context.call().raw_body;
    return null_or_code(
        vault_state(context).access([&](Vault& vault) { return vault.media_write(*handle, *attachment_id, body); }));
}

CommandResponse vault_media_read(CommandContext& context)
{
    const auto args = context.args();
    const std::string handle = args.text("handle");
    const std::string attachment_id = args.text("attachmentId");
    auto item = vault_state(context).access([&](Vault& vault) { return vault.media_read(handle, attachment_id); });
    if (!item)
        return rejection(item.error());
    // No item is zero bytes, not null: the reply of this command is always bytes.
    return std::move(*item).value_or(shell::Bytes());
}

CommandResponse vault_media_delete(CommandContext& context)
{
    const auto args = context.args();
    const std::string handle = args.text("handle");
    const std::vector<std::string> ids = args.text_list("attachmentIds");
    return null_or_code(vault_state(context).access([&](Vault& vault) { return vault.media_delete(handle, ids); }));
}

CommandResponse vault_media_retain(CommandContext& context)
{
    const auto args = context.args();
    const std::string handle = args.text("handle");
    const std::vector<std::string> keep = args.text_list("attachmentIds");
    return null_or_code(vault_state(context).access([&](Vault& vault) { return vault.media_retain(handle, keep); }));
}

CommandResponse vault_media_clear(CommandContext& context)
{
    const std::string handle = context.args().text("handle");
    return null_or_code(vault_state(context).access([&](Vault& vault) { return vault.media_retain(handle, {}); }));
}

struct VaultCommand {
    std::string_view name;
    CommandResponse (*body)(CommandContext&);
};

constexpr VaultCommand vault_commands[] = {
    {"vault_exists", vault_exists},
    {"vault_open", vault_open},
    {"vault_execute", vault_execute},
    {"vault_run", vault_run},
    {"vault_batch", vault_batch},
    {"vault_query", vault_query},
    {"vault_close", vault_close},
    {"vault_discard", vault_discard},
    {"vault_media_write", vault_media_write},
    {"vault_media_read", vault_media_read},
    {"vault_media_delete", vault_media_delete},
    {"vault_media_retain", vault_media_retain},
    {"vault_media_clear", vault_media_clear},
};

} // namespace

shell::Result<void> define(shell::CommandRegistry& registry, host::HostServices&)
{
    // All thirteen are asynchronous: the dispatcher runs them on the blocking pool, where the vault's lock may be
    // waited for. A body that fails as a job answers "CLOSED", like a poisoned lock.
    for (const VaultCommand& command : vault_commands) {
        if (auto defined = registry.define(command.name, {shell::needs<vault::DesktopVaultState>("state")},
                shell::returning(command.body), std::string(vault_core::to_text(VaultError::CLOSED)));
            !defined)
            return defined;
    }
    return {};
}

} // namespace vault_commands
