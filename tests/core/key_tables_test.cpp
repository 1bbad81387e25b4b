// The key events the injector sends and the names keys are shown by.
#include <gtest/gtest.h>

#include "config/key_config.h"
#include "config/key_names.h"
#include "macro/key_injector.h"
#include "sim_world.h"

#include <set>
#include <string>
#include <vector>

namespace {

struct InjectCase {
    std::uint16_t code;
    bool press;
    std::uint8_t vk, scan;
    std::uint32_t flags;
};

TEST(KeyInjector, EventsCarryLow8BitsScanCodeAndOnlyEnterIsExtended) {
    const InjectCase cases[] = {
        {13, true, 13, 0x1C, 1},   {13, false, 13, 0x1C, 3},  // Enter goes out as keypad Enter
        {90, true, 90, 0x2C, 0},   {90, false, 90, 0x2C, 2},   // Z
        {37, true, 37, 0x4B, 0},   {37, false, 37, 0x4B, 2},   // Left arrow: no extended flag
        {16, true, 16, 0x2A, 0},   {163, true, 163, 0x1D, 0},  // generic Shift; right Ctrl
        {300, true, 44, 0x00, 0},  {269, true, 13, 0x00, 0},   // low 8 bits; 269 is not Enter
        {7, false, 7, 0x00, 2},                                // no scan code: sent with 0
    };
    sim::World world;
    for (const auto& c : cases) {
        world.clear_events();
        c.press ? KeyInjector::press_key(c.code) : KeyInjector::release_key(c.code);
        const auto events = world.events();
        ASSERT_EQ(events.size(), 1u) << c.code;
        EXPECT_EQ(events[0].vk, c.vk) << c.code;
        EXPECT_EQ(events[0].scan, c.scan) << c.code;
        EXPECT_EQ(events[0].flags, c.flags) << c.code;
    }

    // The ledger keeps what was pressed and not released, by the code sent:
    // 300 went out as 44 and 269 as 13 (after Enter's own tap was over).
    EXPECT_EQ(KeyInjector::held_keys(), (std::vector<std::uint8_t>{13, 16, 44, 163}));
    const std::pair<int, bool> held[] = {
        {16, true}, {160, true}, {161, true},   // the generic Shift is held: both sides read down
        {162, false}, {163, true},               // right Ctrl held: the left one is another key,
        {17, true},                              // but the generic Ctrl reads down with it
        {90, false}, {300, false}, {-1, false}, {256, false},
    };
    for (const auto& [code, expected] : held) EXPECT_EQ(KeyInjector::is_held(code), expected) << code;

    world.clear_events();
    KeyInjector::release_all();
    std::vector<std::string> ups;
    for (const auto& e : world.events()) ups.push_back(sim::describe(e));
    EXPECT_EQ(ups, (std::vector<std::string>{"0 test up 13", "0 test up 16", "0 test up 44", "0 test up 163"}));
    EXPECT_EQ(KeyInjector::held_keys(), std::vector<std::uint8_t>{});
}

// Each left/right modifier held alone by the tool: it and its generic code
// read as held, no other code does (not the other side of the same modifier).
TEST(KeyInjector, EverySidedModifierHeldCountsForItsGenericCode) {
    struct Row {
        KeyCode held;
        KeyCode generic;
    };
    const Row rows[] = {{160, 16}, {161, 16}, {162, 17}, {163, 17}, {164, 18}, {165, 18}};
    sim::World world;
    for (const Row& r : rows) {
        KeyInjector::press_key(r.held);
        for (KeyCode code = 0; code < 256; ++code) {
            const bool expected = code == r.held || code == r.generic;
            EXPECT_EQ(KeyInjector::is_held(code), expected) << "holding " << r.held << ", asked for " << code;
        }
        KeyInjector::release_key(r.held);
        EXPECT_FALSE(KeyInjector::is_held(r.generic)) << r.held;
    }
    EXPECT_EQ(KeyInjector::held_keys(), std::vector<std::uint8_t>{});
}

TEST(KeyInjector, AReleaseWithoutPressIsSentAllTheSame) {
    sim::World world;
    KeyInjector::release_key(88);
    ASSERT_EQ(world.events().size(), 1u);
    EXPECT_EQ(sim::describe(world.events()[0]), "0 test up 88");
}

TEST(KeyNames, UsLayoutNames) {
    const std::pair<std::uint16_t, const char*> cases[] = {
        {90, "Z"}, {88, "X"}, {82, "R"}, {112, "F1"}, {16, "Shift"}, {113, "F2"},  // the defaults
        {27, "Esc"}, {13, "Enter"}, {32, "Space"}, {160, "Shift"}, {161, "Right Shift"},
        {37, "Num 4"}, {38, "Num 8"}, {45, "Num 0"}, {46, "Num Del"},  // no extended bit: keypad names
        {163, "Ctrl"}, {165, "Alt"},                                   // right keys named as left
        {0, ""}, {1, ""}, {7, ""}, {255, ""},                          // no scan code, no name
    };
    for (const auto& [code, name] : cases) EXPECT_EQ(key_display_name(code), name) << code;
    // A code from the file beyond 16 bits is named by its low 16 bits.
    EXPECT_EQ(key_display_name(static_cast<std::uint16_t>(65536 + 90)), "Z");
}

TEST(KeyConfigRecord, EveryKeyFieldHasOneRowInTheSettingsTable) {
    const KeyConfig record;
    std::set<const KeyField*> fields;
    std::set<std::string> names;
    for (const KeySetting& key : key_settings) {
        fields.insert(&(record.*key.field));
        names.insert(key.name);
    }
    EXPECT_EQ(fields.size(), key_settings.size());
    EXPECT_EQ(names.size(), key_settings.size());
}

TEST(KeyConfigRecord, DefaultsAndDunkTypeWords) {
    const KeyConfig fresh;
    EXPECT_EQ(fresh.dunk_key_1, 90);
    EXPECT_EQ(fresh.dunk_key_2, 88);
    EXPECT_EQ(fresh.shortcut_key, 82);
    EXPECT_EQ(fresh.tool_toggle_key, 112);
    EXPECT_EQ(fresh.boost_key, 16);
    EXPECT_EQ(fresh.dunk_type_toggle_key, 113);
    EXPECT_TRUE(fresh.tool_enabled);
    EXPECT_EQ(fresh.dunk_type, DunkType::Single);
    for (const char* other : {"Single", "SINGLE", "", "single ", "double", "singles"}) {
        EXPECT_EQ(dunk_type_from_string(other), DunkType::Double) << other;
    }
    EXPECT_EQ(dunk_type_from_string("single"), DunkType::Single);
    EXPECT_STREQ(dunk_type_to_string(DunkType::Single), "single");
    EXPECT_STREQ(dunk_type_to_string(DunkType::Double), "double");
}

}  // namespace
