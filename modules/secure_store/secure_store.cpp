#include "modules/secure_store/secure_store.hpp"

#include <memory>
#include <string>
#include <vector>

#include <libsecret/secret.h>

#include "shell/core/app_config.hpp"

namespace secure_store {
namespace {

// Items are found by these two attributes (and the schema name, which libsecret adds as "xdg:schema").
constexpr const char* service_attribute = "service";
constexpr const char* account_attribute = "account";
// Every account stores text; the content type only tells keyring browsers how to show the item.
constexpr const char* content_type = "text/plain";

struct FreeItemList {
    void operator()(GList* items) const noexcept { g_list_free_full(items, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, FreeItemList>;

struct DestroyHashTable {
    void operator()(GHashTable* table) const noexcept { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, DestroyHashTable>;

// The schema and attributes that name one item. The schema's name is the service, so each application's
// items form their own schema in keyring browsers; the strings outlive every call that uses them.
class ItemKey {
public:
    ItemKey(std::string_view service, std::string_view account)
        : m_service(service)
        , m_account(account)
    {
        m_schema.name = m_service.c_str();
        m_schema.flags = SECRET_SCHEMA_NONE;
        m_schema.attributes[0] = {service_attribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        m_schema.attributes[1] = {account_attribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    }
    ItemKey(const ItemKey&) = delete;
    ItemKey& operator=(const ItemKey&) = delete;

    [[nodiscard]] const SecretSchema* schema() const { return &m_schema; }
    [[nodiscard]] Attributes attributes() const
    {
        Attributes table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
        g_hash_table_insert(table.get(), g_strdup(service_attribute), g_strdup(m_service.c_str()));
        g_hash_table_insert(table.get(), g_strdup(account_attribute), g_strdup(m_account.c_str()));
        return table;
    }
    [[nodiscard]] std::string label() const { return m_account + " (" + m_service + ")"; }

private:
    std::string m_service;
    std::string m_account;
    SecretSchema m_schema{};
};

shell::Error failure(std::string_view what, const GError* error)
{
    return {std::string(what) + " failed: " + (error ? error->message : "no reason given")};
}

// Unlocks the default collection, where every item of ours is stored, showing the unlock prompt when it is locked.
// A search alone cannot tell a locked item from no item: gnome-keyring has been seen to leave the items of a
// locked collection out of a search right after a failed unlock prompt, and then "no item" would be a lie.
shell::Result<void> unlock_default_collection(SecretService* service)
{
    g_autoptr(GError) error = nullptr;
    g_autoptr(SecretCollection) collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (error)
        return tl::unexpected(failure("finding the default keyring", error));
    if (!collection || !secret_collection_get_locked(collection))
        return {};
    GList objects{collection, nullptr, nullptr};
    GList* unlocked = nullptr;
    const gint unlocked_count = secret_service_unlock_sync(service, &objects, nullptr, &unlocked, &error);
    g_list_free_full(unlocked, g_object_unref);
    if (error)
        return tl::unexpected(failure("unlocking the default keyring", error));
    if (unlocked_count < 1)
        return shell::fail("the default keyring is locked");
    return {};
}

// The service proxy with an open session and the default collection unlocked. libsecret keeps one proxy per
// process; this takes a reference to it.
shell::Result<SecretService*> connect()
{
    g_autoptr(GError) error = nullptr;
    g_autoptr(SecretService) service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service)
        return tl::unexpected(failure("connecting to the Secret Service", error));
    if (auto unlocked = unlock_default_collection(service); !unlocked)
        return tl::unexpected(unlocked.error());
    return static_cast<SecretService*>(g_steal_pointer(&service));
}

// Every item of the key, unlocked where the keyring allows it. An item that stays locked (the user dismissed
// the unlock prompt, or no prompt could be shown) fails the whole search: it may be the item the caller wants.
enum class WithSecrets { no, yes };

shell::Result<ItemList> find_unlocked_items(SecretService* service, const ItemKey& key, WithSecrets secrets)
{
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
        (secrets == WithSecrets::yes ? SECRET_SEARCH_LOAD_SECRETS : SECRET_SEARCH_NONE));
    g_autoptr(GError) error = nullptr;
    Attributes attributes = key.attributes();
    ItemList items(secret_service_search_sync(service, key.schema(), attributes.get(), flags, nullptr, &error));
    if (error)
        return tl::unexpected(failure("searching the keyring", error));
    for (GList* node = items.get(); node; node = node->next) {
        if (secret_item_get_locked(static_cast<SecretItem*>(node->data)))
            return shell::fail("the keyring holding the item is locked");
    }
    return items;
}

// Whether any item of the key exists, locked or not. Seeing a locked item needs no unlock.
shell::Result<bool> item_exists(SecretService* service, const ItemKey& key)
{
    g_autoptr(GError) error = nullptr;
    Attributes attributes = key.attributes();
    ItemList items(
        secret_service_search_sync(service, key.schema(), attributes.get(), SECRET_SEARCH_ALL, nullptr, &error));
    if (error)
        return tl::unexpected(failure("searching the keyring", error));
    return items != nullptr;
}

SecretValue* new_value(std::span<const std::uint8_t> data)
{
    // libsecret copies the bytes into its own memory, which it wipes when the value is released.
    return secret_value_new(
        reinterpret_cast<const gchar*>(data.data()), static_cast<gssize>(data.size()), content_type);
}

// Stores a new item in the default collection, replacing an item of the same key there.
shell::Result<void> store_item(SecretService* service, const ItemKey& key, std::span<const std::uint8_t> data)
{
    g_autoptr(SecretValue) value = new_value(data);
    g_autoptr(GError) error = nullptr;
    Attributes attributes = key.attributes();
    const std::string label = key.label();
    if (!secret_service_store_sync(
            service, key.schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error))
        return tl::unexpected(failure("storing the item", error));
    return {};
}

} // namespace

shell::Result<std::optional<SecretBytes>> load_for(std::string_view service_name, std::string_view account)
{
    auto connected = connect();
    if (!connected)
        return tl::unexpected(connected.error());
    g_autoptr(SecretService) service = *connected;
    const ItemKey key(service_name, account);
    auto items = find_unlocked_items(service, key, WithSecrets::yes);
    if (!items)
        return tl::unexpected(items.error());
    if (!*items)
        return std::optional<SecretBytes>();

    g_autoptr(SecretValue) value = secret_item_get_secret(static_cast<SecretItem*>(items->get()->data));
    if (!value)
        return shell::fail("the keyring returned the item without its secret");
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    if (!g_utf8_validate_len(bytes, length, nullptr))
        return shell::fail("the stored item is not valid UTF-8 text");
    return std::optional<SecretBytes>(SecretBytes::copy_of(std::string_view(bytes, length)));
}

shell::Result<void> create_for(
    std::string_view service_name, std::string_view account, std::span<const std::uint8_t> data)
{
    auto connected = connect();
    if (!connected)
        return tl::unexpected(connected.error());
    g_autoptr(SecretService) service = *connected;
    const ItemKey key(service_name, account);
    // The Secret Service's own create replaces an item with equal attributes, so the check comes first. The
    // callers serialise their own writes (the vault under its lock), so nothing of ours slips in between.
    auto exists = item_exists(service, key);
    if (!exists)
        return tl::unexpected(exists.error());
    if (*exists)
        return shell::fail("an item for " + std::string(account) + " already exists");
    return store_item(service, key, data);
}

shell::Result<void> save_for(
    std::string_view service_name, std::string_view account, std::span<const std::uint8_t> data)
{
    auto connected = connect();
    if (!connected)
        return tl::unexpected(connected.error());
    g_autoptr(SecretService) service = *connected;
    const ItemKey key(service_name, account);
    auto items = find_unlocked_items(service, key, WithSecrets::no);
    if (!items)
        return tl::unexpected(items.error());
    if (!*items)
        return store_item(service, key, data);

    // An existing item is updated where it is, in whichever collection holds it, so that no older copy in
    // another collection is left to be found by a later load.
    g_autoptr(SecretValue) value = new_value(data);
    for (GList* node = items->get(); node; node = node->next) {
        g_autoptr(GError) error = nullptr;
        if (!secret_item_set_secret_sync(static_cast<SecretItem*>(node->data), value, nullptr, &error))
            return tl::unexpected(failure("replacing the item", error));
    }
    return {};
}

shell::Result<void> clear_for(std::string_view service_name, std::string_view account)
{
    auto connected = connect();
    if (!connected)
        return tl::unexpected(connected.error());
    g_autoptr(SecretService) service = *connected;
    const ItemKey key(service_name, account);
    auto items = find_unlocked_items(service, key, WithSecrets::no);
    if (!items)
        return tl::unexpected(items.error());
    for (GList* node = items->get(); node; node = node->next) {
        g_autoptr(GError) error = nullptr;
        if (!secret_item_delete_sync(static_cast<SecretItem*>(node->data), nullptr, &error))
            return tl::unexpected(failure("deleting the item", error));
    }
    return {};
}

shell::Result<std::optional<SecretBytes>> load(std::string_view account)
{
    return load_for(shell::generated_app_config().identifier, account);
}

shell::Result<void> create(std::string_view account, std::span<const std::uint8_t> data)
{
    return create_for(shell::generated_app_config().identifier, account, data);
}

shell::Result<void> save(std::string_view account, std::span<const std::uint8_t> data)
{
    return save_for(shell::generated_app_config().identifier, account, data);
}

shell::Result<void> clear(std::string_view account)
{
    return clear_for(shell::generated_app_config().identifier, account);
}

} // namespace secure_store
