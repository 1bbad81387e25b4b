// The panel as the user sees it: a simulated world (virtual clock and
// keyboard), a fresh configuration folder, the headless GUI, one KeyCapture
// and one ElevationWatch (polled only where a test does); frames are drawn
// 16 ms apart in virtual time.
#pragma once

#include "config/key_config.h"
#include "headless_gui.h"
#include "info/software_info.h"
#include "sim_world.h"
#include "test_support.h"
#include "ui/control_panel.h"
#include "ui/elevation_watch.h"
#include "ui/key_capture.h"

#include <gtest/gtest.h>

#include <string>

class PanelTest : public ::testing::Test {
protected:
    static constexpr std::int64_t frame_ms = 16;

    PanelTest() {
        test_support::reset_key_config();
        software_info = SoftwareInfo{};
        sim::set_foreground_level(platform::ForegroundLevel::not_higher);
        sim::set_restart_elevated_answer(false);
    }
    ~PanelTest() override { software_info = SoftwareInfo{}; }

    // One frame of the panel, at the current virtual time.
    const headless::Frame& frame() {
        gui.begin_frame();
        ControlPanel::draw(capture, &elevation);
        last = gui.end_frame();
        return last;
    }

    // A frame, then a frame's worth of virtual time.
    void step() {
        frame();
        world.sleep(frame_ms);
    }

    // Frames every 16 ms until virtual time `t` (absolute), ending at `t`.
    void frames_until(std::int64_t t) {
        while (world.now() + frame_ms <= t) step();
        if (world.now() < t) world.sleep_until(t);
    }

    // Moves the mouse onto the item, presses and releases the left button:
    // three frames 16 ms apart. The click is reported in the last of them.
    // (A popup is placed only in its second frame: the item is looked up in
    // a fresh frame drawn first, at the same virtual time.)
    void click(const std::string& label) {
        frame();
        const headless::Item* item = last.find(label);
        ASSERT_NE(item, nullptr) << "no item " << label;
        click_at(item->center());
    }

    // The same three frames at a point.
    void click_at(ImVec2 at) {
        point_at(at);
        press_and_release();
        step();
    }

    // The parts of a click, for a test that looks between them: the mouse
    // moved onto `at` (one frame); the button pressed (one frame) and
    // released, the frame that reports the click left to the caller.
    void point_at(ImVec2 at) {
        gui.mouse_move(at);
        step();
    }
    void press_and_release() {
        gui.mouse_button(true);
        step();
        gui.mouse_button(false);
    }

    sim::World world;
    test_support::ConfigFolder folder;
    headless::Gui gui;
    KeyCapture capture;
    ElevationWatch elevation;
    headless::Frame last;
};
