// The record's toggles are indivisible: toggles from several threads at once
// are all applied.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "config/key_config.h"

TEST(KeyConfigRecord, SimultaneousTogglesAreAllApplied) {
    KeyConfig config;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10001; ++i) {
                config.toggle_tool_enabled();
                config.toggle_dunk_type();
            }
        });
    }
    for (auto& t : threads) t.join();
    // 40004 toggles of each: both back where they started.
    EXPECT_TRUE(config.tool_enabled);
    EXPECT_EQ(config.dunk_type, DunkType::Single);
}
