#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// Constant application configuration, generated at build time from config/*.json by tools/gen-context.mjs.
// The generator refuses bad values, so the build fails before a bad record can exist; the run-time
// context builder checks the values that start-up depends on once more.
namespace shell {

enum class TitleBarStyle {
    visible,
    overlay, // content extends under a transparent title bar
};

struct WindowDefinition {
    std::string_view label;
    std::string_view url; // embedded page
    std::string_view title;
    int width;
    int height;
    int min_width;
    int min_height;
    bool create;
    bool center;
    bool transparent;
    bool hidden_title;
    TitleBarStyle title_bar_style;
    bool resizable;
    bool maximizable;
    bool minimizable;
    bool closable;
    bool focus; // focused when created
    bool focusable;
    bool visible;
    bool decorations;
    bool drag_drop_enabled; // dropped files reach the page as drag-and-drop events
    bool fullscreen;
    bool maximized;
    bool always_on_top;
    bool skip_taskbar;
    bool zoom_hotkeys_enabled;
};

struct UpdaterSettings {
    std::span<const std::string_view> endpoints; // https addresses of the signed update manifest, tried in order
    std::string_view pubkey; // Base64 of a minisign public-key file; only its second line carries the key
};

struct PackageInfo {
    std::string_view name;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
};

struct PermissionRecord {
    std::string_view identifier; // "allow-..."
    std::span<const std::string_view> commands; // commands allowed, in manifest order
};

// The application permissions and shell operations a window is granted; pages must be the local app origin.
struct CapabilityRecord {
    std::string_view window;
    std::span<const std::string_view> permissions;
    std::span<const std::string_view> shell_operations; // "plugin:<family>|<operation>", sorted
};

struct AppConfig {
    std::string_view product_name;
    std::string_view version; // semantic version text
    std::string_view identifier; // bundle identifier; also names directories, keyring service, callback scheme
    std::string_view app_scheme; // custom scheme serving the embedded files
    std::string_view app_origin; // app_scheme + "://localhost"
    std::string_view dev_server_url; // recorded build input, never loaded by release builds
    std::string_view frontend_dist; // recorded build input
    std::span<const std::string_view> bundle_icons;
    std::string_view content_security_policy;
    UpdaterSettings updater;
    PackageInfo package;
    std::span<const WindowDefinition> windows;
    std::span<const PermissionRecord> permissions; // manifest "__app-acl__", ordered by identifier
    std::span<const CapabilityRecord> capabilities;
    std::string_view service_origin; // https origin of the note service (the HTTP bridge's scope)
};

const AppConfig& generated_app_config();

} // namespace shell
