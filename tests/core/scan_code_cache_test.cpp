// The Windows backend's scan-code cache against a counting stand-in for the
// system: kept per layout, asked once, shared by threads without a lock.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/scan_code_cache.h"

namespace {

// What the stand-in layouts answer: 0 (no key) for every 16th code.
std::uint32_t answer(std::uintptr_t layout, std::uint32_t vk) {
    return vk % 16 == 0 ? 0 : (vk * 7 + layout) & 0xFF;
}

std::mutex asks_lock;
std::map<std::pair<std::uintptr_t, std::uint32_t>, int> asks;

std::uint32_t counting_ask(std::uintptr_t layout, std::uint32_t vk) {
    const std::lock_guard guard(asks_lock);
    ++asks[{layout, vk}];
    return answer(layout, vk);
}

int total_asks() {
    const std::lock_guard guard(asks_lock);
    int n = 0;
    for (const auto& [key, count] : asks) n += count;
    return n;
}

class ScanCodeCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::lock_guard guard(asks_lock);
        asks.clear();
    }
    ScanCodeCache cache;
};

// A sign-extended layout handle, as some layouts have.
constexpr std::uintptr_t high_layout = ~std::uintptr_t{0} - 0x0F3FFBF6;

TEST_F(ScanCodeCacheTest, EachLayoutIsAskedOnceAndAnotherThreadAsksNothing) {
    const std::uintptr_t layouts[] = {0x04090409, 0x04070407, high_layout};
    // The monitor presses keys first...
    for (auto layout : layouts)
        for (std::uint32_t vk = 0; vk < 256; ++vk) ASSERT_EQ(cache.scan_code_of(layout, vk, counting_ask), answer(layout, vk));
    EXPECT_EQ(total_asks(), 3 * 256);
    // ...a new watcher thread then gets every answer without a query, the
    // codes that map to no key (0) included.
    std::vector<std::uint32_t> got;
    std::thread([&] {
        for (auto layout : layouts)
            for (std::uint32_t vk = 0; vk < 256; ++vk) got.push_back(cache.scan_code_of(layout, vk, counting_ask));
    }).join();
    EXPECT_EQ(total_asks(), 3 * 256);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], answer(layouts[i / 256], i % 256)) << i;
}

TEST_F(ScanCodeCacheTest, WhatCannotBeKeptIsAskedEveryTime) {
    // Every slot taken by other layouts: the next one is asked directly.
    for (std::uintptr_t layout = 1; layout <= ScanCodeCache::max_layouts; ++layout)
        cache.scan_code_of(layout, 90, counting_ask);
    const std::uintptr_t one_too_many = 100;
    struct Case {
        std::uintptr_t layout;
        std::uint32_t vk;
    } cases[] = {
        {1, 256},  // outside 0..255, on a kept layout
        {1, 0x10000 + 90},
        {0, 90},   // no layout to keep it under
        {one_too_many, 90},
    };
    for (const auto& c : cases) {
        SetUp();
        for (int i = 0; i < 3; ++i) EXPECT_EQ(cache.scan_code_of(c.layout, c.vk, counting_ask), answer(c.layout, c.vk));
        EXPECT_EQ(total_asks(), 3) << c.layout << " " << c.vk;
    }
    // A kept layout still answers from its slot.
    SetUp();
    EXPECT_EQ(cache.scan_code_of(ScanCodeCache::max_layouts, 90, counting_ask), answer(ScanCodeCache::max_layouts, 90));
    EXPECT_EQ(total_asks(), 0);
}

TEST_F(ScanCodeCacheTest, AnAnswerTooLargeToKeepIsAskedEveryTime) {
    const auto large = [](std::uintptr_t, std::uint32_t) -> std::uint32_t { return 0xE01D; };
    EXPECT_EQ(cache.scan_code_of(1, 17, large), 0xE01Du);
    EXPECT_EQ(cache.scan_code_of(1, 17, counting_ask), answer(1, 17));
    EXPECT_EQ(total_asks(), 1);
}

TEST_F(ScanCodeCacheTest, ManyThreadsAtOnceGetTheSameAnswersAndFillEachSlotOnce) {
    // More layouts than slots, codes past 255, every thread in its own order.
    constexpr std::uintptr_t layouts = ScanCodeCache::max_layouts + 2;
    constexpr std::uint32_t codes = 300;
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (std::uint32_t i = 0; i < layouts * codes; ++i) {
                const std::uint32_t n = (i + t * 997) % (layouts * codes);
                const std::uintptr_t layout = 1 + n / codes;
                const std::uint32_t vk = n % codes;
                if (cache.scan_code_of(layout, vk, counting_ask) != answer(layout, vk)) ++wrong[t];
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
    // Each layout holds at most one slot, so afterwards exactly the two
    // layouts left without one and the codes past 255 are still asked.
    const int before = total_asks();
    for (std::uintptr_t layout = 1; layout <= layouts; ++layout)
        for (std::uint32_t vk = 0; vk < codes; ++vk) cache.scan_code_of(layout, vk, counting_ask);
    EXPECT_EQ(total_asks() - before, 2 * 256 + static_cast<int>(layouts) * (300 - 256));
}

}  // namespace
