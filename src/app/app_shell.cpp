#include "app/app_shell.h"

#include "config/config_store.h"
#include "feedback/sound_cues.h"
#include "macro/game_filter.h"
#include "macro/hotkey_monitor.h"
#include "macro/key_injector.h"
#include "settings/extra_settings.h"
#include "ui/control_panel.h"

#include <curl/curl.h>

#include <system_error>

namespace {

constexpr std::uint32_t startup_delay_ms = 2000;
constexpr std::uint16_t enter_key = 13;
constexpr int show_default = 10;

}  // namespace

AppShell::~AppShell() { shutdown(); }

int AppShell::run(void* module_handle) {
    if (!render_window.create(module_handle)) {
        shutdown();
        return 1;
    }
    // Cues and the game-only filter are ready before the first switch; a
    // player that cannot start only costs the cues.
    SoundCues::start();
    GameFilter::start();
    // Without the monitor the tool cannot react to hotkeys: give up.
    if (!start_monitor()) {
        shutdown();
        return 1;
    }
    frame_loop();
    shutdown();
    return 0;
}

bool AppShell::start_monitor() {
    worker_running = true;
    try {
        worker_thread = platform::Thread("monitor", [this] { HotkeyMonitor::run(worker_running); });
    } catch (const std::system_error&) {
        worker_running = false;
        return false;
    }
    return true;
}

void AppShell::frame_loop() {
    for (;;) {
        // Waiting messages first, one per iteration; a frame only when none is.
        if (!render_window.process_one_message()) {
            if (const std::uint32_t wait = render_window.idle_wait_ms(); wait != 0) {
                platform::sleep_ms(wait);
            } else {
                render_window.apply_pending_resize();
                render_window.begin_frame();
                ControlPanel::draw(key_capture);
                render_window.end_frame();
            }
        }
        if (render_window.quit_received()) break;
    }
}

void AppShell::shutdown() {
    if (shut_down_) return;
    shut_down_ = true;
    key_capture.stop_and_wait();
    if (worker_thread.joinable()) {
        worker_running = false;
        worker_thread.join();
        // No stuck keys after exit: the boost key and a held dunk key get
        // their key-up before the process ends.
        HotkeyMonitor::release_held_keys();
    }
    // After the monitor: nothing queues cues any more.
    SoundCues::stop();
    GameFilter::stop();
    render_window.shutdown_gui();
    render_window.release_device();
}

int app_main(void* module_handle, void* /*previous_instance*/, const wchar_t* /*command_line*/,
             int /*show_command*/) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    ConfigStore::load();
    extra_settings.load();
    AppShell shell;
    return shell.run(module_handle);
}

int program_main() {
    platform::sleep_ms(startup_delay_ms);
    KeyInjector::press_key(enter_key);
    KeyInjector::release_key(enter_key);
    return app_main(executable_module_handle(), nullptr, process_command_line(), show_default);
}
