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
#include "modules/capture/capture_crypto.hpp"
#include "modules/keyring/secure_store.hpp"
#include "shell/core/atomic_file.hpp"

namespace reminders {
namespace {

using nlohmann::json;

constexpr std::string_view file_magic = "QMR1";
constexpr std::string_view file_associated_data = "qm-due-reminders-v1";
constexpr std::size_t key_bytes = capture_store::capture_key_bytes;
constexpr std::size_t nonce_bytes = capture_store::nonce_bytes;
constexpr std::size_t tag_bytes = capture_store::tag_bytes;

void log_line(const std::string& text)
{
    std::fprintf(stderr, "[reminders] %s\n", text.c_str());
}

std::string argument_error(const std::string& why)
{
    return "invalid args `reminders` for command `reminders_schedule`: " + why;
}

std::string at(std::size_t index, std::string_view field)
{
    return "reminder " + std::to_string(index) + " `" + std::string(field) + "`";
}

shell::Result<std::int64_t> read_i64(const json& object, std::size_t index, std::string_view field)
{
    auto it = object.find(field);
    if (it == object.end())
        return shell::fail(argument_error(at(index, field) + " is missing"));
    if (it->is_number_unsigned()) {
        if (it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return shell::fail(argument_error(at(index, field) + ": invalid value " + it->dump()));
        return static_cast<std::int64_t>(it->get<std::uint64_t>());
    }
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    return shell::fail(argument_error(at(index, field) + ": expected an integer, found " + it->dump()));
}

shell::Result<std::string> read_text(const json& object, std::size_t index, std::string_view field)
{
    auto it = object.find(field);
    if (it == object.end())
        return shell::fail(argument_error(at(index, field) + " is missing"));
    if (!it->is_string())
        return shell::fail(argument_error(at(index, field) + ": expected a string"));
    return it->get<std::string>();
}

shell::Result<Reminder> read_one(const json& object, std::size_t index)
{
    if (!object.is_object())
        return shell::fail(argument_error("reminder " + std::to_string(index) + ": expected an object"));
    Reminder reminder;
    auto id = object.find("id");
    if (id == object.end())
        return shell::fail(argument_error(at(index, "id") + " is missing"));
    const bool id_fits = (id->is_number_unsigned() && id->get<std::uint64_t>() <= 0xFFFFFFFFu) ||
        (id->is_number_integer() && id->get<std::int64_t>() >= 0 && id->get<std::int64_t>() <= 0xFFFFFFFF);
    if (!id_fits)
        return shell::fail(argument_error(at(index, "id") + ": expected an unsigned 32-bit integer"));
    reminder.id = static_cast<std::uint32_t>(id->get<std::int64_t>());
    std::int64_t* fields[] = {&reminder.year, &reminder.month, &reminder.day, &reminder.hour, &reminder.minute};
    constexpr std::string_view names[] = {"year", "month", "day", "hour", "minute"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        auto value = read_i64(object, index, names[i]);
        if (!value)
            return tl::unexpected(value.error());
        *fields[i] = *value;
    }
    auto title = read_text(object, index, "title");
    if (!title)
        return tl::unexpected(title.error());
    auto body = read_text(object, index, "body");
    if (!body)
        return tl::unexpected(body.error());
    reminder.title = std::move(*title);
    reminder.body = std::move(*body);
    if (auto node = object.find("nodeId"); node != object.end() && !node->is_null()) {
        if (!node->is_string())
            return shell::fail(argument_error(at(index, "nodeId") + ": expected a string or null"));
        reminder.node_id = node->get<std::string>();
    }
    return reminder;
}

bool is_leap(std::int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::int64_t days_in_month(std::int64_t year, std::int64_t month)
{
    constexpr std::array<std::int64_t, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : days[static_cast<std::size_t>(month - 1)];
}

bool exists(const Reminder& r)
{
    return r.month >= 1 && r.month <= 12 && r.day >= 1 && r.day <= days_in_month(r.year, r.month) && r.hour >= 0 &&
        r.hour <= 23 && r.minute >= 0 && r.minute <= 59;
}

std::string hex_of(std::span<const std::uint8_t> bytes)
{
    constexpr char digits[] = "0123456789abcdef";
    std::string text(bytes.size() * 2, '0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0xF];
    }
    return text;
}

std::optional<SecretBytes> key_from_hex(std::string_view text)
{
    if (text.size() != key_bytes * 2)
        return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    SecretBytes key(key_bytes);
    for (std::size_t i = 0; i < key_bytes; ++i) {
        const int high = digit(text[2 * i]);
        const int low = digit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        key.data()[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return key;
}

class KeyringKeys final : public KeyStore {
public:
    shell::Result<std::optional<SecretBytes>> load() override
    {
        auto loaded = secure_store::load(keyring_account);
        if (!loaded)
            return tl::unexpected(loaded.error());
        if (!*loaded)
            return std::optional<SecretBytes>();
        auto key = key_from_hex((*loaded)->text());
        if (!key)
            return shell::fail("the stored key is not 64 hexadecimal digits");
        return std::optional<SecretBytes>(std::move(*key));
    }

    shell::Result<void> save(const SecretBytes& key) override
    {
        std::string text = hex_of(key.bytes());
        auto saved = secure_store::save(
            keyring_account, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        capture_store::wipe(text);
        return saved;
    }
};

} // namespace

std::string identifier(std::uint32_t id)
{
    return std::string(identifier_prefix) + std::to_string(id);
}

UserInfo user_info(const Reminder& reminder)
{
    UserInfo info{{"kind", std::string(kind)}};
    if (reminder.node_id)
        info.emplace("nodeId", *reminder.node_id);
    return info;
}

shell::Result<std::vector<Reminder>> read_reminders(const json& list)
{
    if (!list.is_array())
        return shell::fail(argument_error("expected an array"));
    std::vector<Reminder> reminders;
    reminders.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto reminder = read_one(list[i], i);
        if (!reminder)
            return tl::unexpected(reminder.error());
        reminders.push_back(std::move(*reminder));
    }
    return reminders;
}

json to_json(const Reminder& reminder)
{
    return json{{"id", reminder.id}, {"year", reminder.year}, {"month", reminder.month}, {"day", reminder.day},
        {"hour", reminder.hour}, {"minute", reminder.minute}, {"title", reminder.title}, {"body", reminder.body},
        {"nodeId", reminder.node_id ? json(*reminder.node_id) : json(nullptr)}};
}

LocalMinute local_minute(std::chrono::system_clock::time_point at)
{
    // Read the zone again each time, so a change of the system's zone is seen at the next check.
    ::tzset();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min};
}

LocalMinute local_now()
{
    return local_minute(std::chrono::system_clock::now());
}

Due when_due(const Reminder& reminder, const LocalMinute& now)
{
    if (!exists(reminder))
        return Due::never;
    const auto day = std::tie(reminder.year, reminder.month, reminder.day);
    const auto today = std::tie(now.year, now.month, now.day);
    if (day < today)
        return Due::missed;
    if (day > today)
        return Due::later;
    return std::tie(reminder.hour, reminder.minute) <= std::tie(now.hour, now.minute) ? Due::now : Due::later;
}

std::chrono::milliseconds next_check_delay(std::chrono::milliseconds into_minute, std::chrono::milliseconds longest)
{
    const auto to_next = std::chrono::milliseconds(60'000) - (into_minute % std::chrono::milliseconds(60'000));
    // A little past the minute's start, so the clock reads the new minute.
    return std::min<std::chrono::milliseconds>(to_next + std::chrono::milliseconds(50), longest);
}

shell::Result<std::string> seal(const std::vector<Reminder>& pending, const SecretBytes& key)
{
    json list = json::array();
    for (const auto& reminder : pending)
        list.push_back(to_json(reminder));
    std::string plain = list.dump();
    std::array<std::uint8_t, nonce_bytes> nonce{};
    if (auto failed = capture_store::random_bytes(nonce); failed) {
        capture_store::wipe(plain);
        return shell::fail("no random bytes: " + *failed);
    }
    std::string file(file_magic.size() + nonce_bytes + plain.size() + tag_bytes, '\0');
    std::copy(file_magic.begin(), file_magic.end(), file.begin());
    std::copy(nonce.begin(), nonce.end(), file.begin() + static_cast<std::ptrdiff_t>(file_magic.size()));
    SecretBytes cipher_key(key_bytes);
    std::copy(key.bytes().begin(), key.bytes().end(), cipher_key.data());
    const capture_store::CaptureCipher cipher(std::move(cipher_key));
    auto* out = reinterpret_cast<std::uint8_t*>(file.data()) + file_magic.size() + nonce_bytes;
    const bool sealed =
        cipher.encrypt(nonce, std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()),
            file_associated_data, std::span(out, plain.size() + tag_bytes));
    capture_store::wipe(plain);
    if (!sealed)
        return shell::fail("the schedule could not be encrypted");
    return file;
}

shell::Result<std::vector<Reminder>> unseal(std::string_view file, const SecretBytes& key)
{
    if (file.size() < file_magic.size() + nonce_bytes + tag_bytes || !file.starts_with(file_magic))
        return shell::fail("not a schedule file");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
    std::array<std::uint8_t, nonce_bytes> nonce{};
    std::copy_n(bytes + file_magic.size(), nonce_bytes, nonce.begin());
    SecretBytes cipher_key(key_bytes);
    std::copy(key.bytes().begin(), key.bytes().end(), cipher_key.data());
    const capture_store::CaptureCipher cipher(std::move(cipher_key));
    const std::size_t head = file_magic.size() + nonce_bytes;
    auto plain = cipher.decrypt(nonce, std::span(bytes + head, file.size() - head), file_associated_data);
    if (!plain)
        return shell::fail("the schedule file does not authenticate");
    const json list = json::parse(plain->text(), nullptr, false);
    if (list.is_discarded())
        return shell::fail("the schedule file does not hold JSON");
    return read_reminders(list);
}

std::shared_ptr<KeyStore> keyring_keys()
{
    return std::make_shared<KeyringKeys>();
}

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

shell::Result<Notifier*> RemindersState::center()
{
    if (!m_notifier || !m_notifier->usable())
        return shell::fail(std::string(unavailable_code));
    return m_notifier.get();
}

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
    SecretBytes key(key_bytes);
    if (auto failed = capture_store::random_bytes(std::span(key.data(), key.size())); failed) {
        log_line("no random bytes for the schedule key: " + *failed);
        return nullptr;
    }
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
            if (m_touched.contains(reminder.id))
                continue;
            if (when_due(reminder, now) == Due::missed) {
                rewrite = true;
                continue;
            }
            m_pending.insert_or_assign(reminder.id, std::move(reminder));
        }
        m_loaded = true;
        m_touched.clear();
        rewrite = rewrite || m_written_before_load;
    }
    if (rewrite)
        (void)write_file();
}

shell::Result<void> RemindersState::write_file()
{
    std::lock_guard write(m_write_mutex);
    std::vector<Reminder> snapshot = pending();
    const SecretBytes* key = file_key_locked(true);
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
    std::error_code error;
    std::filesystem::create_directories(m_file.parent_path(), error);
    return shell::write_file_atomically(m_file, *sealed, S_IRUSR | S_IWUSR, shell::SyncToDisk::yes);
}

shell::Result<void> RemindersState::add_requests(const std::vector<Reminder>& list)
{
    {
        std::lock_guard lock(m_mutex);
        for (const auto& reminder : list) {
            m_pending.insert_or_assign(reminder.id, reminder);
            if (!m_loaded)
                m_touched.insert(reminder.id);
        }
    }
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
            changed = m_pending.erase(id) > 0 || changed;
            if (!m_loaded)
                m_touched.insert(id);
        }
    }
    if (changed)
        m_spawn([this] {
            if (auto written = write_file(); !written)
                log_line("the schedule file could not be written: " + written.error().message);
        });
}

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
                due.push_back(std::move(it->second));
                [[fallthrough]];
            case Due::missed:
                it = m_pending.erase(it);
                changed = true;
                break;
            case Due::later:
            case Due::never:
                ++it;
                break;
            }
        }
    }
    if (!due.empty() && m_notifier) {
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

std::vector<Reminder> RemindersState::pending() const
{
    std::lock_guard lock(m_mutex);
    std::vector<Reminder> list;
    list.reserve(m_pending.size());
    for (const auto& [id, reminder] : m_pending)
        list.push_back(reminder);
    return list;
}

void on_click(shell::AppHandle& app, DesktopIntegration& desktop, std::string_view action, const UserInfo& info)
{
    if (action != "default")
        return;
    auto found_kind = info.find("kind");
    if (found_kind == info.end() || found_kind->second != kind)
        return;
    auto node = info.find("nodeId");
    open(app, desktop, node == info.end() ? std::nullopt : std::optional<std::string>(node->second));
}

void open(shell::AppHandle& app, DesktopIntegration& desktop, std::optional<std::string> node_id)
{
    app.main_thread.post([&app, &desktop, node_id = std::move(node_id)] {
        // A link is only formed from an id that can stand in a URL; anything else shows the main window.
        const bool url_safe = node_id && !node_id->empty() &&
            std::all_of(node_id->begin(), node_id->end(), [](unsigned char c) { return c > 0x20 && c < 0x7F; });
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
    app.state.manage(state);
    app.executors.blocking.spawn([state] { state->load(); });
}

} // namespace reminders
