/*
 * Keeps the pending reminders in memory, shows those whose minute has come and mirrors the list
 * into an encrypted file. Changes are made to m_pending under m_mutex, and write_file then saves a
 * snapshot. m_write_mutex guards the file and the key; where both locks are held, it is taken
 * first. Commands can arrive before the stored list has been merged, so the ids they touch are
 * remembered and win over the file. Clicks on a notification end on the main thread, which opens a
 * note or the main window.
 */
#include "modules/reminders/reminders.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <limits>
#include <sys/stat.h>
#include <tuple>

#include "modules/app/background.hpp"
#include "modules/app/open_urls.hpp"
#include "modules/crypto/secrets.hpp"
#include "shell/core/atomic_file.hpp"

namespace reminders {
namespace {

void log_line(const std::string& text)
{
    std::fprintf(stderr, "[reminders] %s\n", text.c_str());
}

} // namespace

RemindersState::RemindersState(std::shared_ptr<Notifier> notifier, std::shared_ptr<KeyStore> keys,
    std::filesystem::path file, Clock clock, SpawnJob spawn_blocking, std::chrono::milliseconds reply_wait)
    : m_notifier(std::move(notifier))
    , m_keys(std::move(keys))
    , m_file(std::move(file))
    , m_clock(std::move(clock))
    , m_spawn(std::move(spawn_blocking))
    , m_reply_wait(reply_wait)
{
}

// Asks usable() on each call, so the answer can change during a run. The pointer stays owned by
// this state.
shell::Result<Notifier*> RemindersState::center()
{
    if (!m_notifier || !m_notifier->usable())
        return shell::fail(std::string(unavailable_code));
    return m_notifier.get();
}

// Call with m_write_mutex held. The result points into m_key, which is kept for later calls; null
// means that there is no key to use. A keyring failure is remembered and the keyring is not asked
// again in this run, while a lack of random bytes is not remembered and the next write tries
// again. With create false, a missing key stays missing.
const SecretBytes* RemindersState::file_key_locked(bool create)
{
    if (m_key)
        return &*m_key;
    if (m_keyring_failed)
        return nullptr;
    auto loaded = m_keys->load();
    if (!loaded) {
        m_keyring_failed = true;
        log_line("no usable keyring (" + loaded.error().message + "): reminders are kept for this run only");
        return nullptr;
    }
    if (*loaded) {
        m_key = std::move(**loaded);
        return &*m_key;
    }
    if (!create)
        return nullptr;
    SecretBytes key(file_key_bytes);
    if (auto failed = crypto::random_bytes(std::span(key.data(), key.size())); failed) {
        log_line("no random bytes for the schedule key: " + *failed);
        return nullptr;
    }
    // The key is kept only after the keyring has taken it. A file sealed with an unsaved key could
    // not be opened in the next run.
    if (auto saved = m_keys->save(key); !saved) {
        m_keyring_failed = true;
        log_line("no usable keyring (" + saved.error().message + "): reminders are kept for this run only");
        return nullptr;
    }
    m_key = std::move(key);
    return &*m_key;
}

void RemindersState::load()
{
    std::vector<Reminder> stored;
    {
        // The file and the keyring are read without m_mutex, so a slow keyring does not block
        // changes to the list in memory or the check for due reminders.
        std::lock_guard write(m_write_mutex);
        auto file = shell::read_file(m_file);
        if (file) {
            const SecretBytes* key = file_key_locked(false);
            if (key == nullptr) {
                if (!m_keyring_failed)
                    log_line("the schedule file has no key in the keyring; starting with an empty schedule");
            } else if (auto read = unseal(*file, *key); !read) {
                log_line(
                    "the schedule file cannot be read (" + read.error().message + "); starting with an empty schedule");
            } else {
                stored = std::move(*read);
            }
        }
    }
    bool rewrite = false;
    {
        std::lock_guard lock(m_mutex);
        const LocalMinute now = m_clock();
        for (auto& reminder : stored) {
            // This id was scheduled or cancelled since the start, and the stored copy is older.
            // After an early cancel of id 7, for example, the stored reminder 7 must not enter
            // m_pending.
            if (m_touched.contains(reminder.id))
                continue;
            // Only reminders whose day has ended are dropped. One that is already due today is
            // kept for the next check to show.
            if (when_due(reminder, now) == Due::missed) {
                rewrite = true;
                continue;
            }
            m_pending.insert_or_assign(reminder.id, std::move(reminder));
        }
        m_loaded = true;
        m_touched.clear();
        // A write that ran between reading the file above and this merge saved a list without the
        // stored reminders, so the merged list has to be written again.
        rewrite = rewrite || m_written_before_load;
    }
    if (rewrite)
        (void)write_file();
}

shell::Result<void> RemindersState::write_file()
{
    std::lock_guard write(m_write_mutex);
    // The snapshot is taken inside m_write_mutex, so of two overlapping writes the later one also
    // has the later list. Taken before the lock, an old list could overwrite a newer one.
    std::vector<Reminder> snapshot = pending();
    const SecretBytes* key = file_key_locked(true);
    // Having no key counts as success, so scheduling still works on a system without a keyring.
    if (key == nullptr)
        return {}; // kept for this run only
    {
        std::lock_guard lock(m_mutex);
        if (!m_loaded)
            m_written_before_load = true;
    }
    auto sealed = seal(snapshot, *key);
    if (!sealed)
        return tl::unexpected(sealed.error());
    // The error is not examined: if the folder is still missing, the write below fails and its
    // result is returned.
    std::error_code error;
    std::filesystem::create_directories(m_file.parent_path(), error);
    return shell::write_file_atomically(m_file, *sealed, S_IRUSR | S_IWUSR, shell::SyncToDisk::yes);
}

shell::Result<void> RemindersState::add_requests(const std::vector<Reminder>& list)
{
    {
        std::lock_guard lock(m_mutex);
        // A known id replaces the earlier reminder, and within one list the last entry with an id
        // wins.
        for (const auto& reminder : list) {
            m_pending.insert_or_assign(reminder.id, reminder);
            if (!m_loaded)
                m_touched.insert(reminder.id);
        }
    }
    // The detailed reason goes to the log, and the caller gets only the fixed code.
    if (auto written = write_file(); !written) {
        log_line("the schedule file could not be written: " + written.error().message);
        return shell::fail(std::string(refused_code));
    }
    return {};
}

void RemindersState::cancel(std::span<const std::uint32_t> ids)
{
    bool changed = false;
    {
        std::lock_guard lock(m_mutex);
        for (auto id : ids) {
            // erase stands on the left of the or, so it runs for every id. The other way round it
            // would be skipped once changed is true.
            changed = m_pending.erase(id) > 0 || changed;
            if (!m_loaded)
                m_touched.insert(id);
        }
    }
    // The write may wait for the keyring, so it is handed to m_spawn. The job holds a plain this,
    // so the state must outlive it.
    if (changed)
        m_spawn([this] {
            if (auto written = write_file(); !written)
                log_line("the schedule file could not be written: " + written.error().message);
        });
}

// Takes due reminders out of the list under the lock and shows them after releasing it, so a slow
// notifier does not block other callers. Removal happens in the same step, so the next check does
// not show them again.
void RemindersState::check(const Clicked& clicked)
{
    std::vector<Reminder> due;
    bool changed = false;
    {
        std::lock_guard lock(m_mutex);
        const LocalMinute now = m_clock();
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            switch (when_due(it->second, now)) {
            case Due::now:
                // The entry is moved from and then erased by the case below. Erasing goes by
                // iterator, so the emptied value does not matter.
                due.push_back(std::move(it->second));
                [[fallthrough]];
            case Due::missed:
                it = m_pending.erase(it);
                changed = true;
                break;
            case Due::later:
            // A reminder with an impossible date stays in the list until its id is cancelled or
            // replaced.
            case Due::never:
                ++it;
                break;
            }
        }
    }
    if (!due.empty() && m_notifier) {
        // The callback owns its copy of the user info, because due ends with this call and a click
        // may come much later.
        for (const auto& reminder : due)
            m_notifier->show(
                reminder, [clicked, info = user_info(reminder)](std::string_view action) { clicked(action, info); });
    }
    if (changed)
        m_spawn([this] {
            if (auto written = write_file(); !written)
                log_line("the schedule file could not be written: " + written.error().message);
        });
}

shell::Result<void> RemindersState::status()
{
    auto notifier = center();
    if (!notifier)
        return tl::unexpected(notifier.error());
    // Asks the server itself, with m_reply_wait as the time to wait, so the caller should be on a
    // thread that may block. Silence leaves the switch and gets a code of its own.
    switch ((*notifier)->ask_server(m_reply_wait)) {
    case Notifier::Answer::answered:
        return {};
    case Notifier::Answer::no_server:
        return shell::fail(std::string(unavailable_code));
    case Notifier::Answer::no_reply:
        break;
    }
    return shell::fail(std::string(no_reply_code));
}

// Locks m_mutex itself, so call it without that lock. The copy lets write_file encrypt and write
// while the list goes on changing.
std::vector<Reminder> RemindersState::pending() const
{
    std::lock_guard lock(m_mutex);
    std::vector<Reminder> list;
    list.reserve(m_pending.size());
    for (const auto& [id, reminder] : m_pending)
        list.push_back(reminder);
    return list;
}

void on_click(shell::AppHandle& app, host::DesktopIntegration& desktop, std::string_view action, const UserInfo& info)
{
    // "default" is the action that desktop notifications use for a click on the notification
    // itself; other actions are ignored.
    if (action != "default")
        return;
    auto found_kind = info.find("kind");
    if (found_kind == info.end() || found_kind->second != kind)
        return;
    auto node = info.find("nodeId");
    open(app, desktop, node == info.end() ? std::nullopt : std::optional<std::string>(node->second));
}

void open(shell::AppHandle& app, host::DesktopIntegration& desktop, std::optional<std::string> node_id)
{
    // The id moves into the job, but app and desktop are held by reference and must still exist
    // when the main thread runs it.
    app.main_thread.post([&app, &desktop, node_id = std::move(node_id)] {
        // A link is only formed from an id that can stand in a URL; anything else shows the main window.
        const bool url_safe = node_id && !node_id->empty() &&
            std::all_of(node_id->begin(), node_id->end(), [](unsigned char c) { return c > 0x20 && c < 0x7F; });
        // An id such as n12 passes. One with a space fails, and so does one with an accented
        // letter, whose UTF-8 bytes lie above 0x7E.
        if (url_safe)
            open_urls::handle(app, desktop, {"quillmark://note/" + *node_id});
        else
            background::show_main_window(app, desktop);
    });
}

void register_state(shell::AppHandle& app, std::shared_ptr<Notifier> notifier, std::shared_ptr<KeyStore> keys,
    RemindersState::Clock clock)
{
    if (!app.paths)
        return;
    auto spawn = [&app](std::function<void()> job) { app.executors.blocking.spawn(std::move(job)); };
    auto state = std::make_shared<RemindersState>(
        std::move(notifier), std::move(keys), app.paths->local_data / schedule_file_name, std::move(clock), spawn);
    // The state is managed before loading starts, so commands can use it at once; m_touched
    // settles what they change in the meantime. The load job shares ownership and keeps the state
    // alive until it has finished.
    app.state.manage(state);
    app.executors.blocking.spawn([state] { state->load(); });
}

} // namespace reminders
