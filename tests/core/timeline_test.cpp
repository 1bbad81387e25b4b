// The hotkey monitor and the dunk in virtual time. Each case in timelines/ is
// a small script: the user's key presses at exact times, and every key event
// the program must send, with its exact time and sending thread. Every case
// runs twice: with a keyboard that can only be asked (Windows: the monitor
// polls every millisecond) and with one that signals changes (X: the monitor
// rests while nothing is held); the events must be the same.
//
//   config <field>=<value> ...     key_config before the monitor starts
//   options <json>                 the player's options file as the program
//                                  finds it at start-up (written, then loaded)
//   at <t> press|release <vk>      the user's physical keyboard
//   at <t> set <field>=<value>     a change from elsewhere (panel, capture)
//   at <t> check <field>=<value>   key_config and the file hold this value
//   at <t> keys-down <vk>...|none  exactly these keys are down now
//   at <t> refuse-threads <n>      the next n thread starts fail
//   at <t> shutdown                the shell's stop: flag, join, release held keys
//   at <t> foreground <name>|none  another program comes to the front
//   at <t> foreground-changing     a window comes to the front; the backend's
//                                  cache names it only at the next foreground
//   at <t> on <thread> before|after read|down|up|count <vk>|any <step>
//                                  once, at that seam call of that thread (a key
//                                  read, a key-down or key-up sent, the change
//                                  count read), the step on that thread:
//                                  press <vk> | release <vk> | run <thread> (its
//                                  next step at once) | stall <ms> (the call takes
//                                  that long)
//   at <t> send-latency <ms>       every key event sent from then on takes ms
//   end <t>                        stop (if not yet) and check no thread is left
//   record cues                    also list the sound cues queued, in order
//   expect                         then one "<t> <thread> down|up <vk>" per line
//                                  (and "<t> cue <name>" per queued cue)
// Fields also cover the second settings file: game_program=<name>|none,
// sound_cues=true|false, tap_ms=<ms> and gap_ms=<ms> (as the popup sets them).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_store.h"
#include "config/key_config.h"
#include "feedback/sound_cues.h"
#include "macro/dunk_sequencer.h"
#include "macro/game_filter.h"
#include "macro/hotkey_monitor.h"
#include "macro/key_injector.h"
#include "macro/monitor_thread.h"
#include "platform/platform.h"
#include "config/options_store.h"
#include "config/player_options.h"
#include "sim_world.h"
#include "test_support.h"
#include "timeline_cases.inc"

namespace {

struct Action {
    std::int64_t t;
    std::string verb;
    std::vector<std::string> args;
};

struct Script {
    std::vector<std::string> config;
    std::optional<std::string> options_file;
    std::vector<Action> actions;
    std::int64_t end = 0;
    bool record_cues = false;
    std::vector<std::string> expected;
};

Script parse(const std::string& text) {
    Script s;
    std::istringstream in(text);
    std::string line;
    bool expecting = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (expecting) {
            s.expected.push_back(line);
            continue;
        }
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "expect") {
            expecting = true;
        } else if (word == "config") {
            while (words >> word) s.config.push_back(word);
        } else if (word == "options") {
            std::string rest;
            std::getline(words >> std::ws, rest);
            s.options_file = rest;
        } else if (word == "record") {
            words >> word;
            if (word == "cues") {
                s.record_cues = true;
            } else {
                ADD_FAILURE() << "unknown line: " << line;
            }
        } else if (word == "end") {
            words >> s.end;
        } else if (word == "at") {
            Action a;
            words >> a.t >> a.verb;
            while (words >> word) a.args.push_back(word);
            s.actions.push_back(a);
        } else {
            ADD_FAILURE() << "unknown line: " << line;
        }
    }
    return s;
}

std::pair<std::string, std::string> split(const std::string& assignment) {
    const auto eq = assignment.find('=');
    return {assignment.substr(0, eq), assignment.substr(eq + 1)};
}

void assign(const std::string& assignment) {
    const auto [name, value] = split(assignment);
    if (name == "game_program") {
        player_options.set_game_program(value == "none" ? "" : value);
        GameFilter::refresh();
    } else if (name == "sound_cues") {
        player_options.sound_cues = value == "true";
    } else if (name == "tap_ms") {
        PlayerOptions::set_pause(player_options.tap_ms, std::stoll(value));
    } else if (name == "gap_ms") {
        PlayerOptions::set_pause(player_options.gap_ms, std::stoll(value));
    } else if (!test_support::set_field(name, value)) {
        ADD_FAILURE() << "unknown field " << name;
    }
}

sim::Seam seam_of(const std::string& kind) {
    if (kind == "read") return sim::Seam::read_key;
    if (kind == "down") return sim::Seam::send_down;
    if (kind == "up") return sim::Seam::send_up;
    if (kind != "count") ADD_FAILURE() << "unknown seam call " << kind;
    return sim::Seam::change_count;
}

// `on <thread> before|after <kind> <vk>|any <step> <argument>`
void set_seam_step(sim::World& world, const std::vector<std::string>& args) {
    ASSERT_EQ(args.size(), 6u) << "on: thread, before|after, call, key, step, argument";
    const sim::SeamCall call{args[0], seam_of(args[2]), args[3] == "any" ? -1 : std::stoi(args[3]), args[1] == "after"};
    const std::string verb = args[4], arg = args[5];
    std::function<void()> step;
    if (verb == "press") {
        step = [&world, vk = std::stoi(arg)] { world.press(vk); };
    } else if (verb == "release") {
        step = [&world, vk = std::stoi(arg)] { world.release(vk); };
    } else if (verb == "run") {
        step = [&world, arg] { world.run_now(arg); };
    } else if (verb == "stall") {
        step = [ms = std::stoi(arg)] { platform::sleep_ms(static_cast<std::uint32_t>(ms)); };
    } else {
        FAIL() << "unknown step " << verb;
    }
    world.at(call, std::move(step));
}

void check(const std::string& assignment, const test_support::ConfigFolder& folder, std::int64_t t) {
    const auto [name, value] = split(assignment);
    const auto file = nlohmann::json::parse(folder.read_file(), nullptr, false);
    ASSERT_TRUE(file.is_object()) << "no usable file at " << t;
    const auto now = test_support::record_now().fields;
    ASSERT_TRUE(now.count(name)) << "unknown field " << name;
    EXPECT_EQ(now.at(name), value) << name << " at " << t;
    const auto& member = file.at(name);
    EXPECT_EQ(member.is_string() ? member.get<std::string>() : member.dump(), value) << "file " << name << " at " << t;
}

class Timeline : public ::testing::TestWithParam<std::tuple<TimelineCase, bool>> {};

TEST_P(Timeline, KeyEventsAtExactTimes) {
    const auto& [timeline, changes_signalled] = GetParam();
    const Script script = parse(timeline.text);
    test_support::ConfigFolder folder;
    test_support::reset_key_config();
    player_options.reset();
    sim::set_foreground_program("");
    GameFilter::start();
    if (script.options_file) {
        std::filesystem::create_directories(folder.dir());
        std::ofstream(folder.dir() / OptionsStore::file_name, std::ios::binary) << *script.options_file;
        OptionsStore::load();
    }
    for (const auto& c : script.config) assign(c);
    ConfigStore::save();  // as the start-up load leaves it
    // Every case leaves the dunk over (checked at its end), so none is reset here.
    ASSERT_FALSE(shortcut_held.load());
    ASSERT_FALSE(DunkSequencer::in_progress());

    sim::World world;
    world.signal_key_changes(changes_signalled);
    // Each cue with the number of key events sent before it, so it is listed
    // in the order things happened.
    std::vector<std::pair<std::size_t, std::string>> cues;
    SoundCues::set_queue_observer([&](Cue cue) {
        cues.emplace_back(world.events().size(), std::to_string(world.now()) + " cue " + SoundCues::cue_name(cue));
    });
    MonitorThread monitor;
    ASSERT_TRUE(monitor.start());

    for (const Action& a : script.actions) {
        world.sleep_until(a.t);
        if (a.verb == "press") {
            world.press(std::stoi(a.args.at(0)));
        } else if (a.verb == "release") {
            world.release(std::stoi(a.args.at(0)));
        } else if (a.verb == "set") {
            for (const auto& arg : a.args) assign(arg);
        } else if (a.verb == "check") {
            for (const auto& arg : a.args) check(arg, folder, a.t);
        } else if (a.verb == "keys-down") {
            std::vector<int> down, want;
            for (int vk = 1; vk < 256; ++vk) {
                if (world.is_down(vk)) down.push_back(vk);
            }
            for (const auto& arg : a.args) {
                if (arg != "none") want.push_back(std::stoi(arg));
            }
            EXPECT_EQ(down, want) << "keys down at " << a.t;
        } else if (a.verb == "refuse-threads") {
            world.refuse_thread_starts(std::stoi(a.args.at(0)));
        } else if (a.verb == "shutdown") {
            monitor.stop();
        } else if (a.verb == "on") {
            set_seam_step(world, a.args);
        } else if (a.verb == "send-latency") {
            world.set_send_latency(std::stoi(a.args.at(0)));
        } else if (a.verb == "foreground") {
            sim::set_foreground_program(a.args.at(0) == "none" ? "" : a.args.at(0));
        } else if (a.verb == "foreground-changing") {
            sim::begin_foreground_change();
        } else {
            ADD_FAILURE() << "unknown action " << a.verb;
        }
    }
    world.sleep_until(script.end);
    monitor.stop();

    SoundCues::set_queue_observer({});
    SoundCues::stop();  // drops the cues queued for a player that never ran
    GameFilter::stop();

    std::vector<std::string> seen;
    const auto events = world.events();
    std::size_t next_cue = 0;
    for (std::size_t i = 0; i <= events.size(); ++i) {
        for (; script.record_cues && next_cue < cues.size() && cues[next_cue].first == i; ++next_cue) {
            seen.push_back(cues[next_cue].second);
        }
        if (i < events.size()) seen.push_back(sim::describe(events[i]));
    }
    EXPECT_EQ(seen, script.expected);
    EXPECT_EQ(world.live_threads(), std::vector<std::string>{}) << "release watcher still waiting";
    EXPECT_FALSE(DunkSequencer::in_progress()) << "a dunk is still in progress";
    EXPECT_EQ(KeyInjector::held_keys(), std::vector<std::uint8_t>{}) << "keys left in the ledger";
    if (!world.live_threads().empty()) {
        // Let a stray watcher finish so the World can end cleanly.
        shortcut_held = false;
        world.sleep(20);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Timeline, ::testing::Combine(::testing::ValuesIn(timeline_cases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_signalled" : "_polled");
                         });

}  // namespace
