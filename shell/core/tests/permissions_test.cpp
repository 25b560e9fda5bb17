#include "shell/core/permissions.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "shell/core/app_config.hpp"
#include "shell/core/command_spec.hpp"

namespace shell {
namespace {

constexpr std::string_view local_origin = "quillmark-app://localhost";

struct CheckCase {
    std::string name;
    std::string command;
    std::string window;
    std::string origin;
    std::string refusal; // empty: the call must be granted
};

void expect_case(const PermissionAuthority& authority, const CheckCase& c)
{
    SCOPED_TRACE(c.name);
    const Result<Grant> result = authority.check(c.command, c.window, c.window, c.origin);
    if (c.refusal.empty()) {
        EXPECT_TRUE(result.has_value()) << result.error().message;
    } else {
        ASSERT_FALSE(result.has_value()) << "granted through " << result->permission;
        EXPECT_EQ(result.error().message, c.refusal);
    }
}

TEST(PermissionAuthority, GeneratedConfigUsesTheOriginTheseTestsCallFrom)
{
    EXPECT_EQ(generated_app_config().app_origin, local_origin);
}

TEST(PermissionAuthority, GrantsEachWindowOnlyItsCapabilities)
{
    const PermissionAuthority authority(generated_app_config());
    const std::string local(local_origin);
    const std::vector<CheckCase> cases = {
        {"main opens the vault", "vault_open", "main", local, ""},
        {"main saves a capture", "capture_text", "main", local, ""},
        {"main restarts for an update", "update_restart", "main", local, ""},
        {"quick-note may not open the vault", "vault_open", "quick-note", local,
            "Command vault_open not allowed by ACL"},
        {"quick-note may not capture files", "capture_paths", "quick-note", local,
            "Command capture_paths not allowed by ACL"},
        {"main may not report quick-note text", "quick_note_set_pending", "main", local,
            "Command quick_note_set_pending not allowed by ACL"},
        {"quick-note saves its text", "capture_text", "quick-note", local, ""},
        {"quick-note reports unsaved text", "quick_note_set_pending", "quick-note", local, ""},
        {"any other window gets nothing", "capture_text", "other", local, "Command capture_text not allowed by ACL"},
        {"window labels match exactly", "vault_open", "Main", local, "Command vault_open not allowed by ACL"},
        {"an empty window label gets nothing", "vault_open", "", local, "Command vault_open not allowed by ACL"},
        {"unknown command", "vault_nuke", "main", local, "Command vault_nuke not allowed by ACL"},
        {"command name differing in case", "Vault_Open", "main", local, "Command Vault_Open not allowed by ACL"},
        {"command name with a trailing blank", "vault_open ", "main", local, "Command vault_open  not allowed by ACL"},
        {"command name with a leading blank", " vault_open", "main", local, "Command  vault_open not allowed by ACL"},
        {"a prefix of a command name", "vault_", "main", local, "Command vault_ not allowed by ACL"},
        {"empty command name", "", "main", local, "Command  not allowed by ACL"},
        {"a remote page", "vault_open", "main", "https://evil.example", "Command vault_open not allowed by ACL"},
        {"the development server", "vault_open", "main", "http://localhost:1420",
            "Command vault_open not allowed by ACL"},
        {"a look-alike host", "vault_open", "main", "quillmark-app://localhost.evil",
            "Command vault_open not allowed by ACL"},
        {"a page address instead of its origin", "vault_open", "main", "quillmark-app://localhost/index.html",
            "Command vault_open not allowed by ACL"},
        {"an opaque origin", "capture_text", "quick-note", "null", "Command capture_text not allowed by ACL"},
        {"no origin", "capture_text", "quick-note", "", "Command capture_text not allowed by ACL"},
    };
    for (const CheckCase& c : cases) {
        expect_case(authority, c);
    }
}

TEST(PermissionAuthority, GrantNamesThePermissionThatAdmittedTheCall)
{
    const PermissionAuthority authority(generated_app_config());
    const Result<Grant> grant = authority.check("vault_query", "main", "main", local_origin);
    ASSERT_TRUE(grant.has_value());
    EXPECT_EQ(grant->permission, "allow-offline-vault");
}

// Grants come from the capability records, not from anything fixed in the authority: taking a permission
// away from a window refuses exactly that permission's commands.
TEST(PermissionAuthority, RemovingAPermissionFromACapabilityRefusesOnlyItsCommands)
{
    const AppConfig& generated = generated_app_config();
    std::vector<std::string_view> main_permissions;
    for (const CapabilityRecord& capability : generated.capabilities) {
        if (capability.window == "main") {
            std::ranges::copy_if(capability.permissions, std::back_inserter(main_permissions),
                [](std::string_view id) { return id != "allow-offline-vault"; });
        }
    }
    const std::vector<CapabilityRecord> capabilities = {
        {.window = "main", .permissions = main_permissions, .shell_operations = {}}};
    AppConfig config = generated;
    config.capabilities = capabilities;
    const PermissionAuthority authority(config);

    for (const CommandSpec& spec : command_table()) {
        SCOPED_TRACE(spec.name);
        const bool expected = spec.permission != "allow-offline-vault" && spec.permission != "allow-quick-note-pending";
        EXPECT_EQ(authority.check(spec.name, "main", "main", local_origin).has_value(), expected);
        EXPECT_FALSE(authority.check(spec.name, "quick-note", "quick-note", local_origin).has_value());
    }
}

// Later families join as more rules; they are judged by the same table.
TEST(PermissionAuthority, ExtraRulesAreJudgedLikeApplicationCommands)
{
    std::vector<GrantRule> rules = application_grant_rules(generated_app_config());
    rules.push_back({.command = "plugin:window|hide", .window_label = "quick-note", .permission = "window-hide"});
    const PermissionAuthority authority(std::string(local_origin), rules);

    EXPECT_TRUE(authority.check("plugin:window|hide", "quick-note", "quick-note", local_origin).has_value());
    EXPECT_FALSE(authority.check("plugin:window|hide", "main", "main", local_origin).has_value());
    EXPECT_TRUE(authority.check("capture_text", "quick-note", "quick-note", local_origin).has_value());
}

// Shell operations are judged by the same table, granted per window by the capabilities' shell families.
TEST(PermissionAuthority, GrantsShellOperationsByWindow)
{
    const PermissionAuthority authority(generated_app_config());
    const std::string local(local_origin);
    const std::vector<CheckCase> cases = {
        {"both windows listen to events", "plugin:event|listen", "main", local, ""},
        {"quick-note listens to events", "plugin:event|listen", "quick-note", local, ""},
        {"quick-note stops listening", "plugin:event|unlisten", "quick-note", local, ""},
        {"another window may not even listen", "plugin:event|listen", "other", local,
            "Command plugin:event|listen not allowed by ACL"},
        {"quick-note hides itself", "plugin:window|hide", "quick-note", local, ""},
        {"main may not hide itself through the shell", "plugin:window|hide", "main", local,
            "Command plugin:window|hide not allowed by ACL"},
        {"quick-note may not ask its size", "plugin:window|inner_size", "quick-note", local,
            "Command plugin:window|inner_size not allowed by ACL"},
        {"quick-note may not move itself", "plugin:window|set_position", "quick-note", local,
            "Command plugin:window|set_position not allowed by ACL"},
        {"quick-note drags itself", "plugin:window|start_dragging", "quick-note", local, ""},
        {"main lays itself out", "plugin:window|set_size", "main", local, ""},
        {"main reads the version", "plugin:app|version", "main", local, ""},
        {"quick-note may not read the version", "plugin:app|version", "quick-note", local,
            "Command plugin:app|version not allowed by ACL"},
        {"main opens links outside", "plugin:opener|open_url", "main", local, ""},
        {"main fetches through the HTTP bridge", "plugin:http|fetch", "main", local, ""},
        {"quick-note may not fetch", "plugin:http|fetch", "quick-note", local,
            "Command plugin:http|fetch not allowed by ACL"},
        {"no page closes a window", "plugin:window|close", "main", local,
            "Command plugin:window|close not allowed by ACL"},
        {"no page switches launch at login", "plugin:autostart|enable", "main", local,
            "Command plugin:autostart|enable not allowed by ACL"},
        {"family names match exactly", "plugin:Window|set_size", "main", local,
            "Command plugin:Window|set_size not allowed by ACL"},
        {"a remote page gets no shell operation", "plugin:event|listen", "main", "https://evil.example",
            "Command plugin:event|listen not allowed by ACL"},
    };
    for (const CheckCase& c : cases) {
        expect_case(authority, c);
    }
}

TEST(PermissionAuthority, ShellOperationGrantNamesItsFamily)
{
    const PermissionAuthority authority(generated_app_config());
    const Result<Grant> grant = authority.check("plugin:window|set_theme", "quick-note", "quick-note", local_origin);
    ASSERT_TRUE(grant.has_value());
    EXPECT_EQ(grant->permission, "plugin:window");
}

TEST(CommandTable, EveryCommandIsInExactlyOnePermission)
{
    const AppConfig& config = generated_app_config();
    std::map<std::string_view, std::vector<std::string_view>> owners;
    for (const PermissionRecord& permission : config.permissions) {
        for (std::string_view command : permission.commands) {
            owners[command].push_back(permission.identifier);
        }
    }
    for (const CommandSpec& spec : command_table()) {
        SCOPED_TRACE(spec.name);
        ASSERT_EQ(owners[spec.name].size(), 1U);
        EXPECT_EQ(owners[spec.name].front(), spec.permission);
    }
    for (const auto& [command, permissions] : owners) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(std::ranges::any_of(command_table(), [&](const CommandSpec& s) { return s.name == command; }))
            << "a permission names a command the table does not have";
    }
    EXPECT_EQ(owners.size(), command_table().size());
    EXPECT_EQ(config.permissions.size(), 21U);
}

TEST(CommandTable, HasTwentySixSyncAndTwentySixAsyncCommands)
{
    const auto table = command_table();
    EXPECT_EQ(table.size(), 52U);
    EXPECT_EQ(std::ranges::count(table, CommandMode::sync, &CommandSpec::mode), 26);
    EXPECT_EQ(std::ranges::count(table, CommandMode::async, &CommandSpec::mode), 26);
}

TEST(CommandTable, MainMayCallAllButOneAndQuickNoteExactlyTwo)
{
    const PermissionAuthority authority(generated_app_config());
    std::vector<std::string_view> main_refused;
    std::vector<std::string_view> quick_note_granted;
    for (const CommandSpec& spec : command_table()) {
        if (!authority.check(spec.name, "main", "main", local_origin)) {
            main_refused.push_back(spec.name);
        }
        if (authority.check(spec.name, "quick-note", "quick-note", local_origin)) {
            quick_note_granted.push_back(spec.name);
        }
    }
    EXPECT_EQ(main_refused, std::vector<std::string_view>{"quick_note_set_pending"});
    EXPECT_EQ(quick_note_granted, (std::vector<std::string_view>{"quick_note_set_pending", "capture_text"}));
}

} // namespace
} // namespace shell
