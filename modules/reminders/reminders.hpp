#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "modules/host/host.hpp"
#include "modules/reminders/reminder_calendar.hpp"
#include "modules/reminders/reminder_record.hpp"
#include "modules/reminders/reminder_seal.hpp"
#include "shell/core/app_handle.hpp"
#include "shell/core/result.hpp"
#include "vault-core/secret_bytes.hpp"

// Daily due-task reminders: the page hands over one-shot reminders for given minutes of local time; the host keeps
// them until their minute comes and then shows each once as a desktop notification. A click on one opens the note
// it names (or the main window). The host decides nothing about what to remind of: the page plans, the host
// keeps time.
//
// The pending reminders are kept in one sealed file of the local data directory so they still come after a
// restart while the vault stays locked; the file's key lives in the system keyring.
namespace reminders {

using SecretBytes = vault_core::SecretBytes;

inline constexpr std::string_view unavailable_code = "REMINDERS_UNAVAILABLE";
inline constexpr std::string_view refused_code = "REMINDERS_REFUSED";
inline constexpr std::string_view no_reply_code = "REMINDERS_NO_REPLY";
inline constexpr std::string_view schedule_file_name = "due-reminders.sealed";
// How long any question to the notification server may take.
inline constexpr std::chrono::seconds reply_timeout{10};

// The desktop's notification server.
class Notifier {
public:
    enum class Answer {
        answered,
        no_server, // nothing serves notifications on the session bus
        no_reply, // the server took longer than the timeout
    };
    virtual ~Notifier() = default;
    // A session bus exists and the notification library could start.
    [[nodiscard]] virtual bool usable() = 0;
    // Shows the reminder now; a click on it reaches `clicked` on the main thread with the action's name.
    virtual void show(const Reminder& reminder, std::function<void(std::string_view action)> clicked) = 0;
    // Asks the server who it is and waits at most `timeout`; blocks the calling thread.
    [[nodiscard]] virtual Answer ask_server(std::chrono::milliseconds timeout) = 0;
};

// Managed state: the pending reminders, their file and the notifier. Interior lock; the file is written by one
// writer at a time, each time with the whole list as it stands.
class RemindersState {
public:
    using Clock = std::function<LocalMinute()>;
    using SpawnJob = std::function<void(std::function<void()>)>;

    RemindersState(std::shared_ptr<Notifier> notifier, std::shared_ptr<KeyStore> keys, std::filesystem::path file,
        Clock clock, SpawnJob spawn_blocking, std::chrono::milliseconds reply_wait = reply_timeout);

    // The notifier, or REMINDERS_UNAVAILABLE.
    [[nodiscard]] shell::Result<Notifier*> center();

    // Reads the file (blocking: keyring and disk). Reminders the page set or cancelled meanwhile win; reminders
    // whose day has ended are dropped unseen. An unreadable or tampered file gives an empty schedule and a log line.
    void load();

    // Adds every reminder (one with a pending reminder's id replaces it), then writes the file once (blocking).
    // A failed write is REMINDERS_REFUSED; what was added stays for this run. Without a usable keyring nothing is
    // written and the reminders last for this run only.
    [[nodiscard]] shell::Result<void> add_requests(const std::vector<Reminder>& list);

    // Removes pending reminders by id; shown ones are not touched. The file is rewritten in the background.
    void cancel(std::span<const std::uint32_t> ids);

    // Shows each reminder whose minute has come and drops those whose day has ended; a click on a shown one reaches
    // `clicked` with the action and the reminder's user info. Main thread.
    using Clicked = std::function<void(std::string_view action, const UserInfo& info)>;
    void check(const Clicked& clicked);

    // Whether a notification server answers within the reply wait (reply_timeout): answered, REMINDERS_UNAVAILABLE
    // (none, or no notifier) or REMINDERS_NO_REPLY.
    [[nodiscard]] shell::Result<void> status();

    [[nodiscard]] std::vector<Reminder> pending() const;

private:
    [[nodiscard]] shell::Result<void> write_file();
    // The file key, made and stored on first use; none once the keyring failed in this run.
    [[nodiscard]] const SecretBytes* file_key_locked(bool create);

    const std::shared_ptr<Notifier> m_notifier;
    const std::shared_ptr<KeyStore> m_keys;
    const std::filesystem::path m_file;
    const Clock m_clock;
    const SpawnJob m_spawn;
    const std::chrono::milliseconds m_reply_wait;

    mutable std::mutex m_mutex; // guards the members below
    std::map<std::uint32_t, Reminder> m_pending;
    std::set<std::uint32_t> m_touched; // ids set or cancelled before the file was read
    bool m_loaded = false;
    bool m_written_before_load = false;

    std::mutex m_write_mutex; // one writer of the file at a time; guards the key members
    std::optional<SecretBytes> m_key;
    bool m_keyring_failed = false;
};

// Hands a click on to the application: a due reminder with a node id opens "quillmark://note/<id>" through the
// link handler; one without shows the main window. Another action (a dismissal) or another kind does nothing.
void on_click(shell::AppHandle& app, host::DesktopIntegration& desktop, std::string_view action, const UserInfo& info);

// Posts the opening to the main thread (see on_click).
void open(shell::AppHandle& app, host::DesktopIntegration& desktop, std::optional<std::string> node_id);

// Registers the state (with the notifier, the keyring key and the file under the local data directory) and reads
// the file on the blocking pool. Never fails: without paths or a notifier the commands answer as unavailable.
void register_state(shell::AppHandle& app, std::shared_ptr<Notifier> notifier, std::shared_ptr<KeyStore> keys,
    RemindersState::Clock clock = local_now);

} // namespace reminders
