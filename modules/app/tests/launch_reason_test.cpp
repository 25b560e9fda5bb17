/*
 * Checks that the launch facts are fixed by their first observation: a later event does not change
 * the kind, and a second mark does not move the start. The kind outlives a single check, so it is
 * reset before each sequence.
 */
#include <gtest/gtest.h>

#include "modules/app/launch_reason.hpp"

namespace {

TEST(LaunchReason, TheFirstLaunchEventDecidesTheKind)
{
    launch_reason::KIND = launch_reason::kind_unknown;
    launch_reason::observe_launch(launch_reason::LaunchEvent::open_files);
    launch_reason::observe_launch(launch_reason::LaunchEvent::activate);
    EXPECT_EQ(launch_reason::KIND.load(), launch_reason::kind_other);

    // The same two events in reverse order give the other kind, so what counts is which came first
    // and not which event it is.
    launch_reason::KIND = launch_reason::kind_unknown;
    launch_reason::observe_launch(launch_reason::LaunchEvent::activate);
    launch_reason::observe_launch(launch_reason::LaunchEvent::open_files);
    EXPECT_EQ(launch_reason::KIND.load(), launch_reason::kind_default);
}

TEST(LaunchReason, TheStartInstantIsSetOnce)
{
    launch_reason::mark_started();
    auto first = launch_reason::started();
    ASSERT_TRUE(first);
    launch_reason::mark_started();
    EXPECT_EQ(*launch_reason::started(), *first);
}

} // namespace
