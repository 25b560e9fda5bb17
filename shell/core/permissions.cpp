#include "shell/core/permissions.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <utility>

namespace shell {
namespace {

const PermissionRecord* find_permission(const AppConfig& config, std::string_view identifier)
{
    const auto found = std::ranges::find(config.permissions, identifier, &PermissionRecord::identifier);
    return found == config.permissions.end() ? nullptr : &*found;
}

std::string refusal(std::string_view command)
{
    std::string text = "Command ";
    text += command;
    text += " not allowed by ACL";
    return text;
}

} // namespace

std::vector<GrantRule> application_grant_rules(const AppConfig& config)
{
    std::vector<GrantRule> rules;
    for (const CapabilityRecord& capability : config.capabilities) {
        for (std::string_view identifier : capability.permissions) {
            const PermissionRecord* permission = find_permission(config, identifier);
            if (permission == nullptr) {
                // The generator refuses such a config, so this is a record assembled wrongly by hand.
                std::fprintf(stderr, "[permissions] window \"%.*s\" is granted unknown permission \"%.*s\"\n",
                    static_cast<int>(capability.window.size()), capability.window.data(),
                    static_cast<int>(identifier.size()), identifier.data());
                std::abort();
            }
            for (std::string_view command : permission->commands) {
                rules.push_back(GrantRule{
                    .command = std::string(command),
                    .window_label = std::string(capability.window),
                    .permission = std::string(identifier),
                });
            }
        }
    }
    return rules;
}

std::vector<GrantRule> shell_operation_grant_rules(const AppConfig& config)
{
    std::vector<GrantRule> rules;
    for (const CapabilityRecord& capability : config.capabilities) {
        for (std::string_view operation : capability.shell_operations) {
            // "plugin:<family>|<operation>": the family names the grant, as a permission names an app command's.
            const std::string_view family = operation.substr(0, operation.find('|'));
            rules.push_back(GrantRule{
                .command = std::string(operation),
                .window_label = std::string(capability.window),
                .permission = std::string(family),
            });
        }
    }
    return rules;
}

namespace {

std::vector<GrantRule> all_grant_rules(const AppConfig& config)
{
    std::vector<GrantRule> rules = application_grant_rules(config);
    std::ranges::move(shell_operation_grant_rules(config), std::back_inserter(rules));
    return rules;
}

} // namespace

PermissionAuthority::PermissionAuthority(const AppConfig& config)
    : PermissionAuthority(std::string(config.app_origin), all_grant_rules(config))
{
}

PermissionAuthority::PermissionAuthority(std::string app_origin, std::vector<GrantRule> rules)
    : m_app_origin(std::move(app_origin))
{
    for (GrantRule& rule : rules) {
        m_allowed[std::move(rule.command)].push_back(
            Entry{.window_label = std::move(rule.window_label), .permission = std::move(rule.permission)});
    }
}

// No rule names a web view, so the web view's label neither widens nor narrows a grant; callers pass it so
// the check sees the whole identity of the call.
Result<Grant> PermissionAuthority::check(std::string_view command, std::string_view window_label,
    std::string_view /*webview_label*/, std::string_view page_origin) const
{
    // Every rule is for local pages only: a page from anywhere else, including a development server or a
    // look-alike host, is refused before its window is considered.
    if (page_origin != m_app_origin) {
        return fail(refusal(command));
    }
    const auto found = m_allowed.find(command);
    if (found == m_allowed.end()) {
        return fail(refusal(command));
    }
    const auto entry = std::ranges::find(found->second, window_label, &Entry::window_label);
    if (entry == found->second.end()) {
        return fail(refusal(command));
    }
    return Grant{.permission = entry->permission};
}

} // namespace shell
