#include "macro/timing_record.h"

#include "platform/assert.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <sstream>

namespace TimingRecord {
namespace {

// One dunk's slot. Its sequence is odd while a writer is inside; a reader
// copies the fields between two equal even readings of it. Every field is
// an atomic of its own, so a torn copy is only ever discarded, never a race.
struct Slot {
    std::atomic<std::uint32_t> sequence{0};
    std::atomic<std::uint64_t> number{0};
    std::atomic<std::int64_t> boost_sent_ns{0};
    std::atomic<std::int64_t> detection_ns{unknown};
    std::atomic<std::int64_t> since_up_ns{unknown};
    std::atomic<std::int64_t> tap_ns{unknown};
    std::atomic<std::int64_t> gap_ns{unknown};
    std::atomic<std::int64_t> release_ns{unknown};
};

std::array<Slot, capacity> slots;
std::atomic<std::uint64_t> published_count{0};
std::atomic<std::uint64_t> change_count{0};

// The press noted by the monitor, waiting for its tap (monitor thread).
std::atomic<std::int64_t> pending_noticed_ns{0};
std::atomic<std::int64_t> pending_boost_ns{0};
std::atomic<std::int64_t> pending_last_up_ns{unknown};
// The last let-go, read by whoever releases the held key.
std::atomic<std::int64_t> let_go_ns{unknown};

constexpr auto relaxed = std::memory_order_relaxed;

Slot& slot_of(std::uint64_t number) { return slots[(number - 1) % capacity]; }

// A writer is inside some slot: writers take turns, never two at once (the
// sequence scheme has one writer).
std::atomic<bool> writer_inside{false};

// Brackets a writer's stores: the sequence odd while they happen.
class Writing {
public:
    explicit Writing(Slot& slot) : slot_(slot), start_(slot.sequence.load(relaxed)) {
        const bool another = writer_inside.exchange(true, std::memory_order_acquire);
        HW_ASSERT(!another);
        slot_.sequence.store(start_ + 1, relaxed);
        std::atomic_thread_fence(std::memory_order_release);
    }
    ~Writing() {
        slot_.sequence.store(start_ + 2, std::memory_order_release);
        change_count.fetch_add(1, std::memory_order_release);
        writer_inside.store(false, std::memory_order_release);
    }
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;

private:
    Slot& slot_;
    std::uint32_t start_;
};

std::int64_t difference(std::int64_t from, std::int64_t to) {
    return from == unknown || to < from ? unknown : to - from;
}

// A consistent copy of the slot, or false when a writer kept it busy.
bool copy(const Slot& slot, Dunk& out) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::uint32_t before = slot.sequence.load(std::memory_order_acquire);
        if (before % 2 != 0) continue;
        out.number = slot.number.load(relaxed);
        out.boost_sent_ns = slot.boost_sent_ns.load(relaxed);
        out.detection_ns = slot.detection_ns.load(relaxed);
        out.since_up_ns = slot.since_up_ns.load(relaxed);
        out.tap_ns = slot.tap_ns.load(relaxed);
        out.gap_ns = slot.gap_ns.load(relaxed);
        out.release_ns = slot.release_ns.load(relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.sequence.load(relaxed) == before) return true;
    }
    return false;
}

}  // namespace

void press_detected(std::int64_t noticed_ns, std::int64_t boost_ns, std::int64_t last_up_ns) {
    pending_noticed_ns.store(noticed_ns, relaxed);
    pending_boost_ns.store(boost_ns, relaxed);
    pending_last_up_ns.store(last_up_ns, relaxed);
}

void tap_played(std::int64_t tap_down_ns, std::int64_t tap_up_ns, std::int64_t held_down_ns) {
    const std::uint64_t number = published_count.load(relaxed) + 1;
    const std::int64_t noticed_ns = pending_noticed_ns.load(relaxed);
    const std::int64_t boost_ns = pending_boost_ns.load(relaxed);
    Slot& slot = slot_of(number);
    {
        const Writing writing(slot);
        slot.number.store(number, relaxed);
        slot.boost_sent_ns.store(boost_ns, relaxed);
        slot.detection_ns.store(difference(noticed_ns, boost_ns), relaxed);
        slot.since_up_ns.store(difference(pending_last_up_ns.load(relaxed), noticed_ns), relaxed);
        slot.tap_ns.store(difference(tap_down_ns, tap_up_ns), relaxed);
        slot.gap_ns.store(difference(tap_up_ns, held_down_ns), relaxed);
        slot.release_ns.store(unknown, relaxed);
    }
    published_count.store(number, std::memory_order_release);
}

void let_go_seen(std::int64_t ns) { let_go_ns.store(ns, std::memory_order_release); }

void held_key_released(std::int64_t up_ns) {
    const std::uint64_t number = published_count.load(std::memory_order_acquire);
    if (number == 0) return;
    Slot& slot = slot_of(number);
    if (slot.release_ns.load(relaxed) != unknown) return;
    // A let-go from before this dunk's press is an earlier dunk's: this one
    // then ended without one (the shutdown's last resort).
    std::int64_t from = let_go_ns.load(std::memory_order_acquire);
    if (from < slot.boost_sent_ns.load(relaxed)) from = unknown;
    const Writing writing(slot);
    slot.release_ns.store(difference(from, up_ns), relaxed);
}

std::uint64_t published() { return published_count.load(std::memory_order_acquire); }

std::uint64_t changes() { return change_count.load(std::memory_order_acquire); }

std::vector<Dunk> recent() {
    const std::uint64_t last = published();
    const std::uint64_t first = last > capacity ? last - capacity + 1 : 1;
    std::vector<Dunk> out;
    out.reserve(static_cast<std::size_t>(last - first + 1));
    for (std::uint64_t number = first; number <= last; ++number) {
        Dunk d;
        // A slot that holds another dunk by now was overwritten meanwhile.
        if (copy(slot_of(number), d) && d.number == number) out.push_back(d);
    }
    return out;
}

Figure figure_of(std::vector<std::int64_t> values) {
    values.erase(std::remove(values.begin(), values.end(), unknown), values.end());
    Figure f;
    f.count = values.size();
    if (values.empty()) return f;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    f.median = values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    f.worst = values.back();
    return f;
}

std::int64_t detection_bound(const Dunk& d) {
    return d.detection_ns == unknown || d.since_up_ns == unknown ? unknown : d.detection_ns + d.since_up_ns;
}

std::string report() {
    std::ostringstream out;
    out << "# number boost_sent_ns detection_ns since_up_ns tap_ns gap_ns release_ns (-1: not measured)\n";
    for (const Dunk& d : recent()) {
        out << d.number << ' ' << d.boost_sent_ns << ' ' << d.detection_ns << ' ' << d.since_up_ns << ' '
            << d.tap_ns << ' ' << d.gap_ns << ' ' << d.release_ns << '\n';
    }
    return out.str();
}

void reset() {
    for (Slot& slot : slots) {
        const Writing writing(slot);
        slot.number.store(0, relaxed);
        slot.release_ns.store(unknown, relaxed);
    }
    published_count.store(0, std::memory_order_release);
    pending_last_up_ns.store(unknown, relaxed);
    let_go_ns.store(unknown, relaxed);
}

}  // namespace TimingRecord
