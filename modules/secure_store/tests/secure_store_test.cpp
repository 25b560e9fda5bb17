#include <cstdint>
#include <cstdlib>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "modules/secure_store/secure_store.hpp"

namespace {

// A session bus on which nothing provides the Secret Service (and nothing can be started to provide it): every
// operation fails, and a load never reads as "no item".
TEST(SecureStoreWithoutService, EveryOperationFails)
{
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);

    const std::vector<std::uint8_t> data{'k', 'e', 'y'};
    auto loaded = secure_store::load_for("app.example.test", "offline-vault-v1");
    ASSERT_FALSE(loaded) << "no service must not read as no item";
    EXPECT_FALSE(loaded.error().message.empty());
    EXPECT_FALSE(secure_store::create_for("app.example.test", "offline-vault-v1", data));
    EXPECT_FALSE(secure_store::save_for("app.example.test", "offline-vault-v1", data));
    EXPECT_FALSE(secure_store::clear_for("app.example.test", "offline-vault-v1"));

    // libsecret keeps its connection to the bus for the life of the process, which the full shutdown would
    // wait for; stopping the daemon is enough here.
    g_test_dbus_stop(bus);
    g_object_unref(bus);
}

} // namespace
