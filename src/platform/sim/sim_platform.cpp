// The seam functions of the simulation backend: virtual keyboard and clock,
// US layout tables, captured diagnostics, real files in a test-chosen folder.
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/platform.h"
#include "platform/us_layout.h"
#include "sim_internal.h"

namespace {

std::mutex side_mutex;  // guards the values below, which outlive Worlds
std::string config_dir;
std::vector<std::string> diagnostics;

sim::detail::Scheduler& need_world(const char* what) {
    sim::detail::Scheduler* s = sim::detail::scheduler();
    if (!s) {
        std::fprintf(stderr, "sim: %s outside a World\n", what);
        std::abort();
    }
    return *s;
}

}  // namespace

namespace sim {

void set_config_directory(const std::string& dir) {
    std::lock_guard lock(side_mutex);
    config_dir = dir;
}

std::vector<std::string> take_diagnostics() {
    std::lock_guard lock(side_mutex);
    return std::exchange(diagnostics, {});
}

}  // namespace sim

namespace platform {

void send_key_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags) {
    auto& s = need_world("key event");
    std::lock_guard lock(s.mutex);
    const sim::detail::SimThread* me = s.self();
    s.events.push_back({s.clock, vk, scan, flags, me ? me->name : std::string("?")});
    s.keys[vk] = (flags & key_event_up) == 0;  // the program's own send: not a user change
}

std::uint32_t scan_code_of(std::uint32_t vk) { return us_layout::scan_code_of(vk); }

bool is_key_down(std::int32_t code) {
    auto& s = need_world("key query");
    if (code < 0 || code > 255) return false;
    std::lock_guard lock(s.mutex);
    const auto& k = s.keys;
    switch (code) {  // the generic modifier reads down with either side
        case 16: return k[16] || k[160] || k[161];
        case 17: return k[17] || k[162] || k[163];
        case 18: return k[18] || k[164] || k[165];
        default: return k[static_cast<std::size_t>(code)];
    }
}

std::string key_name_text(std::int32_t key_lparam) { return us_layout::key_name(key_lparam); }

void sleep_ms(std::uint32_t ms) {
    auto& s = need_world("sleep");
    std::unique_lock lock(s.mutex);
    sim::detail::SimThread* me = s.self();
    if (!me) s.fail("sleep from a thread the World does not know");
    me->state = sim::detail::RunState::Ready;
    me->wake = s.clock + ms;
    me->order = s.next_order++;
    s.hand_over(lock, me);
}

// Virtual time is exact: the precise pause is the plain one.
void pause_precise_ms(std::uint32_t ms) { sleep_ms(ms); }

bool key_changes_signalled() {
    auto& s = need_world("key change query");
    std::lock_guard lock(s.mutex);
    return s.signals_key_changes;
}

std::uint64_t key_change_count() {
    auto& s = need_world("key change query");
    std::lock_guard lock(s.mutex);
    return s.signals_key_changes ? s.key_changes : 0;
}

void wait_for_key_change(std::uint64_t seen, std::uint32_t ms) {
    auto& s = need_world("key change wait");
    std::unique_lock lock(s.mutex);
    if (!s.signals_key_changes) {
        lock.unlock();
        sleep_ms(ms);
        return;
    }
    if (s.key_changes != seen) return;
    sim::detail::SimThread* me = s.self();
    if (!me) s.fail("wait from a thread the World does not know");
    me->state = sim::detail::RunState::Ready;
    me->wake = s.clock + ms;
    me->order = s.next_order++;
    me->awaits_key_change = true;
    s.hand_over(lock, me);
    me->awaits_key_change = false;
}

std::string config_directory() {
    std::lock_guard lock(side_mutex);
    if (config_dir.empty()) {
        std::fprintf(stderr, "sim: call sim::set_config_directory before touching the configuration\n");
        std::abort();
    }
    return config_dir;
}

std::string config_file_path() { return config_directory() + "/dunk_config.json"; }

void diagnostic_line(std::string_view utf8_text) {
    std::lock_guard lock(side_mutex);
    diagnostics.emplace_back(utf8_text);
}

}  // namespace platform
