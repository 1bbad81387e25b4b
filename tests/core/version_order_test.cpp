// The order of release versions that decides the panel's update line.
#include "info/version_order.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct Case {
    const char* a;
    const char* b;
    std::optional<int> order;  // sign of compare(a, b); none: not comparable
};

const Case cases[] = {
    {"1.1.0", "1.1.0", 0},
    {"1.2", "1.2.0", 0},               // a missing field is 0
    {"v1.2.0", "1.2.0", 0},            // a leading v
    {"1.2.0+build.7", "1.2.0", 0},     // build data ignored
    {"01.2.0", "1.2.0", 0},            // numbers by value
    {"1.1.1", "1.1.0", 1},             // patch
    {"1.2.0", "1.1.9", 1},             // minor
    {"2.0.0", "1.99.99", 1},           // major
    {"1.10", "1.9", 1},                // numeric, not lexical
    {"1.0.10", "1.0.9", 1},
    {"0.1.0", "1.0.3", -1},
    {"99999999999999999999.0", "9.0", 1},  // longer than any integer type
    {"1.2.0-beta", "1.2.0", -1},       // a pre-release below its release
    {"1.2.0", "1.2.0-rc.1", 1},
    {"1.2.0-rc.1", "1.1.9", 1},        // above the release before
    {"1.2.0-alpha", "1.2.0-beta", -1},
    {"1.2.0-beta.2", "1.2.0-beta.11", -1},  // numeric fields as numbers
    {"1.2.0-1", "1.2.0-alpha", -1},    // a number below a word
    {"1.2.0-alpha", "1.2.0-alpha.1", -1},  // fewer fields below more
    {"", "1.0.0", std::nullopt},
    {"1.0.0", "", std::nullopt},
    {"latest", "1.0.0", std::nullopt},
    {"1..0", "1.0.0", std::nullopt},
    {"1.0.", "1.0.0", std::nullopt},
    {"1.0.0-", "1.0.0", std::nullopt},
    {"1.0.0-beta..1", "1.0.0", std::nullopt},
    {"1.0.0+", "1.0.0", std::nullopt},
    {" 1.0.0", "1.0.0", std::nullopt},
    {"1.0.0 ", "1.0.0", std::nullopt},
    {"1.0.0-bêta", "1.0.0", std::nullopt},
    {"-1.0.0", "1.0.0", std::nullopt},
    {"1,2,0", "1.0.0", std::nullopt},
    {"版本2", "1.0.0", std::nullopt},
};

int sign(int v) { return (v > 0) - (v < 0); }

TEST(VersionOrder, TableOfCases) {
    for (const Case& c : cases) {
        const std::optional<int> forward = VersionOrder::compare(c.a, c.b);
        const std::optional<int> backward = VersionOrder::compare(c.b, c.a);
        ASSERT_EQ(forward.has_value(), c.order.has_value()) << c.a << " vs " << c.b;
        ASSERT_EQ(backward.has_value(), c.order.has_value()) << c.b << " vs " << c.a;
        if (!c.order) continue;
        EXPECT_EQ(sign(*forward), *c.order) << c.a << " vs " << c.b;
        EXPECT_EQ(sign(*backward), -*c.order) << c.b << " vs " << c.a;
    }
}

TEST(VersionOrder, NewerOnlyWhenBothAreVersionsAndServedIsAbove) {
    EXPECT_TRUE(VersionOrder::is_newer("1.2.0", "1.1.0"));
    EXPECT_FALSE(VersionOrder::is_newer("1.1.0", "1.1.0"));
    EXPECT_FALSE(VersionOrder::is_newer("1.0.9", "1.1.0"));
    EXPECT_FALSE(VersionOrder::is_newer("1.2.0-rc.1", "1.2.0"));
    EXPECT_FALSE(VersionOrder::is_newer("garbage", "1.1.0"));
    EXPECT_FALSE(VersionOrder::is_newer("2.0.0", "garbage"));
    EXPECT_FALSE(VersionOrder::is_newer(std::string(300, '1'), "1.1.0"));  // too long to be a version
}

}  // namespace
