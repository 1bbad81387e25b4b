#include "win32_send_stamps.h"

#include "platform/platform.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

struct Stamp {
    std::int64_t before;
    std::int64_t after;
    std::uint8_t vk;
    bool up;
};

class SendStamps {
public:
    void record(std::uint8_t vk, std::uint32_t flags, std::int64_t before) {
        const std::int64_t after = send_stamp_now();
        const std::size_t slot = next_.fetch_add(1);
        if (slot < stamps_.size()) {
            stamps_[slot] = {before, after, vk, (flags & key_event_up) != 0};
            done_[slot].store(true, std::memory_order_release);
        }
    }

    // At the program's end, after its last send (the shutdown's key-ups included).
    ~SendStamps() {
        const wchar_t* path = _wgetenv(L"HOOPWRIGHT_SEND_STAMPS");
        if (!path || !*path) return;
        FILE* out = _wfopen(path, L"w");
        if (!out) {
            std::fprintf(stderr, "send stamps: cannot write the file\n");
            return;
        }
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        std::fprintf(out, "freq %lld\n", static_cast<long long>(frequency.QuadPart));
        const std::size_t count = next_.load();
        for (std::size_t i = 0; i < count && i < stamps_.size(); ++i) {
            if (!done_[i].load(std::memory_order_acquire)) continue;
            const Stamp& s = stamps_[i];
            std::fprintf(out, "%lld %lld %u %c\n", static_cast<long long>(s.before), static_cast<long long>(s.after),
                         s.vk, s.up ? 'u' : 'd');
        }
        if (count > stamps_.size()) std::fprintf(out, "# dropped %zu\n", count - stamps_.size());
        if (std::fclose(out) != 0) std::fprintf(stderr, "send stamps: cannot write the file\n");
    }

private:
    static constexpr std::size_t capacity = 1 << 14;
    std::array<Stamp, capacity> stamps_{};
    std::array<std::atomic<bool>, capacity> done_{};
    std::atomic<std::size_t> next_{0};
};

SendStamps stamps;

}  // namespace

std::int64_t send_stamp_now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

void record_send_stamp(std::uint8_t vk, std::uint32_t flags, std::int64_t before) { stamps.record(vk, flags, before); }

}  // namespace platform
