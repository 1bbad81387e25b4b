#include "macro/dunk_sequencer.h"

#include "config/key_config.h"
#include "feedback/panel_refresh.h"
#include "macro/key_injector.h"
#include "macro/timing_record.h"
#include "platform/key_codes.h"
#include "platform/platform.h"
#include "config/player_options.h"

#include <algorithm>
#include <mutex>

namespace DunkSequencer {
namespace {

constexpr std::uint32_t watcher_poll_ms = 10;

// Each pause is counted from just before the key event it follows is sent,
// so the time the send takes (a write the X server may preempt, a low-level
// hook that runs before the call returns) is inside the pause, not added to it.
// But the event reaches the game only when the send returns: a send that
// stalls (another program's slow hook) must not leave it a 0 ms tap, so a
// pause never ends sooner than half its length after the send returned.
std::int64_t pause_end(std::int64_t sending_ns, std::int64_t sent_ns, std::uint32_t ms) {
    const std::int64_t length_ns = static_cast<std::int64_t>(ms) * 1'000'000;
    return std::max(sending_ns + length_ns, sent_ns + length_ns / 2);
}

// Guards dunk_in_progress and held_key_code. perform_dunk holds it for the
// whole ~100 ms tap, so the watcher's end and the shutdown's last-resort
// release wait for a tap under way. Never held together with another lock.
std::mutex dunk_mutex;
// True from the start of a dunk until its held key has been released.
bool dunk_in_progress = false;
// The key the current dunk holds down; meaningful while dunk_in_progress.
KeyCode held_key_code = 0;

}  // namespace

void perform_dunk(const std::atomic<bool>& shortcut_held) {
    const std::lock_guard lock(dunk_mutex);
    if (dunk_in_progress) return;
    dunk_in_progress = true;
    try {
        const DunkType type = key_config.dunk_type.load();
        const KeyCode key_1 = key_code_of(key_config.dunk_key_1.load());
        const KeyCode key_2 = key_code_of(key_config.dunk_key_2.load());
        const KeyCode tapped = type == DunkType::Single ? key_1 : key_2;
        // The player's lengths, taken once: a change made during a dunk
        // counts from the next one.
        const std::uint32_t tap_ms = player_options.tap_ms.load();
        const std::uint32_t gap_ms = player_options.gap_ms.load();

        const std::int64_t pressing_at = platform::precise_now_ns();
        KeyInjector::press_key(tapped);
        platform::pause_precise_until(pause_end(pressing_at, platform::precise_now_ns(), tap_ms));
        const std::int64_t releasing_at = platform::precise_now_ns();
        KeyInjector::release_key(tapped);
        platform::pause_precise_until(pause_end(releasing_at, platform::precise_now_ns(), gap_ms));

        const std::int64_t holding_at = platform::precise_now_ns();
        KeyInjector::press_key(key_2);
        held_key_code = key_2;
        TimingRecord::tap_played(pressing_at, releasing_at, holding_at);
        platform::Thread("watcher", [key_2, &shortcut_held] { release_watcher(key_2, shortcut_held); }).detach();
    } catch (...) {
        // No watcher will end this dunk: the next shortcut press plays a full
        // one. The held key stays in the injector's ledger, released at exit.
        dunk_in_progress = false;
    }
}

void release_watcher(KeyCode held_key, const std::atomic<bool>& shortcut_held) {
    // The let-go on time under load too (refused: normal priority).
    platform::make_current_thread_time_critical();
    while (shortcut_held.load()) platform::sleep_ms(watcher_poll_ms);
    const std::int64_t letting_go_at = platform::precise_now_ns();
    KeyInjector::release_key(held_key);
    {
        const std::lock_guard lock(dunk_mutex);
        TimingRecord::held_key_released(letting_go_at);
        dunk_in_progress = false;
    }
    // The dunk's figures are complete; after the lock, as it may wait on the window system.
    PanelRefresh::request();
}

bool in_progress() {
    const std::lock_guard lock(dunk_mutex);
    return dunk_in_progress;
}

void release_held_key() {
    const std::lock_guard lock(dunk_mutex);
    if (!dunk_in_progress) return;
    const std::int64_t letting_go_at = platform::precise_now_ns();
    KeyInjector::release_key(held_key_code);
    TimingRecord::held_key_released(letting_go_at);
    dunk_in_progress = false;
}

}  // namespace DunkSequencer
