#include "platform/scan_code_cache.h"

ScanCodeCache::Layout* ScanCodeCache::layout_slot(std::uintptr_t layout) noexcept {
    if (layout == 0) return nullptr;
    for (Layout& slot : layouts_) {
        std::uintptr_t id = slot.id.load(std::memory_order_relaxed);
        if (id == 0 && slot.id.compare_exchange_strong(id, layout, std::memory_order_relaxed)) return &slot;
        if (id == layout) return &slot;  // also when another thread claimed it for this layout just now
    }
    return nullptr;
}

std::uint32_t ScanCodeCache::scan_code_of(std::uintptr_t layout, std::uint32_t vk, Ask ask) noexcept {
    if (vk > 255) return ask(layout, vk);
    Layout* slot = layout_slot(layout);
    if (!slot) return ask(layout, vk);
    // Each entry holds its whole answer: relaxed loads and stores suffice.
    std::atomic<std::uint16_t>& entry = slot->codes[vk];
    if (const std::uint16_t kept = entry.load(std::memory_order_relaxed); kept != 0) return kept & ~known_bit;
    const std::uint32_t scan = ask(layout, vk);
    if (scan < known_bit) entry.store(static_cast<std::uint16_t>(known_bit | scan), std::memory_order_relaxed);
    return scan;
}
