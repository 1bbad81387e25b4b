#include "macro/hotkey_monitor.h"

#include "config/key_config.h"
#include "macro/dunk_sequencer.h"
#include "macro/game_filter.h"
#include "macro/key_injector.h"
#include "macro/switches.h"
#include "macro/timing_record.h"
#include "platform/assert.h"
#include "platform/key_codes.h"
#include "platform/platform.h"

std::atomic<bool> shortcut_held{false};

namespace HotkeyMonitor {
namespace {

constexpr std::uint32_t switch_pause_ms = 200;
constexpr std::uint32_t pass_pause_ms = 1;
// Two release-watcher polls: long enough for it to notice the let-go.
constexpr std::uint32_t watcher_grace_ms = 20;

// The boost key as it was pressed with the shortcut: its key-up goes to this
// code, whatever the setting says by then, so a rebind while it is held
// cannot leave the old key down. The monitor thread's (and the shutdown's,
// after the join); meaningful while shortcut_held.
KeyCode pressed_boost = 0;
// The thread in run(), while it runs: never two monitors at once, and the
// writers of shortcut_held and pressed_boost checked against it.
platform::OwningThread monitor_thread;

// The monitor's own state, on its thread only: after a switch-off with the
// shortcut held, or a press seen while another program was in front (game-only
// mode), a shortcut still down counts only once it has been let go; the same
// for a dunk-type switch seen down while another program was in front.
// The keys one pass watches, read once at its start: a rebind from the
// panel takes effect at the next pass, never half-way through one.
struct PassKeys {
    std::int32_t tool_toggle;
    std::int32_t shortcut;
    std::int32_t type_toggle;

    static PassKeys now() {
        return {key_config.tool_toggle_key.load(), key_config.shortcut_key.load(),
                key_config.dunk_type_toggle_key.load()};
    }
};

struct PassState {
    bool await_shortcut_up = false;
    bool await_type_switch_up = false;
    // The clock at the last pass that saw the shortcut up: a press came
    // after it, which bounds the detection figure of the timing record.
    std::int64_t last_up_ns = TimingRecord::unknown;
};

// The tool went off while the shortcut was held: a character left sprinting
// and holding a direction on its own is the worst a macro can do in a game,
// so let go now rather than when the tool comes back on.
void let_go_if_switched_off(PassState& state, bool tool_enabled) {
    HW_ASSERT(monitor_thread.is_current());
    if (tool_enabled || !shortcut_held.load()) return;
    TimingRecord::let_go_seen(platform::precise_now_ns());
    platform::ordering_point("let-go");  // the watcher may act on the flag at once: stamp first
    shortcut_held = false;  // the release watcher lets go of the dunk key at its next poll
    KeyInjector::release_key(pressed_boost);
    state.await_shortcut_up = true;
}

// When the tool knew of the press: where the backend hears key changes, its
// receipt of the shortcut's last change (the hand-off to this pass, a rest's
// wake-up included), if that lies between the last pass that saw it up and
// the boost key's send; otherwise the pass that saw it down.
std::int64_t press_noticed_at(const PassState& state, std::int32_t shortcut, std::int64_t pass_ns,
                              std::int64_t boost_ns) {
    const std::int64_t heard = platform::key_heard_ns(shortcut);
    return heard > 0 && heard >= state.last_up_ns && heard <= boost_ns ? heard : pass_ns;
}

// The shortcut pressed, the tool on, in the game: the boost key goes down
// and the dunk plays (the tap, on this thread).
void start_dunk(const PassState& state, std::int32_t shortcut, std::int64_t pass_ns) {
    HW_ASSERT(monitor_thread.is_current());
    shortcut_held = true;
    pressed_boost = key_code_of(key_config.boost_key.load());
    const std::int64_t boost_ns = platform::precise_now_ns();
    KeyInjector::press_key(pressed_boost);
    TimingRecord::press_detected(press_noticed_at(state, shortcut, pass_ns, boost_ns), boost_ns, state.last_up_ns);
    DunkSequencer::perform_dunk(shortcut_held);
}

// Whether any code the settings could name reads as down: the keys the
// monitor watches now, and any key a rebind could make it watch while held.
bool any_code_down() {
    for (std::int32_t code = 1; code < 256; ++code) {
        if (platform::is_key_down(code)) return true;
    }
    return false;
}

// Where key changes are signalled, a pass that would find nothing to do
// can wait for the next change instead of running every millisecond: no
// code is down (so no watched key), the monitor holds no shortcut and does
// not wait for one to be let go (a pass that sees it up ends that wait, the
// tool on or off). Until a key changes, every pass would see the same and
// do nothing, so the rest has no time-out: it ends at a change (the
// listener counts every change under the mutex the wait checks it under)
// or at a stop (wake_key_waiters), and a monitor at rest never wakes. A
// switch or rebind from the panel needs no pass while nothing is down.
bool may_rest(const PassState& state) {
    return !shortcut_held.load() && !state.await_shortcut_up && !state.await_type_switch_up && !any_code_down();
}

}  // namespace

void run(const std::atomic<bool>& running) {
    // Detection and the tap's timing beside a game that loads every core;
    // where the system refuses, the same passes at normal priority.
    platform::make_current_thread_time_critical();
    const bool alone = monitor_thread.claim();
    HW_ASSERT(alone);
    PassState state;
    const bool changes_signalled = platform::key_changes_signalled();
    while (running.load()) {
        const PassKeys keys = PassKeys::now();
        bool tool_enabled = key_config.tool_enabled.load();
        if (platform::is_key_down(keys.tool_toggle)) {
            // The pass's own switch: the rest of the pass acts on its result.
            tool_enabled = Switches::toggle_tool(
                [&state] { let_go_if_switched_off(state, key_config.tool_enabled.load()); });
            platform::sleep_ms(switch_pause_ms);
        }
        if (tool_enabled) {
            const std::int64_t pass_ns = platform::precise_now_ns();
            const bool down = platform::is_key_down(keys.shortcut);
            if (!down) state.await_shortcut_up = false;
            // The game-only filter gates new presses; a let-go always acts,
            // so a dunk started in the game finishes after the focus left.
            if (down && !shortcut_held.load() && !state.await_shortcut_up) {
                switch (GameFilter::at_press()) {
                    case GameFilter::Press::acts: start_dunk(state, keys.shortcut, pass_ns); break;
                    case GameFilter::Press::elsewhere: state.await_shortcut_up = true; break;
                    case GameFilter::Press::not_yet: break;  // the next pass asks again
                }
            } else if (!down && shortcut_held.load()) {
                TimingRecord::let_go_seen(pass_ns);
                platform::ordering_point("let-go");  // the watcher may act on the flag at once: stamp first
                shortcut_held = false;
                KeyInjector::release_key(pressed_boost);
            }
            if (!down) state.last_up_ns = pass_ns;
            // The type switch goes by the shortcut's rule: in game-only mode
            // only a press made in the game counts, with the foreground
            // confirmed at the press; held, it switches again each pause
            // while the game stays in front.
            const bool type_down = platform::is_key_down(keys.type_toggle);
            if (!type_down) state.await_type_switch_up = false;
            if (type_down && !state.await_type_switch_up) {
                switch (GameFilter::at_press()) {
                    case GameFilter::Press::acts:
                        Switches::toggle_dunk_type();
                        platform::sleep_ms(switch_pause_ms);
                        break;
                    case GameFilter::Press::elsewhere: state.await_type_switch_up = true; break;
                    case GameFilter::Press::not_yet: break;  // the next pass asks again
                }
            }
        } else {
            let_go_if_switched_off(state, tool_enabled);  // switched off from the panel
            // Let go while the tool is off: nothing is awaited any more, so a
            // tool left off can rest.
            if (!platform::is_key_down(keys.shortcut)) state.await_shortcut_up = false;
            if (!platform::is_key_down(keys.type_toggle)) state.await_type_switch_up = false;
        }
        // Read before the rest check: a change after it ends the pause at once.
        const std::uint64_t seen = platform::key_change_count();
        const bool rest = changes_signalled && may_rest(state);
        platform::wait_for_key_change(seen, rest ? platform::no_time_out : pass_pause_ms, running);
    }
    monitor_thread.release();
}

void release_held_keys() {
    HW_ASSERT(monitor_thread.is_free());  // the monitor has ended: its writes are over
    if (shortcut_held.load()) TimingRecord::let_go_seen(platform::precise_now_ns());
    if (shortcut_held.exchange(false)) KeyInjector::release_key(pressed_boost);
    // The release watcher sees the cleared flag at its next poll and lets go
    // of the dunk key the normal way; give it that time.
    for (std::uint32_t waited = 0; waited < watcher_grace_ms && DunkSequencer::in_progress(); ++waited) {
        platform::sleep_ms(1);
    }
    DunkSequencer::release_held_key();
    KeyInjector::release_all();
}

}  // namespace HotkeyMonitor
