// The Windows-code → Linux-code table of the kernel backend, row by row
// (the Linux codes by number, as <linux/input-event-codes.h> fixes them).
#include "platform/kernel/linux_key_map.h"

#include <gtest/gtest.h>

#include <set>

namespace {

struct Row {
    unsigned vk;
    bool extended;
    unsigned key;
};

const Row send_rows[] = {
    {'A', false, 30},   {'R', false, 19},   {'Z', false, 44},    {'X', false, 45},   {'0', false, 11},
    {'1', false, 2},    {0x08, false, 14},  {0x09, false, 15},   {0x0D, false, 28},  {0x0D, true, 96},
    {0x10, false, 42},  {0x11, false, 29},  {0x12, false, 56},   {0xA0, false, 42},  {0xA1, false, 54},
    {0xA2, false, 29},  {0xA3, false, 97},  {0xA4, false, 56},   {0xA5, false, 100}, {0x13, false, 119},
    {0x14, false, 58},  {0x1B, false, 1},   {0x20, false, 57},   {0x21, false, 104}, {0x22, false, 109},
    {0x23, false, 107}, {0x24, false, 102}, {0x25, false, 105},  {0x26, false, 103}, {0x27, false, 106},
    {0x28, false, 108}, {0x2C, false, 99},  {0x2D, false, 110},  {0x2E, false, 111}, {0x5B, false, 125},
    {0x5C, false, 126}, {0x5D, false, 127}, {0x60, false, 82},   {0x64, false, 75},  {0x69, false, 73},
    {0x6A, false, 55},  {0x6B, false, 78},  {0x6D, false, 74},   {0x6E, false, 83},  {0x6F, false, 98},
    {0x70, false, 59},  {0x79, false, 68},  {0x7A, false, 87},   {0x7B, false, 88},  {0x7C, false, 183},
    {0x87, false, 194}, {0x90, false, 69},  {0x91, false, 70},   {0xBA, false, 39},  {0xBB, false, 13},
    {0xBC, false, 51},  {0xBD, false, 12},  {0xBE, false, 52},   {0xBF, false, 53},  {0xC0, false, 41},
    {0xDB, false, 26},  {0xDC, false, 43},  {0xDD, false, 27},   {0xDE, false, 40},  {0xE2, false, 86},
    // No key: mouse buttons, unassigned codes, the keypad separator.
    {0x01, false, 0},   {0x05, false, 0},   {0x07, false, 0},    {0x6C, false, 0},   {0xFF, false, 0},
    {0x3A, false, 0},
};

TEST(LinuxKeyMap, SendRows) {
    for (const Row& row : send_rows) {
        EXPECT_EQ(linux_key_map::send_code_of(row.vk, row.extended), row.key)
            << "vk 0x" << std::hex << row.vk << (row.extended ? " extended" : "");
    }
}

TEST(LinuxKeyMap, GenericModifiersAndEnterReadEitherKey) {
    struct Read {
        unsigned vk, first, second;
    };
    const Read reads[] = {{0x10, 42, 54}, {0x11, 29, 97}, {0x12, 56, 100}, {0x0D, 28, 96},
                          {0xA0, 42, 0},  {0xA1, 54, 0},  {'R', 19, 0},    {0x25, 105, 0}, {0x01, 0, 0}};
    for (const Read& r : reads) {
        const auto codes = linux_key_map::read_codes_of(r.vk);
        EXPECT_EQ(codes.first, r.first) << "vk 0x" << std::hex << r.vk;
        EXPECT_EQ(codes.second, r.second) << "vk 0x" << std::hex << r.vk;
    }
}

TEST(LinuxKeyMap, VirtualKeyboardOffersEveryKeySentOnce) {
    std::set<unsigned> offered;
    int calls = 0;
    linux_key_map::for_each_send_code([&](std::uint16_t code) {
        offered.insert(code);
        ++calls;
    });
    EXPECT_EQ(static_cast<int>(offered.size()), calls);
    for (const Row& row : send_rows) {
        if (row.key != 0) EXPECT_TRUE(offered.count(row.key)) << row.key;
    }
}

}  // namespace
