#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app_config.hpp"
#include "shell/core/result.hpp"

namespace shell {

// One allowed (command, window) pair: a page shown in the window with exactly this label, served from the
// app origin, may call the command. Application commands enter under their own name; the shell's operation
// families and the HTTP bridge under "plugin:<family>|<operation>".
struct GrantRule {
    std::string command;
    std::string window_label; // exact label; no pattern matching
    std::string permission; // the permission ("allow-...") or shell family ("plugin:<family>") that admits the call
};

// What a granted call carries on to the command.
struct Grant {
    std::string permission;
};

// Resolves the windows' capabilities into rules: every command of every permission a capability names.
[[nodiscard]] std::vector<GrantRule> application_grant_rules(const AppConfig& config);

// The shell operations each capability names, one rule per operation and window.
[[nodiscard]] std::vector<GrantRule> shell_operation_grant_rules(const AppConfig& config);

// Decides whether a page may call a command. Built once at start-up and never changed, so concurrent
// checks need no lock. Whatever no rule grants is refused, unknown command names included.
class PermissionAuthority {
public:
    // The application commands and the shell operations of the configuration's capabilities.
    explicit PermissionAuthority(const AppConfig& config);
    PermissionAuthority(std::string app_origin, std::vector<GrantRule> rules);

    // `page_origin` is the serialised origin of the calling page; only the app origin itself counts as
    // local, and no rule grants anything to a remote page. Names are matched byte for byte.
    // Refusal: "Command <name> not allowed by ACL".
    [[nodiscard]] Result<Grant> check(std::string_view command, std::string_view window_label,
        std::string_view webview_label, std::string_view page_origin) const;

private:
    struct Entry {
        std::string window_label;
        std::string permission;
    };

    std::string m_app_origin;
    std::map<std::string, std::vector<Entry>, std::less<>> m_allowed; // command name -> its entries
};

} // namespace shell
