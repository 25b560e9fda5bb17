/*
 * Exercises one-time permissions for file paths: grant() records paths for a window, and take()
 * trades the texts a page sends back for the granted paths. A take succeeds for its whole list or
 * changes nothing. Time comes from a clock the tests move by hand.
 */
#include <gtest/gtest.h>

#include "shell/core/path_grants.hpp"

namespace shell {
namespace {

using namespace std::chrono_literals;

struct FakeClock {
    std::chrono::steady_clock::time_point now{};
    PathGrants::Clock clock()
    {
        // The returned function points back at this object, so each test declares the clock before
        // the grants, which are then destroyed first.
        return [this] { return now; };
    }
};

using Paths = std::vector<std::string>;

TEST(PathGrants, AGrantIsGoodOnceForItsWindowOnly)
{
    FakeClock time;
    PathGrants grants(time.clock());
    grants.grant("main", {"/home/u/a.txt", "/home/u/b.txt"});

    EXPECT_FALSE(grants.take("quick-note", {"/home/u/a.txt"})) << "handed to another window";
    auto taken = grants.take("main", {"/home/u/b.txt", "/home/u/a.txt"});
    ASSERT_TRUE(taken);
    // The result follows the order asked for, not the order granted.
    EXPECT_EQ(*taken, (Paths{"/home/u/b.txt", "/home/u/a.txt"}));
    auto again = grants.take("main", {"/home/u/a.txt"});
    ASSERT_FALSE(again) << "each grant is used once";
    EXPECT_NE(again.error().message.find("only files handed to this window"), std::string::npos);
    EXPECT_NE(again.error().message.find("/home/u/a.txt"), std::string::npos);
}

TEST(PathGrants, ARefusedListUsesNothing)
{
    FakeClock time;
    PathGrants grants(time.clock());
    grants.grant("main", {"/home/u/a.txt"});
    // Each list fails for its own reason: a path never granted, one grant asked for twice, and two
    // other spellings of the granted path, which are not normalised to match it.
    for (const Paths& texts : {Paths{"/home/u/a.txt", "/home/u/.ssh/id_ed25519"},
             Paths{"/home/u/a.txt", "/home/u/a.txt"}, Paths{"/home/u/../u/a.txt"}, Paths{"/home/u/a.txt/"}}) {
        EXPECT_FALSE(grants.take("main", texts)) << texts.back();
    }
    EXPECT_TRUE(grants.take("main", {"/home/u/a.txt"})) << "the grant survived the refused lists";
}

TEST(PathGrants, GrantsExpire)
{
    FakeClock time;
    PathGrants grants(time.clock());
    grants.grant("main", {"/a", "/b"});
    time.now += PathGrants::lifetime - 1s;
    EXPECT_TRUE(grants.take("main", {"/a"}));
    // The age is now exactly the lifetime, which already counts as expired. /b was not taken
    // before, so only its age can refuse it.
    time.now += 1s;
    EXPECT_FALSE(grants.take("main", {"/b"}));
}

TEST(PathGrants, NamesThatAreNotUtf8ResolveToTheBytesHandedOut)
{
    FakeClock time;
    PathGrants grants(time.clock());
    const std::string latin1 = "/home/u/caf\xe9.txt";
    const std::string other = "/home/u/caf\xe8.txt";
    const std::string text = page_text_of_path(latin1);
    // The lone byte e9 is not valid UTF-8 and becomes U+FFFD, three bytes long.
    EXPECT_EQ(text, "/home/u/caf\xef\xbf\xbd.txt") << "what the page receives";
    EXPECT_EQ(page_text_of_path(other), text);
    EXPECT_EQ(page_text_of_path("/home/u/Grüße.txt"), "/home/u/Grüße.txt");

    grants.grant("main", {latin1, other});
    EXPECT_FALSE(grants.take("main", {latin1})) << "the raw bytes were never sent to the page";
    // Each equal text uses up one matching grant, in the order granted.
    auto taken = grants.take("main", {text, text});
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, (Paths{latin1, other})) << "two names that read alike stay two files";
}

TEST(PathGrants, KeepsABoundedNumber)
{
    FakeClock time;
    PathGrants grants(time.clock());
    grants.grant("main", {"/first"});
    Paths many;
    for (std::size_t i = 0; i < PathGrants::max_grants; ++i)
        many.push_back("/f" + std::to_string(i));
    // One more than the limit in total, so the oldest grant gives way while both ends of the new
    // batch remain.
    grants.grant("main", many);
    EXPECT_FALSE(grants.take("main", {"/first"}));
    EXPECT_TRUE(grants.take("main", {"/f0", many.back()}));
}

} // namespace
} // namespace shell
