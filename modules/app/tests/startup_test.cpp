/*
 * Checks version parsing, the building of the application context from its configuration, and the
 * exit when that fails. The failing cases alter a copy of the generated configuration, so the
 * refusal comes from the altered fields.
 */
#include <gtest/gtest.h>

#include "modules/app/startup.hpp"
#include "shell/core/app_context.hpp"

namespace {

TEST(SemVer, ParsesOnlySemanticVersions)
{
    struct Case {
        const char* text;
        bool ok;
        shell::SemVer expected;
    };
    // A pre-release or build suffix must be well formed but is dropped from the result:
    // "1.0.0-rc.1+build.5" gives {1, 0, 0}, while an empty part, as in "0.9.1-" or "0.9.1-a..b",
    // is refused.
    const Case cases[] = {
        {"0.9.1", true, {0, 9, 1}},
        {"10.20.30", true, {10, 20, 30}},
        {"1.0.0-rc.1+build.5", true, {1, 0, 0}},
        {"0.9", false, {}},
        {"0.9.1.2", false, {}},
        {"01.9.1", false, {}},
        {"v0.9.1", false, {}},
        {"0.9.1-", false, {}},
        {"0.9.1+", false, {}},
        {"0.9.1-a..b", false, {}},
        {"0.-9.1", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = shell::parse_semver(c.text);
        // Has to be an ASSERT: it leaves the test before an empty result could be dereferenced
        // below.
        ASSERT_EQ(parsed.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*parsed, c.expected);
        }
    }
}

const shell::AssetTable empty_assets{};

TEST(AppContext, TheGeneratedConfigurationBuilds)
{
    auto context = shell::build_context(shell::generated_app_config(), empty_assets);
    ASSERT_TRUE(context) << context.error().message;
    // These values mirror the generated configuration, so a new version or window size there has
    // to be repeated here.
    EXPECT_EQ(context->version, (shell::SemVer{0, 9, 1}));
    EXPECT_EQ(context->main_window->label, "main");
    EXPECT_EQ(context->main_window->width, 440);
    EXPECT_EQ(context->main_window->height, 580);
    EXPECT_EQ(context->main_window->min_width, 400);
    EXPECT_EQ(context->main_window->min_height, 520);
    EXPECT_TRUE(context->authority.check("vault_open", "main", "main", context->config->app_origin));
}

TEST(AppContext, RefusesABadVersionOrDevelopmentAddress)
{
    struct Case {
        const char* name;
        std::string_view version;
        std::string_view dev_url;
    };
    // Each row breaks one field and keeps the other valid, so a refusal has one possible cause.
    // Port 99999 is above the highest port, 65535.
    const Case cases[] = {
        {"two-part version", "0.9", "http://localhost:1420/"},
        {"words", "latest", "http://localhost:1420/"},
        {"no scheme", "0.9.1", "localhost:1420"},
        {"port out of range", "0.9.1", "http://localhost:99999/"},
        {"no host", "0.9.1", "http:///"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell::AppConfig config = shell::generated_app_config();
        config.version = c.version;
        config.dev_server_url = c.dev_url;
        EXPECT_FALSE(shell::build_context(config, empty_assets));
    }
}

TEST(StartupDeathTest, ABrokenContextEndsTheProcessWithStatus101)
{
    shell::AppConfig config = shell::generated_app_config();
    config.version = "nine";
    // The statement runs in a child process, so the exit does not end the test program; the text
    // is matched against the child's standard error.
    EXPECT_EXIT((void)startup::build_context_or_exit(config, empty_assets), ::testing::ExitedWithCode(101),
        "application context failed during creation");
}

} // namespace
