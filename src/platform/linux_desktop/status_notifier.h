// The Linux program's notification-area item: a StatusNotifierItem with its
// menu (com.canonical.dbusmenu) on the session bus, through sd-bus, shown
// by whatever tray host the desktop runs (the bus's
// org.kde.StatusNotifierWatcher). Without a session bus or a watcher at
// start there is no item, and nothing else changes.
//
// The bus is served by one thread that sleeps in poll() on the bus's socket
// and an eventfd the GUI thread writes to: no timer, so an item at rest
// never wakes the process. The GUI thread hands it each new look; it hands
// the GUI thread the menu's commands and wakes it. No bus or OS type
// appears here.
#pragma once

#include "app/tray_view.h"

#include <functional>
#include <memory>
#include <vector>

class StatusNotifier {
public:
    // A picture of the item: its side in pixels and its pixels, RGBA, rows
    // top first, straight alpha.
    struct Picture {
        int size;
        const unsigned char* rgba;
    };

    StatusNotifier();
    ~StatusNotifier();  // stop()
    StatusNotifier(const StatusNotifier&) = delete;
    StatusNotifier& operator=(const StatusNotifier&) = delete;

    // Puts the item on the bus showing `view` and registers it with the
    // watcher (a reply within 2 s), then starts the bus thread. False, with
    // nothing left running, without a session bus, a watcher or its
    // answer. `wake` is called on the bus thread after each command. GUI
    // thread.
    bool start(const TrayView& view, std::vector<Picture> on, std::vector<Picture> off, std::function<void()> wake);
    // The item follows `view` (picture, tooltip, menu marks). GUI thread.
    void update(const TrayView& view);
    // The menu's choices and the item's activations since the last call.
    std::vector<TrayCommand> take_commands();
    // Whether the item is on the bus and registered (false after stop).
    bool shown() const;
    // Takes the item off the bus and ends the bus thread. Idempotent.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};
