// The scan codes of virtual-key codes, kept per keyboard layout for the
// Windows backend's send path. Under Wine a thread's first layout query sets
// up the window-system driver for that thread (~14 ms): a new release watcher
// paid it at the very moment it let go of the held key. A layout's mapping
// never changes, so each answer is kept, and a key the monitor has already
// pressed costs the watcher no query.
//
// The monitor and the watcher (time-critical) share it with the GUI thread
// (key names, several a frame), so it takes no lock: a GUI thread preempted
// inside it cannot delay a key event. It is never destroyed either (its
// storage is trivially destructible), so a watcher still running while the
// process ends reads valid memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

class ScanCodeCache {
public:
    // Layouts kept; a further one is asked every time.
    static constexpr int max_layouts = 8;

    // Asks the system: the scan code of `vk` on `layout`.
    using Ask = std::uint32_t (*)(std::uintptr_t layout, std::uint32_t vk);

    // The answer of ask(layout, vk), asked once per layout and code 0..255
    // (racing threads may both ask; they store the same answer). Asked every
    // time: a code outside 0..255, layout 0, a layout past max_layouts, an
    // answer too large to keep. Any thread; no lock, no allocation.
    std::uint32_t scan_code_of(std::uintptr_t layout, std::uint32_t vk, Ask ask) noexcept;

private:
    // An entry is 0 until asked, then known_bit | the answer.
    static constexpr std::uint16_t known_bit = 0x8000;

    struct Layout {
        std::atomic<std::uintptr_t> id;  // 0: a free slot; claimed once, never freed
        std::atomic<std::uint16_t> codes[256];
    };
    Layout* layout_slot(std::uintptr_t layout) noexcept;

    Layout layouts_[max_layouts];
};

// What makes it safe on the send path and at exit.
static_assert(std::is_trivially_destructible_v<ScanCodeCache>);
static_assert(std::atomic<std::uint16_t>::is_always_lock_free);
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free);
