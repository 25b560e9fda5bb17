#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/core/quiet_collection.hpp"

namespace {

using namespace std::chrono_literals;
using shell::QuietCollection;
using Clock = QuietCollection::Clock;

constexpr QuietCollection::Timing timing{5s, 2s, 1000};

// A page's events at times after a fixed start, then the looks at which a collection is asked for.
struct Case {
    std::string name;
    std::function<void(QuietCollection&, Clock::time_point start)> events;
    std::vector<std::chrono::milliseconds> looks; // each look at the start plus this
    std::vector<bool> due; // what each look answers
};

TEST(QuietCollection, AsksOnceAfterWorkWhenTheUserAndTheCommandsAreQuiet)
{
    const std::vector<Case> cases{
        {"no page and no work: never", [](QuietCollection&, Clock::time_point) {}, {0s, 10s, 1h},
            {false, false, false}},
        {"a press: once, five seconds after it", [](QuietCollection& c, Clock::time_point t) { c.user_input(t); },
            {4999ms, 5s, 6s, 1h}, {false, true, false, false}},
        {"typing on: five seconds after the last key",
            [](QuietCollection& c, Clock::time_point t) {
                for (int key = 0; key < 40; ++key)
                    c.user_input(t + key * 200ms);
            },
            {5s, 12799ms, 12800ms}, {false, false, true}},
        {"a command under way: not until it is answered and two seconds have passed",
            [](QuietCollection& c, Clock::time_point t) {
                c.user_input(t);
                c.call_started();
                c.call_finished(t + 8s, 10);
                c.call_started();
            },
            {6s, 9s, 11s}, {false, false, false}},
        {"a command answered after the press: two seconds after its answer",
            [](QuietCollection& c, Clock::time_point t) {
                c.user_input(t);
                c.call_started();
                c.call_finished(t + 4s, 10);
            },
            {5s, 5999ms, 6s}, {false, false, true}},
        {"large answers without input (a sync): once, after the last",
            [](QuietCollection& c, Clock::time_point t) {
                for (int answer = 0; answer < 10; ++answer) {
                    c.call_started();
                    c.call_finished(t + answer * 100ms, 400);
                }
            },
            {1s, 2899ms, 2900ms, 10s}, {false, false, true, false}},
        {"small answers of periodic checks: nothing until they add up",
            [](QuietCollection& c, Clock::time_point t) {
                for (int tick = 0; tick < 9; ++tick) {
                    c.call_started();
                    c.call_finished(t + tick * 3s, 100);
                }
            },
            {30s, 1h}, {false, false}},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.name);
        QuietCollection collection(timing);
        const Clock::time_point start = Clock::now();
        one.events(collection, start);
        ASSERT_EQ(one.looks.size(), one.due.size());
        for (std::size_t i = 0; i < one.looks.size(); ++i)
            EXPECT_EQ(collection.take_due(start + one.looks[i]), one.due[i]) << "look " << i;
    }
}

// The caller keeps its timer only while a collection waits, and work after a collection asks for another.
TEST(QuietCollection, WaitsOnlyWhileWorkIsUncollected)
{
    QuietCollection collection(timing);
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(collection.pending());
    collection.user_input(start);
    EXPECT_TRUE(collection.pending());
    EXPECT_TRUE(collection.take_due(start + 5s));
    EXPECT_FALSE(collection.pending());

    collection.call_started();
    collection.call_finished(start + 6s, 999);
    EXPECT_FALSE(collection.pending());
    collection.call_started();
    collection.call_finished(start + 7s, 1);
    EXPECT_TRUE(collection.pending());
    EXPECT_TRUE(collection.take_due(start + 9s));
}

} // namespace
