// The seam functions of the simulation backend: virtual keyboard and clock,
// US layout tables, captured diagnostics, real files in a test-chosen folder,
// and test-set answers about integrity levels and the single-instance mark.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

#include "platform/key_codes.h"
#include "platform/platform.h"
#include "platform/us_layout.h"
#include "sim_internal.h"

namespace {

std::mutex side_mutex;  // guards the values below, which outlive Worlds
std::string config_dir;
std::vector<std::string> diagnostics;
std::string foreground;
std::function<void()> foreground_listener;
bool foreground_current = true;  // false from begin_foreground_change to the next set
std::vector<std::string> visible;
bool sound_device = true;
sim::SoundOutput sound_output = sim::SoundOutput::plays;
std::uint64_t sound_stops = 0;   // platform::stop_sound calls so far
platform::Wakeup sound_changed;  // a stop, or a new output: a sound under way looks again
std::vector<sim::PlayedSound> played;
platform::ForegroundLevel foreground_level_answer = platform::ForegroundLevel::not_higher;
platform::InputStatus input_status_answer{"sim", "", "", true};
input_choice::Request input_request = input_choice::Request::automatic;
int foreground_query_count = 0;
bool restart_answer = false;
int restart_call_count = 0;
platform::InstanceClaim instance_claim = platform::InstanceClaim::held;
std::string instance_claim_why;
bool running_window = true;
std::vector<std::string> instance_calls;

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

void set_foreground_program(const std::string& name) {
    std::function<void()> listener;
    {
        std::lock_guard lock(side_mutex);
        foreground = name;
        listener = foreground_listener;
    }
    if (listener) listener();
    std::lock_guard lock(side_mutex);
    foreground_current = true;  // the cache and its listener have caught up
}

void begin_foreground_change() {
    std::lock_guard lock(side_mutex);
    foreground_current = false;
}

void set_visible_programs(std::vector<std::string> names) {
    std::lock_guard lock(side_mutex);
    visible = std::move(names);
}

void set_sound_device(bool present) {
    std::lock_guard lock(side_mutex);
    sound_device = present;
}

void set_sound_output(SoundOutput output) {
    {
        std::lock_guard lock(side_mutex);
        sound_output = output;
    }
    sound_changed.notify();
}

std::vector<PlayedSound> take_played_sounds() {
    std::lock_guard lock(side_mutex);
    return std::exchange(played, {});
}

void set_foreground_level(platform::ForegroundLevel level) {
    std::lock_guard lock(side_mutex);
    foreground_level_answer = level;
}

void set_input_status(platform::InputStatus status) {
    std::lock_guard lock(side_mutex);
    input_status_answer = std::move(status);
}

input_choice::Request chosen_input() {
    std::lock_guard lock(side_mutex);
    return input_request;
}

int foreground_queries() {
    std::lock_guard lock(side_mutex);
    return foreground_query_count;
}

void set_restart_elevated_answer(bool started) {
    std::lock_guard lock(side_mutex);
    restart_answer = started;
}

int restart_elevated_calls() {
    std::lock_guard lock(side_mutex);
    return restart_call_count;
}

void set_instance_claim(platform::InstanceClaim claim, std::string why) {
    std::lock_guard lock(side_mutex);
    instance_claim = claim;
    instance_claim_why = std::move(why);
}

void set_running_window(bool shown) {
    std::lock_guard lock(side_mutex);
    running_window = shown;
}

std::vector<std::string> take_instance_calls() {
    std::lock_guard lock(side_mutex);
    return std::exchange(instance_calls, {});
}

}  // namespace sim

namespace platform {

void send_key_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags) {
    auto& s = need_world("key event");
    const bool down = (flags & key_event_up) == 0;
    const sim::Seam call = down ? sim::Seam::send_down : sim::Seam::send_up;
    sim::detail::seam_call(call, vk, false);
    std::int64_t latency_ms = 0;
    {
        std::lock_guard lock(s.mutex);
        latency_ms = s.send_latency_ms;
    }
    if (latency_ms > 0) sleep_ms(static_cast<std::uint32_t>(latency_ms));  // the event is in effect when it returns
    {
        std::lock_guard lock(s.mutex);
        const sim::detail::SimThread* me = s.self();
        s.events.push_back({s.clock, vk, scan, flags, me ? me->name : std::string("?")});
        s.keys[vk] = down;  // the program's own send: not a user change
    }
    sim::detail::seam_call(call, vk, true);
}

std::uint32_t scan_code_of(std::uint32_t vk) { return us_layout::scan_code_of(vk); }

bool is_key_down(std::int32_t code) {
    auto& s = need_world("key query");
    sim::detail::seam_call(sim::Seam::read_key, code, false);
    bool down = false;
    if (code >= 0 && code <= 255) {
        std::lock_guard lock(s.mutex);
        down = s.keys[static_cast<std::size_t>(code)];
        // The generic modifier reads down with either side.
        for (KeyCode side = first_sided_modifier; side <= last_sided_modifier; ++side) {
            down = down || (s.keys[side] && generic_of(side) == code);
        }
    }
    sim::detail::seam_call(sim::Seam::read_key, code, true);
    return down;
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

std::int64_t now_ms() {
    auto& s = need_world("clock");
    std::lock_guard lock(s.mutex);
    return s.clock;
}

struct Wakeup::Impl {
    bool pending = false;  // guarded by the World's mutex
};

Wakeup::Wakeup() : impl_(std::make_unique<Impl>()) {}
Wakeup::~Wakeup() = default;

void Wakeup::notify() {
    sim::detail::Scheduler* world = sim::detail::scheduler();
    if (!world) {  // nobody can be waiting: kept for the first wait
        impl_->pending = true;
        return;
    }
    std::lock_guard lock(world->mutex);
    impl_->pending = true;
    world->wake_now([this](const sim::detail::SimThread& t) { return t.awaits_wakeup == impl_.get(); });
}

namespace {
// Parks the calling thread until the word is given or virtual time `wake`
// (sim::detail::never: only the word); true when given, the word used up
// either way.
bool take_word(Wakeup::Impl& word, std::int64_t wake, bool& pending) {
    auto& s = need_world("wake-up wait");
    std::unique_lock lock(s.mutex);
    if (!pending) {
        sim::detail::SimThread* me = s.self();
        if (!me) s.fail("wait from a thread the World does not know");
        me->state = sim::detail::RunState::Ready;
        me->wake = wake == sim::detail::never ? wake : s.clock + wake;
        me->order = s.next_order++;
        me->awaits_wakeup = &word;
        s.hand_over(lock, me);
        me->awaits_wakeup = nullptr;
    }
    const bool given = pending;
    pending = false;
    return given;
}
}  // namespace

bool Wakeup::wait_ms(std::uint32_t ms) { return take_word(*impl_, ms, impl_->pending); }

void Wakeup::wait() {
    // A thread due only at the word runs again only once it is given.
    const bool given = take_word(*impl_, sim::detail::never, impl_->pending);
    if (!given) need_world("wake-up wait").fail("an untimed wait ended without its word");
}

// Virtual time is exact: the precise pause is the plain one.
std::int64_t precise_now_ns() { return now_ms() * 1'000'000; }

void pause_precise_until(std::int64_t deadline_ns) {
    const std::int64_t left_ns = deadline_ns - precise_now_ns();
    if (left_ns > 0) sleep_ms(static_cast<std::uint32_t>((left_ns + 999'999) / 1'000'000));
}

bool make_current_thread_time_critical() {
    auto& s = need_world("thread priority");
    std::lock_guard lock(s.mutex);
    if (const sim::detail::SimThread* me = s.self()) s.time_critical.insert(me->name);
    return true;
}

void choose_input(input_choice::Request request) {
    std::lock_guard lock(side_mutex);
    input_request = request;
}

InputStatus input_status() {
    std::lock_guard lock(side_mutex);
    return input_status_answer;
}

bool key_changes_signalled() {
    auto& s = need_world("key change query");
    std::lock_guard lock(s.mutex);
    return s.signals_key_changes;
}

std::uint64_t key_change_count() {
    auto& s = need_world("key change query");
    sim::detail::seam_call(sim::Seam::change_count, -1, false);
    std::uint64_t count = 0;
    {
        std::lock_guard lock(s.mutex);
        count = s.signals_key_changes ? s.key_changes : 0;
    }
    sim::detail::seam_call(sim::Seam::change_count, -1, true);
    return count;
}

std::int64_t key_heard_ns(std::int32_t code) {
    auto& s = need_world("key change query");
    if (code < 0 || code > 255) return 0;
    std::lock_guard lock(s.mutex);
    // As the key reads: the generic modifier by either side.
    std::int64_t heard = s.heard_at[static_cast<std::size_t>(code)];
    for (KeyCode side = first_sided_modifier; side <= last_sided_modifier; ++side) {
        if (generic_of(side) == code) heard = std::max(heard, s.heard_at[side]);
    }
    return heard < 0 ? 0 : heard * 1'000'000;
}

void wait_for_key_change(std::uint64_t seen, std::uint32_t ms, const std::atomic<bool>& keep_waiting) {
    auto& s = need_world("key change wait");
    std::unique_lock lock(s.mutex);
    if (!s.signals_key_changes) {
        if (ms == no_time_out) s.fail("an untimed key-change wait where changes are not signalled");
        lock.unlock();
        sleep_ms(ms);
        return;
    }
    if (s.key_changes != seen || !keep_waiting.load()) return;
    sim::detail::SimThread* me = s.self();
    if (!me) s.fail("wait from a thread the World does not know");
    me->state = sim::detail::RunState::Ready;
    me->wake = ms == no_time_out ? sim::detail::never : s.clock + ms;
    me->order = s.next_order++;
    me->awaits_key_change = true;
    s.hand_over(lock, me);
    me->awaits_key_change = false;
}

void ordering_point(const char* name) { sim::detail::seam_call(sim::Seam::point, -1, false, name); }

void wake_key_waiters() {
    auto& s = need_world("key waiters wake");
    std::lock_guard lock(s.mutex);
    s.wake_key_waiters();
}

std::string config_directory() {
    std::lock_guard lock(side_mutex);
    if (config_dir.empty()) {
        std::fprintf(stderr, "sim: call sim::set_config_directory before touching the configuration\n");
        std::abort();
    }
    return config_dir;
}

void diagnostic_line(std::string_view utf8_text) {
    std::lock_guard lock(side_mutex);
    diagnostics.emplace_back(utf8_text);
}

std::string foreground_program() {
    std::lock_guard lock(side_mutex);
    return foreground;
}

bool foreground_is_current() {
    std::lock_guard lock(side_mutex);
    return foreground_current;
}

void watch_foreground(std::function<void()> listener) {
    {
        std::lock_guard lock(side_mutex);
        foreground_listener = listener;
    }
    if (listener) listener();
}

std::vector<std::string> visible_programs() {
    std::lock_guard lock(side_mutex);
    return visible;
}

bool play_pcm(std::string_view name, const std::vector<std::int16_t>& samples, std::uint32_t sample_rate) {
    auto& s = need_world("sound");
    const std::int64_t ms = sample_rate == 0 ? 0 : (static_cast<std::int64_t>(samples.size()) * 1000 + sample_rate - 1) / sample_rate;
    {
        std::lock_guard side(side_mutex);
        if (!sound_device) return false;
        std::lock_guard lock(s.mutex);
        const sim::detail::SimThread* me = s.self();
        played.push_back({s.clock, std::string(name), ms, me ? me->name : std::string("?")});
    }
    constexpr std::int64_t stall_limit_ms = 60'000;
    const std::int64_t start = now_ms();
    std::uint64_t stops_at_start = 0;
    {
        std::lock_guard side(side_mutex);
        stops_at_start = sound_stops;
    }
    for (;;) {
        sim::SoundOutput output;
        bool stopped = false;
        {
            std::lock_guard side(side_mutex);
            output = sound_output;
            stopped = sound_stops != stops_at_start;
        }
        const std::int64_t t = now_ms();
        if (output != sim::SoundOutput::stalls && stopped) return true;  // cut short
        if (output == sim::SoundOutput::plays && t >= start + ms) return true;
        if (output != sim::SoundOutput::plays && t >= start + stall_limit_ms) {
            s.fail("a sound stalled for " + std::to_string(stall_limit_ms) + " ms and nobody ended it");
        }
        const std::int64_t until = output == sim::SoundOutput::plays ? start + ms : start + stall_limit_ms;
        sound_changed.wait_ms(static_cast<std::uint32_t>(until - t));
    }
}

void stop_sound() {
    {
        std::lock_guard side(side_mutex);
        ++sound_stops;
    }
    sound_changed.notify();
}

ForegroundElevation foreground_elevation() {
    std::lock_guard lock(side_mutex);
    ++foreground_query_count;
    return {foreground_level_answer, foreground};
}

bool restart_elevated() {
    std::lock_guard lock(side_mutex);
    ++restart_call_count;
    return restart_answer;
}

InstanceClaim claim_single_instance(std::string& why) {
    std::lock_guard lock(side_mutex);
    instance_calls.emplace_back("claim");
    if (instance_claim == InstanceClaim::unavailable) why = instance_claim_why;
    return instance_claim;
}

bool running_instance_has_window() {
    std::lock_guard lock(side_mutex);
    instance_calls.emplace_back("window?");
    return running_window;
}

bool bring_running_instance_to_front() {
    std::lock_guard lock(side_mutex);
    instance_calls.emplace_back("front");
    return running_window;
}

void show_notice(const std::string& utf8_text) {
    std::lock_guard lock(side_mutex);
    instance_calls.push_back("notice " + utf8_text);
}

bool open_in_browser(const std::string& https_url) {
    std::lock_guard lock(side_mutex);
    instance_calls.push_back("browser " + https_url);
    return true;
}

}  // namespace platform
