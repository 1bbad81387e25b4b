// The application object and the process skeleton: start-up order, the
// hotkey monitor's thread, the frame loop and the shutdown order.
#pragma once

#include "app/render_window.h"
#include "platform/platform.h"
#include "ui/key_capture.h"

#include <atomic>

class AppShell {
public:
    AppShell() = default;
    // Runs whatever part of the shutdown has not run yet.
    ~AppShell();
    AppShell(const AppShell&) = delete;
    AppShell& operator=(const AppShell&) = delete;

    // Creates the window, starts the hotkey monitor, runs the frame loop
    // until the window is gone and shuts down. Returns the exit code: 0 after
    // the window was closed, 1 when the window, the device, the GUI or the
    // monitor thread could not be set up.
    int run(void* module_handle);

    // Each step only if still needed: ends the key capture and waits for its
    // thread; stops and joins the monitor and lets go of the keys it holds;
    // shuts the GUI down; releases the device.
    void shutdown();

    RenderWindow render_window;
    // The monitor's run flag: true from just before its thread starts until
    // shutdown. Written by the GUI thread only.
    std::atomic<bool> worker_running{false};
    platform::Thread worker_thread;
    KeyCapture key_capture;

private:
    bool start_monitor();
    void frame_loop();

    bool shut_down_ = false;
};

// The program after the process entry: curl's global set-up, the
// configuration load, then AppShell::run. The arguments are those of a
// Windows GUI entry point; only the module handle is used.
int app_main(void* module_handle, void* previous_instance, const wchar_t* command_line, int show_command);

// The whole program behind main(): a 2000 ms pause, an Enter tap to whatever
// has the keyboard focus, then app_main. Returns the exit code.
int program_main();
