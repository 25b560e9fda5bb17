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

inline constexpr std::string_view kind = "due-reminder";
inline constexpr std::string_view identifier_prefix = "qm-due-reminder-";
inline constexpr std::string_view unavailable_code = "REMINDERS_UNAVAILABLE";
inline constexpr std::string_view refused_code = "REMINDERS_REFUSED";
inline constexpr std::string_view no_reply_code = "REMINDERS_NO_REPLY";
inline constexpr std::string_view schedule_file_name = "due-reminders.sealed";
inline constexpr std::string_view keyring_account = "due-reminders-file-key";
// How long any question to the notification server may take.
inline constexpr std::chrono::seconds reply_timeout{10};
// The longest time between two checks of the pending reminders.
inline constexpr std::chrono::seconds max_check_interval{30};

// One reminder as the page sends it. The date fields are taken as they come: out-of-range values are kept and
// simply never match a minute.
struct Reminder {
    std::uint32_t id = 0;
    std::int64_t year = 0;
    std::int64_t month = 0;
    std::int64_t day = 0;
    std::int64_t hour = 0;
    std::int64_t minute = 0;
    std::string title;
    std::string body;
    std::optional<std::string> node_id;
    bool operator==(const Reminder&) const = default;
};

// "qm-due-reminder-<id>".
[[nodiscard]] std::string identifier(std::uint32_t id);

// What a click hands back: "kind" and, when the reminder names a note, "nodeId".
using UserInfo = std::map<std::string, std::string>;
[[nodiscard]] UserInfo user_info(const Reminder& reminder);

// Reads the "reminders" argument. The date fields must be JSON integers within signed 64 bits; the id an unsigned
// 32-bit integer; title and body strings; nodeId a string, null or absent. Keys not listed are ignored. The error
// is the argument error text the page sees.
[[nodiscard]] shell::Result<std::vector<Reminder>> read_reminders(const nlohmann::json& list);
[[nodiscard]] nlohmann::json to_json(const Reminder& reminder);

// A minute of local time.
struct LocalMinute {
    std::int64_t year = 0;
    std::int64_t month = 0;
    std::int64_t day = 0;
    std::int64_t hour = 0;
    std::int64_t minute = 0;
};

// The minute of local time at the given moment, in the zone as it is now (time-zone changes included).
[[nodiscard]] LocalMinute local_minute(std::chrono::system_clock::time_point at);
// The current minute of local time, read afresh.
[[nodiscard]] LocalMinute local_now();

enum class Due {
    later, // its minute is still to come today or on a later day
    now, // its minute has come today
    missed, // its day has ended
    never, // its date or time does not exist
};
[[nodiscard]] Due when_due(const Reminder& reminder, const LocalMinute& now);

// How long to wait before the next check when `into_minute` of the current minute has passed: to the start of
// the next minute, never more than `longest`.
[[nodiscard]] std::chrono::milliseconds next_check_delay(
    std::chrono::milliseconds into_minute, std::chrono::milliseconds longest = max_check_interval);

// The sealed schedule file: "QMR1", a 12-byte nonce, the AES-256-GCM ciphertext of the JSON list and its tag.
[[nodiscard]] shell::Result<std::string> seal(const std::vector<Reminder>& pending, const SecretBytes& key);
// Fails for a file that does not authenticate or does not hold a list of reminders.
[[nodiscard]] shell::Result<std::vector<Reminder>> unseal(std::string_view file, const SecretBytes& key);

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

// Where the schedule file's key is kept.
class KeyStore {
public:
    virtual ~KeyStore() = default;
    // None when no key was ever stored; a locked keyring is a failure.
    [[nodiscard]] virtual shell::Result<std::optional<SecretBytes>> load() = 0;
    [[nodiscard]] virtual shell::Result<void> save(const SecretBytes& key) = 0;
};

// The key in the system keyring, as hexadecimal text.
[[nodiscard]] std::shared_ptr<KeyStore> keyring_keys();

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
void on_click(shell::AppHandle& app, DesktopIntegration& desktop, std::string_view action, const UserInfo& info);

// Posts the opening to the main thread (see on_click).
void open(shell::AppHandle& app, DesktopIntegration& desktop, std::optional<std::string> node_id);

// Registers the state (with the notifier, the keyring key and the file under the local data directory) and reads
// the file on the blocking pool. Never fails: without paths or a notifier the commands answer as unavailable.
void register_state(shell::AppHandle& app, std::shared_ptr<Notifier> notifier, std::shared_ptr<KeyStore> keys,
    RemindersState::Clock clock = local_now);

} // namespace reminders
