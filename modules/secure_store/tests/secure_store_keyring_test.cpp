// Runs against a real Secret Service: gnome-keyring on a private session bus, its login collection unlocked with
// the password in QM_KEYRING_TEST_PASSWORD (scripts/test.sh sets this up; the tests carry the label "keyring" and
// run one at a time, because one of them locks the shared collection). No display: an unlock prompt cannot be
// shown, which is what a dismissed prompt looks like to the caller.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "modules/capture/capture_keyring.hpp"
#include "modules/secure_store/secure_store.hpp"
#include "modules/vault/desktop_vault.hpp"
#include "shell/core/app_config.hpp"

namespace {

// Copies the characters as they stand, with no terminator. The vector can go straight into a span
// parameter, because a temporary lives until the end of the full call expression.
std::vector<std::uint8_t> bytes_of(std::string_view text)
{
    return {text.begin(), text.end()};
}

// Folds the three outcomes of a load into one string, so a single comparison tells failure,
// absence and content apart. The results share one namespace: an item holding the text "none"
// would read as absent, so tests must store other words.
std::string text_of(const shell::Result<std::optional<secure_store::SecretBytes>>& loaded)
{
    // The error has to be ruled out first, since the optional exists only in a successful result.
    if (!loaded)
        return "failed: " + loaded.error().message;
    if (!*loaded)
        return "none";
    return std::string((*loaded)->text());
}

class SecureStoreKeyringTest : public ::testing::Test {
protected:
    // Each test has a service name of its own, so tests running side by side never see each other's items.
    void SetUp() override
    {
        // The test name separates tests within a run and the process id separates runs, so items
        // left by an aborted run are not picked up by the next. Process 4711 running
        // KeepsItemsApartByServiceAndAccount would use
        // "app.example.keyring-test.KeepsItemsApartByServiceAndAccount.4711".
        service = std::string("app.example.keyring-test.") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "." + std::to_string(::getpid());
    }
    // Runs after a failed ASSERT too, so a test that stops halfway still has these two accounts
    // cleared. It covers only this service name; a test that stores under another service or
    // account has to clear that item itself.
    void TearDown() override
    {
        (void)secure_store::clear_for(service, "first");
        (void)secure_store::clear_for(service, "second");
    }

    std::string service;
};

TEST_F(SecureStoreKeyringTest, AnAbsentItemLoadsAsNoneAndClearsWithoutFailure)
{
    // Nothing has been stored under this fresh service name, so both calls meet an absent item.
    EXPECT_EQ(text_of(secure_store::load_for(service, "first")), "none");
    EXPECT_TRUE(secure_store::clear_for(service, "first"));
}

TEST_F(SecureStoreKeyringTest, AddsLoadsReplacesAndClearsAnItem)
{
    ASSERT_TRUE(secure_store::create_for(service, "first", bytes_of("one")));
    EXPECT_EQ(text_of(secure_store::load_for(service, "first")), "one");

    // The refusal alone is not enough: the load that follows shows that the failed call left "one"
    // in place instead of overwriting it and then reporting an error.
    auto again = secure_store::create_for(service, "first", bytes_of("two"));
    EXPECT_FALSE(again) << "create never replaces";
    EXPECT_EQ(text_of(secure_store::load_for(service, "first")), "one");

    ASSERT_TRUE(secure_store::save_for(service, "first", bytes_of("three")));
    EXPECT_EQ(text_of(secure_store::load_for(service, "first")), "three");

    ASSERT_TRUE(secure_store::clear_for(service, "first"));
    EXPECT_EQ(text_of(secure_store::load_for(service, "first")), "none");

    ASSERT_TRUE(secure_store::save_for(service, "first", bytes_of("four"))) << "save adds a missing item";
    EXPECT_EQ(text_of(secure_store::load_for(service, "first")), "four");
}

TEST_F(SecureStoreKeyringTest, KeepsItemsApartByServiceAndAccount)
{
    // The three items differ in one attribute at a time: "a" and "b" share the service, "a" and
    // "c" share the account name. A lookup that ignored either attribute would return the wrong
    // text.
    const std::string other_service = service + ".other";
    ASSERT_TRUE(secure_store::save_for(service, "first", bytes_of("a")));
    ASSERT_TRUE(secure_store::save_for(service, "second", bytes_of("b")));
    ASSERT_TRUE(secure_store::save_for(other_service, "first", bytes_of("c")));
    EXPECT_EQ(text_of(secure_store::load_for(service, "first")), "a");
    EXPECT_EQ(text_of(secure_store::load_for(service, "second")), "b");
    EXPECT_EQ(text_of(secure_store::load_for(other_service, "first")), "c");

    // Removal must match on both attributes too. Matching the service alone would take "b" away,
    // and matching the account alone would take "c".
    ASSERT_TRUE(secure_store::clear_for(service, "first"));
    EXPECT_EQ(text_of(secure_store::load_for(service, "second")), "b");
    EXPECT_EQ(text_of(secure_store::load_for(other_service, "first")), "c");
    // TearDown knows only the fixture's own service, so this item is removed here.
    EXPECT_TRUE(secure_store::clear_for(other_service, "first"));
}

TEST_F(SecureStoreKeyringTest, TheApplicationsOwnServiceIsItsBundleIdentifier)
{
    const std::string account = service; // unique to this run
    ASSERT_TRUE(secure_store::save(account, bytes_of("session")));
    // Reading with the explicit identifier shows which service the short form wrote to. The short
    // load alone would pass with whatever service name save and load agreed on.
    EXPECT_EQ(text_of(secure_store::load_for(shell::generated_app_config().identifier, account)), "session");
    EXPECT_EQ(text_of(secure_store::load(account)), "session");
    ASSERT_TRUE(secure_store::clear(account));
    EXPECT_EQ(text_of(secure_store::load(account)), "none");
}

TEST_F(SecureStoreKeyringTest, AnItemThatIsNotUtf8FailsToLoad)
{
    // The bytes 0xff and 0xfe can never occur in UTF-8. Saving accepts them; the text check takes
    // place on loading, and its result must be a failure because the item does exist.
    ASSERT_TRUE(secure_store::save_for(service, "first", std::vector<std::uint8_t>{0xff, 0xfe, 'x'}));
    EXPECT_TRUE(text_of(secure_store::load_for(service, "first")).starts_with("failed: ")) << "never none";
}

// The default collection, locked for the life of this object and unlocked again afterwards through
// gnome-keyring's own interface for unlocking without a prompt, with the password the test script gave it.
class LockedDefaultCollection {
public:
    // A step that fails returns early and leaves m_locked false, so users must assert locked()
    // before relying on the lock. The destructor copes with an object that got only part of the
    // way.
    LockedDefaultCollection()
    {
        g_autoptr(GError) error = nullptr;
        m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!m_bus)
            return;
        g_autoptr(GVariant) alias =
            call("org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"));
        if (!alias)
            return;
        // The plain "o" format copies the path, so m_collection outlives the reply it came from
        // and is freed in the destructor.
        g_variant_get(alias, "(o)", &m_collection);
        // The "^ao" format reads a C array of paths up to the null entry, so the terminator is
        // required.
        const gchar* to_lock[] = {m_collection, nullptr};
        g_autoptr(GVariant) locked =
            call("org.freedesktop.Secret.Service", "Lock", g_variant_new("(^ao)", to_lock), G_VARIANT_TYPE("(aoo)"));
        m_locked = locked != nullptr;
    }
    // A copy would free the same path and drop the same bus reference twice.
    LockedDefaultCollection(const LockedDefaultCollection&) = delete;
    LockedDefaultCollection& operator=(const LockedDefaultCollection&) = delete;
    // Runs at the closing brace of the block that holds the object, and also when an ASSERT leaves
    // the test early, so the collection does not stay locked for the tests that follow.
    ~LockedDefaultCollection()
    {
        const char* password = std::getenv("QM_KEYRING_TEST_PASSWORD");
        if (m_locked && password) {
            g_autoptr(GVariant) session_reply = call("org.freedesktop.Secret.Service", "OpenSession",
                g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"));
            const gchar* session = nullptr;
            g_autoptr(GVariant) ignored = nullptr;
            // The "&o" format borrows the path from session_reply, which must therefore stay alive
            // until the unlock call is built. The "v" part is a new reference, released through
            // its own autoptr.
            g_variant_get(session_reply, "(v&o)", &ignored, &session);
            // The secret is a structure of session path, parameters, value and content type. The
            // parameters have zero elements, and the value is the password's bytes without the
            // terminator, each element being one byte. The result is a floating reference that the
            // argument tuple below takes over.
            GVariant* master =
                g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                    g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, std::strlen(password), 1), "text/plain");
            // No reply type is given, so an answer of whatever type counts as success.
            g_autoptr(GVariant) unlocked = call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", m_collection, master), nullptr);
            // A fatal ASSERT cannot be used in a destructor, so this only records the failure and
            // the cleanup below still runs.
            EXPECT_TRUE(unlocked) << "the other keyring tests need the default collection unlocked again";
        }
        // g_free accepts null, but g_object_unref does not, hence the check on the bus alone.
        g_free(m_collection);
        if (m_bus)
            g_object_unref(m_bus);
    }

    [[nodiscard]] bool locked() const { return m_locked; }

private:
    // Sends one blocking call to the Secret Service's root object. Floating parameters are
    // consumed, and the caller owns the returned reply. An error reply, or one that does not match
    // the expected type, is recorded as a test failure and returned as null, so callers only have
    // to stop.
    GVariant* call(const char* interface, const char* method, GVariant* parameters, const GVariantType* reply)
    {
        g_autoptr(GError) error = nullptr;
        GVariant* answer = g_dbus_connection_call_sync(m_bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
            interface, method, parameters, reply, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (!answer)
            ADD_FAILURE() << method << ": " << error->message;
        return answer;
    }

    GDBusConnection* m_bus = nullptr;
    gchar* m_collection = nullptr;
    bool m_locked = false;
};

TEST_F(SecureStoreKeyringTest, ALockedKeyringIsAFailureNeverAbsent)
{
    // Checked before anything is locked, because without the password the lock object could not
    // unlock the collection again.
    ASSERT_TRUE(std::getenv("QM_KEYRING_TEST_PASSWORD"))
        << "run through scripts/test.sh, which unlocks the test keyring with this password";
    // Has to come before the lock, since saving fails while the collection is locked.
    ASSERT_TRUE(secure_store::save_for(service, "first", bytes_of("kept")));
    {
        LockedDefaultCollection lock;
        ASSERT_TRUE(lock.locked());
        // No unlock prompt can be shown here, which is what a prompt the user dismissed looks like.
        struct Case {
            const char* account;
            const char* holds;
        };
        // Both accounts must fail alike. The "second" case matters most: nothing is stored there,
        // yet "none" would still be wrong, because a locked keyring cannot vouch for that.
        for (const Case c : {Case{"first", "an item"}, Case{"second", "no item"}}) {
            SCOPED_TRACE(c.holds);
            EXPECT_TRUE(text_of(secure_store::load_for(service, c.account)).starts_with("failed: "));
            EXPECT_FALSE(secure_store::create_for(service, c.account, bytes_of("new")));
            EXPECT_FALSE(secure_store::save_for(service, c.account, bytes_of("new")));
            EXPECT_FALSE(secure_store::clear_for(service, c.account));
        }
    }
    // The lock object is gone by now. "kept" shows that neither save nor clear touched the item,
    // and "none" for the other account shows that no refused write was carried out later.
    EXPECT_EQ(text_of(secure_store::load_for(service, "first")), "kept") << "nothing changed while locked";
    EXPECT_EQ(text_of(secure_store::load_for(service, "second")), "none");
}

// The two key stores of the program on the real keyring, under their real item names (the keyring is a throw-away
// one): a missing item is none, a locked keyring is the store's own failure code and never none, and nothing
// changes while it is locked.
TEST(KeyStoresOnTheKeyring, VaultKeyStore)
{
    ASSERT_TRUE(std::getenv("QM_KEYRING_TEST_PASSWORD")) << "run through scripts/test.sh";
    vault::DesktopSecrets secrets;
    // The store uses a fixed item name, unlike the fixture's per-run service, so the test first
    // removes whatever an earlier run left.
    ASSERT_TRUE(secrets.clear());
    auto missing = secrets.load();
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing) << "no key yet is none, not a failure";
    ASSERT_TRUE(secrets.create(vault_core::SecretBytes::copy_of(std::string(64, 'a'))));
    {
        LockedDefaultCollection lock;
        ASSERT_TRUE(lock.locked());
        auto loaded = secrets.load();
        ASSERT_FALSE(loaded) << "a locked keyring must never read as a missing key";
        EXPECT_EQ(loaded.error(), vault_core::VaultError::SECURE_STORAGE);
        // The refused key is made of other letters than the stored one, so the final comparison
        // would show it if it had been written.
        EXPECT_EQ(secrets.create(vault_core::SecretBytes::copy_of(std::string(64, 'b'))).error(),
            vault_core::VaultError::SECURE_STORAGE);
        EXPECT_EQ(secrets.clear().error(), vault_core::VaultError::SECURE_STORAGE);
    }
    auto kept = secrets.load();
    // Both levels are checked before the text is read: the load must succeed and must hold a key.
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((*kept)->text(), std::string(64, 'a'));
    EXPECT_TRUE(secrets.clear());
}

TEST(KeyStoresOnTheKeyring, CaptureKeyStore)
{
    ASSERT_TRUE(std::getenv("QM_KEYRING_TEST_PASSWORD")) << "run through scripts/test.sh";
    const auto keys = capture_store::keychain_keys();
    const std::string_view account = capture_store::key_account;
    ASSERT_TRUE(keys->clear(account));
    auto missing = keys->load(account);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    ASSERT_TRUE(keys->save(account, "the queue key"));
    {
        LockedDefaultCollection lock;
        ASSERT_TRUE(lock.locked());
        auto loaded = keys->load(account);
        ASSERT_FALSE(loaded) << "a locked keyring must never read as a missing key";
        // Despite its name, this code is an error result here and not the empty optional that an
        // absent key gives above. Load has a code of its own, while save and clear both report
        // CAPTURE_IO.
        EXPECT_EQ(loaded.error().code, capture_store::CaptureCode::CAPTURE_KEY_MISSING);
        auto saved = keys->save(account, "another key");
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().code, capture_store::CaptureCode::CAPTURE_IO);
        auto cleared = keys->clear(account);
        ASSERT_FALSE(cleared);
        EXPECT_EQ(cleared.error().code, capture_store::CaptureCode::CAPTURE_IO);
    }
    // Read after the lock is released: the first key must have survived both the refused save and
    // the refused clear.
    auto kept = keys->load(account);
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((*kept)->text(), "the queue key");
    EXPECT_TRUE(keys->clear(account));
}

} // namespace
